#include "archiver/lib/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace gravlin::lha {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::string errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text (maybe not in buffer).
    return strerror_r(error, buffer, sizeof buffer);
}

bool FileWriter::fail(int error)
{
    if (m_error == 0)
        m_error = error ? error : EIO;
    return false;
}

bool FileWriter::write(const void *data, std::size_t length)
{
    if (m_error)
        return false;
    const auto *p = static_cast<const uint8_t *>(data);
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
    m_written += done;
    m_buffer.clear();
    return true;
}

bool FileWriter::truncateTo(uint64_t position)
{
    if (!flush())
        return false;
    if (position > m_written)
        return fail(EINVAL);
    if (::ftruncate(m_fd, static_cast<off_t>(position)) != 0)
        return fail(errno);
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

int createTempFile(int dirFd, mode_t mode, std::string &name)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".gravlin-";
        for (int i = 0; i < 10; ++i)
            name.push_back(letters[random() % (sizeof letters - 1)]);
        name += ".tmp";
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

void splitPath(const std::string &path, std::string &folder, std::string &name)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

} // namespace

ArchiveRewriter::~ArchiveRewriter()
{
    m_file.reset();
    if (m_tempExists && m_dir)
        ::unlinkat(m_dir.get(), m_tempName.c_str(), 0);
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
    std::string folder;
    if (m_replace) {
        // Rewrite the file itself, not a symbolic link that leads to it.
        char *real = ::realpath(archivePath.c_str(), nullptr);
        if (!real)
            return Status::failure(Code::CannotOpen, "cannot open " + archivePath + ": " + errorText(errno));
        m_target = real;
        std::free(real);
        splitPath(m_target, folder, m_name);
    } else {
        splitPath(archivePath, folder, m_name);
        m_target = archivePath;
    }
    if (m_name.empty())
        return Status::failure(Code::BadArguments, "no archive file name in " + archivePath);

    m_dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_dir)
        return Status::failure(Code::WriteFailed, "cannot open the folder " + folder + ": " + errorText(errno));
    m_file.reset(createTempFile(m_dir.get(), m_replace ? 0600 : 0666, m_tempName));
    if (!m_file)
        return Status::failure(Code::WriteFailed, "cannot create a file in " + folder + ": " + errorText(errno));
    m_tempExists = true;
    m_writer = std::make_unique<FileWriter>(m_file.get());
    return Status::success();
}

Status ArchiveRewriter::commit()
{
    if (!m_writer->flush())
        return writeFailure(m_writer->error());
    if (m_replace) {
        ::fchmod(m_file.get(), m_original.st_mode & 07777);
        // Keep the owner when we may (running as root on another user's file).
        if (m_original.st_uid != ::geteuid() || m_original.st_gid != ::getegid())
            if (::fchown(m_file.get(), m_original.st_uid, m_original.st_gid) != 0) {
                // Not permitted: the new file stays ours, as any editor would leave it.
            }
    }
    if (::fsync(m_file.get()) != 0)
        return writeFailure(errno);
    if (::close(m_file.release()) != 0)
        return writeFailure(errno);

    int result;
    if (m_replace) {
        result = ::renameat(m_dir.get(), m_tempName.c_str(), m_dir.get(), m_name.c_str());
    } else {
        result = ::renameat2(m_dir.get(), m_tempName.c_str(), m_dir.get(), m_name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link never replaces.
            result = ::linkat(m_dir.get(), m_tempName.c_str(), m_dir.get(), m_name.c_str(), 0);
            if (result == 0)
                ::unlinkat(m_dir.get(), m_tempName.c_str(), 0);
        }
    }
    if (result != 0) {
        const int error = errno;
        if (error == EEXIST)
            return Status::failure(Code::TargetExists, "the archive " + m_target + " appeared meanwhile; not replaced");
        return writeFailure(error);
    }
    m_tempExists = false;
    ::fsync(m_dir.get());
    return Status::success();
}

} // namespace gravlin::lha
