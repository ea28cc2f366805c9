#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/file_identity.h"
#include "common/unique_fd.h"
#include "selection/content_reader.h"

struct sqlite3;

namespace gravlin {

// The content cache: what the content comparison learnt of each file (and
// archive entry) whose bytes it read, so that a later search need not read
// an unchanged file again. A record says: this content (a file's device and
// inode; an entry's archive's, its stored name and occurrence) had exactly
// this identity (file system id, size, modification and change times in
// nanoseconds; an entry's: its archive's) when it was read; it had these
// XXH3-128 hashes of its first 4 KiB and of its whole content; and, when it
// was compared equal to other copies, the class of byte-equal copies it was
// found in. Two records of one class whose files still have exactly their
// recorded identities hold the same bytes: the comparison takes them as
// equal without reading them. Hashes only tell contents apart (a differing
// hash proves a difference); they never make two contents equal.
//
// Beside them, under the same keys, "類似画像" keeps the perceptual hash of
// each picture it decoded (CachedPicture): a picture whose file still has
// exactly the recorded identity is not read and decoded again.
//
// Only file systems whose change time moves at every write and whose inode
// numbers last are cached (identityShowsEveryChange). The records live in an
// SQLite database (contentCachePath) that one cache object at a time holds,
// by an flock on "<database>.lock"; a second one (another running copy of
// the program) is Locked and not used at all. A damaged or foreign database
// is removed and made afresh. The records are read into memory once, on the
// cache's own thread, and every change goes to the database through that
// thread: besides opened(), flush() and clear(), which wait for that
// thread, a call waits only for the open (at start-up, long done when the
// first comparison asks).

/// The folder of the content cache: $XDG_CACHE_HOME/gravlin/ when that is an
/// absolute path, else ~/.cache/gravlin/; ends in "/".
std::string contentCacheFolder();
/// The cache's database in @p folder.
std::string contentCachePath(const std::string &folder);

/// Whether a file system of this statfs type shows every change of a file
/// in its identity (a change time every write moves, kept in nanoseconds,
/// and inode numbers that stay): ext2/3/4, XFS, Btrfs, tmpfs, F2FS, ZFS,
/// bcachefs. FAT and exFAT (no change time), NTFS and other FUSE file
/// systems, network and overlay file systems are not.
bool identityShowsEveryChange(uint64_t fileSystemType);

/// Which content a record is about: a file (device and inode, no name) or
/// an archive entry (its archive's device and inode, its stored name as the
/// listing gives its bytes, without the "\#N" of a later entry of one name,
/// and which of the entries of that name it is, from 0).
struct CacheKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string name;
    uint32_t occurrence = 0;
    bool operator==(const CacheKey &) const = default;
};

/// The key of the content of a file, or of an entry by its listed name.
CacheKey cacheKeyOf(const FileIdentity &identity, bool entry, const std::string &listedName);

struct CacheKeyHash {
    std::size_t operator()(const CacheKey &key) const;
};

/// What the cache knows of one content.
struct CachedContent {
    /// The file system's id and the file's (an entry: its archive's)
    /// identity when it was read.
    uint64_t fileSystem = 0;
    FileIdentity identity;
    /// The content's size (the entry's own for an entry).
    uint64_t size = 0;
    /// XXH3-128 of its first 4 KiB (only above 64 KiB) and of all of it.
    std::optional<Hash128> head;
    std::optional<Hash128> whole;
    /// The class of byte-equal copies it was found in; 0: none.
    uint64_t contentClass = 0;
    /// The day (since 1970) it was last looked at.
    int64_t seenDay = 0;

    /// The same claims (seenDay aside).
    bool sameClaims(const CachedContent &other) const;
};

/// What the cache knows of one picture ("類似画像"): its perceptual hash
/// and size in pixels, made of the content that had this identity.
struct CachedPicture {
    /// As CachedContent: the file system's id and the file's (an entry:
    /// its archive's) identity when it was read, and the content's size.
    uint64_t fileSystem = 0;
    FileIdentity identity;
    uint64_t size = 0;
    /// The hash and the method that made it (PictureHasher::method).
    uint64_t hash = 0;
    uint32_t method = 0;
    int width = 0;
    int height = 0;
    /// One colour: alike to no picture.
    bool flat = false;
    /// The day (since 1970) it was last looked at.
    int64_t seenDay = 0;

    /// The same claims (seenDay aside).
    bool sameClaims(const CachedPicture &other) const;
};

/// How long records are kept and how large the database may grow.
struct ContentCacheBounds {
    /// Records not looked at for this many days go.
    int maxAgeDays = 90;
    /// When the database grows beyond this, the records looked at longest
    /// ago go until it holds about four fifths of it.
    uint64_t maxBytes = uint64_t{256} << 20;
};

/// How the cache's open went.
enum class CacheOpen {
    /// Open, as it was or newly made.
    Opened,
    /// Its file was damaged (not SQLite, failing its check) and was made
    /// afresh.
    RebuiltDamaged,
    /// Its file was another program's database, or one of a later version,
    /// and was made afresh.
    RebuiltForeign,
    /// Another copy of the program holds it: not used.
    Locked,
    /// It could not be opened or made (no folder, a full disk, no locks):
    /// not used.
    Unavailable,
};

/// The content cache in one folder.
class ContentCache {
public:
    /// Test seams; the defaults in the program.
    struct Options {
        ContentCacheBounds bounds;
        /// Seconds since 1970 now.
        std::function<int64_t()> now;
        /// A file whose change time is less than this before the comparison
        /// started is not recorded: a write in the same tick of a coarse
        /// clock (or the same second, where times are kept in seconds)
        /// could leave its change time as it was.
        int64_t settleNs = 2'000'000'000;
    };

    /// Starts the cache's thread, which opens (or makes) the database in
    /// @p folder, drops the records out of bounds and reads the others.
    explicit ContentCache(std::string folder);
    ContentCache(std::string folder, Options options);
    /// Writes what is queued and closes.
    ~ContentCache();
    ContentCache(const ContentCache &) = delete;
    ContentCache &operator=(const ContentCache &) = delete;

    /// Waits until the database is open and read.
    CacheOpen opened();
    /// Whether it can be used (Opened or rebuilt); waits as opened().
    bool usable();
    /// The outcome of the open when it is worth a note and was not taken
    /// before: each such outcome is told once.
    std::optional<CacheOpen> takeNote();

    /// What is known of each key (nothing for an unusable cache).
    std::vector<std::optional<CachedContent>> find(const std::vector<CacheKey> &keys);
    /// The same without copies: calls @p found(i, record) for each key i
    /// that is known, on up to @p threads threads (0: one per processor),
    /// each i once, while the cache's lock is held (so @p found must not
    /// call the cache, and must write only what is its key's own).
    void visit(const std::vector<CacheKey> &keys, unsigned threads,
               const std::function<void(std::size_t, const CachedContent &)> &found);
    /// @p count fresh class numbers; gives the first.
    uint64_t newClasses(uint64_t count);
    /// Takes these records: the cache's thread puts them into memory (a
    /// find before that takes them in first) and onto the disk; a record
    /// that claims nothing new and was looked at today already is not
    /// written again.
    void store(std::vector<std::pair<CacheKey, CachedContent>> records);
    /// What is known of each picture (nothing for an unusable cache).
    std::vector<std::optional<CachedPicture>> findPictures(const std::vector<CacheKey> &keys);
    /// Takes these pictures' records, as store() takes contents'.
    void storePictures(std::vector<std::pair<CacheKey, CachedPicture>> records);
    /// Waits until everything stored before is written.
    /// @return false when a write failed since the cache opened
    bool flush();
    /// Forgets every record, in memory and on the disk; waits for it.
    /// @return false when the cache is not usable or the write failed
    bool clear();

    /// The day (since 1970) now.
    int64_t today() const;
    /// As Options::settleNs.
    int64_t settleNs() const { return m_options.settleNs; }
    /// The database's path.
    const std::string &path() const { return m_path; }

private:
    void threadLoop();
    void openAndRead();
    bool readRecords(bool &metOld);
    using ContentRecords = std::unordered_map<CacheKey, CachedContent, CacheKeyHash>;
    // The content rows into @p records (readRecords' larger part).
    bool readContentRows(uint64_t nextClass, int64_t oldest, ContentRecords &records, bool &metOld);
    bool applyBounds(bool dropOld);
    bool writeQueued(std::vector<std::pair<CacheKey, CachedContent>> &batch,
                     std::vector<std::pair<CacheKey, CachedPicture>> &pictures, bool clearFirst);
    /// Takes the records handed over into memory and queues what is new to
    /// write; the caller holds m_mutex.
    void mergeIncoming();
    /// Batches handed over, each with the day its records were seen.
    template <class Record>
    using Incoming = std::vector<std::pair<int64_t, std::vector<std::pair<CacheKey, Record>>>>;
    /// Queues @p records for the cache's thread and wakes it.
    template <class Record>
    void handOver(Incoming<Record> &incoming, std::vector<std::pair<CacheKey, Record>> records);

    std::string m_path;
    Options m_options;
    UniqueFd m_lock;
    sqlite3 *m_db = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    CacheOpen m_open = CacheOpen::Unavailable;
    bool m_noteTaken = false;
    std::unordered_map<CacheKey, CachedContent, CacheKeyHash> m_records;
    std::unordered_map<CacheKey, CachedPicture, CacheKeyHash> m_pictures;
    uint64_t m_nextClass = 1;
    // Records handed over, with the day they were seen, not yet in memory;
    // and the rows to write.
    Incoming<CachedContent> m_incoming;
    std::vector<std::pair<CacheKey, CachedContent>> m_queue;
    Incoming<CachedPicture> m_incomingPictures;
    std::vector<std::pair<CacheKey, CachedPicture>> m_pictureQueue;
    bool m_clearWanted = false;
    uint64_t m_queuedBatches = 0;
    uint64_t m_writtenBatches = 0;
    bool m_writeFailed = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace gravlin
