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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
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

// Opens a folder by its text (ending in "/"), of which the first
// `chosenLength` bytes are the chosen folder's text: by the path where it
// fits the system's limit, else by the longest beginning that fits and then
// one name after another without following links. A link swapped in along
// the way may still lead elsewhere: callers check device and inode.
int openFolderByText(const std::string &text, std::size_t chosenLength)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (text.size() < PATH_MAX)
        return ::open(text.c_str(), kFlags);
    std::size_t cut = text.rfind('/', PATH_MAX - 2);
    if (cut == std::string::npos || cut + 1 < chosenLength) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::open(text.substr(0, cut + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && cut + 1 < text.size()) {
        const std::size_t end = text.find('/', cut + 1);
        const bool last = end + 1 == text.size();
        const std::string name = text.substr(cut + 1, end - cut - 1);
        const int next = ::openat(fd, name.c_str(), last ? kFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
        cut = end;
    }
    return fd;
}

// The text a folder not read is named by: without the "/" the scan ends
// folder texts with, but for the root.
std::string shownFolder(std::string_view folder)
{
    if (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return std::string(folder);
}

// Files of one tree mostly share a limited number of times (a copied
// folder, an unpacked archive), and the conversion to local time is the
// dearest step after the stat (it also takes the C library's time zone
// lock, which reader threads would contend for), so each thread keeps the
// answers for the last times it met, one slot per hash of the time.
uint32_t dosDate(std::time_t seconds)
{
    struct Slot {
        std::time_t seconds;
        uint32_t date;
        bool known;
    };
    constexpr int kSlotBits = 10;
    static thread_local Slot recent[1 << kSlotBits] = {};
    Slot &slot = recent[(static_cast<uint64_t>(seconds) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (!slot.known || slot.seconds != seconds) {
        slot.date = dosDateTimeFromUnix(seconds);
        slot.seconds = seconds;
        slot.known = true;
    }
    return slot.date;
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
        scanInParallel(level, threads);
    else
        scanTree(levels);
    return !m_aborted;
}

unsigned FolderScanner::readerThreads(const FolderScanOptions &options)
{
    if (!options.subfolders)
        return 1;
    if (options.threads > 0)
        return options.threads;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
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

void FolderScanner::handleFile(Level &level, const char *name, std::size_t nameLength)
{
    const std::string &folder = m_folder;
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

// ---------------------------------------------------------------------------
// The scan with reader threads.

namespace {

enum class EntryKind : uint8_t { File, Archive, Subfolder, Other };

// One entry of a folder as a reader found it; the calling thread turns it
// into a found file, an archive listing, a subfolder to go through, or only
// a tick.
struct ListedEntry {
    NameText name;   // File and Archive
    int64_t size = 0; // File
    // File: the DOS date; Subfolder: the folder's number.
    uint32_t value = 0;
    EntryKind kind = EntryKind::Other;
};

// Entries read but not yet put into the list, beyond which readers wait
// (unless the calling thread waits for a folder): a stalled caller (a
// message box of the archive listing) does not make the scan read the whole
// tree into memory meanwhile.
constexpr std::size_t kReadAhead = std::size_t{1} << 18;

// How often the calling thread ticks while it waits for a folder.
constexpr auto kWaitSlice = std::chrono::milliseconds(4);

// Subfolders found keep the descriptor opened while their parent was listed
// (no walk along the path later), up to this many at once, and never more
// than a quarter of the process's limit.
int keptDescriptorBudget()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    return static_cast<int>(std::min<rlim_t>(256, limit.rlim_cur / 4));
}

} // namespace

struct FolderScanner::Parallel {
    enum class State : uint8_t { Queued, Reading, Done };

    struct Folder {
        std::string text;
        // Made by the reader at the folder's first file.
        FolderText shared;
        // Positions of the entries leading to the folder from the chosen
        // one: their order is the order the scan on one thread reads in.
        std::vector<uint32_t> key;
        // Opened while the parent was listed, or -1: then it is opened by
        // its text and must be the folder of this device and inode.
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        dev_t parentDevice = 0;
        State state = State::Queued;
        // Opened and not left out as a pseudo file system.
        bool entered = false;
        uint32_t notRead = 0;
        std::vector<ListedEntry> entries;
    };

    explicit Parallel(FolderScanner &owner)
        : scanner(owner)
        , keepBudget(keptDescriptorBudget())
    {
    }

    ~Parallel()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        work.notify_all();
        descriptors.notify_all();
        for (std::thread &reader : readers)
            reader.join();
        for (Folder &folder : folders) {
            if (folder.fd >= 0)
                ::close(folder.fd);
        }
    }

    bool later(uint32_t a, uint32_t b) const { return folders[a].key > folders[b].key; }

    // Under the lock.
    void enqueue(uint32_t index)
    {
        queue.push_back(index);
        std::push_heap(queue.begin(), queue.end(), [this](uint32_t a, uint32_t b) { return later(a, b); });
    }

    void start(unsigned threads)
    {
        for (unsigned k = 0; k < threads; ++k)
            readers.emplace_back([this] { readerLoop(); });
    }

    void readerLoop()
    {
        std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReadBufferSize);
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] {
                return stop || (!queue.empty() && (pendingEntries < kReadAhead || callerWaiting));
            });
            if (stop)
                return;
            std::pop_heap(queue.begin(), queue.end(), [this](uint32_t a, uint32_t b) { return later(a, b); });
            const uint32_t index = queue.back();
            queue.pop_back();
            Folder &folder = folders[index];
            folder.state = State::Reading;
            const int fd = std::exchange(folder.fd, -1);
            lock.unlock();
            read(folder, index == 0, fd, buffer.get());
            lock.lock();
            folder.state = State::Done;
            // Its subfolders have their own keys by now: a deep chain does
            // not keep one key per level for every level.
            std::vector<uint32_t>().swap(folder.key);
            pendingEntries += folder.entries.size();
            done.notify_one();
        }
    }

    void closeHeld(int fd)
    {
        // Counted as closed before it stops being held: a reader that finds
        // none held and none closed since its attempt truly has none left.
        ::close(fd);
        closes.fetch_add(1, std::memory_order_acq_rel);
        held.fetch_sub(1, std::memory_order_acq_rel);
        descriptors.notify_all();
    }

    // Opens a folder found without a descriptor by its text, checking that
    // it is still the folder listed. Counts what cannot be read.
    int openByText(Folder &folder)
    {
        for (;;) {
            const uint64_t closesBefore = closes.load(std::memory_order_acquire);
            // Held from before the attempt on, so that no other reader sees
            // a descriptor in use as none held.
            held.fetch_add(1, std::memory_order_acq_rel);
            const int fd = openFolderByText(folder.text, scanner.m_folder.size());
            if (fd >= 0) {
                struct stat info {};
                if (::fstat(fd, &info) != 0 || info.st_dev != folder.device || info.st_ino != folder.inode) {
                    closeHeld(fd);
                    ++folder.notRead;
                    return -1;
                }
                return fd;
            }
            const int error = errno;
            held.fetch_sub(1, std::memory_order_acq_rel);
            if (!outOfDescriptors(error)) {
                if (!folderGone(error))
                    ++folder.notRead;
                return -1;
            }
            // Out of descriptors: give back those kept for folders not read
            // yet, then wait for the other readers to close theirs; with
            // none held by the scan the process has truly none left.
            keepBudget.store(0, std::memory_order_relaxed);
            std::unique_lock lock(mutex);
            bool gaveBack = false;
            for (const uint32_t queued : queue) {
                if (folders[queued].fd >= 0) {
                    ::close(std::exchange(folders[queued].fd, -1));
                    closes.fetch_add(1, std::memory_order_acq_rel);
                    held.fetch_sub(1, std::memory_order_acq_rel);
                    gaveBack = true;
                }
            }
            // A reader that closed one since the attempt: try again.
            if (gaveBack || closes.load(std::memory_order_acquire) != closesBefore)
                continue;
            if (held.load(std::memory_order_acquire) == 0 && closes.load(std::memory_order_acquire) == closesBefore) {
                ++folder.notRead;
                return -1;
            }
            descriptors.wait_for(lock, kWaitSlice, [&] {
                return stop.load(std::memory_order_relaxed) || closes.load(std::memory_order_acquire) != closesBefore;
            });
            if (stop.load(std::memory_order_relaxed))
                return -1;
        }
    }

    // Finds out about a subfolder while its parent is open: its identity,
    // and its descriptor when the budget allows.
    void addSubfolder(Folder &parent, int parentFd, const struct stat &parentInfo, const char *name,
                      std::size_t nameLength, ListedEntry &entry)
    {
        int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        struct stat info {};
        if (fd >= 0) {
            if (::fstat(fd, &info) != 0) {
                error = errno;
                ::close(fd);
                fd = -1;
            } else if (held.load(std::memory_order_relaxed) < keepBudget.load(std::memory_order_relaxed)) {
                held.fetch_add(1, std::memory_order_relaxed);
            } else {
                ::close(fd);
                fd = -2; // known, to be opened by its text
            }
        } else if (outOfDescriptors(error)) {
            keepBudget.store(0, std::memory_order_relaxed);
            error = ::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        }

        std::lock_guard lock(mutex);
        const auto index = static_cast<uint32_t>(folders.size());
        Folder &child = folders.emplace_back();
        child.text.reserve(parent.text.size() + nameLength + 1);
        child.text.append(parent.text).append(name, nameLength).push_back('/');
        child.key = parent.key;
        child.key.push_back(static_cast<uint32_t>(parent.entries.size()));
        child.parentDevice = parentInfo.st_dev;
        entry.kind = EntryKind::Subfolder;
        entry.value = index;
        if (error != 0) {
            if (!folderGone(error))
                child.notRead = 1;
            child.state = State::Done;
            return;
        }
        child.fd = fd >= 0 ? fd : -1;
        child.device = info.st_dev;
        child.inode = info.st_ino;
        enqueue(index);
        work.notify_one();
    }

    void read(Folder &folder, bool chosen, int fd, char *buffer)
    {
        if (fd < 0)
            fd = openByText(folder);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            if (!folderGone(errno))
                ++folder.notRead;
            closeHeld(fd);
            return;
        }
        // Another device is a mount point; a kernel pseudo file system there
        // is passed over on purpose (the chosen folder is never).
        if (!chosen && info.st_dev != folder.parentDevice && scanner.m_skipPseudo) {
            bool pseudo;
            {
                std::lock_guard lock(probeMutex);
                pseudo = scanner.m_isPseudo(fd, info);
            }
            if (pseudo) {
                closeHeld(fd);
                return;
            }
        }
        folder.entered = true;
        listFolder(folder, fd, info, buffer);
        closeHeld(fd);
    }

    void listFolder(Folder &folder, int fd, const struct stat &info, char *buffer)
    {
        const FolderScanOptions &options = scanner.m_options;
        const bool archives = options.archives && scanner.m_listArchive;
        bool first = true;
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, kReadBufferSize);
            if (got <= 0) {
                if (got < 0 && !folderGone(errno))
                    ++folder.notRead;
                return;
            }
            if (first && scanner.m_listedHook)
                scanner.m_listedHook(folder.text);
            first = false;
            const auto size = static_cast<std::size_t>(got);
            for (std::size_t offset = 0; offset < size;) {
                if (stop.load(std::memory_order_relaxed))
                    return;
                const auto *dirent = reinterpret_cast<const struct dirent64 *>(buffer + offset);
                offset += dirent->d_reclen;
                const char *name = dirent->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                const std::size_t nameLength = std::char_traits<char>::length(name);
                ListedEntry entry;
                unsigned char type = dirent->d_type;
                struct stat st;
                if (type == DT_UNKNOWN) {
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) {
                        if (S_ISDIR(st.st_mode))
                            type = DT_DIR;
                        else if (S_ISREG(st.st_mode))
                            type = DT_REG;
                    }
                }
                if (type == DT_REG) {
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0
                        && S_ISREG(st.st_mode)) {
                        const std::string_view fileName(name, nameLength);
                        entry.name = NameText(fileName);
                        if (archives && hasLzhExtension(fileName)) {
                            entry.kind = EntryKind::Archive;
                        } else {
                            if (folder.shared.empty())
                                folder.shared = FolderText(folder.text);
                            entry.kind = EntryKind::File;
                            entry.size = static_cast<int64_t>(st.st_size);
                            entry.value = dosDate(st.st_mtim.tv_sec);
                        }
                    }
                } else if (type == DT_DIR && options.subfolders) {
                    addSubfolder(folder, fd, info, name, nameLength, entry);
                }
                folder.entries.push_back(std::move(entry));
            }
        }
    }

    // The calling thread: waits until a folder has been read, ticking
    // meanwhile. False when the tick stopped the scan.
    Folder *waitFor(uint32_t index)
    {
        std::unique_lock lock(mutex);
        Folder &folder = folders[index];
        if (folder.state == State::Done)
            return &folder;
        callerWaiting = true;
        work.notify_all();
        while (!done.wait_for(lock, kWaitSlice, [&] { return folder.state == State::Done; })) {
            lock.unlock();
            const bool goOn = scanner.tick();
            lock.lock();
            if (!goOn) {
                callerWaiting = false;
                return nullptr;
            }
        }
        callerWaiting = false;
        return &folder;
    }

    // The calling thread: a folder's entries are all in the list.
    void merged(Folder &folder)
    {
        const std::size_t count = folder.entries.size();
        std::vector<ListedEntry>().swap(folder.entries);
        std::lock_guard lock(mutex);
        const bool wasFull = pendingEntries >= kReadAhead;
        pendingEntries -= count;
        if (wasFull && pendingEntries < kReadAhead)
            work.notify_all();
    }

    FolderScanner &scanner;
    std::mutex mutex;
    std::mutex probeMutex;
    std::condition_variable work;
    std::condition_variable done;
    std::condition_variable descriptors;
    std::deque<Folder> folders;
    std::vector<uint32_t> queue;
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    // Descriptors the scan holds, and how many it has closed so far.
    std::atomic<int> held{0};
    std::atomic<uint64_t> closes{0};
    std::atomic<int> keepBudget;
    std::size_t pendingEntries = 0;
    bool callerWaiting = false;
};

void FolderScanner::scanInParallel(Level &root, unsigned threads)
{
    Parallel scan(*this);
    {
        Parallel::Folder &chosen = scan.folders.emplace_back();
        chosen.text = m_folder;
        chosen.fd = std::exchange(root.fd, -1);
        chosen.device = root.device;
        chosen.inode = root.inode;
        chosen.parentDevice = root.device;
        scan.held.store(1);
        scan.enqueue(0);
    }
    scan.start(threads);

    // Goes through the folders as the scan on one thread reads them: a
    // subfolder's entries where the subfolder stands in its parent.
    struct Frame {
        Parallel::Folder *folder;
        std::size_t next;
    };
    std::vector<Frame> path;
    Parallel::Folder *chosen = scan.waitFor(0);
    if (!chosen)
        return;
    if (chosen->notRead > 0)
        noteNotRead(chosen->text, chosen->notRead);
    if (!chosen->entered)
        return;
    ++m_foldersRead;
    path.push_back({chosen, 0});
    while (!path.empty()) {
        Frame &top = path.back();
        Parallel::Folder &folder = *top.folder;
        if (top.next == folder.entries.size()) {
            scan.merged(folder);
            path.pop_back();
            if (path.empty())
                break;
            // The tick after the subfolder's entry in its parent.
            if (!tick())
                return;
            continue;
        }
        ListedEntry &entry = folder.entries[top.next++];
        switch (entry.kind) {
        case EntryKind::File:
            m_list.AddFile(std::move(entry.name), folder.shared, entry.size, entry.value);
            ++m_filesFound;
            break;
        case EntryKind::Archive: {
            const int before = m_list.Count();
            m_listArchive(folder.text + entry.name);
            const int after = m_list.Count();
            if (after > before)
                m_filesFound += static_cast<uint64_t>(after - before);
            break;
        }
        case EntryKind::Other:
            break;
        case EntryKind::Subfolder: {
            Parallel::Folder *sub = scan.waitFor(entry.value);
            if (!sub)
                return;
            if (sub->notRead > 0)
                noteNotRead(sub->text, sub->notRead);
            if (sub->entered) {
                ++m_foldersRead;
                path.push_back({sub, 0});
                continue;
            }
            break;
        }
        }
        if (!tick())
            return;
    }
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
