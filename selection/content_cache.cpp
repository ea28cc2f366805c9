#include "selection/content_cache.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <linux/magic.h>
#include <sqlite3.h>

#include "common/parallel_parts.h"
#include "common/program_database.h"
#include "common/sqlite_statement.h"

namespace gravlin {

namespace {

// The cache's mark in the database header ("GRVC").
constexpr int32_t kApplicationId = 0x47525643;
constexpr int kSchemaVersion = 1;

// One row per content; numbers of 64 bits are kept as SQLite's signed
// integers, bit for bit.
constexpr char kSchema[] = R"sql(
CREATE TABLE content (
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    name BLOB NOT NULL,
    occurrence INTEGER NOT NULL,
    file_system INTEGER NOT NULL,
    identity_size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    changed_ns INTEGER NOT NULL,
    size INTEGER NOT NULL,
    head_low INTEGER,
    head_high INTEGER,
    whole_low INTEGER,
    whole_high INTEGER,
    class INTEGER NOT NULL,
    seen_day INTEGER NOT NULL,
    PRIMARY KEY (device, inode, name, occurrence)
) WITHOUT ROWID;
CREATE TABLE meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    next_class INTEGER NOT NULL
);
INSERT INTO meta (id, next_class) VALUES (1, 1);
)sql";

// The pictures' hashes, beside the contents. A database made before it had
// them gets the table when it is opened.
constexpr char kPictureTable[] = R"sql(
CREATE TABLE IF NOT EXISTS picture (
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    name BLOB NOT NULL,
    occurrence INTEGER NOT NULL,
    file_system INTEGER NOT NULL,
    identity_size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    changed_ns INTEGER NOT NULL,
    size INTEGER NOT NULL,
    hash INTEGER NOT NULL,
    method INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    flat INTEGER NOT NULL,
    seen_day INTEGER NOT NULL,
    PRIMARY KEY (device, inode, name, occurrence)
) WITHOUT ROWID;
)sql";

// The tables of records, which the bounds apply to alike.
constexpr const char *kRecordTables[] = {"content", "picture"};

constexpr uint64_t kTypeBcachefs = 0xca451a4e;
constexpr uint64_t kTypeZfs = 0x2fc12fc1;

int64_t signedOf(uint64_t value)
{
    return std::bit_cast<int64_t>(value);
}

uint64_t unsignedOf(int64_t value)
{
    return std::bit_cast<uint64_t>(value);
}

using ContentRecords = std::unordered_map<CacheKey, CachedContent, CacheKeyHash>;

// The key that the first four columns of a record's row (device, inode,
// name, occurrence) hold; both tables begin so.
CacheKey keyOfRow(const SqliteStatement &rows)
{
    CacheKey key;
    key.device = unsignedOf(rows.integer(0));
    key.inode = unsignedOf(rows.integer(1));
    key.name = std::string(rows.bytes(2));
    key.occurrence = static_cast<uint32_t>(rows.integer(3));
    return key;
}

// The columns of a content row, in the order takeContentRows reads them.
constexpr char kContentRows[] = "SELECT device, inode, name, occurrence, file_system, identity_size, modified_ns, "
                                "changed_ns, size, head_low, head_high, whole_low, whole_high, class, seen_day "
                                "FROM content";

// The rows of a statement of kContentRows into @p records, but those not
// looked at since @p oldest (@p metOld then tells there were some).
// @return false when the statement did not run to its end
bool takeContentRows(SqliteStatement &rows, uint64_t nextClass, int64_t oldest, ContentRecords &records,
                     bool &metOld)
{
    if (!rows.valid())
        return false;
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        CacheKey key = keyOfRow(rows);
        CachedContent c;
        c.fileSystem = unsignedOf(rows.integer(4));
        c.identity = FileIdentity{key.device, key.inode, rows.integer(5), rows.integer(6), rows.integer(7)};
        c.size = unsignedOf(rows.integer(8));
        if (!rows.isNull(9) && !rows.isNull(10))
            c.head = Hash128{unsignedOf(rows.integer(9)), unsignedOf(rows.integer(10))};
        if (!rows.isNull(11) && !rows.isNull(12))
            c.whole = Hash128{unsignedOf(rows.integer(11)), unsignedOf(rows.integer(12))};
        c.contentClass = unsignedOf(rows.integer(13));
        c.seenDay = rows.integer(14);
        if (c.seenDay < oldest) {
            metOld = true;
            continue;
        }
        // A class number at or above the next one was not given by us.
        if (c.contentClass >= nextClass)
            c.contentClass = 0;
        records.emplace(std::move(key), c);
    }
    return rc == SQLITE_DONE;
}

// One value of a query of one row and column, or none.
std::optional<int64_t> oneValue(sqlite3 *db, const char *sql, std::optional<int64_t> parameter = std::nullopt)
{
    SqliteStatement query(db, sql);
    if (!query.valid())
        return std::nullopt;
    if (parameter)
        query.bind(1, *parameter);
    if (query.step() != SQLITE_ROW || query.isNull(0))
        return std::nullopt;
    return query.integer(0);
}

int64_t secondsNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

std::string contentCacheFolder()
{
    return programFolderIn("XDG_CACHE_HOME", ".cache");
}

std::string contentCachePath(const std::string &folder)
{
    return folder + (folder.ends_with('/') ? "" : "/") + "content-cache.db";
}

bool identityShowsEveryChange(uint64_t fileSystemType)
{
    switch (fileSystemType) {
    case EXT4_SUPER_MAGIC:     // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case kTypeZfs:
    case kTypeBcachefs:
        return true;
    default:
        return false;
    }
}

CacheKey cacheKeyOf(const FileIdentity &identity, bool entry, const std::string &listedName)
{
    CacheKey key{identity.device, identity.inode, {}, 0};
    if (!entry)
        return key;
    // A later entry of one stored name is listed as "name\#N" (N from 2).
    key.name = listedName;
    const std::size_t mark = listedName.rfind("\\#");
    if (mark != std::string::npos && mark + 2 < listedName.size()) {
        uint32_t number = 0;
        const char *first = listedName.data() + mark + 2;
        const char *last = listedName.data() + listedName.size();
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc() && end == last && number >= 2 && *first != '0') {
            key.name.resize(mark);
            key.occurrence = number - 1;
        }
    }
    return key;
}

std::size_t CacheKeyHash::operator()(const CacheKey &key) const
{
    std::size_t h = std::hash<uint64_t>()(key.device * 0x9e3779b97f4a7c15ULL ^ key.inode);
    if (!key.name.empty())
        h ^= std::hash<std::string>()(key.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (std::size_t{key.occurrence} * 0x85ebca6bU);
}

bool CachedContent::sameClaims(const CachedContent &other) const
{
    return fileSystem == other.fileSystem && identity == other.identity && size == other.size && head == other.head
        && whole == other.whole && contentClass == other.contentClass;
}

bool CachedPicture::sameClaims(const CachedPicture &other) const
{
    return fileSystem == other.fileSystem && identity == other.identity && size == other.size && hash == other.hash
        && method == other.method && width == other.width && height == other.height && flat == other.flat;
}

ContentCache::ContentCache(std::string folder) : ContentCache(std::move(folder), Options{}) {}

ContentCache::ContentCache(std::string folder, Options options)
    : m_path(contentCachePath(folder))
    , m_options(std::move(options))
{
    if (!m_options.now)
        m_options.now = secondsNow;
    try {
        m_thread = std::thread(&ContentCache::threadLoop, this);
    } catch (const std::system_error &) {
        std::lock_guard lock(m_mutex);
        m_ready = true;
        m_open = CacheOpen::Unavailable;
    }
}

ContentCache::~ContentCache()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    if (m_db)
        sqlite3_close(m_db);
}

int64_t ContentCache::today() const
{
    return m_options.now() / 86400;
}

CacheOpen ContentCache::opened()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ready; });
    return m_open;
}

bool ContentCache::usable()
{
    const CacheOpen open = opened();
    return open == CacheOpen::Opened || open == CacheOpen::RebuiltDamaged || open == CacheOpen::RebuiltForeign;
}

std::optional<CacheOpen> ContentCache::takeNote()
{
    const CacheOpen open = opened();
    std::lock_guard lock(m_mutex);
    if (open == CacheOpen::Opened || m_noteTaken)
        return std::nullopt;
    m_noteTaken = true;
    return open;
}

std::vector<std::optional<CachedContent>> ContentCache::find(const std::vector<CacheKey> &keys)
{
    std::vector<std::optional<CachedContent>> found(keys.size());
    visit(keys, 1, [&](std::size_t i, const CachedContent &record) { found[i] = record; });
    return found;
}

void ContentCache::visit(const std::vector<CacheKey> &keys, unsigned threads,
                         const std::function<void(std::size_t, const CachedContent &)> &found)
{
    if (!usable())
        return;
    std::lock_guard lock(m_mutex);
    mergeIncoming();
    // The lookups only read the records, so parts of the keys go to
    // several threads.
    constexpr std::size_t kPart = 4096;
    const auto &records = m_records;
    const auto lookUp = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (const auto it = records.find(keys[i]); it != records.end())
                found(i, it->second);
    };
    if (threads == 1 || keys.size() <= kPart) {
        lookUp(0, keys.size());
        return;
    }
    runParts((keys.size() + kPart - 1) / kPart, threads, noTick,
             [&](std::size_t part) { lookUp(part * kPart, std::min(keys.size(), (part + 1) * kPart)); });
}

std::vector<std::optional<CachedPicture>> ContentCache::findPictures(const std::vector<CacheKey> &keys)
{
    std::vector<std::optional<CachedPicture>> found(keys.size());
    if (!usable())
        return found;
    std::lock_guard lock(m_mutex);
    mergeIncoming();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (const auto it = m_pictures.find(keys[i]); it != m_pictures.end())
            found[i] = it->second;
    return found;
}

void ContentCache::storePictures(std::vector<std::pair<CacheKey, CachedPicture>> records)
{
    handOver(m_incomingPictures, std::move(records));
}

template <class Record>
void ContentCache::handOver(Incoming<Record> &incoming, std::vector<std::pair<CacheKey, Record>> records)
{
    if (records.empty() || !usable())
        return;
    // Taken into memory by the cache's thread (or by the next find, should
    // it come first): the comparison that hands them over does not wait.
    {
        std::lock_guard lock(m_mutex);
        incoming.emplace_back(today(), std::move(records));
        ++m_queuedBatches;
    }
    m_changed.notify_all();
}

uint64_t ContentCache::newClasses(uint64_t count)
{
    std::lock_guard lock(m_mutex);
    const uint64_t first = m_nextClass;
    m_nextClass += count;
    return first;
}

void ContentCache::store(std::vector<std::pair<CacheKey, CachedContent>> records)
{
    handOver(m_incoming, std::move(records));
}

namespace {

// Takes records handed over into memory; what claims something new, or was
// not looked at on that day yet, is queued to be written.
template <typename Record, typename Map>
void mergeInto(std::vector<std::pair<int64_t, std::vector<std::pair<CacheKey, Record>>>> &incoming, Map &records,
               std::vector<std::pair<CacheKey, Record>> &queue)
{
    for (auto &[day, batch] : incoming) {
        for (auto &[key, record] : batch) {
            record.seenDay = day;
            auto [it, added] = records.try_emplace(key, record);
            if (!added) {
                if (it->second.sameClaims(record) && it->second.seenDay == day)
                    continue;
                it->second = record;
            }
            queue.emplace_back(std::move(key), record);
        }
    }
    incoming.clear();
}

} // namespace

void ContentCache::mergeIncoming()
{
    mergeInto(m_incoming, m_records, m_queue);
    mergeInto(m_incomingPictures, m_pictures, m_pictureQueue);
}

bool ContentCache::flush()
{
    if (!usable())
        return false;
    std::unique_lock lock(m_mutex);
    const uint64_t wanted = m_queuedBatches;
    m_changed.wait(lock, [&] { return m_writtenBatches >= wanted || m_stop; });
    return !m_writeFailed;
}

bool ContentCache::clear()
{
    if (!usable())
        return false;
    uint64_t wanted = 0;
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
        m_incoming.clear();
        m_queue.clear();
        m_pictures.clear();
        m_incomingPictures.clear();
        m_pictureQueue.clear();
        m_clearWanted = true;
        wanted = ++m_queuedBatches;
    }
    m_changed.notify_all();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_writtenBatches >= wanted || m_stop; });
    return !m_writeFailed;
}

void ContentCache::threadLoop()
{
    try {
        openAndRead();
    } catch (...) {
        // Out of memory reading the records: the cache is not used.
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        m_lock.reset();
        std::lock_guard lock(m_mutex);
        m_records.clear();
        m_pictures.clear();
        m_open = CacheOpen::Unavailable;
        m_ready = true;
        m_changed.notify_all();
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto pending = [&] {
            return !m_incoming.empty() || !m_queue.empty() || !m_incomingPictures.empty() || !m_pictureQueue.empty()
                || m_clearWanted;
        };
        m_changed.wait(lock, [&] { return m_stop || pending(); });
        if (!pending())
            return;
        try {
            mergeIncoming();
        } catch (const std::bad_alloc &) {
            // What did not fit is forgotten; the records before stay.
            m_incoming.clear();
            m_incomingPictures.clear();
            m_writeFailed = true;
        }
        if (m_queue.empty() && m_pictureQueue.empty() && !m_clearWanted) {
            // Nothing new to write.
            m_writtenBatches = m_queuedBatches;
            m_changed.notify_all();
            continue;
        }
        std::vector<std::pair<CacheKey, CachedContent>> batch = std::exchange(m_queue, {});
        std::vector<std::pair<CacheKey, CachedPicture>> pictures = std::exchange(m_pictureQueue, {});
        const bool clearFirst = std::exchange(m_clearWanted, false);
        const uint64_t reached = m_queuedBatches;
        lock.unlock();
        bool written = false;
        try {
            written = writeQueued(batch, pictures, clearFirst);
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        lock.lock();
        if (!written)
            m_writeFailed = true;
        m_writtenBatches = reached;
        m_changed.notify_all();
    }
}

void ContentCache::openAndRead()
{
    static const DatabaseShape kShape{kApplicationId, kSchemaVersion, kSchema, "PRAGMA auto_vacuum = INCREMENTAL",
                                      "'content', 'meta'", 2};
    CacheOpen open = CacheOpen::Opened;
    DatabaseOpen outcome = openProgramDatabase(m_path, kShape, m_lock, m_db);
    // A cache holds nothing that cannot be learnt again: a file that is not
    // one of ours is made afresh, under the lock already held.
    if (outcome == DatabaseOpen::Damaged || outcome == DatabaseOpen::Foreign || outcome == DatabaseOpen::Newer) {
        open = outcome == DatabaseOpen::Damaged ? CacheOpen::RebuiltDamaged : CacheOpen::RebuiltForeign;
        removeDatabaseFiles(m_path);
        outcome = openProgramDatabase(m_path, kShape, m_lock, m_db);
    }
    if (outcome == DatabaseOpen::Locked)
        open = CacheOpen::Locked;
    else if (outcome != DatabaseOpen::Opened)
        open = CacheOpen::Unavailable;
    if (open != CacheOpen::Locked && open != CacheOpen::Unavailable
        && sqlite3_exec(m_db, kPictureTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        open = CacheOpen::Unavailable;
    if (open != CacheOpen::Locked && open != CacheOpen::Unavailable) {
        // The records are read first and a row too old is not taken; only
        // when one was met are they dropped from the database, which takes
        // another pass over every row. Rows dropped for the size bound are
        // gone from what is read again.
        bool metOld = false;
        bool read = readRecords(metOld);
        if (read && applyBounds(metOld))
            read = readRecords(metOld);
        if (!read) {
            // Damaged past what the quick check sees: made afresh once more.
            sqlite3_close(m_db);
            m_db = nullptr;
            removeDatabaseFiles(m_path);
            open = openProgramDatabase(m_path, kShape, m_lock, m_db) == DatabaseOpen::Opened
                        && sqlite3_exec(m_db, kPictureTable, nullptr, nullptr, nullptr) == SQLITE_OK
                    ? CacheOpen::RebuiltDamaged
                    : CacheOpen::Unavailable;
            std::lock_guard lock(m_mutex);
            m_records.clear();
            m_pictures.clear();
            m_nextClass = 1;
        }
    }
    if (open == CacheOpen::Unavailable || open == CacheOpen::Locked) {
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        // The lock of a cache not used is not kept.
        m_lock.reset();
    }
    std::lock_guard lock(m_mutex);
    m_open = open;
    m_ready = true;
    m_changed.notify_all();
}

bool ContentCache::readRecords(bool &metOld)
{
    metOld = false;
    const int64_t oldest = today() - m_options.bounds.maxAgeDays;
    ContentRecords records;
    uint64_t nextClass = 1;
    {
        SqliteStatement meta(m_db, "SELECT next_class FROM meta WHERE id = 1");
        if (!meta.valid() || meta.step() != SQLITE_ROW)
            return false;
        nextClass = std::max<uint64_t>(1, unsignedOf(meta.integer(0)));
    }
    if (!readContentRows(nextClass, oldest, records, metOld))
        return false;
    std::unordered_map<CacheKey, CachedPicture, CacheKeyHash> pictures;
    int rc;
    SqliteStatement pictureRows(m_db, "SELECT device, inode, name, occurrence, file_system, identity_size, modified_ns, "
                                      "changed_ns, size, hash, method, width, height, flat, seen_day FROM picture");
    if (!pictureRows.valid())
        return false;
    while ((rc = pictureRows.step()) == SQLITE_ROW) {
        CacheKey key = keyOfRow(pictureRows);
        CachedPicture p;
        p.fileSystem = unsignedOf(pictureRows.integer(4));
        p.identity = FileIdentity{key.device, key.inode, pictureRows.integer(5), pictureRows.integer(6),
                                  pictureRows.integer(7)};
        p.size = unsignedOf(pictureRows.integer(8));
        p.hash = unsignedOf(pictureRows.integer(9));
        p.method = static_cast<uint32_t>(pictureRows.integer(10));
        p.width = static_cast<int>(pictureRows.integer(11));
        p.height = static_cast<int>(pictureRows.integer(12));
        p.flat = pictureRows.integer(13) != 0;
        p.seenDay = pictureRows.integer(14);
        if (p.seenDay < oldest) {
            metOld = true;
            continue;
        }
        pictures.emplace(std::move(key), p);
    }
    if (rc != SQLITE_DONE)
        return false;
    std::lock_guard lock(m_mutex);
    m_records = std::move(records);
    m_pictures = std::move(pictures);
    m_nextClass = nextClass;
    return true;
}

// Reading the rows and making the table of them takes a large cache about
// as long as a scan of the tree takes, while the search waits for it. The
// rows of one device (the common case) are read in parts by inode, each on
// a thread with a connection of its own (the lock of the cache is this
// object's, so nothing writes meanwhile), into tables joined at the end
// without copying a record. Where a connection cannot be had, one
// statement reads them all, as it reads a small table.
bool ContentCache::readContentRows(uint64_t nextClass, int64_t oldest, ContentRecords &records, bool &metOld)
{
    const auto readWhole = [&] {
        SqliteStatement rows(m_db, kContentRows);
        return takeContentRows(rows, nextClass, oldest, records, metOld);
    };
    // A table below some 90,000 rows is read at once sooner than the
    // connections are opened (20,000 rows: 23 against 27 ms).
    constexpr int64_t kPartedPages = 1024;
    const auto pages = oneValue(m_db, "PRAGMA page_count");
    if (!pages || *pages < kPartedPages)
        return readWhole();
    const auto device = oneValue(m_db, "SELECT min(device) FROM content");
    const auto lastDevice = oneValue(m_db, "SELECT max(device) FROM content");
    if (!device || device != lastDevice)
        return readWhole();
    const auto lowest = oneValue(m_db, "SELECT min(inode) FROM content WHERE device = ?", device);
    const auto highest = oneValue(m_db, "SELECT max(inode) FROM content WHERE device = ?", device);
    const unsigned threads = std::min(processorCount(), 8u);
    if (!lowest || !highest || *highest <= *lowest || threads < 2)
        return readWhole();
    // Inodes are far from even over their span (a file system hands them
    // out by groups of blocks), so the span is cut finer than the threads,
    // which take the parts as they get free.
    const std::size_t count = std::size_t{8} * threads;
    // The stored inodes are signed: the span is taken in unsigned steps.
    const uint64_t span = static_cast<uint64_t>(*highest) - static_cast<uint64_t>(*lowest);
    const uint64_t step = span / count + 1;
    enum class PartRead : uint8_t { Read, NoConnection, Damaged };
    std::vector<ContentRecords> parts(count);
    std::vector<PartRead> outcome(count, PartRead::Read);
    std::vector<uint8_t> old(count, 0);
    runParts(count, threads, noTick, [&](std::size_t k) {
        const uint64_t from = k * step;
        if (from > span)
            return;
        const uint64_t to = span - from < step - 1 ? span : from + (step - 1);
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                            nullptr)
                != SQLITE_OK
            || sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            outcome[k] = PartRead::NoConnection;
            return;
        }
        sqlite3_busy_timeout(db, 2000);
        {
            SqliteStatement rows(db, (std::string(kContentRows) + " WHERE device = ? AND inode >= ? AND inode <= ?").c_str());
            if (!rows.valid()) {
                outcome[k] = PartRead::NoConnection;
            } else {
                rows.bind(1, *device);
                rows.bind(2, static_cast<int64_t>(static_cast<uint64_t>(*lowest) + from));
                rows.bind(3, static_cast<int64_t>(static_cast<uint64_t>(*lowest) + to));
                bool partOld = false;
                if (!takeContentRows(rows, nextClass, oldest, parts[k], partOld))
                    outcome[k] = PartRead::Damaged;
                old[k] = partOld ? 1 : 0;
            }
        }
        sqlite3_close(db);
    });
    if (std::count(outcome.begin(), outcome.end(), PartRead::Damaged) > 0)
        return false;
    if (std::count(outcome.begin(), outcome.end(), PartRead::NoConnection) > 0) {
        parts.clear();
        return readWhole();
    }
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        total += parts[k].size();
        metOld = metOld || old[k] != 0;
    }
    records.reserve(total);
    for (ContentRecords &part : parts)
        records.merge(part);
    return true;
}

// Drops what is too old (when @p dropOld), then, while the file is larger
// than allowed, what was looked at longest ago; the pages freed go back to
// the file system. True when rows went for the size.
bool ContentCache::applyBounds(bool dropOld)
{
    const int64_t oldest = today() - m_options.bounds.maxAgeDays;
    if (dropOld) {
        for (const char *table : kRecordTables) {
            SqliteStatement old(m_db, std::string("DELETE FROM ").append(table).append(" WHERE seen_day < ?").c_str());
            if (old.valid()) {
                old.bind(1, oldest);
                old.run();
            }
        }
    }
    const auto pragma = [&](const char *sql) -> int64_t {
        SqliteStatement query(m_db, sql);
        return query.valid() && query.step() == SQLITE_ROW ? query.integer(0) : 0;
    };
    const auto usedBytes = [&] {
        return (pragma("PRAGMA page_count") - pragma("PRAGMA freelist_count")) * pragma("PRAGMA page_size");
    };
    const auto cap = static_cast<int64_t>(m_options.bounds.maxBytes);
    bool droppedForSize = false;
    for (int round = 0; round < 8 && usedBytes() > cap; ++round) {
        // Each table gives up the same share of its rows.
        const double keep = 0.8 * static_cast<double>(cap) / static_cast<double>(usedBytes());
        bool dropped = false;
        for (const std::string table : kRecordTables) {
            const int64_t rows = pragma(("SELECT count(*) FROM " + table).c_str());
            if (rows == 0)
                continue;
            const auto drop = std::max<int64_t>(1, rows - static_cast<int64_t>(static_cast<double>(rows) * keep));
            SqliteStatement dropOld(m_db, ("DELETE FROM " + table + " WHERE (device, inode, name, occurrence) IN "
                                           "(SELECT device, inode, name, occurrence FROM " + table
                                           + " ORDER BY seen_day LIMIT ?)")
                                              .c_str());
            if (!dropOld.valid())
                continue;
            dropOld.bind(1, drop);
            dropped = dropOld.run() || dropped;
        }
        if (!dropped)
            break;
        droppedForSize = true;
    }
    sqlite3_exec(m_db, "PRAGMA incremental_vacuum; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    return droppedForSize;
}

bool ContentCache::writeQueued(std::vector<std::pair<CacheKey, CachedContent>> &batch,
                               std::vector<std::pair<CacheKey, CachedPicture>> &pictures, bool clearFirst)
{
    if (!m_db)
        return false;
    uint64_t nextClass = 1;
    {
        std::lock_guard lock(m_mutex);
        nextClass = m_nextClass;
    }
    const auto exec = [&](const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    bool ok = !clearFirst || (exec("DELETE FROM content") && exec("DELETE FROM picture"));
    {
        SqliteStatement put(m_db, "INSERT OR REPLACE INTO content (device, inode, name, occurrence, file_system, "
                                  "identity_size, modified_ns, changed_ns, size, head_low, head_high, whole_low, "
                                  "whole_high, class, seen_day) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ok = ok && put.valid();
        for (std::size_t i = 0; ok && i < batch.size(); ++i) {
            const auto &[key, c] = batch[i];
            put.bind(1, signedOf(key.device));
            put.bind(2, signedOf(key.inode));
            put.bind(3, std::string_view(key.name));
            put.bind(4, static_cast<int64_t>(key.occurrence));
            put.bind(5, signedOf(c.fileSystem));
            put.bind(6, c.identity.size);
            put.bind(7, c.identity.modifiedNs);
            put.bind(8, c.identity.changedNs);
            put.bind(9, signedOf(c.size));
            for (const auto &[at, hash] : {std::pair{10, &c.head}, std::pair{12, &c.whole}}) {
                if (*hash) {
                    put.bind(at, signedOf((*hash)->low));
                    put.bind(at + 1, signedOf((*hash)->high));
                } else {
                    put.bindNull(at);
                    put.bindNull(at + 1);
                }
            }
            put.bind(14, signedOf(c.contentClass));
            put.bind(15, c.seenDay);
            ok = put.run();
        }
    }
    if (ok && !pictures.empty()) {
        SqliteStatement put(m_db, "INSERT OR REPLACE INTO picture (device, inode, name, occurrence, file_system, "
                                  "identity_size, modified_ns, changed_ns, size, hash, method, width, height, flat, "
                                  "seen_day) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ok = put.valid();
        for (std::size_t i = 0; ok && i < pictures.size(); ++i) {
            const auto &[key, p] = pictures[i];
            put.bind(1, signedOf(key.device));
            put.bind(2, signedOf(key.inode));
            put.bind(3, std::string_view(key.name));
            put.bind(4, static_cast<int64_t>(key.occurrence));
            put.bind(5, signedOf(p.fileSystem));
            put.bind(6, p.identity.size);
            put.bind(7, p.identity.modifiedNs);
            put.bind(8, p.identity.changedNs);
            put.bind(9, signedOf(p.size));
            put.bind(10, signedOf(p.hash));
            put.bind(11, static_cast<int64_t>(p.method));
            put.bind(12, static_cast<int64_t>(p.width));
            put.bind(13, static_cast<int64_t>(p.height));
            put.bind(14, p.flat ? int64_t{1} : int64_t{0});
            put.bind(15, p.seenDay);
            ok = put.run();
        }
    }
    if (ok) {
        SqliteStatement meta(m_db, "UPDATE meta SET next_class = ? WHERE id = 1");
        ok = meta.valid();
        if (ok) {
            meta.bind(1, signedOf(nextClass));
            ok = meta.run();
        }
    }
    if (!ok || !exec("COMMIT")) {
        exec("ROLLBACK");
        return false;
    }
    applyBounds(true);
    return true;
}

} // namespace gravlin
