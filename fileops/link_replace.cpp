#include "fileops/link_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/file_identity.h"
#include "common/long_path.h"
#include "common/unique_fd.h"
#include "fileops/content_recheck.h"
#include "fileops/file_operations.h"
#include "fileops/link_safety.h"
#include "fileops/posix_file.h"
#include "fileops/write_lease.h"

namespace gravlin {

namespace {

constexpr int kFreshNameTries = 16;
// One dedupe call covers at most this much; btrfs takes no more at once.
constexpr uint64_t kDedupeChunk = 16ull << 20;

std::function<void(ReplaceStep, const std::string &)> &stepHook()
{
    static std::function<void(ReplaceStep, const std::string &)> hook;
    return hook;
}

void reachStep(ReplaceStep step, const std::string &marked)
{
    if (stepHook())
        stepHook()(step, marked);
}

// The same file with the same bytes as far as its size and last-write time
// tell; its change time is left out, since a link or a rename moves it.
bool sameContentRecord(const FileIdentity &a, const FileIdentity &b)
{
    return a.sameFile(b) && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

std::optional<FileIdentity> identityIn(int folder, const std::string &name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return identityOf(st);
}

// The free space of each file system the run touches, read after the file
// system has written out what it holds back (btrfs frees shared extents only
// when its transaction commits).
class SpaceMeter {
public:
    void watch(uint64_t device, const std::string &folder)
    {
        if (m_folders.emplace(device, folder).second)
            m_before[device] = freeNow(folder);
    }

    int64_t freed() const
    {
        int64_t freed = 0;
        for (const auto &[device, folder] : m_folders)
            freed += freeNow(folder) - m_before.at(device);
        return freed;
    }

private:
    static int64_t freeNow(const std::string &folder)
    {
        const UniqueFd fd(openFolder(folder, O_RDONLY));
        if (!fd)
            return 0;
        ::syncfs(fd.get());
        struct statvfs info {};
        if (::fstatvfs(fd.get(), &info) != 0)
            return 0;
        return static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
    }

    std::map<uint64_t, std::string> m_folders;
    std::map<uint64_t, int64_t> m_before;
};

struct Attempt {
    std::optional<LeftReason> left;
    Status status;
    // What the kept copy is after the attempt (a link moves its change time).
    std::optional<FileIdentity> keptAfter;
};

Attempt leave(LeftReason reason, Status status = Status::success())
{
    return Attempt{reason, std::move(status), std::nullopt};
}

// What a refused lease leaves the file for.
LeftReason reasonFor(WriteLease::Refusal refusal)
{
    switch (refusal) {
    case WriteLease::Refusal::InUse:
        return LeftReason::InUse;
    case WriteLease::Refusal::NotAllowed:
        return LeftReason::NotOwnFile;
    case WriteLease::Refusal::None:
    case WriteLease::Refusal::NotSupported:
        break;
    }
    return LeftReason::UnsafeFileSystem;
}

// One marked file's folder, as a hard link sees it: the private names made
// there and whether they went again.
class LinkFolder {
public:
    LinkFolder(const UniqueFd &folder, std::string path, std::vector<std::string> &strays)
        : m_folder(folder), m_path(std::move(path)), m_strays(strays)
    {
    }

    // Removes a private name; one that stays is told to the user.
    void drop(const std::string &fresh)
    {
        if (::unlinkat(m_folder.get(), fresh.c_str(), 0) != 0)
            m_strays.push_back(posix::joinPath(m_path, fresh));
    }

private:
    const UniqueFd &m_folder;
    std::string m_path;
    std::vector<std::string> &m_strays;
};

// The marked file's path becomes a name of the kept copy, never missing,
// and only when nobody loses access, attributes or writes by it.
Attempt replaceByHardLink(const std::string &marked, const FileIdentity &markedRecord, const std::string &kept,
                          const FileIdentity &keptNow, std::set<std::string> &sweptFolders,
                          std::vector<std::string> &strays)
{
    const std::string folderPath = posix::folderOf(marked);
    const std::string name(posix::nameOf(marked));
    const UniqueFd folder(openFolder(folderPath, O_RDONLY));
    if (!folder)
        return leave(LeftReason::Failed, Status::fromErrno(errno, "open folder " + folderPath));
    if (sweptFolders.insert(folderPath).second)
        removeLeftLinks(folder.get());
    LinkFolder names(folder, folderPath, strays);

    // A lease there would see this machine's opens only.
    if (isRemoteOrUserFileSystem(folder.get()))
        return leave(LeftReason::UnsafeFileSystem);
    // The link will be owned by the kept copy's owner.
    struct stat keptStat {};
    if (lstatPath(kept, keptStat) != 0)
        return leave(LeftReason::NoKeptCopy, Status::fromErrno(errno, "look at " + kept));
    if (folderFitFor(folder.get(), keptStat.st_uid) != FolderFit::Fit)
        return leave(LeftReason::FolderKeepsNames);

    // Our only descriptor of the marked file, under a lease from here until
    // its name is gone: no other program has it open meanwhile.
    const UniqueFd markedFd(::openat(folder.get(), name.c_str(),
                                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!markedFd)
        return leave(errno == EWOULDBLOCK ? LeftReason::InUse : LeftReason::Changed,
                     Status::fromErrno(errno, "open " + marked));
    const std::optional<FileIdentity> markedOpened = identityOf(markedFd.get());
    if (!markedOpened || !(*markedOpened == markedRecord))
        return leave(LeftReason::Changed);
    const WriteLease lease(markedFd.get());
    if (!lease.held())
        return leave(reasonFor(lease.refusal()), lease.status());

    const PathAt keptAt(kept);
    std::string fresh;
    for (int i = 0; i < kFreshNameTries && fresh.empty(); ++i) {
        const std::string candidate = freshLinkName();
        if (::linkat(keptAt.folder(), keptAt.name(), folder.get(), candidate.c_str(), 0) == 0)
            fresh = candidate;
        else if (errno != EEXIST)
            return leave(errno == EXDEV ? LeftReason::OtherFileSystem : LeftReason::Failed,
                         Status::fromErrno(errno, "link " + kept + " in " + folderPath));
    }
    if (fresh.empty())
        return leave(LeftReason::Failed, Status::failure(EEXIST, "no free private name in " + folderPath));

    // The fresh name must be the kept copy as it was checked, and the two
    // inodes must grant the same access; looked at through descriptors, so
    // that what is compared is what gets swapped.
    const UniqueFd linked(::openat(folder.get(), fresh.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    const std::optional<FileIdentity> linkedNow = linked ? identityOf(linked.get()) : std::nullopt;
    if (!linkedNow || !sameContentRecord(*linkedNow, keptNow)) {
        names.drop(fresh);
        return leave(LeftReason::NoKeptCopy);
    }
    switch (compareAccess(markedFd.get(), linked.get())) {
    case AccessMatch::Same:
        break;
    case AccessMatch::Differs:
        names.drop(fresh);
        return leave(LeftReason::AccessDiffers);
    case AccessMatch::SetId:
        names.drop(fresh);
        return leave(LeftReason::SetId);
    }
    reachStep(ReplaceStep::Linked, marked);
    const std::optional<FileIdentity> markedNow = identityIn(folder.get(), name);
    if (!markedNow || !(*markedNow == markedRecord)) {
        names.drop(fresh);
        return leave(LeftReason::Changed);
    }
    reachStep(ReplaceStep::Checked, marked);
    if (!lease.held()) {
        names.drop(fresh);
        return leave(LeftReason::InUse);
    }

    // One swap: the path names the kept copy, the marked file lies under
    // the fresh name, where it is looked at once more before it goes. Where
    // the file system cannot swap, a plain rename would take the name of a
    // file nobody looked at since: the file stays.
    if (::renameat2(folder.get(), fresh.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        names.drop(fresh);
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return leave(LeftReason::UnsafeFileSystem, Status::fromErrno(error, "swap names in " + folderPath));
        return leave(LeftReason::Failed, Status::fromErrno(error, "swap " + marked));
    }
    reachStep(ReplaceStep::Swapped, marked);
    const std::optional<FileIdentity> aside = identityIn(folder.get(), fresh);
    const std::optional<FileIdentity> atPath = identityIn(folder.get(), name);
    const bool written = !aside || !sameContentRecord(*aside, markedRecord) || !atPath || !atPath->sameFile(*linkedNow);
    const bool opened = !lease.held();
    if (written || opened) {
        // Written or opened after its check: it gets its name back.
        if (::renameat2(folder.get(), fresh.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE) == 0) {
            names.drop(fresh);
            return leave(opened ? LeftReason::InUse : LeftReason::Changed);
        }
        const int error = errno;
        strays.push_back(posix::joinPath(folderPath, fresh));
        return leave(LeftReason::Failed,
                     Status::fromErrno(error, marked + " changed and lies at " + posix::joinPath(folderPath, fresh)));
    }
    // The path is the kept copy now; a marked file whose private name
    // cannot go after all still holds its space, under a name the user is
    // told.
    names.drop(fresh);
    Attempt done;
    done.keptAfter = identityOf(linked.get());
    return done;
}

bool cannotShare(int error)
{
    return error == EOPNOTSUPP || error == EINVAL || error == EXDEV || error == ENOTTY;
}

// The marked file shares the kept copy's blocks, wherever the kernel finds
// the bytes equal.
Attempt replaceBySharedCopy(const std::string &marked, const FileIdentity &markedRecord, const std::string &kept,
                            const FileIdentity &keptNow)
{
    const UniqueFd source(openPath(kept, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        return leave(LeftReason::NoKeptCopy, Status::fromErrno(errno, "open " + kept));
    const UniqueFd target(openPath(marked, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!target)
        return leave(LeftReason::Changed, Status::fromErrno(errno, "open " + marked));
    const std::optional<FileIdentity> sourceNow = identityOf(source.get());
    if (!sourceNow || !(*sourceNow == keptNow))
        return leave(LeftReason::NoKeptCopy);
    const std::optional<FileIdentity> targetNow = identityOf(target.get());
    if (!targetNow || !(*targetNow == markedRecord))
        return leave(LeftReason::Changed);
    if (sourceNow->device != targetNow->device)
        return leave(LeftReason::OtherFileSystem);

    const uint64_t length = static_cast<uint64_t>(targetNow->size);
    // The call takes one range and, after it, one destination.
    alignas(file_dedupe_range) unsigned char buffer[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)];
    auto *range = reinterpret_cast<file_dedupe_range *>(buffer);
    file_dedupe_range_info &info = range->info[0];
    for (uint64_t offset = 0; offset < length;) {
        std::memset(buffer, 0, sizeof buffer);
        range->src_offset = offset;
        range->src_length = std::min(kDedupeChunk, length - offset);
        range->dest_count = 1;
        info.dest_fd = target.get();
        info.dest_offset = offset;
        if (::ioctl(source.get(), FIDEDUPERANGE, range) != 0) {
            const int error = errno;
            if (cannotShare(error) && offset == 0)
                return leave(LeftReason::NotSupported, Status::fromErrno(error, "dedupe " + marked));
            return leave(LeftReason::Failed, Status::fromErrno(error, "dedupe " + marked));
        }
        if (info.status == FILE_DEDUPE_RANGE_DIFFERS)
            return leave(LeftReason::Differs);
        if (info.status < 0) {
            const int error = -info.status;
            if (cannotShare(error) && offset == 0)
                return leave(LeftReason::NotSupported, Status::fromErrno(error, "dedupe " + marked));
            return leave(LeftReason::Failed, Status::fromErrno(error, "dedupe " + marked));
        }
        if (info.bytes_deduped == 0)
            return leave(LeftReason::Failed, Status::failure(EIO, "dedupe of " + marked + " made no progress"));
        offset += info.bytes_deduped;
    }
    Attempt done;
    done.keptAfter = identityOf(source.get());
    return done;
}

} // namespace

int ReplaceResult::leftFor(LeftReason reason) const
{
    return static_cast<int>(std::count_if(left.begin(), left.end(),
                                          [reason](const LeftFile &file) { return file.reason == reason; }));
}

namespace {

// A dedupe of no bytes of an open file with itself: the file system says
// whether it can share data at all, and nothing changes. An answer that is
// no refusal of the kind (a permission, say) leaves sharing possible: the
// run finds out for each file.
bool fileSystemCanShare(int fd)
{
    alignas(file_dedupe_range) unsigned char buffer[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
    auto *range = reinterpret_cast<file_dedupe_range *>(buffer);
    range->src_offset = 0;
    range->src_length = 0;
    range->dest_count = 1;
    range->info[0].dest_fd = fd;
    range->info[0].dest_offset = 0;
    if (::ioctl(fd, FIDEDUPERANGE, range) != 0)
        return !cannotShare(errno);
    return !(range->info[0].status < 0 && cannotShare(-range->info[0].status));
}

} // namespace

DataSharing markedDataSharing(const TFile &list)
{
    std::set<uint64_t> asked;
    for (const TAFile &file : list) {
        if (!file.Selected || file.ContentGroup == 0 || isArchiveEntry(file))
            continue;
        // The device recorded at the comparison spares opening a second
        // file of a file system already asked.
        if (const FileIdentity *recorded = list.IdentityOf(file); recorded && asked.count(recorded->device))
            continue;
        const UniqueFd fd(openPath(std::string(file.Path) + std::string(file.Name),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!asked.insert(static_cast<uint64_t>(st.st_dev)).second)
            continue;
        if (fileSystemCanShare(fd.get()))
            return DataSharing::Possible;
    }
    return asked.empty() ? DataSharing::Unknown : DataSharing::Impossible;
}

ReplaceResult replaceMarked(TFile &list, ReplaceMode mode, const Tick &tick)
{
    const ContentRecheck recheck(list);
    ReplaceResult result;
    SpaceMeter space;
    std::set<std::string> sweptFolders;
    for (int i = 0; i < list.Count(); ++i) {
        const TAFile &entry = list.Items(i);
        if (entry.Selected && entry.ContentGroup != 0 && !isArchiveEntry(entry))
            if (const FileIdentity *recorded = list.IdentityOf(entry))
                space.watch(recorded->device, entry.Path);
    }

    for (int i = 0; i < list.Count(); ++i) {
        const TAFile &entry = list.Items(i);
        if (!entry.Selected) {
            if (!tick())
                break;
            continue;
        }
        const std::string path = entry.Path + entry.Name;
        const auto leaveFile = [&](LeftReason reason, Status status = Status::success()) {
            result.left.push_back({i, isArchiveEntry(entry) ? archiveFolder(entry.Path) + entry.Name : path, reason,
                                   std::move(status)});
        };
        Attempt attempt;
        std::optional<FileIdentity> keptBefore;
        int keptIndex = -1;
        if (isArchiveEntry(entry)) {
            attempt = leave(LeftReason::ArchiveEntry);
        } else if (entry.ContentGroup == 0) {
            attempt = leave(LeftReason::NotInGroup);
        } else if (const std::optional<FileIdentity> now = recheck.unchangedNow(i); !now) {
            attempt = leave(LeftReason::Changed);
        } else {
            // A plain kept copy, on the same file system where there is one.
            std::vector<ContentRecheck::KeptCopy> copies = recheck.keptCopies(i, *now);
            std::erase_if(copies, [&](const ContentRecheck::KeptCopy &copy) {
                return isArchiveEntry(list.Items(copy.index));
            });
            const auto sameDevice = std::find_if(copies.begin(), copies.end(), [&](const auto &copy) {
                return copy.now.device == now->device;
            });
            if (copies.empty()) {
                attempt = leave(LeftReason::NoKeptCopy);
            } else if (sameDevice == copies.end()) {
                attempt = leave(LeftReason::OtherFileSystem);
            } else {
                keptIndex = sameDevice->index;
                keptBefore = sameDevice->now;
                const TAFile &kept = list.Items(keptIndex);
                attempt = mode == ReplaceMode::HardLink
                    ? replaceByHardLink(path, *list.IdentityOf(entry), kept.Path + kept.Name, *keptBefore,
                                        sweptFolders, result.strayNames)
                    : replaceBySharedCopy(path, *list.IdentityOf(entry), kept.Path + kept.Name, *keptBefore);
            }
        }
        if (attempt.left) {
            leaveFile(*attempt.left, std::move(attempt.status));
        } else {
            result.replaced += 1;
            list.Unselect(i);
            // The records follow: the kept copy as it is now, and the path
            // replaced, which holds the kept copy's bytes (one file with it
            // after a link).
            if (attempt.keptAfter && keptBefore && !(*attempt.keptAfter == *keptBefore))
                list.ReplaceIdentity(*keptBefore, *attempt.keptAfter);
            if (const std::optional<FileIdentity> pathNow = identityAt(path))
                list.SetIdentity(i, *pathNow);
        }
        if (!tick())
            break;
    }
    result.freedBytes = space.freed();
    return result;
}

void setReplaceStepHookForTesting(std::function<void(ReplaceStep step, const std::string &marked)> hook)
{
    stepHook() = std::move(hook);
}

} // namespace gravlin
