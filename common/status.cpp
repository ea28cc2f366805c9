#include "common/status.h"

#include <cstring>

namespace gravlin {

std::string errorText(int error)
{
    char buffer[256];
    // GNU strerror_r answers the text, which need not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

} // namespace gravlin
