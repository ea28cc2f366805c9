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
#include "fileops/write_lease.h"

namespace gravlin {

namespace {

bool copyRangeUnsupported(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP
        || error == EBADF || error == EPERM || error == ETXTBSY;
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

// A copy under a write lease looks whether the lease still holds after
// each step of this size.
constexpr std::size_t kLeasedCopyStep = std::size_t{64} << 20;

// Copies all data from one descriptor to the other. copy_file_range lets the
// kernel share extents or copy without a round trip through user space;
// where it cannot (older kernels, some file systems) plain reads and writes
// do the job. With a lease on the source, the copy ends (EBUSY) as soon as
// it is broken.
Status copyData(int from, int to, off_t expectedSize, const std::string &source,
                const std::string &target, const WriteLease *lease)
{
    // Under a lease the copy goes in smaller steps and stops once another
    // program opens the source: that program waits for us until then.
    const std::size_t step = lease ? kLeasedCopyStep : std::size_t{1} << 30;
    const auto stillHeld = [&]() -> Status {
        if (!lease)
            return Status::success();
        atStep(MoveStep::Copying, source);
        if (!lease->held())
            return Status::failure(EBUSY, "copy " + source + " to " + target + ": another program opened the source");
        return Status::success();
    };
    off_t copied = 0;
    bool useCopyRange = true;
    while (useCopyRange) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, step, 0);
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
        if (Status held = stillHeld(); !held.ok())
            return held;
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
        copied += n;
        if (copied % static_cast<off_t>(step) < n)
            if (Status held = stillHeld(); !held.ok())
                return held;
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

// Copies the regular file open as `in`, which `info` describes, to
// `target`; `made` (when given) receives the copy's identity as it was
// written, for a move that may have to take it back.
Status copyOpenFile(int in, const struct stat &info, const std::string &source, const std::string &target, bool sync,
                    FileIdentity *made = nullptr, const WriteLease *lease = nullptr)
{
    // A target that is there already fails at once, before a large file is
    // copied for nothing; the final link checks again.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0)
        return Status::failure(EEXIST, "copy " + source + " to " + target + ": the target exists");

    // The copy is written under a temporary name in the target's folder and
    // linked under its name only when complete, and only if that is free.
    const std::string folder = posix::folderOf(target);
    AtomicFile out;
    if (const int error = out.create(target, 0600, ".gravlin-copy-"); error != 0)
        return Status::fromErrno(error, "create a file in " + folder);

    if (Status status = copyData(in, out.fd(), info.st_size, source, target, lease); !status.ok())
        return status;
    if (::fchmod(out.fd(), info.st_mode & 0777) != 0)
        return Status::fromErrno(errno, "set the permissions of " + target);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.fd(), times) != 0)
        return Status::fromErrno(errno, "set the time of " + target);
    if (made) {
        const std::optional<FileIdentity> written = identityOf(out.fd());
        if (!written)
            return Status::fromErrno(errno, "look at " + target);
        *made = *written;
    }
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

// Opens a regular file to copy it, and describes it in `info`. Opened
// without blocking, so that a named pipe in the list cannot hang the
// program; only regular files are copied.
Status openToCopy(const std::string &source, int flags, UniqueFd &in, struct stat &info)
{
    in.reset(openPath(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
    if (!in.valid())
        return Status::fromErrno(errno, "open " + source);
    if (::fstat(in.get(), &info) != 0)
        return Status::fromErrno(errno, "look at " + source);
    if (!S_ISREG(info.st_mode))
        return Status::failure(EINVAL, "copy " + source + ": not a regular file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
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

// What a move across file systems knows once its copy is in place.
struct Crossing {
    const std::string &source;
    const std::string &target;
    int held;                  // the source, open since before the copy
    const WriteLease &lease;   // on `held`
    FileIdentity read;         // the source as it was copied
    FileIdentity made;         // the copy as it was written
    MoveEnd &ending;
    std::string *setAsideAs;

    Status fail(MoveEnd end, int code, const std::string &why) const
    {
        ending = end;
        return Status::failure(code, "move " + source + " to " + target + ": " + why);
    }
};

// What a look at the source set aside finds.
enum class Stay {
    /// It may go: leased still, and the expected file, unchanged.
    No,
    /// Another program opened it: the lease is broken.
    Opened,
    /// It is not the expected file, or not as expected.
    Changed,
    /// Another program removed it under its private name.
    Gone,
};

// Looks at the source set aside as `aside`: held and under that name, it
// must be exactly `expected`.
Stay lookAside(const Crossing &move, const std::string &aside, const FileIdentity &expected)
{
    const std::optional<FileIdentity> there = identityAt(aside);
    if (!there && errno == ENOENT)
        return Stay::Gone;
    if (!move.lease.held())
        return Stay::Opened;
    const std::optional<FileIdentity> held = identityOf(move.held);
    return held && there && *held == expected && *there == expected ? Stay::No : Stay::Changed;
}

// The copy goes again, as the source stays where it is: only while the
// source is under its name (the file that was read) and the copy is as it
// was made; otherwise it stays, and the file is in both places.
Status takeCopyBack(const Crossing &move, MoveEnd end, int code, const std::string &why)
{
    const std::optional<FileIdentity> source = identityAt(move.source);
    const std::optional<FileIdentity> copy = identityAt(move.target);
    const bool sourceBack = source && source->sameFile(move.read);
    const bool copyAsMade = copy && copy->sameFile(move.made) && copy->size == move.made.size
        && copy->modifiedNs == move.made.modifiedNs;
    if (!sourceBack || !copyAsMade)
        return move.fail(MoveEnd::SourceKept, code, why + "; it was left where it is, and the copy was kept");
    if (unlinkPath(move.target) != 0) {
        const int error = errno;
        return move.fail(MoveEnd::SourceKept, code,
                         why + "; it was left where it is, and the copy could not be removed: " + std::strerror(error));
    }
    return move.fail(end, code, why + "; it was left where it is, and the copy was removed");
}

// The source, set aside, stays after all: it gets its name back, never over
// a file that took the name meanwhile, and the copy goes; when the name was
// taken, the source stays under its private name and the copy stays.
Status keepSource(const Crossing &move, const std::string &aside, MoveEnd end, int code, const std::string &why)
{
    const Status back = posix::renameNoReplace(aside, move.source);
    if (back.ok())
        return takeCopyBack(move, end, code, why);
    if (move.setAsideAs)
        *move.setAsideAs = aside;
    return move.fail(MoveEnd::SourceSetAside, back.code(),
                     why + "; its name is taken now (" + back.message() + "), so it was left as " + aside);
}

// The end of a move across file systems, once the copy of the file that was
// read is in place: the source goes only if it is that file, unchanged, and
// no other program opened it meanwhile. A copy of a source that is not
// where it was is never taken back: it may be the only one.
Status letSourceGo(const Crossing &move)
{
    const std::string &source = move.source;
    MoveEnd &ending = move.ending;
    // What the name stands for now (a symbolic link itself, not what it
    // points to) must be the file that was read.
    const std::optional<FileIdentity> named = identityAt(source);
    if (!named) {
        const int error = errno;
        if (error == ENOENT) {
            ending = MoveEnd::SourceAlreadyGone;
            return Status::success();
        }
        ending = MoveEnd::SourceKept;
        return Status::fromErrno(error, "look at " + source + " after copying it to " + move.target);
    }
    if (!named->sameFile(move.read))
        return move.fail(MoveEnd::SourceKept, EBUSY, "the source changed while it was copied; it was left where it is");
    if (!move.lease.held())
        return takeCopyBack(move, MoveEnd::SourceOpen, EBUSY, "another program opened the source");
    if (!(*named == move.read))
        return move.fail(MoveEnd::SourceKept, EBUSY, "the source changed while it was copied; it was left where it is");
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
    // The rename moved the change time: the file must be as it was read in
    // all the rest, and from here on the change time must stay at what the
    // rename made it. What was renamed must be the file held, not one saved
    // under the name just before.
    FileIdentity setAsideAs = move.read;
    if (const std::optional<FileIdentity> renamed = identityOf(move.held))
        setAsideAs.changedNs = renamed->changedNs;
    Stay stay = lookAside(move, aside, setAsideAs);
    if (stay == Stay::No) {
        atStep(MoveStep::SetAside, source, aside);
        atStep(MoveStep::Removing, source, aside);
        // The last look, just before the unlink.
        stay = lookAside(move, aside, setAsideAs);
    }
    switch (stay) {
    case Stay::No:
        break;
    case Stay::Gone:
        // The copy is the file now.
        ending = MoveEnd::SourceAlreadyGone;
        return Status::success();
    case Stay::Opened:
        return keepSource(move, aside, MoveEnd::SourceOpen, EBUSY, "another program opened the source");
    case Stay::Changed:
        return keepSource(move, aside, MoveEnd::SourceChanged, EBUSY, "the source changed while it was moved");
    }
    if (unlinkPath(aside) != 0) {
        const int error = errno;
        return keepSource(move, aside, MoveEnd::Moved, error,
                          std::string("the source could not be removed: ") + std::strerror(error));
    }
    return Status::success();
}

} // namespace

Status copyFileNoReplace(const std::string &source, const std::string &target, bool sync)
{
    UniqueFd in;
    struct stat info {};
    if (Status status = openToCopy(source, 0, in, info); !status.ok())
        return status;
    return copyOpenFile(in.get(), info, source, target, sync);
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

    // Another file system: copy, make the copy durable, then let the source
    // go. The file is held under a write lease from before a byte is read:
    // without one, whatever a program that has it open writes could end up
    // in a file without a name.
    if (!S_ISREG(info.st_mode))
        return Status::failure(EXDEV, "move " + source + " to another file system: not a regular file");
    UniqueFd in;
    struct stat read {};
    if (Status status = openToCopy(source, O_NOFOLLOW, in, read); !status.ok()) {
        if (status.code() == EWOULDBLOCK) {
            // Another program holds a lease on it.
            ending = MoveEnd::SourceOpen;
            return Status::failure(EBUSY, "move " + source + " to " + target + ": " + status.message());
        }
        return status;
    }
    const WriteLease lease(in.get());
    if (!lease.held()) {
        ending = MoveEnd::SourceOpen;
        return Status::failure(EBUSY, "move " + source + " to " + target
                                          + ": it cannot be made sure that no other program has it open ("
                                          + lease.status().message() + "); it was left where it is");
    }
    // What is copied and checked later is the file as it is under the lease.
    if (::fstat(in.get(), &read) != 0)
        return Status::fromErrno(errno, "look at " + source);
    FileIdentity made;
    if (Status copied = copyOpenFile(in.get(), read, source, target, true, &made, &lease); !copied.ok()) {
        // A program that opened the source meanwhile waits for the lease
        // no longer than one step of the copy; the copy is not kept.
        if (!lease.held())
            ending = MoveEnd::SourceOpen;
        return copied;
    }
    atStep(MoveStep::Copied, source);
    return letSourceGo({source, target, in.get(), lease, identityOf(read), made, ending, setAsideAs});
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
