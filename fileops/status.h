#pragma once

#include <string>
#include <string_view>

namespace gravlin {

/// The outcome of one step of a file operation: success, or an errno-like
/// code with a message that says what went wrong and where.
///
/// A default-made Status is success. Failures always carry a non-zero code;
/// the messages are for the user's eyes and for logs, never parsed.
class Status {
public:
    Status() = default;

    /// Success.
    static Status success() { return Status(); }

    /// A failure with the given code (an errno value where one fits; 0 is
    /// taken as EIO so that a failure can never read as success).
    static Status failure(int code, std::string message);

    /// A failure from a system call: the message is `what` followed by ": "
    /// and the system's text for `code` (strerror).
    /// @param code  the errno value the call left
    /// @param what  what was being done, e.g. "rename /a/b"
    static Status fromErrno(int code, std::string_view what);

    bool ok() const { return m_code == 0; }
    /// 0 for success, otherwise the failure's code.
    int code() const { return m_code; }
    /// Empty for success.
    const std::string &message() const { return m_message; }

private:
    int m_code = 0;
    std::string m_message;
};

} // namespace gravlin
