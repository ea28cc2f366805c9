#include "fileops/write_lease.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <utility>

#include <fcntl.h>

namespace gravlin {

namespace {

// A broken lease is told to its holder by SIGIO, whose default is to end
// the process. The program asks the kernel whether the lease still holds
// instead of waiting for the signal, so the signal is ignored (unless
// someone already handles it).
void ignoreLeaseSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

WriteLease::Refusal refusalFor(int error)
{
    switch (error) {
    case EAGAIN:
        return WriteLease::Refusal::InUse;
    case EACCES:
    case EPERM:
        return WriteLease::Refusal::NotAllowed;
    default:
        return WriteLease::Refusal::NotSupported;
    }
}

} // namespace

WriteLease::WriteLease(int fd)
{
    ignoreLeaseSignal();
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        m_fd = fd;
        m_refusal = Refusal::None;
        m_status = Status::success();
        return;
    }
    const int error = errno;
    m_refusal = refusalFor(error);
    m_status = Status::fromErrno(error, "write lease");
}

WriteLease::~WriteLease()
{
    release();
}

WriteLease::WriteLease(WriteLease &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_refusal(other.m_refusal), m_status(std::move(other.m_status))
{
}

WriteLease &WriteLease::operator=(WriteLease &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_refusal = other.m_refusal;
        m_status = std::move(other.m_status);
    }
    return *this;
}

bool WriteLease::held() const
{
    // A lease being broken answers the type it is broken to.
    return m_fd >= 0 && ::fcntl(m_fd, F_GETLEASE) == F_WRLCK;
}

void WriteLease::release()
{
    if (m_fd >= 0)
        ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    m_fd = -1;
}

} // namespace gravlin
