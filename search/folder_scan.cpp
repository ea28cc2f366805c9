#include "search/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/names.h"
#include "common/parallel_parts.h"
#include "search/scan_entry.h"
#include "search/scan_looks.h"

namespace gravlin {

using scan::EntryKind;
using scan::folderGone;
using scan::kReadBufferSize;
using scan::openFolderByText;
using scan::outOfDescriptors;

namespace {

// The text a folder not read is named by: without the "/" the scan ends
// folder texts with, but for the root.
std::string shownFolder(std::string_view folder)
{
    if (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return std::string(folder);
}

std::string readWholeFile(const char *path)
{
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The ordinary check of a mount point met below the chosen folder. devtmpfs
// says it is tmpfs; the mount table tells the two apart, read once per
// scanner and only when a tmpfs mount point is met.
FolderScanner::PseudoFileSystemProbe statfsProbe()
{
    auto devtmpfs = std::make_shared<std::optional<std::vector<dev_t>>>();
    return [devtmpfs](int fd, const struct stat &info) {
        struct statfs fs {};
        if (::fstatfs(fd, &fs) != 0)
            return false;
        const auto type = static_cast<unsigned long>(fs.f_type);
        if (isKernelPseudoFileSystem(type))
            return true;
        if (type != TMPFS_MAGIC)
            return false;
        if (!*devtmpfs)
            *devtmpfs = devtmpfsDevices(readWholeFile("/proc/self/mountinfo"));
        const std::vector<dev_t> &devices = **devtmpfs;
        return std::find(devices.begin(), devices.end(), info.st_dev) != devices.end();
    };
}

} // namespace

// One folder being read by the scan on one thread: the levels from the
// chosen folder down to the folder read now stand in a stack. Where the
// process runs out of descriptors, those of the levels nearest the chosen
// folder are closed; such a level is opened again when the scan comes back
// to it, walking down from the deepest level its text can be opened by,
// checking device and inode at every step, and reads on where it was.
struct FolderScanner::Level {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // Length of the folder text (m_folder) of this level.
    std::size_t textLength = 0;
    // Where the next read goes on after a reopen.
    off_t position = 0;
    // The folder text its files share, made at the first file.
    FolderText text;
    // The entries of the last read not handled yet: in the scanner's buffer,
    // or, once a subfolder was entered, copied aside into `rest`.
    const char *data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    std::vector<char> rest;
    bool listed = false;

    Level() = default;
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;
    ~Level()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Gives the descriptor back, remembering where the reading goes on.
    void close()
    {
        position = ::lseek(fd, 0, SEEK_CUR);
        ::close(fd);
        fd = -1;
    }
};

bool isKernelPseudoFileSystem(unsigned long statfsType)
{
    // Numbers of <linux/magic.h>; configfs, fusectl and mqueue are not
    // listed there.
    constexpr unsigned long kConfigfs = 0x62656570;
    constexpr unsigned long kFusectl = 0x65735543;
    constexpr unsigned long kMqueue = 0x19800202;
    switch (statfsType) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case kConfigfs:
    case kFusectl:
    case kMqueue:
    case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC:
    case AUTOFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

std::vector<dev_t> devtmpfsDevices(std::string_view mountinfo)
{
    // "36 35 0:6 / /dev rw,nosuid - devtmpfs udev rw,...": the third field
    // is the device, the first field after " - " the file system type.
    std::vector<dev_t> devices;
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            continue;
        std::string_view type = line.substr(dash + 3);
        type = type.substr(0, type.find(' '));
        if (type != "devtmpfs")
            continue;
        // Skip the mount id and the parent id.
        std::string_view rest = line;
        for (int field = 0; field < 2 && !rest.empty(); ++field) {
            const std::size_t blank = rest.find(' ');
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(std::string(rest.substr(0, rest.find(' '))).c_str(), "%u:%u", &major, &minor) == 2)
            devices.push_back(makedev(major, minor));
    }
    return devices;
}

bool raiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

FolderScanner::FolderScanner(TFile &list, FolderScanOptions options, ArchiveListing listArchive,
                             Tick tick)
    : m_list(list)
    , m_options(options)
    , m_listArchive(std::move(listArchive))
    , m_tick(tick ? std::move(tick) : Tick(noTick))
    , m_isPseudo(statfsProbe())
{
}

bool FolderScanner::tick()
{
    if (!m_tick())
        m_aborted = true;
    return !m_aborted;
}

bool FolderScanner::scan(const std::string &folder)
{
    if (m_aborted)
        return false;
    // The chosen folder itself may be reached through a link: the user
    // picked it by that name. Below it no link is followed.
    // A deque: adding a deeper level at its end, or removing the deepest,
    // leaves every other level where it is, so a reference to a level stays
    // good while subfolders are entered and left below it.
    std::deque<Level> levels;
    Level &level = levels.emplace_back();
    level.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (level.fd < 0 || ::fstat(level.fd, &info) != 0) {
        if (!folderGone(errno))
            noteNotRead(folder);
        return true;
    }
    level.device = info.st_dev;
    level.inode = info.st_ino;
    // A folder the user chose inside a pseudo file system is searched as
    // any other, with everything below it.
    m_skipPseudo = !m_isPseudo(level.fd, info);
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(kReadBufferSize);
    m_folder = folder;
    level.textLength = m_folder.size();
    const unsigned threads = readerThreads(m_options);
    if (threads > 1)
        scanInParallel(std::exchange(level.fd, -1), level.device, level.inode, threads);
    else
        scanTree(levels);
    return !m_aborted;
}

unsigned FolderScanner::readerThreads(const FolderScanOptions &options)
{
    if (!options.subfolders)
        return 1;
    const unsigned wanted = threadsFor(options.threads);
    // A reader holds a folder open while it reads it (two while it opens one
    // by its text): the readers take at most an eighth of the descriptors the
    // process may open.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const auto bound = static_cast<unsigned>(std::clamp<rlim_t>(limit.rlim_cur / 8, 1, UINT_MAX));
    return std::min(wanted, bound);
}

void FolderScanner::noteNotRead(std::string_view folder, uint64_t count)
{
    m_foldersNotRead += count;
    if (m_namedNotRead.size() < kNamedFoldersNotRead)
        m_namedNotRead.push_back(shownFolder(folder));
}

void FolderScanner::scanTree(std::deque<Level> &levels)
{
    ++m_foldersRead;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.offset == level.size) {
            const ssize_t got = ::getdents64(level.fd, m_buffer.get(), kReadBufferSize);
            if (got <= 0) {
                // The end of the folder, or it can no longer be read.
                if (got < 0 && !folderGone(errno))
                    noteNotRead(m_folder);
                if (!leaveLevel(levels))
                    return;
                continue;
            }
            if (!level.listed && m_listedHook)
                m_listedHook(m_folder);
            level.listed = true;
            level.data = m_buffer.get();
            level.size = static_cast<std::size_t>(got);
            level.offset = 0;
        }
        const auto *entry = reinterpret_cast<const struct dirent64 *>(level.data + level.offset);
        level.offset += entry->d_reclen;
        const char *name = entry->d_name;
        struct stat info;
        const EntryKind kind = scan::classifyEntry(level.fd, *entry, entryRules(), info);
        if (kind == EntryKind::NotAnEntry)
            continue;
        const std::size_t nameLength = std::char_traits<char>::length(name);

        if (kind == EntryKind::File) {
            if (level.text.empty())
                level.text = FolderText(m_folder);
            addFile(NameText(std::string_view(name, nameLength)), level.text, static_cast<int64_t>(info.st_size),
                    scan::dosDate(info.st_mtim.tv_sec), m_options.looks ? scanLookOf(info) : ScanLook{});
        } else if (kind == EntryKind::Archive) {
            listArchive(m_folder + name);
        } else if (kind == EntryKind::Subfolder) {
            // The subfolder's reads go to the shared buffer: the unread rest
            // of this folder's last read is kept aside, usually a few bytes.
            // The name is still whole in the shared buffer: it is used up
            // before the subfolder reads anything.
            if (level.data == m_buffer.get()) {
                level.rest.assign(level.data + level.offset, level.data + level.size);
                level.data = level.rest.data();
                level.size = level.rest.size();
                level.offset = 0;
            }
            // Entered: its tick comes once it has been read.
            if (enterSubfolder(levels, name, nameLength))
                continue;
            // This folder let its descriptor go for the subfolder's sake.
            if (levels.back().fd < 0 && !reopenLevel(levels)) {
                // Whatever of the folder was not read yet is missed.
                noteNotRead(m_folder);
                if (!leaveLevel(levels))
                    return;
                continue;
            }
        }
        // Links, sockets, FIFOs and devices are passed over.

        if (!tick())
            return;
    }
}

bool FolderScanner::enterSubfolder(std::deque<Level> &levels, const char *name, std::size_t nameLength)
{
    Level &level = levels.back();
    // O_NOFOLLOW: should the folder have been swapped for a link since it
    // was listed, the link is not entered either.
    int fd = ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && outOfDescriptors(errno) && releaseDescriptors(levels, levels.size() - 1))
        fd = ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 && outOfDescriptors(errno)) {
        // This folder's descriptor is the last the scan holds: it lets it go
        // and the subfolder is opened by its text, provided it is still the
        // folder listed.
        struct stat listed {};
        if (::fstatat(level.fd, name, &listed, AT_SYMLINK_NOFOLLOW) == 0) {
            level.close();
            const std::string text = m_folder + std::string(name, nameLength) + '/';
            fd = openFolderByText(text, levels.front().textLength);
            if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_dev != listed.st_dev || info.st_ino != listed.st_ino)) {
                ::close(fd);
                fd = -1;
                errno = EBUSY;
            }
        }
    }
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        errno = error;
    }
    if (fd < 0) {
        if (!folderGone(errno))
            noteNotRead(m_folder + std::string(name, nameLength));
        return false;
    }
    // Another device is a mount point; a kernel pseudo file system there is
    // passed over on purpose (its files are no user's files).
    if (info.st_dev != level.device && m_skipPseudo && m_isPseudo(fd, info)) {
        ::close(fd);
        return false;
    }
    Level &sub = levels.emplace_back();
    sub.fd = fd;
    sub.device = info.st_dev;
    sub.inode = info.st_ino;
    m_folder.append(name, nameLength);
    m_folder.push_back('/');
    sub.textLength = m_folder.size();
    ++m_foldersRead;
    return true;
}

bool FolderScanner::leaveLevel(std::deque<Level> &levels)
{
    for (;;) {
        levels.pop_back();
        if (levels.empty())
            return true;
        m_folder.resize(levels.back().textLength);
        if (levels.back().fd >= 0 || reopenLevel(levels))
            return tick(); // the tick after the subfolder's entry in its parent
        // Whatever of the folder was not read yet is missed.
        noteNotRead(m_folder);
    }
}

bool FolderScanner::releaseDescriptors(std::deque<Level> &levels, std::size_t keep)
{
    std::size_t open = 0;
    for (std::size_t k = 0; k < keep; ++k)
        open += levels[k].fd >= 0;
    if (open == 0)
        return false;
    // Half of them, those the scan comes back to last.
    std::size_t closing = (open + 1) / 2;
    for (std::size_t k = 0; closing > 0; ++k) {
        if (levels[k].fd >= 0) {
            levels[k].close();
            --closing;
        }
    }
    return true;
}

bool FolderScanner::reopenLevel(std::deque<Level> &levels)
{
    // From the deepest closed level whose text fits the system's path limit
    // (the chosen folder always does), down to the last one, each opened
    // relative to the one above it; all stay open, as the scan comes back to
    // each of them in turn.
    const std::size_t last = levels.size() - 1;
    std::size_t first = last;
    while (first > 0 && levels[first - 1].fd < 0 && levels[first].textLength >= PATH_MAX)
        --first;
    for (std::size_t k = first; k <= last; ++k) {
        Level &level = levels[k];
        if (k == first && (k == 0 || levels[k - 1].fd < 0)) {
            // Reached through a link for the chosen folder only, as at the start.
            const std::string text = k == 0 ? m_folder.substr(0, level.textLength)
                                            : m_folder.substr(0, level.textLength - 1);
            const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (k == 0 ? 0 : O_NOFOLLOW);
            level.fd = ::open(text.c_str(), flags);
            while (level.fd < 0 && outOfDescriptors(errno) && releaseDescriptors(levels, k))
                level.fd = ::open(text.c_str(), flags);
        } else {
            const std::size_t start = levels[k - 1].textLength;
            const std::string name = m_folder.substr(start, level.textLength - start - 1);
            constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            level.fd = ::openat(levels[k - 1].fd, name.c_str(), kFlags);
            while (level.fd < 0 && outOfDescriptors(errno) && releaseDescriptors(levels, k - 1))
                level.fd = ::openat(levels[k - 1].fd, name.c_str(), kFlags);
        }
        struct stat info {};
        if (level.fd < 0)
            return false;
        if (::fstat(level.fd, &info) != 0 || info.st_dev != level.device || info.st_ino != level.inode
            || ::lseek(level.fd, level.position, SEEK_SET) < 0) {
            ::close(level.fd);
            level.fd = -1;
            return false;
        }
    }
    return true;
}

scan::EntryRules FolderScanner::entryRules() const
{
    return {.subfolders = m_options.subfolders, .archives = m_options.archives && bool(m_listArchive)};
}

void FolderScanner::addFile(NameText name, const FolderText &folder, int64_t size, uint32_t date,
                            const ScanLook &look)
{
    if (m_options.looks)
        m_options.looks->record(static_cast<std::size_t>(m_list.Count()), look);
    m_list.AddFile(std::move(name), folder, size, date);
    ++m_filesFound;
}

void FolderScanner::listArchive(const std::string &archivePath)
{
    // The listing may add nothing (a damaged archive) or many entries.
    const int before = m_list.Count();
    m_listArchive(archivePath);
    const int after = m_list.Count();
    if (after > before)
        m_filesFound += static_cast<uint64_t>(after - before);
}

FolderScanOutcome scanChosenFolder(TFile &list, const std::string &folderText, const FolderScanOptions &options,
                                   const ArchiveListing &listArchive, const Tick &tick)
{
    FolderScanner scanner(list, options, listArchive, tick);
    scanner.scan(folderText);
    return {.aborted = scanner.aborted(),
            .foldersNotRead = scanner.foldersNotRead(),
            .foldersNotReadNamed = scanner.foldersNotReadNamed()};
}

std::string scanFolderText(const std::string &chosenFolder)
{
    if (chosenFolder == "/")
        return chosenFolder;
    return chosenFolder + "/";
}

void DeleteSearchPath(std::vector<std::string> &folders, bool subfolders)
{
    if (folders.size() < 2)
        return;
    std::vector<char> keep(folders.size(), 1);
    if (subfolders) {
        // An entry is covered by an earlier entry that is one of its
        // beginnings ending in "/", or one followed in it by "/", or itself.
        // Covering passes on (what covers a covered entry covers what it
        // covers), so looking among all earlier entries gives the same answer
        // as looking among the kept ones only.
        std::unordered_set<std::string_view> seen;
        for (std::size_t k = 0; k < folders.size(); ++k) {
            const std::string_view text = folders[k];
            bool covered = !text.empty() && seen.contains(text);
            for (std::size_t p = 0; !covered && p < text.size(); ++p) {
                if (text[p] != '/')
                    continue;
                if (p > 0 && seen.contains(text.substr(0, p)))
                    covered = true;
                else if (p + 1 < text.size() && seen.contains(text.substr(0, p + 1)))
                    covered = true;
            }
            keep[k] = !covered;
            seen.insert(text);
        }
    } else {
        std::unordered_set<std::string> seen;
        for (std::size_t k = 0; k < folders.size(); ++k)
            keep[k] = seen.insert(foldedAscii(folders[k])).second;
    }
    std::size_t out = 0;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (keep[k]) {
            if (out != k)
                folders[out] = std::move(folders[k]);
            ++out;
        }
    }
    folders.resize(out);
}

} // namespace gravlin
