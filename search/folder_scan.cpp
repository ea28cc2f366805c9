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
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/dos_time.h"
#include "common/names.h"

namespace gravlin {

namespace {

// Large enough that a folder of a few hundred entries is read in one call.
// There is one such buffer per scanner, whatever the depth.
constexpr std::size_t kReadBufferSize = 32 * 1024;

// A full name the rest of the program could not hand to the system.
bool fitsPathLimit(std::size_t length)
{
    return length < PATH_MAX;
}

// Files of one tree mostly share a handful of times (a copied folder, an
// unpacked archive), and the conversion to local time is the dearest step
// after the stat, so the last answer is kept.
uint32_t dosDate(std::time_t seconds)
{
    static thread_local std::time_t lastSeconds = 0;
    static thread_local uint32_t lastDate = 0;
    static thread_local bool known = false;
    if (!known || seconds != lastSeconds) {
        lastDate = dosDateTimeFromUnix(seconds);
        lastSeconds = seconds;
        known = true;
    }
    return lastDate;
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

// Errors that mean the folder is simply no longer there (or no longer a
// folder) rather than unreadable: nothing in it is missed.
bool folderGone(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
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

// One folder being read. Its descriptor is closed only while a subfolder is
// read by path (the process ran out of descriptors); device and inode tell
// whether the folder opened again by its name is still the same.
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

    Level() = default;
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;
    ~Level()
    {
        if (fd >= 0)
            ::close(fd);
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
    if (!fitsPathLimit(folder.size())) {
        ++m_foldersNotRead;
        return true;
    }
    // The chosen folder itself may be reached through a link: the user
    // picked it by that name. Below it no link is followed.
    Level level;
    level.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (level.fd < 0 || ::fstat(level.fd, &info) != 0) {
        if (!folderGone(errno))
            ++m_foldersNotRead;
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
    scanLevel(level);
    return !m_aborted;
}

void FolderScanner::scanLevel(Level &level)
{
    ++m_foldersRead;
    // The unread rest of the last read, kept while subfolders of it are read
    // (they use the shared buffer).
    std::vector<char> rest;
    for (;;) {
        const ssize_t got = ::getdents64(level.fd, m_buffer.get(), kReadBufferSize);
        if (got <= 0) {
            // The end of the folder, or it can no longer be read.
            if (got < 0 && !folderGone(errno))
                ++m_foldersNotRead;
            return;
        }
        const char *data = m_buffer.get();
        std::size_t size = static_cast<std::size_t>(got);
        for (std::size_t offset = 0; offset < size;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(data + offset);
            offset += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const std::size_t nameLength = std::char_traits<char>::length(name);

            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems do not tell the kind in the listing.
                struct stat st;
                if (::fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) {
                    if (S_ISDIR(st.st_mode))
                        type = DT_DIR;
                    else if (S_ISREG(st.st_mode))
                        type = DT_REG;
                }
            }

            if (type == DT_REG) {
                handleFile(level, name, nameLength);
            } else if (type == DT_DIR && m_options.subfolders) {
                if (!fitsPathLimit(m_folder.size() + nameLength + 1)) {
                    ++m_foldersNotRead;
                } else {
                    if (data == m_buffer.get()) {
                        std::vector<char> tail(data + offset, data + size);
                        rest.swap(tail);
                        data = rest.data();
                        size = rest.size();
                        offset = 0;
                    }
                    // The name is still whole in the shared buffer: it is
                    // used up before the subfolder reads anything.
                    if (!enterSubfolder(level, name, nameLength))
                        return;
                }
                if (m_aborted)
                    return;
            }
            // Links, sockets, FIFOs and devices are passed over.

            if (!tick())
                return;
        }
    }
}

bool FolderScanner::enterSubfolder(Level &level, const char *name, std::size_t nameLength)
{
    // O_NOFOLLOW: should the folder have been swapped for a link since it
    // was listed, the link is not entered either.
    Level sub;
    sub.fd = ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = sub.fd < 0 ? errno : 0;
    bool closedThis = false;
    struct stat info {};
    if (sub.fd < 0 && outOfDescriptors(error)) {
        // Out of descriptors: this folder lets its own go and the subfolder
        // is opened by its full name, provided it is still the folder listed.
        struct stat listed {};
        if (::fstatat(level.fd, name, &listed, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        } else {
            level.position = ::lseek(level.fd, 0, SEEK_CUR);
            ::close(level.fd);
            level.fd = -1;
            closedThis = true;
            const std::string path = m_folder + std::string(name, nameLength);
            sub.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = sub.fd < 0 ? errno : 0;
            if (sub.fd >= 0 && (::fstat(sub.fd, &info) != 0 || info.st_dev != listed.st_dev
                                || info.st_ino != listed.st_ino)) {
                ::close(sub.fd);
                sub.fd = -1;
                error = EBUSY;
            }
        }
    }
    if (sub.fd >= 0 && ::fstat(sub.fd, &info) != 0) {
        error = errno;
        ::close(sub.fd);
        sub.fd = -1;
    }

    if (sub.fd < 0) {
        if (!folderGone(error))
            ++m_foldersNotRead;
    } else if (!(info.st_dev != level.device && m_skipPseudo && m_isPseudo(sub.fd, info))) {
        // Another device is a mount point; a kernel pseudo file system there
        // is passed over on purpose (its files are no user's files).
        sub.device = info.st_dev;
        sub.inode = info.st_ino;
        m_folder.append(name, nameLength);
        m_folder.push_back('/');
        sub.textLength = m_folder.size();
        scanLevel(sub);
        m_folder.resize(level.textLength);
    }
    if (closedThis) {
        ::close(sub.fd);
        sub.fd = -1;
        return reopenByPath(level);
    }
    return true;
}

bool FolderScanner::reopenByPath(Level &level)
{
    if (m_aborted)
        return false;
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_dev != level.device || info.st_ino != level.inode
        || ::lseek(fd, level.position, SEEK_SET) < 0) {
        // Whatever of the folder was not read yet is missed.
        if (fd >= 0)
            ::close(fd);
        ++m_foldersNotRead;
        return false;
    }
    level.fd = fd;
    return true;
}

void FolderScanner::handleFile(Level &level, const char *name, std::size_t nameLength)
{
    const std::string &folder = m_folder;
    if (!fitsPathLimit(folder.size() + nameLength))
        return;
    struct stat st;
    if (::fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
        return; // gone since the folder was listed
    if (!S_ISREG(st.st_mode))
        return;
    const std::string_view fileName(name, nameLength);
    if (m_options.archives && m_listArchive && hasLzhExtension(fileName)) {
        const int before = m_list.Count();
        m_listArchive(folder + name);
        const int after = m_list.Count();
        if (after > before)
            m_filesFound += static_cast<uint64_t>(after - before);
        return;
    }
    if (level.text.empty())
        level.text = FolderText(folder);
    m_list.AddFile(NameText(fileName), level.text, static_cast<int64_t>(st.st_size),
                   dosDate(st.st_mtim.tv_sec));
    ++m_filesFound;
}

std::string scanFolderText(const std::string &chosenFolder)
{
    if (chosenFolder == "/")
        return chosenFolder;
    return chosenFolder + "/";
}

void removeRedundantFolders(std::vector<std::string> &folders, bool subfolders)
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
