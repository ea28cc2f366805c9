#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archiver/lib/byte_source.h"
#include "archiver/lib/status.h"
#include "common/atomic_file.h"
#include "common/unique_fd.h"

namespace gravlin::lha {

/// Buffered writing to a descriptor. The first failure sticks: later calls
/// do nothing and report false, error() gives its errno.
class FileWriter {
public:
    explicit FileWriter(int fd) : m_fd(fd) { m_buffer.reserve(kBufferSize); }

    bool write(const void *data, std::size_t length);
    bool flush();
    /// Bytes written so far, buffered ones included.
    uint64_t position() const { return m_written + m_buffer.size(); }
    /// Drops everything from position on (the file is cut there).
    bool truncateTo(uint64_t position);
    /// Replaces bytes already written at position.
    bool writeAt(uint64_t position, const void *data, std::size_t length);
    int error() const { return m_error; }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;
    bool fail(int error);

    int m_fd;
    std::vector<uint8_t> m_buffer;
    uint64_t m_written = 0;
    int m_error = 0;
};

/// Copies bytes of an archive unchanged to the writer.
/// @return CannotOpen when the archive cannot be read, WriteFailed when the
///         writer fails (message names target)
Status copyBytes(ByteSource &source, uint64_t offset, uint64_t length, FileWriter &out, const std::string &target);

/// A new version of an archive, written to a temporary file in the archive's
/// own folder and put in the archive's place only by commit(): synced, given
/// the old file's permissions, then renamed over it. Until then, and after any
/// failure, the archive is untouched and the temporary file is removed.
class ArchiveRewriter {
public:
    ArchiveRewriter() = default;
    ArchiveRewriter(const ArchiveRewriter &) = delete;
    ArchiveRewriter &operator=(const ArchiveRewriter &) = delete;

    /// Opens the temporary file.
    /// @param archivePath  the archive as the user named it (a symbolic link
    ///                     is followed: its target is rewritten)
    /// @param existing     the archive's status when it exists, nullptr for a new archive
    Status open(const std::string &archivePath, const struct stat *existing);

    FileWriter &out() { return *m_writer; }

    /// What was written so far, flushed to the temporary file, as a source
    /// to read it back with before commit(); valid until commit().
    Status writtenSource(std::unique_ptr<FileSource> &source);

    /// Makes the new version the archive. A new archive never replaces a file
    /// that appeared meanwhile.
    Status commit();

    /// The archive's real path (after open).
    const std::string &target() const { return m_target; }

private:
    Status writeFailure(int error);

    UniqueFd m_folder;   // outlives m_file, which borrows it
    AtomicFile m_file;
    std::string m_target;
    bool m_replace = false;
    struct stat m_original {};
    std::unique_ptr<FileWriter> m_writer;
};

/// The stem of the names of the temporary files the archiver writes.
inline constexpr char kTemporaryStem[] = ".gravlin-";

} // namespace gravlin::lha
