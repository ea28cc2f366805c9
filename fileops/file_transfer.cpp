#include "fileops/file_transfer.h"

#include <cerrno>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileops/posix_file.h"

namespace gravlin {

namespace {

bool copyRangeUnsupported(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP
        || error == EBADF || error == EPERM || error == ETXTBSY;
}

// Copies all data from one descriptor to the other. copy_file_range lets the
// kernel share extents or copy without a round trip through user space;
// where it cannot (older kernels, some file systems) plain reads and writes
// do the job.
Status copyData(int from, int to, off_t expectedSize, const std::string &source,
                const std::string &target)
{
    off_t copied = 0;
    bool useCopyRange = true;
    while (useCopyRange) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (copied == 0 && copyRangeUnsupported(errno)) {
                useCopyRange = false;
                break;
            }
            return Status::fromErrno(errno, "copy " + source + " to " + target);
        }
        if (n == 0) {
            // Some virtual files report a size but give nothing through
            // copy_file_range; read them the ordinary way.
            if (copied == 0 && expectedSize > 0)
                useCopyRange = false;
            break;
        }
        copied += n;
    }
    if (useCopyRange)
        return Status::success();

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::fromErrno(errno, "read " + source);
        }
        if (n == 0)
            return Status::success();
        if (Status status = posix::writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), target);
            !status.ok())
            return status;
    }
}

Status syncFolder(const std::string &folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Status::fromErrno(errno, "open folder " + folder);
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return Status::fromErrno(errno, "sync folder " + folder);
    return Status::success();
}

std::function<void(const std::string &)> &moveCopiedHook()
{
    static std::function<void(const std::string &)> hook;
    return hook;
}

// The copy behind copyFileNoReplace; `info` receives what the open source
// descriptor said before a byte was read.
Status copyRegularFile(const std::string &source, const std::string &target, bool sync, struct stat &info)
{
    // A target that is there already fails at once, before a large file is
    // copied for nothing; the final link checks again.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0)
        return Status::failure(EEXIST, "copy " + source + " to " + target + ": the target exists");

    // Opened without blocking, so that a named pipe in the list cannot hang
    // the program; only regular files are copied.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid())
        return Status::fromErrno(errno, "open " + source);
    if (::fstat(in.get(), &info) != 0)
        return Status::fromErrno(errno, "look at " + source);
    if (!S_ISREG(info.st_mode))
        return Status::failure(EINVAL, "copy " + source + ": not a regular file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    // The copy is written under a temporary name in the target's folder and
    // linked under its name only when complete, and only if that is free.
    const std::string folder = posix::folderOf(target);
    AtomicFile out;
    if (const int error = out.create(target, 0600, ".gravlin-copy-"); error != 0)
        return Status::fromErrno(error, "create a file in " + folder);

    if (Status status = copyData(in.get(), out.fd(), info.st_size, source, target); !status.ok())
        return status;
    if (::fchmod(out.fd(), info.st_mode & 0777) != 0)
        return Status::fromErrno(errno, "set the permissions of " + target);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.fd(), times) != 0)
        return Status::fromErrno(errno, "set the time of " + target);
    // The folder is synced below, where a failure there takes the copy back.
    if (const int error = out.commit(AtomicFile::Publish::NoReplace, sync, false); error != 0) {
        switch (out.failedStep()) {
        case AtomicFile::Step::Sync:
            return Status::fromErrno(error, "sync " + target);
        case AtomicFile::Step::Close:
            return Status::fromErrno(error, "write " + target);
        case AtomicFile::Step::None:
        case AtomicFile::Step::Rename:
            break;
        }
        if (error == EEXIST)
            return Status::failure(EEXIST, "copy " + source + " to " + target + ": the target exists");
        return posix::renameFailure(error, out.failedRenameStep(), posix::joinPath(folder, out.temporaryName()),
                                    target);
    }
    if (sync) {
        if (Status status = syncFolder(folder); !status.ok()) {
            ::unlink(target.c_str());
            return status;
        }
    }
    return Status::success();
}

// True when the name still stands for the file that was read: a file saved
// anew under that name (a new inode) or changed in place (new size or time)
// is another file now.
bool sameFile(const struct stat &read, const struct stat &now)
{
    return read.st_dev == now.st_dev && read.st_ino == now.st_ino && read.st_size == now.st_size
        && read.st_mtim.tv_sec == now.st_mtim.tv_sec && read.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

} // namespace

Status copyFileNoReplace(const std::string &source, const std::string &target, bool sync)
{
    struct stat read {};
    return copyRegularFile(source, target, sync, read);
}

void setMoveCopiedHookForTesting(std::function<void(const std::string &source)> hook)
{
    moveCopiedHook() = std::move(hook);
}

Status moveFileNoReplace(const std::string &source, const std::string &target, MoveEnd *end)
{
    MoveEnd ignored = MoveEnd::Moved;
    MoveEnd &ending = end ? *end : ignored;
    ending = MoveEnd::Moved;

    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0)
        return Status::fromErrno(errno, "find " + source);

    Status renamed = posix::renameNoReplace(source, target);
    if (renamed.ok())
        return renamed;
    if (renamed.code() == EEXIST)
        return Status::failure(EEXIST, "move " + source + " to " + target + ": the target exists");
    if (renamed.code() != EXDEV)
        return renamed;

    // Another file system: copy, make the copy durable, then let the source go.
    if (!S_ISREG(info.st_mode))
        return Status::failure(EXDEV, "move " + source + " to another file system: not a regular file");
    struct stat read {};
    if (Status copied = copyRegularFile(source, target, true, read); !copied.ok())
        return copied;
    if (moveCopiedHook())
        moveCopiedHook()(source);

    // From here on the copy stays whatever happens: it may be the only one.
    struct stat now {};
    if (::fstatat(AT_FDCWD, source.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            ending = MoveEnd::SourceAlreadyGone;
            return Status::success();
        }
        ending = MoveEnd::SourceKept;
        return Status::fromErrno(error, "look at " + source + " after copying it to " + target);
    }
    if (!sameFile(read, now)) {
        ending = MoveEnd::SourceKept;
        return Status::failure(EBUSY, "move " + source + " to " + target
                                          + ": the source changed while it was copied; it was left where it is");
    }
    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            ending = MoveEnd::SourceAlreadyGone;
            return Status::success();
        }
        ending = MoveEnd::SourceKept;
        return Status::fromErrno(error, "remove " + source + " after copying it to " + target);
    }
    return Status::success();
}

Status deleteFilePermanently(const std::string &path)
{
    if (::unlink(path.c_str()) != 0)
        return Status::fromErrno(errno, "delete " + path);
    return Status::success();
}

} // namespace gravlin
