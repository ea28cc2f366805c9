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

using posix::FileDescriptor;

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
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid())
        return Status::fromErrno(errno, "open " + source);
    if (::fstat(in.get(), &info) != 0)
        return Status::fromErrno(errno, "look at " + source);
    if (!S_ISREG(info.st_mode))
        return Status::failure(EINVAL, "copy " + source + ": not a regular file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    const std::string folder = posix::folderOf(target);
    std::string temporary = posix::joinPath(folder, ".gravlin-copy-XXXXXX");
    FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.valid())
        return Status::fromErrno(errno, "create a file in " + folder);

    auto fail = [&](Status status) {
        out.reset();
        ::unlink(temporary.c_str());
        return status;
    };

    if (Status status = copyData(in.get(), out.get(), info.st_size, source, target); !status.ok())
        return fail(status);
    if (::fchmod(out.get(), info.st_mode & 0777) != 0)
        return fail(Status::fromErrno(errno, "set the permissions of " + target));
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.get(), times) != 0)
        return fail(Status::fromErrno(errno, "set the time of " + target));
    if (sync && ::fsync(out.get()) != 0)
        return fail(Status::fromErrno(errno, "sync " + target));
    if (const int error = out.close(); error != 0)
        return fail(Status::fromErrno(error, "write " + target));

    if (Status status = posix::renameNoReplace(temporary, target); !status.ok()) {
        ::unlink(temporary.c_str());
        if (status.code() == EEXIST)
            return Status::failure(EEXIST, "copy " + source + " to " + target + ": the target exists");
        return status;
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
