#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace gravlin {

/// The system's text for an errno value (strerror, safe in any thread).
std::string errorText(int error);

/// The outcome of a step: success, or a failure code with a message that
/// says what went wrong and where.
///
/// The code's kind is the first template argument: errno values for the
/// program's file operations (Status below), the archiver's result codes
/// inside the archiver library (lha::Status). The zero code is success, so a
/// default-made status is success. A failure made with the zero code gets
/// `Unknown` instead, so that a failure can never read as success. Messages
/// are for the user's eyes and for logs, never parsed.
template <class Code, Code Unknown>
class BasicStatus {
public:
    BasicStatus() = default;

    static BasicStatus success() { return BasicStatus(); }

    static BasicStatus failure(Code code, std::string message)
    {
        BasicStatus status;
        status.m_code = code != Code{} ? code : Unknown;
        status.m_message = std::move(message);
        return status;
    }

    /// A failure from a system call: the message is `what` followed by ": "
    /// and the system's text for `error`.
    /// @param error  the errno value the call left
    /// @param what   what was being done, e.g. "rename /a/b"
    static BasicStatus fromErrno(int error, std::string_view what)
        requires std::is_same_v<Code, int>
    {
        std::string message(what);
        message += ": ";
        message += errorText(error != 0 ? error : EIO);
        return failure(error, std::move(message));
    }

    bool ok() const { return m_code == Code{}; }
    /// Zero for success, otherwise the failure's code.
    Code code() const { return m_code; }
    /// Empty for success.
    const std::string &message() const { return m_message; }

private:
    Code m_code{};
    std::string m_message;
};

/// The status of the program's file steps: errno values (EIO when a failure
/// has no code of its own).
using Status = BasicStatus<int, EIO>;

} // namespace gravlin
