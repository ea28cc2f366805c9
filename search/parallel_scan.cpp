#include "search/parallel_scan.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

namespace gravlin {

using scan::EntryKind;

namespace {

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

FolderScanner::Parallel::Parallel(FolderScanner &owner)
    : scanner(owner)
    , keepBudget(keptDescriptorBudget())
{
}

FolderScanner::Parallel::~Parallel()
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

void FolderScanner::Parallel::addChosen(int fd, dev_t device, ino_t inode)
{
    Folder &chosen = folders.emplace_back();
    chosen.text = scanner.m_folder;
    chosen.fd = fd;
    chosen.device = device;
    chosen.inode = inode;
    chosen.parentDevice = device;
    held.store(1);
    enqueue(0);
}

void FolderScanner::Parallel::enqueue(uint32_t index)
{
    queue.push_back(index);
    std::push_heap(queue.begin(), queue.end(), [this](uint32_t a, uint32_t b) { return later(a, b); });
}

void FolderScanner::Parallel::start(unsigned threads)
{
    for (unsigned k = 0; k < threads; ++k)
        readers.emplace_back([this] { readerLoop(); });
}

void FolderScanner::Parallel::readerLoop()
{
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(scan::kReadBufferSize);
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
        // The reference stays good while other readers add folders (see
        // `folders`).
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

void FolderScanner::Parallel::closeHeld(int fd)
{
    // Counted as closed before it stops being held: a reader that finds
    // none held and none closed since its attempt truly has none left.
    ::close(fd);
    closes.fetch_add(1, std::memory_order_acq_rel);
    held.fetch_sub(1, std::memory_order_acq_rel);
    descriptors.notify_all();
}

// Opens a folder found without a descriptor by its text, checking that it
// is still the folder listed. Counts what cannot be read.
int FolderScanner::Parallel::openByText(Folder &folder)
{
    for (;;) {
        const uint64_t closesBefore = closes.load(std::memory_order_acquire);
        // Held from before the attempt on, so that no other reader sees
        // a descriptor in use as none held.
        held.fetch_add(1, std::memory_order_acq_rel);
        const int fd = scan::openFolderByText(folder.text, scanner.m_folder.size());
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
        if (!scan::outOfDescriptors(error)) {
            if (!scan::folderGone(error))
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

// Counts one more descriptor held for a folder found but not read yet, when
// the budget allows it. The check and the count are one step: two readers
// cannot both take the last place.
bool FolderScanner::Parallel::takeFromBudget()
{
    int now = held.load(std::memory_order_relaxed);
    while (now < keepBudget.load(std::memory_order_relaxed)) {
        if (held.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Finds out about a subfolder while its parent is open: its identity, and
// its descriptor when the budget allows.
void FolderScanner::Parallel::addSubfolder(Folder &parent, int parentFd, const struct stat &parentInfo,
                                           const char *name, std::size_t nameLength, ListedEntry &entry)
{
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    if (fd >= 0) {
        if (::fstat(fd, &info) != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        } else if (!takeFromBudget()) {
            ::close(fd);
            fd = -2; // known, to be opened by its text
        }
    } else if (scan::outOfDescriptors(error)) {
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
        if (!scan::folderGone(error))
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

void FolderScanner::Parallel::read(Folder &folder, bool chosen, int fd, char *buffer)
{
    if (fd < 0)
        fd = openByText(folder);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        if (!scan::folderGone(errno))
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

void FolderScanner::Parallel::listFolder(Folder &folder, int fd, const struct stat &info, char *buffer)
{
    const scan::EntryRules rules = scanner.entryRules();
    const bool keepLooks = scanner.m_options.looks != nullptr;
    bool first = true;
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, scan::kReadBufferSize);
        if (got <= 0) {
            if (got < 0 && !scan::folderGone(errno))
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
            struct stat st;
            const EntryKind kind = scan::classifyEntry(fd, *dirent, rules, st);
            if (kind == EntryKind::NotAnEntry)
                continue;
            const std::size_t nameLength = std::char_traits<char>::length(name);
            ListedEntry entry;
            switch (kind) {
            case EntryKind::File:
                if (folder.shared.empty())
                    folder.shared = FolderText(folder.text);
                entry.name = NameText(std::string_view(name, nameLength));
                entry.kind = EntryKind::File;
                entry.size = static_cast<int64_t>(st.st_size);
                entry.value = scan::dosDate(st.st_mtim.tv_sec);
                if (keepLooks)
                    folder.looks.push_back(scanLookOf(st));
                break;
            case EntryKind::Archive:
                entry.name = NameText(std::string_view(name, nameLength));
                entry.kind = EntryKind::Archive;
                break;
            case EntryKind::Subfolder:
                addSubfolder(folder, fd, info, name, nameLength, entry);
                break;
            case EntryKind::Other:
            case EntryKind::NotAnEntry:
                break;
            }
            folder.entries.push_back(std::move(entry));
        }
    }
}

FolderScanner::Parallel::Folder *FolderScanner::Parallel::waitFor(uint32_t index)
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

void FolderScanner::Parallel::merged(Folder &folder)
{
    const std::size_t count = folder.entries.size();
    std::vector<ListedEntry>().swap(folder.entries);
    std::vector<ScanLook>().swap(folder.looks);
    std::lock_guard lock(mutex);
    const bool wasFull = pendingEntries >= kReadAhead;
    pendingEntries -= count;
    if (wasFull && pendingEntries < kReadAhead)
        work.notify_all();
}

namespace {

// A scan of this many files or more gives back, as it ends, the pages its
// readers' heaps hold free between the names they made (the room their
// folders' entries took): a few megabytes that a million files left
// resident beside the list while the rules and the sort ran.
constexpr uint64_t kTrimAfterScanning = 100000;

struct TrimWhenLarge {
    const uint64_t &found;
    uint64_t before;
    ~TrimWhenLarge()
    {
        if (found - before >= kTrimAfterScanning)
            malloc_trim(0);
    }
};

} // namespace

void FolderScanner::scanInParallel(int chosenFd, dev_t device, ino_t inode, unsigned threads)
{
    // Declared first: trims after the readers have ended.
    const TrimWhenLarge trim{m_filesFound, m_filesFound};
    Parallel scan(*this);
    scan.addChosen(chosenFd, device, inode);
    scan.start(threads);

    // Goes through the folders as the scan on one thread reads them: a
    // subfolder's entries where the subfolder stands in its parent. The
    // folders stay where they are while readers add more (see
    // Parallel::folders).
    struct Frame {
        Parallel::Folder *folder;
        std::size_t next;
        std::size_t look = 0; // the next of folder->looks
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
        Parallel::ListedEntry &entry = folder.entries[top.next++];
        switch (entry.kind) {
        case EntryKind::File:
            addFile(std::move(entry.name), folder.shared, entry.size, entry.value,
                    folder.looks.empty() ? ScanLook{} : folder.looks[top.look++]);
            break;
        case EntryKind::Archive:
            listArchive(folder.text + entry.name);
            break;
        case EntryKind::Other:
        case EntryKind::NotAnEntry:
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

} // namespace gravlin
