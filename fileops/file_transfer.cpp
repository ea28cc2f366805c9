#include "fileops/file_transfer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_identity.h"
#include "common/long_path.h"
#include "common/unique_fd.h"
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

using MoveStepHook = std::function<void(MoveStep, const std::string &, const std::string &)>;

MoveStepHook &moveStepHook()
{
    static MoveStepHook hook;
    return hook;
}

void atStep(MoveStep step, const std::string &source, const std::string &aside = {})
{
    if (moveStepHook())
        moveStepHook()(step, source, aside);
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
    UniqueFd in(openPath(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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

// A hidden name in the source's folder that says whose it is, for the
// moment between setting the source aside and removing it.
std::string privateNameBeside(const std::string &source)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No randomness: the process id and a counter still make names the
        // no-replace rename can try one after another.
        static std::atomic<unsigned> counter {0};
        const unsigned value = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(value >> (i * 4));
    }
    std::string name = ".gravlin-moving-";
    for (const unsigned char byte : random)
        name += kLetters[byte % (sizeof kLetters - 1)];
    return posix::joinPath(posix::folderOf(source), name);
}

// Renames the source to a new private name beside it, never over a file.
Status setAside(const std::string &source, std::string &aside)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        aside = privateNameBeside(source);
        Status status = posix::renameNoReplace(source, aside);
        if (status.code() != EEXIST)
            return status;
    }
    return Status::failure(EEXIST, "no free private name beside " + source);
}

// The source stays after all: it gets its name back, never over a file that
// took the name meanwhile; then it stays under its private name.
Status keepSource(const std::string &source, const std::string &aside, const std::string &target, int code,
                  const std::string &why, MoveEnd &ending, std::string *setAsideAs)
{
    const Status back = posix::renameNoReplace(aside, source);
    if (back.ok()) {
        ending = MoveEnd::SourceKept;
        return Status::failure(code, "move " + source + " to " + target + ": " + why + "; it was left where it is");
    }
    ending = MoveEnd::SourceSetAside;
    if (setAsideAs)
        *setAsideAs = aside;
    return Status::failure(back.code(), "move " + source + " to " + target + ": " + why + "; its name is taken now ("
                                            + back.message() + "), so it was left as " + aside);
}

// The end of a move across file systems, once the copy of the file that was
// read (`copied`) is in place: the source goes only if it is that file,
// unchanged. The copy stays whatever happens: it may be the only one.
Status letSourceGo(const std::string &source, const std::string &target, const FileIdentity &copied,
                   MoveEnd &ending, std::string *setAsideAs)
{
    // A descriptor of what the name stands for now (a symbolic link itself,
    // not what it points to) stays on that file through the renames below.
    UniqueFd held(openPath(source, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid()) {
        const int error = errno;
        if (error == ENOENT) {
            ending = MoveEnd::SourceAlreadyGone;
            return Status::success();
        }
        ending = MoveEnd::SourceKept;
        return Status::fromErrno(error, "look at " + source + " after copying it to " + target);
    }
    const std::optional<FileIdentity> checked = identityOf(held.get());
    if (!checked || !(*checked == copied)) {
        ending = MoveEnd::SourceKept;
        return Status::failure(EBUSY, "move " + source + " to " + target
                                          + ": the source changed while it was copied; it was left where it is");
    }
    atStep(MoveStep::Checked, source);

    std::string aside;
    if (Status status = setAside(source, aside); !status.ok()) {
        if (status.code() == ENOENT) {
            ending = MoveEnd::SourceAlreadyGone;
            return Status::success();
        }
        ending = MoveEnd::SourceKept;
        return Status::failure(status.code(), "set " + source + " aside to remove it: " + status.message());
    }
    // The rename moved the change time; from here on it must stay still.
    const std::optional<FileIdentity> setAsideNow = identityOf(held.get());
    atStep(MoveStep::SetAside, source, aside);

    const std::optional<FileIdentity> now = identityOf(held.get());
    const std::optional<FileIdentity> named = identityAt(aside);
    if (!named && errno == ENOENT) {
        // Another program removed it under its private name: the copy is
        // the file now.
        ending = MoveEnd::SourceAlreadyGone;
        return Status::success();
    }
    const bool isTheCopiedFile = setAsideNow && now && named && *now == *setAsideNow && named->sameFile(*now)
        && now->sameFile(copied) && now->size == copied.size && now->modifiedNs == copied.modifiedNs;
    if (!isTheCopiedFile)
        return keepSource(source, aside, target, EBUSY, "the source changed while it was moved", ending, setAsideAs);
    if (unlinkPath(aside) != 0) {
        const int error = errno;
        return keepSource(source, aside, target, error,
                          std::string("the source could not be removed: ") + std::strerror(error), ending, setAsideAs);
    }
    return Status::success();
}

} // namespace

Status copyFileNoReplace(const std::string &source, const std::string &target, bool sync)
{
    struct stat read {};
    return copyRegularFile(source, target, sync, read);
}

void setMoveStepHookForTesting(
    std::function<void(MoveStep step, const std::string &source, const std::string &aside)> hook)
{
    moveStepHook() = std::move(hook);
}

void setMoveCopiedHookForTesting(std::function<void(const std::string &source)> hook)
{
    if (!hook) {
        moveStepHook() = {};
        return;
    }
    moveStepHook() = [hook = std::move(hook)](MoveStep step, const std::string &source, const std::string &) {
        if (step == MoveStep::Copied)
            hook(source);
    };
}

Status moveFileNoReplace(const std::string &source, const std::string &target, MoveEnd *end,
                         std::string *setAsideAs)
{
    MoveEnd ignored = MoveEnd::Moved;
    MoveEnd &ending = end ? *end : ignored;
    ending = MoveEnd::Moved;

    struct stat info {};
    if (lstatPath(source, info) != 0)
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
    atStep(MoveStep::Copied, source);
    return letSourceGo(source, target, identityOf(read), ending, setAsideAs);
}

Status deleteFilePermanently(const std::string &path, bool *lastName)
{
    // A descriptor of the file tells, once its name is gone, whether any
    // other name (a hard link) still holds it.
    UniqueFd held(lastName ? openPath(path, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (unlinkPath(path) != 0)
        return Status::fromErrno(errno, "delete " + path);
    if (lastName) {
        struct stat info {};
        *lastName = held.valid() && ::fstat(held.get(), &info) == 0 && info.st_nlink == 0;
    }
    return Status::success();
}

} // namespace gravlin
