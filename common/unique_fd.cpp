#include "common/unique_fd.h"

#include <cerrno>

#include <unistd.h>

namespace gravlin {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close()
{
    if (m_fd < 0)
        return 0;
    // On Linux the descriptor is gone even when close reports an error, so
    // it must not be closed again; the error itself still matters (NFS,
    // quota), since it can mean the data did not reach the disk.
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
}

} // namespace gravlin
