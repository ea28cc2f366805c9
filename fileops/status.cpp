/*
 * Builds failed outcomes; the errno route only composes the text and hands it to the plain one, so
 * both share one zero-code rule.
 */
#include "fileops/status.h"

#include <cerrno>
#include <cstring>

namespace gravlin {

Status Status::failure(int code, std::string message)
{
    Status status;
    status.m_code = code != 0 ? code : EIO;
    status.m_message = std::move(message);
    return status;
}

Status Status::fromErrno(int code, std::string_view what)
{
    std::string message(what);
    message += ": ";
    message += std::strerror(code != 0 ? code : EIO);
    return failure(code, std::move(message));
}

} // namespace gravlin
