#pragma once

// The scan of subfolders with reader threads (FolderScanner with more than
// one thread): readers read whole folders ahead, nearest first in the order
// of the scan on one thread; the calling thread puts their entries into the
// list in exactly that order (FolderScanner::scanInParallel).

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "search/file_texts.h"
#include "search/folder_scan.h"
#include "search/scan_entry.h"
#include "search/scan_looks.h"

namespace gravlin {

/// The state the reader threads and the calling thread share.
struct FolderScanner::Parallel {
    enum class State : uint8_t { Queued, Reading, Done };

    /// One entry of a folder as a reader found it; the calling thread turns
    /// it into a found file, an archive listing, a subfolder to go through,
    /// or only a tick (Other).
    struct ListedEntry {
        NameText name;    // File and Archive
        int64_t size = 0; // File
        // File: the DOS date; Subfolder: the folder's number.
        uint32_t value = 0;
        scan::EntryKind kind = scan::EntryKind::Other;
    };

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
        // The scan's look at each File entry, in their order, when the
        // scan keeps them (FolderScanOptions::looks); else empty.
        std::vector<ScanLook> looks;
    };

    /// Entries read but not yet put into the list, beyond which readers wait
    /// (unless the calling thread waits for a folder): a stalled caller (a
    /// message box of the archive listing) does not make the scan read the
    /// whole tree into memory meanwhile. Fewer hold the readers back: at
    /// 32,768 fifteen readers waited so often that a million files took
    /// 0.5 s instead of 0.28 s, for about 2 MiB less at the peak.
    static constexpr std::size_t kReadAhead = std::size_t{1} << 18;

    /// How often the calling thread ticks while it waits for a folder.
    static constexpr auto kWaitSlice = std::chrono::milliseconds(4);

    explicit Parallel(FolderScanner &owner);
    /// Stops the readers, waits for them, and closes what is still held.
    ~Parallel();

    /// Puts the chosen folder, open as `fd`, first in the queue.
    void addChosen(int fd, dev_t device, ino_t inode);
    void start(unsigned threads);

    // The calling thread: waits until a folder has been read, ticking
    // meanwhile. Null when the tick stopped the scan.
    Folder *waitFor(uint32_t index);
    // The calling thread: a folder's entries are all in the list.
    void merged(Folder &folder);

private:
    bool later(uint32_t a, uint32_t b) const { return folders[a].key > folders[b].key; }
    // Under the lock.
    void enqueue(uint32_t index);
    void readerLoop();
    void read(Folder &folder, bool chosen, int fd, char *buffer);
    void listFolder(Folder &folder, int fd, const struct stat &info, char *buffer);
    void addSubfolder(Folder &parent, int parentFd, const struct stat &parentInfo, const char *name,
                      std::size_t nameLength, ListedEntry &entry);
    int openByText(Folder &folder);
    void closeHeld(int fd);
    bool takeFromBudget();

    FolderScanner &scanner;
    std::mutex mutex;
    std::mutex probeMutex;
    std::condition_variable work;
    std::condition_variable done;
    std::condition_variable descriptors;
    // Every folder met so far, numbered in the order found. A reader reads
    // its folder through a reference taken under the lock and used without
    // it, and the calling thread keeps pointers to the folders it goes
    // through, while other readers add folders: this relies on std::deque
    // keeping references to its elements when elements are added at its
    // ends (emplace_back, never insert or erase). Its index operator reads
    // the deque's block map, which an emplace_back may move, so indexing is
    // done under `mutex` only (or before the readers start).
    std::deque<Folder> folders;
    std::vector<uint32_t> queue;
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    // Descriptors the scan holds, and how many it has closed so far.
    std::atomic<int> held{0};
    std::atomic<uint64_t> closes{0};
    // How many descriptors (held) may be kept for folders found but not
    // read yet; set to 0 once descriptors ran out.
    std::atomic<int> keepBudget;
    std::size_t pendingEntries = 0;
    bool callerWaiting = false;
};

} // namespace gravlin
