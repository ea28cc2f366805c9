/*
 * Builds an archive's new version in a temporary file and then publishes it under the archive's
 * name. ArchiveRewriter's open() settles the real path and creates the temporary file, callers
 * write through out(), writtenSource() lets them read the result back, and commit() publishes it.
 * open() must succeed first, because the later steps use the writer it creates. Write errors stay
 * in FileWriter as an errno until a Status is made from them.
 */
#include "archiver/lib/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace gravlin::lha {

bool FileWriter::fail(int error)
{
    // Keeps the first errno, so a later failure cannot hide the cause; a 0 becomes EIO, since 0 in
    // m_error means no failure.
    if (m_error == 0)
        m_error = error ? error : EIO;
    return false;
}

bool FileWriter::write(const void *data, std::size_t length)
{
    if (m_error)
        return false;
    const auto *p = static_cast<const uint8_t *>(data);
    // With 1,000,000 bytes held, 100,000 more would exceed 1,048,576, so the held bytes go out
    // first. A piece as large as the whole buffer then finds it empty and can go straight to the
    // descriptor without overtaking older bytes.
    if (m_buffer.size() + length > kBufferSize && !flush())
        return false;
    if (length >= kBufferSize) {
        while (length > 0) {
            const ssize_t n = ::write(m_fd, p, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            p += n;
            length -= static_cast<std::size_t>(n);
            m_written += static_cast<uint64_t>(n);
        }
        return true;
    }
    m_buffer.insert(m_buffer.end(), p, p + length);
    return true;
}

bool FileWriter::flush()
{
    if (m_error)
        return false;
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Added together with the clear, so position() gives the same value before and after a flush.
    m_written += done;
    m_buffer.clear();
    return true;
}

bool FileWriter::truncateTo(uint64_t position)
{
    // Buffered bytes must reach the file first: position may lie within them, and m_written does
    // not count them.
    if (!flush())
        return false;
    if (position > m_written)
        return fail(EINVAL);
    if (::ftruncate(m_fd, static_cast<off_t>(position)) != 0)
        return fail(errno);
    // ftruncate leaves the descriptor's offset where it was; without the seek the next write would
    // leave a gap of zeros.
    if (::lseek(m_fd, static_cast<off_t>(position), SEEK_SET) < 0)
        return fail(errno);
    m_written = position;
    return true;
}

bool FileWriter::writeAt(uint64_t position, const void *data, std::size_t length)
{
    if (!flush())
        return false;
    if (position + length > m_written)
        return fail(EINVAL);
    const auto *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        // pwrite leaves the descriptor's offset alone, so later appends still go to the end.
        const ssize_t n = ::pwrite(m_fd, p, length, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += n;
        position += static_cast<uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

Status copyBytes(ByteSource &source, uint64_t offset, uint64_t length, FileWriter &out, const std::string &target)
{
    // At most 1 MiB a round: 2.5 MiB takes three rounds, and a length of 0 succeeds without
    // reading.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(length, 1 << 20)));
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, buffer.size()));
        if (!source.read(offset, buffer.data(), n))
            return Status::failure(Code::CannotOpen, "the archive cannot be read");
        if (!out.write(buffer.data(), n))
            return Status::failure(Code::WriteFailed, "cannot write " + target + ": " + errorText(out.error()));
        offset += n;
        length -= n;
    }
    return Status::success();
}

Status ArchiveRewriter::writeFailure(int error)
{
    return Status::failure(Code::WriteFailed, "cannot write the archive " + m_target + ": " + errorText(error));
}

Status ArchiveRewriter::open(const std::string &archivePath, const struct stat *existing)
{
    m_replace = existing != nullptr;
    if (existing)
        m_original = *existing;
    if (m_replace) {
        // Rewrite the file itself, not a symbolic link that leads to it.
        char *real = ::realpath(archivePath.c_str(), nullptr);
        if (!real)
            return Status::failure(Code::CannotOpen, "cannot open " + archivePath + ": " + errorText(errno));
        m_target = real;
        std::free(real);
    } else {
        m_target = archivePath;
    }
    if (nameOf(m_target).empty())
        return Status::failure(Code::BadArguments, "no archive file name in " + archivePath);

    const std::string folder = folderOf(m_target);
    m_folder.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder)
        return Status::failure(Code::WriteFailed, "cannot open the folder " + folder + ": " + errorText(errno));
    // A replacement starts private to its owner; commit() applies the old file's owner and mode.
    const mode_t mode = m_replace ? 0600 : 0666;
    if (const int error = m_file.create(m_folder.get(), std::string(nameOf(m_target)), mode, kTemporaryStem);
        error != 0)
        return Status::failure(Code::WriteFailed, "cannot create a file in " + folder + ": " + errorText(error));
    m_writer = std::make_unique<FileWriter>(m_file.fd());
    return Status::success();
}

Status ArchiveRewriter::writtenSource(std::unique_ptr<FileSource> &source)
{
    if (!m_writer->flush())
        return writeFailure(m_writer->error());
    source = std::make_unique<FileSource>(m_file.fd(), m_writer->position());
    return Status::success();
}

Status ArchiveRewriter::commit()
{
    if (!m_writer->flush())
        return writeFailure(m_writer->error());
    if (m_replace)
        m_file.takeOwnerAndMode(m_original);   // a mode left as it was is no reason to fail
    const int error = m_file.commit(m_replace ? AtomicFile::Publish::Replace : AtomicFile::Publish::NoReplace);
    // EEXIST from the rename step means another file took the name; from another step it counts as
    // a write failure.
    if (error == EEXIST && !m_replace && m_file.failedStep() == AtomicFile::Step::Rename)
        return Status::failure(Code::TargetExists, "the archive " + m_target + " appeared meanwhile; not replaced");
    if (error != 0)
        return writeFailure(error);
    return Status::success();
}

} // namespace gravlin::lha
