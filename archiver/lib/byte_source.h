#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gravlin::lha {

/// Random access to the bytes of an archive, bounded by its size. Every read
/// that would pass the end fails, so no parser can run past the input.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    /// Number of bytes in the source.
    virtual uint64_t size() const = 0;

    /// Copies length bytes from offset into buffer.
    /// @return false when the range passes the end or the read fails
    virtual bool read(uint64_t offset, void *buffer, std::size_t length) = 0;

    /// True when [offset, offset + length) lies inside the source.
    bool contains(uint64_t offset, uint64_t length) const
    {
        return offset <= size() && length <= size() - offset;
    }
};

/// An archive held in memory (tests, fuzzing).
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    uint64_t size() const override { return m_size; }
    bool read(uint64_t offset, void *buffer, std::size_t length) override;

private:
    const uint8_t *m_data;
    std::size_t m_size;
};

/// An archive file read through an open descriptor (not owned). Small reads
/// (headers) are served from a read-ahead block so that listing an archive of
/// many small entries costs few system calls.
class FileSource : public ByteSource {
public:
    /// @param fd    an open, readable descriptor
    /// @param size  the file's size when it was opened; nothing past it is read
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    uint64_t size() const override { return m_size; }
    bool read(uint64_t offset, void *buffer, std::size_t length) override;

    /// errno of the last failed system read, 0 when none failed.
    int lastError() const { return m_error; }

private:
    bool readDirect(uint64_t offset, void *buffer, std::size_t length);

    int m_fd;
    uint64_t m_size;
    std::vector<uint8_t> m_cache;
    uint64_t m_cacheOffset = 0;
    int m_error = 0;
};

} // namespace gravlin::lha
