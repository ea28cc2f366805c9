/*
 * Keeps one search result in an SQLite database and follows the user's marks on it. A save
 * replaces the whole list in one transaction; a load reads it back and checks it against the disk.
 * Marks go another way: callers only queue them, and a background thread gathers them, applies
 * them to a bit array in memory and writes the blocks that changed. While that thread runs,
 * m_dbMutex guards the database and the bit array, and m_queueMutex the queue and its counters;
 * where both are held, m_dbMutex is taken first. Opening comes before all other work, and closing
 * commits what is still queued.
 */
#include "session/session_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>

#include "fileops/file_operations.h"
#include "session/condition_blob.h"
#include "session/session_paths.h"
#include "common/program_database.h"
#include "common/sqlite_statement.h"

namespace gravlin {

namespace {

// The program's mark in the database header ("GRVL"): a database without it
// is another program's.
constexpr int32_t kApplicationId = 0x4752564C;
// Marks are kept as bits, this many to a row: a select-all over a million
// entries rewrites some 120 KiB, one mark a single row.
constexpr uint32_t kMarksPerBlock = 4096;
// 64 words of 64 bits, so 512 bytes a block. Position 5000 lies in block 1 (5000 / 4096), word 78
// (5000 / 64), bit 8 (5000 % 64).
constexpr uint32_t kWordsPerBlock = kMarksPerBlock / 64;

// The CHECK on result allows a single row, so a database holds one list. entry.position is the
// index in that list, and mark_block.block is that index divided by kMarksPerBlock. Paths and
// names are BLOBs, which keeps their bytes as they are, whatever their encoding.
constexpr char kSchema[] = R"sql(
CREATE TABLE result (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    searched_at INTEGER NOT NULL,
    sort_key INTEGER NOT NULL,
    ascending INTEGER NOT NULL,
    content_groups INTEGER NOT NULL,
    subfolders INTEGER NOT NULL,
    archives INTEGER NOT NULL,
    condition BLOB NOT NULL
);
CREATE TABLE chosen_folder (
    position INTEGER PRIMARY KEY,
    path BLOB NOT NULL
);
CREATE TABLE folder (
    id INTEGER PRIMARY KEY,
    path BLOB NOT NULL,
    archive INTEGER NOT NULL
);
CREATE TABLE entry (
    position INTEGER PRIMARY KEY,
    folder INTEGER NOT NULL REFERENCES folder (id),
    name BLOB NOT NULL,
    size INTEGER NOT NULL,
    dos_time INTEGER NOT NULL,
    content_group INTEGER NOT NULL,
    device INTEGER,
    inode INTEGER,
    compared_size INTEGER,
    modified_ns INTEGER,
    changed_ns INTEGER,
    pixels INTEGER
);
CREATE TABLE mark_block (
    block INTEGER PRIMARY KEY,
    bits BLOB NOT NULL
);
)sql";

// The range is tested on the integer before the cast, so a stored value outside Name to Content
// becomes Name. This needs the enumerators between the two to run without a gap.
SortBy sortKeyFrom(int64_t value)
{
    return value >= static_cast<int64_t>(SortBy::Name) && value <= static_cast<int64_t>(SortBy::Content)
        ? static_cast<SortBy>(value)
        : SortBy::Name;
}

// saveWhole() calls the hook on its caller's thread, commitPending() on the writer thread, and
// neither locks it. It may be replaced only while nothing is being written.
std::function<void(SessionWriteStep, uint64_t)> &writeHook()
{
    static std::function<void(SessionWriteStep, uint64_t)> hook;
    return hook;
}

} // namespace

void setSessionWriteHookForTesting(std::function<void(SessionWriteStep step, uint64_t value)> hook)
{
    writeHook() = std::move(hook);
}

SessionStore::~SessionStore()
{
    close();
}

// Closes what was open first, so one store can serve several files in turn. On an outcome other
// than Opened the store is left as after close(): no database, no lock and no writer thread.
SessionOpen SessionStore::open(const std::string &path)
{
    close();
    m_path = path;
    const SessionOpen outcome = openDatabase();
    if (outcome != SessionOpen::Opened) {
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        m_lock.reset();
        m_path.clear();
        return outcome;
    }
    {
        // Reset before the thread starts: an m_stop left true by the last close() would end the
        // new writer after its first round.
        std::lock_guard queue(m_queueMutex);
        m_pending = {};
        m_queued = m_committed = 0;
        m_stop = m_flushWanted = m_failed = false;
    }
    m_writer = std::thread(&SessionStore::writerLoop, this);
    return outcome;
}

// A result kept before alike pictures had their pixel counts kept: the
// column is added, empty (NULL: no count).
bool SessionStore::havePixelColumn()
{
    SqliteStatement has(m_db, "SELECT count(*) FROM pragma_table_info('entry') WHERE name = 'pixels'");
    if (!has.valid() || has.step() != SQLITE_ROW)
        return false;
    // The ALTER runs only when the column is absent, since SQLite refuses a second column of the
    // same name.
    return has.integer(0) == 1
        || sqlite3_exec(m_db, "ALTER TABLE entry ADD COLUMN pixels INTEGER", nullptr, nullptr, nullptr) == SQLITE_OK;
}

SessionOpen SessionStore::openDatabase()
{
    // The quoted names and the count of 5 repeat the tables created in kSchema, so a table added
    // there has to be entered in both.
    static const DatabaseShape kShape{kApplicationId, kSchemaVersion, kSchema, "",
                                      "'result', 'chosen_folder', 'folder', 'entry', 'mark_block'", 5};
    switch (openProgramDatabase(m_path, kShape, m_lock, m_db)) {
    case DatabaseOpen::Opened:
        // Without the column the statements on entry that name pixels could not be prepared, so
        // the open counts as failed.
        return havePixelColumn() ? SessionOpen::Opened : SessionOpen::Unavailable;
    case DatabaseOpen::Damaged:
        return SessionOpen::Damaged;
    case DatabaseOpen::Foreign:
        return SessionOpen::Foreign;
    case DatabaseOpen::Newer:
        return SessionOpen::Newer;
    case DatabaseOpen::Locked:
        return SessionOpen::Locked;
    case DatabaseOpen::Unavailable:
        break;
    }
    return SessionOpen::Unavailable;
}

// The order matters. The writer is stopped and joined first, because its last round still commits
// queued marks through m_db; then the database is closed, and only then is the lock given up. A
// second call finds nothing left to do.
void SessionStore::close()
{
    if (m_writer.joinable()) {
        {
            std::lock_guard queue(m_queueMutex);
            m_stop = true;
        }
        m_queueChanged.notify_all();
        m_writer.join();
    }
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    m_lock.reset();
    m_path.clear();
    m_markBits.clear();
    m_unwritten.clear();
    m_entryCount = 0;
}

bool SessionStore::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Waits while a save, a load or a commit of marks holds the database, so the answer is never taken
// from the middle of one.
bool SessionStore::hasResult()
{
    std::lock_guard db(m_dbMutex);
    if (!m_db)
        return false;
    SqliteStatement query(m_db, "SELECT count(*) FROM result");
    return query.valid() && query.step() == SQLITE_ROW && query.integer(0) > 0;
}

// Replaces the stored list with this one, all or nothing. m_dbMutex is held throughout, which
// keeps the writer thread from committing marks halfway. After success, the positions given to
// setMark() are indexes into this list.
bool SessionStore::saveWhole(const TFile &list, const SessionMeta &meta)
{
    std::lock_guard db(m_dbMutex);
    if (!m_db)
        return false;
    {
        // What is queued concerns the list being saved, which carries its
        // marks; a flush waiting for it is done.
        std::lock_guard queue(m_queueMutex);
        m_pending = {};
        m_committed = m_queued;
    }
    m_queueChanged.notify_all();

    const uint32_t count = static_cast<uint32_t>(list.Count());
    // Rounded up to whole blocks: 5000 entries give (5000 + 4095) / 4096 = 2 blocks, or 128 words.
    // An empty list gives no words at all.
    std::vector<uint64_t> bits((count + kMarksPerBlock - 1) / kMarksPerBlock * kWordsPerBlock, 0);
    // A lambda, so that each early return ends at the one ROLLBACK below, after the statements
    // made in it have been destroyed.
    auto write = [&]() -> bool {
        if (!exec("BEGIN IMMEDIATE"))
            return false;
        // entry refers to folder, so its rows are deleted first.
        if (!exec("DELETE FROM entry; DELETE FROM folder; DELETE FROM mark_block; DELETE FROM chosen_folder;"
                  "DELETE FROM result;"))
            return false;
        {
            SqliteStatement result(m_db, "INSERT INTO result (id, searched_at, sort_key, ascending, content_groups, "
                                   "subfolders, archives, condition) VALUES (1, ?, ?, ?, ?, ?, ?, ?)");
            if (!result.valid())
                return false;
            const QByteArray condition = encodeCondition(meta.condition);
            result.bind(1, meta.searchedAt);
            result.bind(2, static_cast<int64_t>(list.SortKey));
            result.bind(3, list.Ascending ? 1 : 0);
            // 2: the groups are of alike pictures, which no command may take
            // for copies of each other.
            result.bind(4, !list.HasContentGroups ? 0 : list.SimilarGroups ? 2 : 1);
            result.bind(5, meta.options.subfolders ? 1 : 0);
            result.bind(6, meta.options.archives ? 1 : 0);
            result.bind(7, std::string_view(condition.constData(), static_cast<std::size_t>(condition.size())));
            if (!result.run())
                return false;
        }
        {
            SqliteStatement folder(m_db, "INSERT INTO chosen_folder (position, path) VALUES (?, ?)");
            if (!folder.valid())
                return false;
            for (std::size_t i = 0; i < meta.folders.size(); ++i) {
                folder.bind(1, static_cast<int64_t>(i));
                folder.bind(2, meta.folders[i]);
                if (!folder.run())
                    return false;
            }
        }
        SqliteStatement folder(m_db, "INSERT INTO folder (id, path, archive) VALUES (?, ?, ?)");
        SqliteStatement entry(m_db, "INSERT INTO entry (position, folder, name, size, dos_time, content_group, device, "
                              "inode, compared_size, modified_ns, changed_ns, pixels) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!folder.valid() || !entry.valid())
            return false;
        // Folder ids by text; the files of one folder share one text, so the
        // last one's id is taken without a look-up most of the time.
        std::unordered_map<std::string_view, int64_t> folderIds;
        const char *lastText = nullptr;
        int64_t lastId = 0;
        uint32_t position = 0;
        for (const TAFile &file : list) {
            if (file.Path.data() != lastText) {
                const std::string_view text = file.Path.view();
                // The id is worked out before the insertion, so ids start at 1. Folders A, B, A
                // get 1, 2, 1: the third finds A in the map and writes no second row. The keys
                // point into the list's own texts, which must stay unchanged during the loop.
                auto [at, added] = folderIds.try_emplace(text, static_cast<int64_t>(folderIds.size() + 1));
                if (added) {
                    folder.bind(1, at->second);
                    folder.bind(2, text);
                    folder.bind(3, isArchiveEntry(file) ? 1 : 0);
                    if (!folder.run())
                        return false;
                }
                lastText = file.Path.data();
                lastId = at->second;
            }
            entry.bind(1, position);
            entry.bind(2, lastId);
            entry.bind(3, file.Name.view());
            entry.bind(4, file.Size);
            entry.bind(5, file.Date);
            entry.bind(6, file.ContentGroup);
            if (const FileIdentity *identity = list.IdentityOf(file)) {
                // SQLite integers are signed. A value of 2^63 or more is stored as a negative
                // number, and the cast back in load() restores it.
                entry.bind(7, static_cast<int64_t>(identity->device));
                entry.bind(8, static_cast<int64_t>(identity->inode));
                entry.bind(9, identity->size);
                entry.bind(10, identity->modifiedNs);
                entry.bind(11, identity->changedNs);
            } else {
                // The five columns are NULL together, because load() tests device alone to tell
                // whether there is an identity.
                for (int at = 7; at <= 11; ++at)
                    entry.bindNull(at);
            }
            // What "解像度が高いもの" keeps by, for alike pictures.
            if (const uint64_t pixels = list.PicturePixelsOf(file))
                entry.bind(12, static_cast<int64_t>(pixels));
            else
                entry.bindNull(12);
            if (!entry.run())
                return false;
            if (writeHook())
                writeHook()(SessionWriteStep::EntryWritten, position);
            if (file.Selected)
                bits[position / 64] |= uint64_t{1} << (position % 64);
            ++position;
        }
        // mark_block was emptied above, so each block counts as changed. For a block without marks
        // the DELETE simply finds no row.
        std::vector<bool> every(bits.size() / kWordsPerBlock, true);
        return writeMarkBlocks(bits, every) && exec("COMMIT");
    };
    if (!write()) {
        exec("ROLLBACK");
        // The session holds the list before, whole; marks of the list that
        // was to be saved would land on other entries, so none is written
        // until a save or a load succeeds.
        m_markBits.clear();
        m_unwritten.clear();
        m_entryCount = 0;
        std::lock_guard queue(m_queueMutex);
        m_failed = true;
        return false;
    }
    // The bits in memory change over to the new list only after COMMIT, so they match what the
    // database holds; commitPending() works on them from here on.
    m_markBits = std::move(bits);
    m_unwritten.assign(m_markBits.size() / kWordsPerBlock, false);
    m_entryCount = count;
    return true;
}

// The caller holds m_dbMutex and has begun a transaction. dirty has one flag for each block, and
// bits has kWordsPerBlock words for each flag. A failure can come after some blocks were written,
// so the caller must roll back on false.
bool SessionStore::writeMarkBlocks(const std::vector<uint64_t> &bits, const std::vector<bool> &dirty)
{
    SqliteStatement put(m_db, "INSERT OR REPLACE INTO mark_block (block, bits) VALUES (?, ?)");
    SqliteStatement drop(m_db, "DELETE FROM mark_block WHERE block = ?");
    if (!put.valid() || !drop.valid())
        return false;
    for (std::size_t block = 0; block < dirty.size(); ++block) {
        if (!dirty[block])
            continue;
        const uint64_t *words = bits.data() + block * kWordsPerBlock;
        bool any = false;
        for (uint32_t w = 0; w < kWordsPerBlock; ++w)
            any = any || words[w] != 0;
        // A block without marks is no row.
        SqliteStatement &statement = any ? put : drop;
        statement.bind(1, static_cast<int64_t>(block));
        // The 512 bytes go in as they lie in memory, and load() copies them back the same way.
        if (any)
            statement.bind(2, std::string_view(reinterpret_cast<const char *>(words), kWordsPerBlock * 8));
        if (!statement.run())
            return false;
    }
    return true;
}

// Fills list, meta and check, which are emptied first whatever happens. Empty means the database
// has no result yet; Failed means it could not be read or its rows contradict each other. In both
// cases list and meta come back empty, and the bit array is cleared so that later marks find no
// entry.
SessionLoad SessionStore::load(TFile &list, SessionMeta &meta, DiskCheck &check)
{
    list.Clear();
    meta = SessionMeta{};
    check = DiskCheck{};
    {
        std::lock_guard db(m_dbMutex);
        if (!m_db)
            return SessionLoad::Failed;
        {
            std::lock_guard queue(m_queueMutex);
            // Marks still queued are dropped here, not written. A caller who wants them kept calls
            // flush() first.
            m_pending = {};
            m_committed = m_queued;
        }
        m_queueChanged.notify_all();

        // One read transaction: the parts belong together.
        if (!exec("BEGIN"))
            return SessionLoad::Failed;
        auto read = [&]() -> SessionLoad {
            SqliteStatement result(m_db, "SELECT searched_at, sort_key, ascending, content_groups, subfolders, archives, "
                                   "condition FROM result WHERE id = 1");
            if (!result.valid())
                return SessionLoad::Failed;
            const int rc = result.step();
            if (rc == SQLITE_DONE)
                return SessionLoad::Empty;
            if (rc != SQLITE_ROW || !decodeCondition(result.bytes(6), meta.condition))
                return SessionLoad::Failed;
            // Columns read count from 0 while bound parameters count from 1, so searched_at is
            // column 0 here and parameter 1 in saveWhole().
            meta.searchedAt = result.integer(0);
            list.SortKey = sortKeyFrom(result.integer(1));
            list.Ascending = result.integer(2) != 0;
            list.HasContentGroups = result.integer(3) != 0;
            list.SimilarGroups = result.integer(3) == 2;
            meta.options.subfolders = result.integer(4) != 0;
            meta.options.archives = result.integer(5) != 0;

            SqliteStatement chosen(m_db, "SELECT path FROM chosen_folder ORDER BY position");
            if (!chosen.valid())
                return SessionLoad::Failed;
            int step;
            while ((step = chosen.step()) == SQLITE_ROW)
                meta.folders.emplace_back(chosen.bytes(0));
            if (step != SQLITE_DONE)
                return SessionLoad::Failed;

            std::unordered_map<int64_t, FolderText> folders;
            SqliteStatement folder(m_db, "SELECT id, path FROM folder");
            if (!folder.valid())
                return SessionLoad::Failed;
            while ((step = folder.step()) == SQLITE_ROW)
                folders.emplace(folder.integer(0), FolderText(folder.bytes(1)));
            if (step != SQLITE_DONE)
                return SessionLoad::Failed;

            SqliteStatement entry(m_db, "SELECT position, folder, name, size, dos_time, content_group, device, inode, "
                                  "compared_size, modified_ns, changed_ns, pixels FROM entry ORDER BY position");
            if (!entry.valid())
                return SessionLoad::Failed;
            // Entries of one folder often follow each other, so the last look-up is kept.
            // saveWhole() numbers folders from 1, so -1 matches none of them. The map gets no new
            // folders during the loop, which keeps path valid.
            int64_t lastFolder = -1;
            const FolderText *path = nullptr;
            while ((step = entry.step()) == SQLITE_ROW) {
                // Positions are the list's: 0, 1, 2, ... without a gap.
                if (entry.integer(0) != list.Count())
                    return SessionLoad::Failed;
                if (entry.integer(1) != lastFolder) {
                    const auto at = folders.find(entry.integer(1));
                    if (at == folders.end())
                        return SessionLoad::Failed;
                    path = &at->second;
                    lastFolder = entry.integer(1);
                }
                list.AddFile(NameText(entry.bytes(2)), *path, entry.integer(3), static_cast<uint32_t>(entry.integer(4)));
                TAFile &file = list.Items(list.Count() - 1);
                file.ContentGroup = static_cast<uint32_t>(entry.integer(5));
                if (!entry.isNull(6)) {
                    FileIdentity identity;
                    identity.device = static_cast<uint64_t>(entry.integer(6));
                    identity.inode = static_cast<uint64_t>(entry.integer(7));
                    identity.size = entry.integer(8);
                    identity.modifiedNs = entry.integer(9);
                    identity.changedNs = entry.integer(10);
                    list.SetIdentity(list.Count() - 1, identity);
                    if (!entry.isNull(11))
                        list.SetPicturePixels(list.Count() - 1, static_cast<uint64_t>(entry.integer(11)));
                }
            }
            if (step != SQLITE_DONE)
                return SessionLoad::Failed;

            const uint32_t count = static_cast<uint32_t>(list.Count());
            std::vector<uint64_t> bits((count + kMarksPerBlock - 1) / kMarksPerBlock * kWordsPerBlock, 0);
            SqliteStatement marks(m_db, "SELECT block, bits FROM mark_block");
            if (!marks.valid())
                return SessionLoad::Failed;
            while ((step = marks.step()) == SQLITE_ROW) {
                const int64_t block = marks.integer(0);
                const std::string_view stored = marks.bytes(1);
                // Checked before the copy, which would otherwise run past the array or read past
                // the blob. With 5000 entries only blocks 0 and 1 are accepted, each of exactly
                // 512 bytes. A block without a row keeps its zeros, meaning no marks.
                if (block < 0 || static_cast<uint64_t>(block) >= bits.size() / kWordsPerBlock
                    || stored.size() != kWordsPerBlock * 8)
                    return SessionLoad::Failed;
                std::memcpy(bits.data() + block * kWordsPerBlock, stored.data(), stored.size());
            }
            if (step != SQLITE_DONE)
                return SessionLoad::Failed;
            for (uint32_t i = 0; i < count; ++i)
                list.Items(static_cast<int>(i)).Selected = (bits[i / 64] >> (i % 64)) & 1;
            m_markBits = std::move(bits);
            m_unwritten.assign(m_markBits.size() / kWordsPerBlock, false);
            m_entryCount = count;
            return SessionLoad::Loaded;
        };
        const SessionLoad outcome = read();
        // Ends the read transaction after a failure too; nothing was written, so there is nothing
        // to undo.
        exec("COMMIT");
        if (outcome != SessionLoad::Loaded) {
            list.Clear();
            meta = SessionMeta{};
            m_markBits.clear();
            m_unwritten.clear();
            m_entryCount = 0;
            return outcome;
        }
    }

    // Done after m_dbMutex is released: the disk check does not hold up the writer, and
    // saveWhole() below locks that mutex itself.
    check = checkAgainstDisk(list);
    // The session holds the list as it is shown now, so that the positions
    // of later marks are the same in both.
    // When that fails (a full disk), the list is shown all the same and
    // writeFailed() tells that the session no longer follows it.
    if (check.dropped > 0)
        saveWhole(list, meta);
    return SessionLoad::Loaded;
}

// Only queues the change and returns without waiting for the disk. The upper bound is checked in
// commitPending(), where m_entryCount may be read under m_dbMutex.
void SessionStore::setMark(int position, bool marked)
{
    if (position < 0)
        return;
    bool wasEmpty;
    {
        std::lock_guard queue(m_queueMutex);
        wasEmpty = m_pending.empty();
        m_pending.changes.push_back({static_cast<uint32_t>(position), marked});
        ++m_queued;
    }
    // A writer with something queued already comes for it anyway.
    if (wasEmpty)
        m_queueChanged.notify_all();
}

void SessionStore::setMarks(std::vector<MarkChange> changes)
{
    if (changes.empty())
        return;
    bool wasEmpty;
    {
        std::lock_guard queue(m_queueMutex);
        wasEmpty = m_pending.empty();
        if (m_pending.changes.empty())
            m_pending.changes = std::move(changes);
        else
            m_pending.changes.insert(m_pending.changes.end(), changes.begin(), changes.end());
        // m_queued counts calls, not marks: a batch of a thousand changes adds 1. flush() needs
        // only the order of the calls.
        ++m_queued;
    }
    if (wasEmpty)
        m_queueChanged.notify_all();
}

// Changes queued after this call are applied on top of it. With setMark(3, true),
// setAllMarks(false), setMark(7, true), entry 7 alone ends up marked.
void SessionStore::setAllMarks(bool marked)
{
    bool wasEmpty;
    {
        std::lock_guard queue(m_queueMutex);
        wasEmpty = m_pending.empty();
        // The changes queued before are overruled.
        m_pending.changes.clear();
        m_pending.setAll = marked ? 1 : 0;
        ++m_queued;
    }
    if (wasEmpty)
        m_queueChanged.notify_all();
}

// Blocks until the writer has dealt with the calls queued before this one; later ones are not
// waited for. False means that no writer is running or that the last attempt to write failed.
bool SessionStore::flush()
{
    std::unique_lock queue(m_queueMutex);
    if (!m_writer.joinable())
        return false;
    const uint64_t target = m_queued;
    m_flushWanted = true;
    m_queueChanged.notify_all();
    // The writer and the flushing callers wait on the same condition variable, so each signal goes
    // to all of them; notify_one() could wake the wrong one.
    m_queueChanged.wait(queue, [&] { return m_committed >= target; });
    return !m_failed;
}

bool SessionStore::writeFailed() const
{
    std::lock_guard queue(m_queueMutex);
    return m_failed;
}

// Each round waits for work, gathers, commits and then wakes the callers in flush(). New marks do
// not lengthen the gathering time, since only a stop or a flush ends that wait early.
void SessionStore::writerLoop()
{
    std::unique_lock queue(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(queue, [&] { return m_stop || m_flushWanted || !m_pending.empty(); });
        // Gather what follows for a moment: one commit (one sync) for a run
        // of marks, never later than kCommitDelay after the first.
        if (!m_pending.empty() && !m_stop && !m_flushWanted)
            m_queueChanged.wait_for(queue, kCommitDelay, [&] { return m_stop || m_flushWanted; });
        m_flushWanted = false;
        // Read before the commit. If close() sets m_stop while a commit runs, this round does not
        // end the loop, and the next one commits what was queued in the meantime.
        const bool stopping = m_stop;
        // Released before m_dbMutex is taken. saveWhole() and load() lock the two in the other
        // order, so holding both here could deadlock.
        queue.unlock();
        {
            std::lock_guard db(m_dbMutex);
            commitPending();
        }
        queue.lock();
        m_queueChanged.notify_all();
        if (stopping && m_pending.empty())
            return;
    }
}

// Called with m_dbMutex held and m_queueMutex free. It takes over the queue, brings m_markBits up
// to date and writes the touched blocks in one transaction.
void SessionStore::commitPending()
{
    Pending pending;
    uint64_t reached;
    {
        std::lock_guard queue(m_queueMutex);
        // The queue and the counter are read under one lock, so reached covers exactly the calls
        // taken here. A mark queued a moment later belongs to the next round.
        pending = std::exchange(m_pending, Pending{});
        reached = m_queued;
    }
    // The marks wanted are applied at once; the blocks they touch stay
    // unwritten until a commit of them succeeds (after a full disk, the
    // next commit tries them again).
    if (pending.setAll >= 0) {
        // Starts from zeros and sets bits only up to m_entryCount, so the unused bits at the end
        // of the last block stay 0. The single changes follow, because they were queued after the
        // set-all.
        std::fill(m_markBits.begin(), m_markBits.end(), 0);
        if (pending.setAll == 1)
            for (uint32_t i = 0; i < m_entryCount; ++i)
                m_markBits[i / 64] |= uint64_t{1} << (i % 64);
        std::fill(m_unwritten.begin(), m_unwritten.end(), true);
    }
    for (const MarkChange &change : pending.changes) {
        // A position beyond the list saved names no entry.
        if (change.position >= m_entryCount)
            continue;
        // Position 5000 changes bit 8 of word 78 and flags block 1; the other blocks are not
        // rewritten.
        const uint64_t bit = uint64_t{1} << (change.position % 64);
        uint64_t &word = m_markBits[change.position / 64];
        word = change.marked ? word | bit : word & ~bit;
        m_unwritten[change.position / kMarksPerBlock] = true;
    }
    // False when the positions all lay beyond the list, or when nothing was queued and no block is
    // left over from a failed commit.
    const bool attempted = std::find(m_unwritten.begin(), m_unwritten.end(), true) != m_unwritten.end();
    bool ok = true;
    if (attempted && m_db) {
        ok = exec("BEGIN IMMEDIATE") && writeMarkBlocks(m_markBits, m_unwritten);
        if (ok && writeHook())
            writeHook()(SessionWriteStep::MarksWritten, pending.changes.size());
        ok = ok && exec("COMMIT");
        if (ok)
            std::fill(m_unwritten.begin(), m_unwritten.end(), false);
        else
            exec("ROLLBACK");
    }
    std::lock_guard queue(m_queueMutex);
    // Without an attempt the last outcome stands, so a round with nothing to write does not hide
    // an earlier failure.
    if (attempted)
        m_failed = !ok;
    // Moves forward even when the write failed; otherwise flush() would wait on instead of
    // returning false.
    m_committed = std::max(m_committed, reached);
}

} // namespace gravlin
