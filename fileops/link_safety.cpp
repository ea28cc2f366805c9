/*
 * Judges whether a hard link may take a marked file's place, and names and clears away the
 * temporary links made for it. The checks work on open descriptors, so a path renamed meanwhile
 * cannot change what is looked at. A failed stat or attribute read counts against the link. The
 * name maker and the name parser share one format, and the clean-up depends on that parser to pick
 * out names whose process has ended.
 */
#include "fileops/link_safety.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace gravlin {

namespace {

constexpr std::string_view kFreshPrefix = ".gravlin-link-";
// The parser accepts exactly this tail length. If it or the prefix changes, leftover names in the
// former format are no longer recognised and stay in their folders.
constexpr std::size_t kFreshTail = 10;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Attributes that grant access: the kept copy must not have them where the
// marked file has none (the marked path would gain them).
constexpr std::array<const char *, 3> kAccessAttributes = {
    "system.posix_acl_access", "system.posix_acl_default", "security.capability"};

// The names of a file's extended attributes (none where the file system
// keeps none); false when they cannot be read.
bool attributeNames(int fd, std::vector<std::string> &names)
{
    names.clear();
    std::vector<char> buffer;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
        if (got >= 0) {
            // The list may have shrunk since its size was asked, so the buffer is cut to what was
            // really read.
            buffer.resize(static_cast<std::size_t>(got));
            break;
        }
        // ERANGE means the list outgrew the buffer between the two calls, so the size is asked
        // again.
        if (errno != ERANGE)
            return false;
    }
    // Names lie end to end, each closed by a NUL: "user.a\0user.b\0" gives the ranges 0 to 6 and 7
    // to 13, and start then reaches the size, 14.
    for (std::size_t start = 0; start < buffer.size();) {
        std::size_t end = start;
        while (end < buffer.size() && buffer[end] != '\0')
            ++end;
        if (end > start)
            names.emplace_back(buffer.data() + start, end - start);
        start = end + 1;
    }
    return true;
}

// Missing and Failed stay apart because compareAccess accepts a kept copy that surely lacks an
// access attribute, but not one whose attribute could not be read.
enum class Lookup { Found, Missing, Failed };

Lookup attributeValue(int fd, const char *name, std::string &value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return errno == ENODATA || errno == ENOTSUP ? Lookup::Missing : Lookup::Failed;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return Lookup::Found;
        }
        if (errno != ERANGE)
            return errno == ENODATA ? Lookup::Missing : Lookup::Failed;
    }
}

// Looks at the effective set, which is what the kernel goes by. The set spans two 32-bit words:
// CAP_FOWNER, number 3, is bit 3 of word 0. If the call fails, the capability counts as not held.
bool hasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0)
        return false;
    return (data[static_cast<std::size_t>(capability / 32)].effective & (1u << (capability % 32))) != 0;
}

} // namespace

AccessMatch compareAccess(int markedFd, int keptFd)
{
    struct stat marked {};
    struct stat kept {};
    if (::fstat(markedFd, &marked) != 0 || ::fstat(keptFd, &kept) != 0)
        return AccessMatch::Differs;
    // Tested before the general comparison so that modes 04644 and 0644 give SetId, the more exact
    // reason, and not Differs.
    if (((marked.st_mode | kept.st_mode) & (S_ISUID | S_ISGID)) != 0)
        return AccessMatch::SetId;
    if (marked.st_uid != kept.st_uid || marked.st_gid != kept.st_gid
        || (marked.st_mode & 07777) != (kept.st_mode & 07777))
        return AccessMatch::Differs;

    std::vector<std::string> names;
    if (!attributeNames(markedFd, names))
        return AccessMatch::Differs;
    std::string ours;
    std::string theirs;
    // Runs one way only: what the marked file has must be on the kept copy with the same value.
    // Other attributes found only on the kept copy do no harm, save the access ones tested next.
    // An attribute that vanishes after the listing also ends in Differs.
    for (const std::string &name : names) {
        if (attributeValue(markedFd, name.c_str(), ours) != Lookup::Found
            || attributeValue(keptFd, name.c_str(), theirs) != Lookup::Found || ours != theirs)
            return AccessMatch::Differs;
    }
    for (const char *name : kAccessAttributes) {
        // Equal where both have it (checked above); here only the kept
        // copy's own.
        if (attributeValue(keptFd, name, theirs) != Lookup::Missing
            && attributeValue(markedFd, name, ours) != Lookup::Found)
            return AccessMatch::Differs;
    }
    return AccessMatch::Same;
}

FolderFit folderFitFor(int folderFd, uid_t linkOwner)
{
    int flags = 0;
    // Where the ioctl fails, as on file systems without these flags, the decision passes to the
    // sticky bit.
    if (::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
        return FolderFit::Locked;
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0)
        return FolderFit::Locked;
    // Without the sticky bit, whoever may create a name in a folder may also remove it, so
    // ownership does not matter.
    if ((folder.st_mode & S_ISVTX) == 0)
        return FolderFit::Fit;
    const uid_t me = ::geteuid();
    // In a root-owned sticky folder, user 1000 without CAP_FOWNER gets Fit for a file of user 1000
    // and StickyNotOurs for one of user 1001.
    if (me == folder.st_uid || me == linkOwner || hasCapability(CAP_FOWNER))
        return FolderFit::Fit;
    return FolderFit::StickyNotOurs;
}

bool isRemoteOrUserFileSystem(int fd)
{
    struct statfs info {};
    // An unknown file system is treated like a remote one, so that no lease is relied on there.
    if (::fstatfs(fd, &info) != 0)
        return true;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x65735546ul: // FUSE
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul: // CIFS
    case 0xFE534D42ul: // SMB2
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

std::string freshLinkName()
{
    thread_local std::mt19937 random{std::random_device{}()};
    // The upper bound is inclusive and sizeof counts the closing NUL: 63 - 2 = 61, the index of
    // the last of the 62 letters.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::string name(kFreshPrefix);
    name += std::to_string(::getpid());
    name += '-';
    for (std::size_t i = 0; i < kFreshTail; ++i)
        name += kLetters[pick(random)];
    return name;
}

pid_t pidOfFreshLinkName(std::string_view name)
{
    if (!name.starts_with(kFreshPrefix))
        return 0;
    name.remove_prefix(kFreshPrefix.size());
    const std::size_t dash = name.find('-');
    // At most 9 digits keeps the number at 999999999 or below, so the sum cannot overflow a 32-bit
    // pid. For "4321-aB3dE6gH9k" the dash is at 4 and 15 - 4 - 1 = 10 matches the tail length.
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != kFreshTail)
        return 0;
    pid_t pid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    for (const char c : name.substr(dash + 1))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return 0;
    return pid;
}

int removeLeftLinks(int folderFd)
{
    // closedir closes the descriptor given to fdopendir, so a duplicate keeps folderFd open for
    // the caller. Both share one read position, hence the rewind before listing.
    const int listing = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return 0;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    ::rewinddir(dir);
    std::vector<std::string> gone;
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t pid = pidOfFreshLinkName(entry->d_name);
        // Zero must not reach kill, where it means this process's whole group. Names with our own
        // pid may belong to a link still being made.
        if (pid <= 0 || pid == ::getpid())
            continue;
        // Only a process that surely runs no more; one we may not signal
        // still runs.
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        // Names are gathered first and unlinked after the listing is closed, so that removals do
        // not disturb readdir.
        gone.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string &name : gone) {
        struct stat st {};
        // Looks at the name itself: a symbolic link then fails the regular-file test and is not
        // judged by its target.
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink < 2)
            continue;
        if (::unlinkat(folderFd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace gravlin
