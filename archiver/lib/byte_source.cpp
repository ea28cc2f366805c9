/*
 * Serves bounds-checked reads from memory or a descriptor. A file read is either copied out of one
 * cached block, refilled on a miss, or goes straight to the system. The cache and m_error are
 * unguarded shared state, so even reads change the object.
 */
#include "archiver/lib/byte_source.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace gravlin::lha {

namespace {
constexpr std::size_t kReadAhead = 64 * 1024;
}

bool MemorySource::read(uint64_t offset, void *buffer, std::size_t length)
{
    if (!contains(offset, length))
        return false;
    if (length)
        std::memcpy(buffer, m_data + offset, length);
    return true;
}

bool FileSource::readDirect(uint64_t offset, void *buffer, std::size_t length)
{
    auto *out = static_cast<uint8_t *>(buffer);
    while (length > 0) {
        // pread may return fewer bytes than asked, so the loop advances by what arrived; it leaves
        // the descriptor's file position alone.
        const ssize_t n = pread(m_fd, out, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        if (n == 0) {
            // The file shrank after we took its size.
            m_error = EIO;
            return false;
        }
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileSource::read(uint64_t offset, void *buffer, std::size_t length)
{
    if (!contains(offset, length))
        return false;
    if (length == 0)
        return true;
    // Reads above 16384 bytes bypass the cache and leave its block in place for later header
    // reads.
    if (length > kReadAhead / 4)
        return readDirect(offset, buffer, length);
    if (offset < m_cacheOffset || offset + length > m_cacheOffset + m_cache.size()) {
        const uint64_t want = std::min<uint64_t>(kReadAhead, m_size - offset);
        m_cache.resize(static_cast<std::size_t>(want));
        if (!readDirect(offset, m_cache.data(), m_cache.size())) {
            // The block may be half overwritten; emptying it forces the next cached read to
            // reload.
            m_cache.clear();
            return false;
        }
        m_cacheOffset = offset;
    }
    std::memcpy(buffer, m_cache.data() + (offset - m_cacheOffset), length);
    return true;
}

} // namespace gravlin::lha
