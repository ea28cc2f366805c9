#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "search/folder_scan.h"
#include "search/found_file_list.h"
#include "selection/condition.h"
#include "session/disk_check.h"

struct sqlite3;

namespace gravlin {

/// How opening a session file went.
enum class SessionOpen {
    /// Open, as it was or newly made; the store writes to it.
    Opened,
    /// Not an SQLite database, or one whose check failed.
    Damaged,
    /// An SQLite database of another program: left as it is.
    Foreign,
    /// Made by a later version of the program: left as it is.
    Newer,
    /// Another running copy of the program has it open.
    Locked,
    /// Its folder or the file could not be made, opened or set up (no
    /// permission, a full disk, a file system without locks).
    Unavailable,
};

/// What a result knows besides its entries (the list itself carries its
/// sort, TFile::SortKey and Ascending, and TFile::HasContentGroups).
struct SessionMeta {
    /// The condition of the search and of the refinements since.
    Condition condition;
    /// The folders searched, as byte paths in the main window's order.
    std::vector<std::string> folders;
    /// Subfolders and archives (the number of reader threads is not kept).
    FolderScanOptions options;
    /// When the search ran, in seconds since the epoch.
    int64_t searchedAt = 0;
};

/// How loading a session went.
enum class SessionLoad {
    /// The list and its meta are read and checked against the disk.
    Loaded,
    /// The file holds no result yet.
    Empty,
    /// Reading it failed (the database failed under us).
    Failed,
};

/// One mark to write: the entry at @p position of the list as last saved
/// (or loaded) is marked or not.
struct MarkChange {
    uint32_t position = 0;
    bool marked = false;
};

/// The steps of a write that tests can act at.
enum class SessionWriteStep {
    /// saveWhole wrote the entry at the position given; the commit follows
    /// the last entry and the marks.
    EntryWritten,
    /// The writer wrote the queued marks (the count of changes given); the
    /// commit follows.
    MarksWritten,
};

/// Tests only: called at each SessionWriteStep, on the thread that writes.
/// An empty function (the default) does nothing.
void setSessionWriteHookForTesting(std::function<void(SessionWriteStep step, uint64_t value)> hook);

/// A result session in an SQLite database: the found-file list with its
/// folders (each stored once), names, sizes, dates, the identities the
/// content comparison recorded, the marks and the content groups, and the
/// search's condition, folders, options and time.
///
/// The database is in WAL mode with every commit synced, so a kill or a
/// power cut at any moment leaves it as of its last commit, never damaged.
/// Its schema carries a version (user_version) and the program's mark
/// (application_id); a later version or another program's database is left
/// untouched. While a store has it open, an exclusive flock on the file
/// "<database>.lock" beside it keeps every other store, in this process or
/// another, out; the system drops it when the process ends, however it
/// ends. (SQLite's own exclusive locking mode would lock only at the first
/// read or write, and answer with a busy error that says nothing of who
/// holds it; the lock file is taken before the database is looked at.)
///
/// Marks are written as they change: setMark() and its kin only queue the
/// change (they never wait for the disk), and a writer on a thread of its
/// own commits what queued up within kCommitDelay, on flush() and on
/// close. saveWhole() and load() read and write the whole list: they run
/// aside of the windows' thread, while the list does not change. open(),
/// close(), hasResult() and flush() wait for the disk too (open() runs
/// SQLite's quick check over the whole file); only setMark(), setMarks(),
/// setAllMarks() and writeFailed() are for the windows' thread.
class SessionStore {
public:
    /// The longest a queued mark waits before the writer commits it.
    static constexpr auto kCommitDelay = std::chrono::milliseconds(250);
    /// The version of the schema this program writes.
    static constexpr int kSchemaVersion = 1;

    SessionStore() = default;
    /// Commits what is queued and closes.
    ~SessionStore();
    SessionStore(const SessionStore &) = delete;
    SessionStore &operator=(const SessionStore &) = delete;

    /// Opens the session at @p path, making it (and its folder) when it is
    /// not there. Anything but Opened leaves the store closed and the file
    /// as it was.
    SessionOpen open(const std::string &path);
    bool isOpen() const { return m_db != nullptr; }
    /// Commits what is queued, stops the writer and closes the database.
    void close();

    /// Whether the session holds a result (saveWhole ran on it).
    bool hasResult();

    /// Writes the list and its meta in place of what the session held, in
    /// one transaction. Marks queued before are dropped: the list carries
    /// its marks. Positions of later mark changes are those of this list.
    /// @return false when the write failed (the session keeps what it held)
    bool saveWhole(const TFile &list, const SessionMeta &meta);

    /// Reads the session into @p list (cleared first) and @p meta, then
    /// checks every entry against the disk (checkAgainstDisk): what is gone
    /// is dropped from the list and, when something was, from the session
    /// too, so that positions stay those of the list loaded (when that save
    /// fails, the list is Loaded all the same and writeFailed() is set).
    SessionLoad load(TFile &list, SessionMeta &meta, DiskCheck &check);

    /// Queues a mark change; O(1), never waits for the disk.
    void setMark(int position, bool marked);
    /// Queues many (a rule's or a command's marks).
    void setMarks(std::vector<MarkChange> changes);
    /// Queues a mark, or no mark, on every entry (select all, clear all).
    void setAllMarks(bool marked);

    /// Waits until everything queued before the call is committed.
    /// @return false when a write failed since the store was opened
    bool flush();
    /// A write of the writer failed (a full disk, an I/O error): what was
    /// queued since the last good commit is not in the session.
    bool writeFailed() const;

    /// The path of the database open, empty when closed.
    const std::string &path() const { return m_path; }

private:
    struct Pending {
        // Set all marks first (when set), then these changes in order.
        int setAll = -1;
        std::vector<MarkChange> changes;
        bool empty() const { return setAll < 0 && changes.empty(); }
    };

    bool havePixelColumn();
    SessionOpen openDatabase();
    void writerLoop();
    // Writes what is queued; the caller holds m_dbMutex.
    void commitPending();
    bool writeMarkBlocks(const std::vector<uint64_t> &bits, const std::vector<bool> &dirty);
    bool exec(const char *sql);

    std::string m_path;
    UniqueFd m_lock;
    sqlite3 *m_db = nullptr;

    // The database: one connection, used by one thread at a time.
    std::mutex m_dbMutex;
    // The marks as the changes so far leave them, one bit per entry, and
    // the blocks of them not yet committed.
    std::vector<uint64_t> m_markBits;
    std::vector<bool> m_unwritten;
    uint32_t m_entryCount = 0;

    // The queue: enqueuers, the writer and flush() meet here only.
    mutable std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    Pending m_pending;
    uint64_t m_queued = 0;     // changes queued so far (a sequence number)
    uint64_t m_committed = 0;  // the sequence number the last commit reached
    bool m_flushWanted = false;
    bool m_stop = false;
    bool m_failed = false;
    std::thread m_writer;
};

} // namespace gravlin
