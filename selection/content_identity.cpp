#include "selection/content_identity.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <time.h>

#include "common/parallel_parts.h"
#include "common/names.h"

namespace gravlin {

namespace {

// One thing to read: a distinct file on disk (all its paths in one set
// share it: hard links, a folder under two mount points) or one archive
// entry (of one archive file, however many paths reach it). Each source
// belongs to one candidate set, so that each stage's work on it is one
// job's alone.
struct Source {
    // What most passes over the sources look at comes first, within one
    // cache line: a pass then touches a line per source, not several.
    int set = 0;
    int items = 0;             // list entries that are this source
    int part = -1;             // the run of equal bytes it was found in
    int follows = -1;          // the source of its class it is taken equal to, unread
    uint64_t size = 0;
    bool entry = false;
    bool readable = true;
    bool needHead = false;
    bool compare = false;      // its bytes are to be compared with others'
    bool settled = false;
    bool scanLook = false;     // identity is the scan's look, not yet checked by one of ours
    // The cache: whether its file system is cached, and whether the cache
    // knew it when its identity was still the recorded one (then
    // knownClass, knownSeenDay and the raw hashes are what it knew).
    bool cacheable = false;
    bool known = false;
    bool learnt = false;       // a hash of it was computed here
    uint16_t crc = 0;          // an entry's stored CRC-16
    uint64_t knownClass = 0;
    uint64_t bytesCounted = 0; // toward ContentProgress::bytesDone
    // The file or the archive, and the entry's name (empty for a file): its
    // first candidate's, which stay where they are while the comparison runs.
    const std::string *path = nullptr;
    const std::string *name = nullptr;
    FileIdentity identity;     // of the file, or of the archive, when looked at
    FileIdentity seen;         // what its bytes were read from, once compared
    Hash128 head;
    // Hashes as computed (before a test's alterHash), or as cached.
    std::optional<Hash128> headRaw;
    std::optional<Hash128> wholeRaw;
    uint64_t fileSystem = 0;
    int64_t knownSeenDay = 0;
};

// One list entry to compare.
struct Candidate {
    int index = 0;             // position in the list
    int set = 0;
    std::string path;          // the file's full path, or the archive
    std::string name;          // the entry's name; empty for a file on disk
    bool entry = false;
    int64_t size = 0;          // as the list has it
    int source = -1;           // -1: not compared (unreadable when flagged)
    bool unreadable = false;
};

bool isArchiveEntry(const TAFile &file)
{
    return hasLzhExtension(file.Path);
}

// Runs job(i) for every i below count on up to threads threads, each taking
// the next index as it gets free. An exception of a job stops the others
// from taking more and is thrown again once all have ended.
template <class Job>
void runParallel(std::size_t count, int threads, Job job)
{
    if (count == 0)
        return;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;)
                job(i);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    const std::size_t extra = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count) - 1;
    std::vector<std::thread> pool;
    pool.reserve(extra);
    // When no more threads can be had, those there are do the work.
    try {
        for (std::size_t t = 0; t < extra; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error &) {
    }
    work();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Orders @p items as one sort by their set first and then by @p less
// would, in time linear in the items and the sets: a counting sort by set
// (which keeps their order within a set), then a sort of each set's run by
// @p less, which is short where the sets are small, as they mostly are. The
// order within a set must be total (a last key that tells every item
// apart), so that it does not depend on the order before.
template <class T, class SetOf, class Less>
void sortBySet(std::vector<T> &items, int setCount, SetOf setOf, Less less)
{
    std::vector<std::size_t> end(static_cast<std::size_t>(std::max(setCount, 0)) + 1, 0);
    for (const T &item : items)
        ++end[static_cast<std::size_t>(setOf(item)) + 1];
    for (std::size_t s = 1; s < end.size(); ++s)
        end[s] += end[s - 1];
    std::vector<T> sorted(items.size());
    for (T &item : items)
        sorted[end[static_cast<std::size_t>(setOf(item))]++] = std::move(item);
    items = std::move(sorted);
    // Each set's end is now where the next one begins.
    std::size_t from = 0;
    for (std::size_t s = 0; s + 1 < end.size(); ++s) {
        const std::size_t to = end[s];
        if (to - from > 1)
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to),
                      less);
        from = to;
    }
}

// Long tables are made on the reader threads in chunks of this many items.
constexpr std::size_t kChunk = 4096;

std::size_t chunksOf(std::size_t items)
{
    return (items + kChunk - 1) / kChunk;
}

// A table of items made and unmade on the reader threads: the first touch
// of a fresh table's pages and the items' teardown cost more than the
// items' own work for a second search of a large tree, and are shared out.
// It has room for a number of items made at once, of which the first ones
// are in use; more are taken in use one by one (add).
template <class T>
class ThreadedTable {
public:
    ThreadedTable() = default;
    ThreadedTable(const ThreadedTable &) = delete;
    ThreadedTable &operator=(const ThreadedTable &) = delete;
    ~ThreadedTable() { release(); }

    /// Room for @p room value-initialised items, of which the first
    /// @p size are in use, made on up to @p threads threads.
    void make(std::size_t room, std::size_t size, int threads)
    {
        release();
        m_items = std::allocator<T>().allocate(room);
        m_room = room;
        m_threads = threads;
        runParallel(chunksOf(room), threads, [&](std::size_t chunk) {
            std::uninitialized_value_construct(m_items + chunk * kChunk, m_items + std::min(room, (chunk + 1) * kChunk));
        });
        m_size = size;
    }
    /// The next item, taken in use; there must be room for it.
    T &add() { return m_items[m_size++]; }

    std::size_t size() const { return m_size; }
    T &operator[](std::size_t i) { return m_items[i]; }
    const T &operator[](std::size_t i) const { return m_items[i]; }
    T *begin() { return m_items; }
    T *end() { return m_items + m_size; }
    const T *begin() const { return m_items; }
    const T *end() const { return m_items + m_size; }

private:
    void release()
    {
        if (!m_items)
            return;
        runParallel(chunksOf(m_room), m_threads, [&](std::size_t chunk) {
            std::destroy(m_items + chunk * kChunk, m_items + std::min(m_room, (chunk + 1) * kChunk));
        });
        std::allocator<T>().deallocate(m_items, m_room);
        m_items = nullptr;
        m_room = m_size = 0;
    }

    T *m_items = nullptr;
    std::size_t m_room = 0;
    std::size_t m_size = 0;
    int m_threads = 1;
};

// Members of a class read side by side at most: each holds a descriptor
// (or a decoding thread) and a block buffer while the class is read.
constexpr std::size_t kSideBySide = 32;

// The block each member of a class is read by: large enough that a read
// costs little beside the copy, small enough that a pair's blocks are still
// in the processor's cache when they are compared, and that the blocks of a
// large class stay within a few MiB. (128, 256 and 1024 KiB measured alike
// on content_bench.)
std::size_t sideBySideBlock(std::size_t members)
{
    constexpr std::size_t kBudget = 4u << 20;
    return std::clamp<std::size_t>(kBudget / std::max<std::size_t>(members, 1), 64u << 10, 128u << 10);
}

// Members (positions into a class's member list) whose bytes agreed so far.
using Part = std::vector<std::size_t>;

} // namespace

struct ContentComparison::State {
    ThreadedTable<Candidate> candidates;   // in list order
    ThreadedTable<Source> sources;
    int setCount = 0;
    std::size_t listCount = 0;
    ContentSettings settings;
    int threads = 1;
    std::unique_ptr<EntryDecoders> decoders;
    uint64_t knownFromCache = 0;

    std::shared_ptr<std::atomic<bool>> abortPtr;
    std::atomic<uint64_t> filesDone{0};
    std::atomic<uint64_t> filesTotal{0};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> bytesTotal{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<bool> counted{false};

    int64_t startedNs = 0;     // the wall clock as the comparison started

    std::thread coordinator;
    std::mutex mutex;
    std::condition_variable finishedSignal;
    bool started = false;
    bool finished = false;
    ContentResult result;

    /// Seen between items of every stage, so that an abort never waits for
    /// a pass over a million candidates to end.
    bool stopped() const { return abortPtr->load(std::memory_order_relaxed); }
    /// Checks the abort flag on every 4096th item only: the loads would
    /// otherwise cost more than the bookkeeping itself.
    bool stoppedAt(std::size_t item) const { return (item & 4095) == 0 && stopped(); }
    Hash128 hashed(const Hash128 &computed) const
    {
        return settings.hooks.alterHash ? settings.hooks.alterHash(computed) : computed;
    }

    // What a pass over many sources settled, added to the shared counters
    // once: an atomic add per source would cost more than the pass.
    struct Settled {
        uint64_t files = 0;
        uint64_t bytes = 0;
    };

    // What stage 0 learns of the files on disk, by candidate: looked is
    // kLookedAt or kScanLook where seen holds what the file is.
    static constexpr uint8_t kLookedAt = 1;
    static constexpr uint8_t kScanLook = 2;
    struct FilesLookedAt {
        FilesLookedAt(std::size_t count, int threads) : looked(count, 0) { seen.make(count, count, threads); }
        ThreadedTable<FileIdentity> seen;
        std::vector<uint8_t> looked;
    };
    // What stage 0 learns of the archives, by archive.
    struct ArchivesListed {
        std::vector<std::string> paths;
        std::vector<std::vector<ListedEntry>> listings;
        std::vector<FileIdentity> identities;
        std::vector<uint8_t> listed;
    };

    void run();
    void lookAtCandidates();
    void lookAtFiles(const std::vector<int> &disk, FilesLookedAt &files);
    void listArchives(const std::map<std::string, std::vector<int>> &byArchive, ArchivesListed &archives);
    bool addFileSources(const std::vector<int> &disk, const FilesLookedAt &files, std::size_t entries);
    void addEntrySources(std::map<std::string, std::vector<int>> &byArchive, const ArchivesListed &archives);
    void countWhatIsToRead();
    void markNeeds();
    void consultCache();
    void readHeads();
    std::vector<std::vector<int>> comparisonClasses();
    template <class Members, class SourceOf>
    bool knownApart(const Members &all, std::size_t from, std::size_t to, SourceOf sourceOf, Settled &settled);
    void compareClass(const std::vector<int> &members, std::vector<std::vector<int>> &parts);
    void compareKnowing(const std::vector<int> &members, std::vector<std::vector<int>> &parts);
    void joinFollowers(int &part);
    void recordInCache(int partCount);
    void compareInBatches(std::vector<int> members, std::vector<std::vector<int>> &parts);
    void sideBySide(const std::vector<int> &members, int anchor, std::vector<std::vector<int>> &parts,
                    std::vector<int> *aside);
    ReadOutcome hashWhole(Source &source, Hash128 &hash);
    bool lookBeforeReading(Source &source);
    void count(Source &source, uint64_t bytes);
    void lose(Source &source);
    void settle(Source &source);
    void settle(Source &source, Settled &settled);
    void add(const Settled &settled);
    bool numberGroups(int partCount);
    void fail();
    void finish();
};

void ContentComparison::State::settle(Source &source)
{
    Settled settled;
    settle(source, settled);
    add(settled);
}

void ContentComparison::State::settle(Source &source, Settled &settled)
{
    if (source.settled)
        return;
    source.settled = true;
    settled.files += static_cast<uint64_t>(source.items);
    settled.bytes += source.size - std::min(source.size, source.bytesCounted);
    source.bytesCounted = source.size;
}

void ContentComparison::State::add(const Settled &settled)
{
    if (settled.files != 0)
        filesDone += settled.files;
    if (settled.bytes != 0)
        bytesDone += settled.bytes;
}

// Bytes read of a source count toward the progress up to its size: a source
// read a second time adds nothing.
void ContentComparison::State::count(Source &source, uint64_t bytes)
{
    const uint64_t add = std::min(bytes, source.size - std::min(source.size, source.bytesCounted));
    source.bytesCounted += add;
    bytesDone += add;
}

void ContentComparison::State::lose(Source &source)
{
    source.readable = false;
    settle(source);
}

// Stage 0: what each candidate is, without reading any content. Files are
// looked at (never through a link); archives are listed once each, which
// gives every entry's size and CRC.
void ContentComparison::State::lookAtCandidates()
{
    // The files in list order (the candidates'), the order of the scan: a
    // folder's files come together.
    std::vector<int> disk;
    disk.reserve(candidates.size());
    std::map<std::string, std::vector<int>> byArchive;
    for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
        if (candidates[static_cast<std::size_t>(i)].entry)
            byArchive[candidates[static_cast<std::size_t>(i)].path].push_back(i);
        else
            disk.push_back(i);
    }
    const std::size_t entries = candidates.size() - disk.size();

    FilesLookedAt files(candidates.size(), threads);
    lookAtFiles(disk, files);
    if (stopped())
        return;
    ArchivesListed archives;
    listArchives(byArchive, archives);
    if (stopped())
        return;
    if (!addFileSources(disk, files, entries))
        return;
    addEntrySources(byArchive, archives);
    countWhatIsToRead();
}

// What each file on disk is, looked at on the reader threads.
void ContentComparison::State::lookAtFiles(const std::vector<int> &disk, FilesLookedAt &files)
{
    // In runs of a few hundred: one shared counter per file would cost the
    // threads more than the looks.
    constexpr std::size_t kRun = 256;
    const ScanLooks *looks = settings.looks.get();
    runParallel((disk.size() + kRun - 1) / kRun, threads, [&](std::size_t run) {
        for (std::size_t k = run * kRun; k < std::min(disk.size(), (run + 1) * kRun) && !stopped(); ++k) {
            const auto i = static_cast<std::size_t>(disk[k]);
            const Candidate &c = candidates[i];
            if (looks && looks->identityAt(static_cast<std::size_t>(c.index), c.size, files.seen[i]))
                files.looked[i] = kScanLook;
            else
                files.looked[i] = lookAtFile(c.path, files.seen[i]) ? kLookedAt : 0;
        }
    });
}

// Each archive looked at and listed once, on the reader threads.
void ContentComparison::State::listArchives(const std::map<std::string, std::vector<int>> &byArchive,
                                            ArchivesListed &archives)
{
    for (const auto &entry : byArchive)
        archives.paths.push_back(entry.first);
    archives.listings.resize(archives.paths.size());
    archives.identities.resize(archives.paths.size());
    archives.listed.assign(archives.paths.size(), 0);
    runParallel(archives.paths.size(), threads, [&](std::size_t k) {
        if (stopped())
            return;
        archives.listed[k] = lookAtFile(archives.paths[k], archives.identities[k])
                && settings.entries->list(archives.paths[k], archives.listings[k])
            ? 1
            : 0;
    });
}

// The paths of one inode within one set become one source: one copy,
// however many names reach it. The same path twice is not even another
// name of it: only its first listing takes part. Sources are made in list
// order. The inodes are found by sorting (a second search that reads
// nothing spends much of its time here); the same path twice is looked for
// among the paths of one inode, or, when some file could not be looked at,
// among all paths. False when stopped.
bool ContentComparison::State::addFileSources(const std::vector<int> &disk, const FilesLookedAt &files,
                                              std::size_t entries)
{
    const auto failed = [&](int ci) {
        const auto i = static_cast<std::size_t>(ci);
        return !files.looked[i] || files.seen[i].size != candidates[i].size;
    };
    const bool anyFailed = std::any_of(disk.begin(), disk.end(), failed);
    std::unordered_map<std::string_view, std::size_t> firstAt;
    if (anyFailed) {
        firstAt.reserve(disk.size());
        for (std::size_t k = 0; k < disk.size(); ++k)
            firstAt.emplace(candidates[static_cast<std::size_t>(disk[k])].path, k);
    }
    struct Key {
        int set;
        uint64_t device;
        uint64_t inode;
        std::size_t k;
    };
    std::vector<Key> keys;
    keys.reserve(disk.size());
    for (std::size_t k = 0; k < disk.size(); ++k) {
        if (stoppedAt(k))
            return false;
        const int ci = disk[k];
        if (failed(ci))
            continue;
        const FileIdentity &id = files.seen[static_cast<std::size_t>(ci)];
        keys.push_back(Key{candidates[static_cast<std::size_t>(ci)].set, id.device, id.inode, k});
    }
    sortBySet(keys, setCount, [](const Key &key) { return key.set; }, [](const Key &a, const Key &b) {
        return std::tie(a.device, a.inode, a.k) < std::tie(b.device, b.inode, b.k);
    });
    if (stopped())
        return false;
    // Per candidate: the first candidate of its inode, or -1 (a path listed
    // before, or not looked at).
    constexpr std::ptrdiff_t kNone = -1;
    std::vector<std::ptrdiff_t> first(disk.size(), kNone);
    const auto pathOf = [&](std::size_t k) -> const std::string & {
        return candidates[static_cast<std::size_t>(disk[k])].path;
    };
    for (std::size_t from = 0, to = 0; from < keys.size(); from = to) {
        to = from + 1;
        while (to < keys.size() && keys[to].set == keys[from].set && keys[to].device == keys[from].device
               && keys[to].inode == keys[from].inode)
            ++to;
        std::ptrdiff_t owner = kNone;
        for (std::size_t g = from; g < to; ++g) {
            const std::size_t k = keys[g].k;
            bool again = false;
            if (anyFailed)
                again = firstAt.at(pathOf(k)) != k;
            else
                for (std::size_t h = from; h < g && !again; ++h)
                    again = pathOf(keys[h].k) == pathOf(k);
            if (again)
                continue;
            if (owner == kNone)
                owner = static_cast<std::ptrdiff_t>(k);
            first[k] = owner;
        }
    }
    // The sources are numbered here and made on the reader threads.
    std::vector<int> sourceAt(disk.size(), -1);
    int sourceCount = 0;
    for (std::size_t k = 0; k < disk.size(); ++k)
        if (first[k] == static_cast<std::ptrdiff_t>(k))
            sourceAt[k] = sourceCount++;
    // With room for a source per archive entry, made later.
    sources.make(static_cast<std::size_t>(sourceCount) + entries, static_cast<std::size_t>(sourceCount), threads);
    runParallel(chunksOf(disk.size()), threads, [&](std::size_t chunk) {
        if (stopped())
            return;
        for (std::size_t k = chunk * kChunk; k < std::min(disk.size(), (chunk + 1) * kChunk); ++k) {
            const int ci = disk[k];
            Candidate &c = candidates[static_cast<std::size_t>(ci)];
            if (failed(ci)) {
                // Unless its path was listed before.
                c.unreadable = firstAt.at(c.path) == k;
                continue;
            }
            if (first[k] == kNone)
                continue;
            const auto owner = static_cast<std::size_t>(first[k]);
            if (owner == k) {
                const FileIdentity &id = files.seen[static_cast<std::size_t>(ci)];
                Source &s = sources[static_cast<std::size_t>(sourceAt[k])];
                s.set = c.set;
                s.path = &c.path;
                s.name = &c.name;
                s.size = static_cast<uint64_t>(id.size);
                s.identity = id;
                s.scanLook = files.looked[static_cast<std::size_t>(ci)] == kScanLook;
            }
            c.source = sourceAt[owner];
        }
    });
    if (stopped())
        return false;
    return true;
}

// An entry is one copy per archive file: an archive reached by two paths
// holds it once.
void ContentComparison::State::addEntrySources(std::map<std::string, std::vector<int>> &byArchive,
                                               const ArchivesListed &archives)
{
    std::map<std::tuple<int, uint64_t, uint64_t, std::string>, int> byEntry;
    for (std::size_t a = 0; a < archives.paths.size(); ++a) {
        // The first entry of a name is the one the archiver reaches by it.
        std::unordered_map<std::string, const ListedEntry *> byName;
        for (const ListedEntry &e : archives.listings[a])
            byName.emplace(e.name, &e);
        std::unordered_set<std::string> taken;
        for (const int ci : byArchive[archives.paths[a]]) {
            Candidate &c = candidates[static_cast<std::size_t>(ci)];
            const auto it = byName.find(c.name);
            // A second list entry of one name cannot be reached by its name.
            if (!taken.insert(c.name).second)
                continue;
            if (!archives.listed[a] || it == byName.end() || it->second->size != static_cast<uint64_t>(c.size)) {
                c.unreadable = true;
                continue;
            }
            const FileIdentity &id = archives.identities[a];
            auto [at, added] = byEntry.emplace(std::make_tuple(c.set, id.device, id.inode, c.name),
                                               static_cast<int>(sources.size()));
            if (added) {
                Source &s = sources.add();
                s.entry = true;
                s.set = c.set;
                s.path = &c.path;
                s.name = &c.name;
                s.size = it->second->size;
                s.crc = it->second->crc;
                s.identity = id;
            }
            c.source = at->second;
        }
    }
}

// The files and bytes to compare, for the progress; from now on they are
// known.
void ContentComparison::State::countWhatIsToRead()
{
    uint64_t files = 0, bytes = 0;
    for (Candidate &c : candidates)
        if (c.source >= 0) {
            ++sources[static_cast<std::size_t>(c.source)].items;
            ++files;
        }
    for (const Source &s : sources)
        bytes += s.size;
    filesTotal = files;
    bytesTotal = bytes;
    counted.store(true);
}

// Decides which sources are compared at all: those of a set and a size that
// hold two sources or more (paths of one source alone are one copy, never a
// group). Among entries alone, their stored CRC-16 already tells most apart.
// Larger sources have their heads looked at first; small ones go straight
// to the comparison.
void ContentComparison::State::markNeeds()
{
    // Classes by sorting one small record per source: far cheaper than a
    // node-based map over a million candidates.
    struct Member {
        int set;
        uint64_t size;
        int source;
    };
    std::vector<Member> all;
    all.reserve(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        if (stoppedAt(k))
            return;
        all.push_back(Member{sources[k].set, sources[k].size, static_cast<int>(k)});
    }
    sortBySet(all, setCount, [](const Member &m) { return m.set; }, [](const Member &a, const Member &b) {
        return std::tie(a.size, a.source) < std::tie(b.size, b.source);
    });
    if (stopped())
        return;

    std::vector<uint8_t> needed(sources.size(), 0);
    std::vector<int> members;
    for (std::size_t from = 0, to = 0; from < all.size(); from = to) {
        if (stoppedAt(from))
            return;
        to = from + 1;
        while (to < all.size() && all[to].set == all[from].set && all[to].size == all[from].size)
            ++to;
        if (to - from < 2)
            continue;
        members.clear();
        for (std::size_t k = from; k < to; ++k)
            members.push_back(all[k].source);
        const bool onlyEntries = std::all_of(members.begin(), members.end(),
                                             [&](int m) { return sources[static_cast<std::size_t>(m)].entry; });
        if (onlyEntries) {
            std::unordered_map<uint16_t, int> crcs;
            for (const int m : members)
                ++crcs[sources[static_cast<std::size_t>(m)].crc];
            std::erase_if(members, [&](int m) { return crcs[sources[static_cast<std::size_t>(m)].crc] < 2; });
        }
        for (const int m : members)
            needed[static_cast<std::size_t>(m)] = 1;
    }
    Settled settled;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Source &s = sources[i];
        if (!needed[i] || s.size == 0) {
            settle(s, settled);
            continue;
        }
        if (s.size > static_cast<uint64_t>(kContentWholeAtStart))
            s.needHead = true;
        else
            s.compare = true;
    }
    add(settled);
}

// Hashes the heads of the sources that need it, in the order of device and
// inode (entries by archive and name), spread over the reader threads.
// The scan's look stands for a look of the comparison's own: taken a moment
// earlier, it was as much a look at the file then. A copy the cache knew
// by that look is read (when it has to be) only while it still is exactly
// that: its place in a class of equal copies was proven for that look
// alone, and it may stand for copies left unread. Any other file is looked
// at again before its first read and read as it is now, as long as it is
// the same file of the list's size: its bytes decide, compared with the
// others', so a change since the scan cannot put it into a wrong group;
// every later read of it must find it unchanged since this look, as
// always, and what the cache records of it is what was read under it.
bool ContentComparison::State::lookBeforeReading(Source &s)
{
    if (!s.scanLook || s.entry)
        return true;
    s.scanLook = false;
    if (s.known)
        return true;
    FileIdentity now;
    if (!lookAtFile(*s.path, now) || !now.sameFile(s.identity) || now.size != s.identity.size)
        return false;
    s.identity = now;
    return true;
}

void ContentComparison::State::readHeads()
{
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(sources.size()); ++i)
        if (sources[static_cast<std::size_t>(i)].needHead)
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const Source &x = sources[static_cast<std::size_t>(a)];
        const Source &y = sources[static_cast<std::size_t>(b)];
        return std::tie(x.entry, x.identity.device, x.identity.inode, *x.path, *x.name, x.set)
             < std::tie(y.entry, y.identity.device, y.identity.inode, *y.path, *y.name, y.set);
    });
    runParallel(order.size(), threads, [&](std::size_t k) {
        if (stopped())
            return;
        Source &s = sources[static_cast<std::size_t>(order[k])];
        uint64_t read = 0;
        const ReadOutcome outcome = s.entry ? hashEntryHead(*settings.entries, *s.path, *s.name, s.size, s.head, read)
            : lookBeforeReading(s)          ? hashFileHead(*s.path, s.identity, s.head, read, settings.hooks)
                                            : ReadOutcome::Unreadable;
        bytesRead += read;
        // Each source belongs to exactly one job, so its fields are this
        // thread's alone; the counters are shared atomics.
        if (outcome == ReadOutcome::Unreadable) {
            lose(s);
            return;
        }
        s.headRaw = s.head;
        s.learnt = true;
        s.head = hashed(s.head);
        s.compare = true;
    });
}

// Whether the members from..to of a class are all told apart by their
// cached whole hashes (each alone with its hash): then they are settled
// here, on this thread, with no reader thread to wait for. Otherwise
// nothing changes and the class is compared (compareKnowing).
template <class Members, class SourceOf>
bool ContentComparison::State::knownApart(const Members &all, std::size_t from, std::size_t to, SourceOf sourceOf,
                                          Settled &settled)
{
    thread_local std::vector<Hash128> hashes;
    hashes.clear();
    for (std::size_t k = from; k < to; ++k) {
        const Source &s = sources[static_cast<std::size_t>(sourceOf(all[k]))];
        if (!s.wholeRaw)
            return false;
        hashes.push_back(hashed(*s.wholeRaw));
    }
    std::sort(hashes.begin(), hashes.end(),
              [](const Hash128 &a, const Hash128 &b) { return std::tie(a.low, a.high) < std::tie(b.low, b.high); });
    for (std::size_t k = 1; k < hashes.size(); ++k)
        if (hashes[k] == hashes[k - 1])
            return false;
    for (std::size_t k = from; k < to; ++k)
        settle(sources[static_cast<std::size_t>(sourceOf(all[k]))], settled);
    return true;
}

// The classes whose members are compared byte by byte: sources of one set,
// one size and (for larger ones) one head hash, two or more. Ordered by the
// bytes to read, the largest first, so that the reader threads end together.
std::vector<std::vector<int>> ContentComparison::State::comparisonClasses()
{
    struct Member {
        int set;
        uint64_t size;
        uint64_t low;
        uint64_t high;
        int source;
        auto key() const { return std::tie(set, size, low, high); }
    };
    std::vector<Member> all;
    all.reserve(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const Source &s = sources[k];
        if (s.compare && s.readable)
            all.push_back(Member{s.set, s.size, s.head.low, s.head.high, static_cast<int>(k)});
    }
    sortBySet(all, setCount, [](const Member &m) { return m.set; }, [](const Member &a, const Member &b) {
        return std::tie(a.size, a.low, a.high, a.source) < std::tie(b.size, b.low, b.high, b.source);
    });
    std::vector<std::vector<int>> classes;
    Settled settled;
    for (std::size_t from = 0, to = 0; from < all.size(); from = to) {
        to = from + 1;
        while (to < all.size() && all[to].key() == all[from].key())
            ++to;
        if (to - from < 2) {
            settle(sources[static_cast<std::size_t>(all[from].source)], settled);
            continue;
        }
        if (knownApart(all, from, to, [](const Member &m) { return m.source; }, settled))
            continue;
        std::vector<int> members;
        for (std::size_t k = from; k < to; ++k)
            members.push_back(all[k].source);
        classes.push_back(std::move(members));
    }
    add(settled);
    std::stable_sort(classes.begin(), classes.end(), [&](const std::vector<int> &a, const std::vector<int> &b) {
        return sources[static_cast<std::size_t>(a[0])].size * a.size()
             > sources[static_cast<std::size_t>(b[0])].size * b.size();
    });
    return classes;
}

ReadOutcome ContentComparison::State::hashWhole(Source &s, Hash128 &hash)
{
    uint64_t read = 0;
    const BytesRead progress = [&](uint64_t n) { count(s, n); };
    ReadOutcome outcome;
    if (s.entry) {
        outcome = hashEntryWhole(*settings.entries, *s.path, *s.name, s.size, hash, *abortPtr, progress, read);
        FileIdentity now;
        if (outcome == ReadOutcome::Ok && (!lookAtFile(*s.path, now) || !(now == s.identity)))
            outcome = ReadOutcome::Unreadable;
    } else {
        outcome = lookBeforeReading(s)
            ? hashFileWhole(*s.path, s.identity, hash, *abortPtr, progress, read, settings.hooks)
            : ReadOutcome::Unreadable;
    }
    bytesRead += read;
    if (outcome == ReadOutcome::Ok) {
        s.wholeRaw = hash;
        s.learnt = true;
    }
    hash = hashed(hash);
    return outcome;
}

// Reads the members of a class block by block, side by side, and splits it
// where their bytes differ: each member's block is compared with the first
// member of its run, and one that differs is hashed to find the run it
// belongs to among the others, whose first member's block then has to equal
// it byte for byte. Runs of two members or more that reach the end, every
// member unchanged, go to @p parts. With an @p anchor only the anchor's run
// is followed: members that leave it go to @p aside, unread further.
void ContentComparison::State::sideBySide(const std::vector<int> &members, int anchor,
                                          std::vector<std::vector<int>> &parts, std::vector<int> *aside)
{
    const std::size_t n = members.size();
    const uint64_t size = sources[static_cast<std::size_t>(members[0])].size;
    std::vector<std::unique_ptr<ContentStream>> streams(n);
    Part live;
    for (std::size_t k = 0; k < n; ++k) {
        if (stopped())
            return;
        Source &s = sources[static_cast<std::size_t>(members[k])];
        if (s.entry)
            streams[k] = openEntryStream(*decoders, *settings.entries, *s.path, *s.name, s.size, s.identity);
        else if (lookBeforeReading(s))
            streams[k] = openFileStream(*s.path, s.identity, settings.hooks);
        if (streams[k])
            live.push_back(k);
        else
            lose(s);
    }
    const auto isAnchor = [&](std::size_t k) { return members[k] == anchor; };
    std::vector<uint64_t> done(n, 0);
    // With a cache, each member's blocks are hashed as they are read: the
    // whole hash of what reaches the end is kept for the next search.
    std::vector<StreamHash> sums(settings.cache ? n : 0);
    const auto keepWhole = [&](Source &s, std::size_t k) {
        s.wholeRaw = sums[k].digest();
        s.learnt = true;
    };
    const std::size_t block = static_cast<std::size_t>(std::min<uint64_t>(sideBySideBlock(n), size));
    // One buffer per thread, kept from class to class: a fresh one per class
    // would cost its page faults each time.
    thread_local std::vector<uint8_t> arena;
    if (arena.size() < block * n)
        arena.resize(block * n);
    const auto buffer = [&](std::size_t k) { return arena.data() + k * block; };
    // A member leaves: set aside for another pass, or settled alone. An
    // archive entry that differs is still decoded to its end, so that a
    // damaged one is told as such. One read to its end, unchanged, keeps
    // its whole hash.
    const auto leave = [&](std::size_t k) {
        Source &s = sources[static_cast<std::size_t>(members[k])];
        if (!aside && s.entry && streams[k]) {
            ReadOutcome outcome = ReadOutcome::Ok;
            while (outcome == ReadOutcome::Ok && done[k] < size && !stopped()) {
                const auto length = static_cast<std::size_t>(std::min<uint64_t>(block, size - done[k]));
                outcome = streams[k]->read(buffer(k), length);
                done[k] += length;
                bytesRead += length;
                count(s, length);
                if (outcome == ReadOutcome::Ok && !sums.empty())
                    sums[k].update(buffer(k), length);
            }
            FileIdentity seen;
            if (outcome != ReadOutcome::Ok || (!stopped() && streams[k]->finish(seen) != ReadOutcome::Ok))
                s.readable = false;
            else if (!sums.empty() && done[k] == size)
                keepWhole(s, k);
        } else if (!sums.empty() && streams[k] && done[k] == size) {
            FileIdentity seen;
            if (streams[k]->finish(seen) == ReadOutcome::Ok)
                keepWhole(s, k);
        }
        streams[k].reset();
        if (aside)
            aside->push_back(members[k]);
        else
            settle(s);
    };
    // Keeps the runs still worth reading; the others' members leave.
    const auto keep = [&](std::vector<Part> &runs) {
        std::vector<Part> kept;
        for (Part &run : runs) {
            const bool follow = anchor >= 0 ? std::any_of(run.begin(), run.end(), isAnchor) : run.size() >= 2;
            if (follow && run.size() >= 2) {
                kept.push_back(std::move(run));
            } else {
                for (const std::size_t k : run)
                    if (!(anchor >= 0 && isAnchor(k)))
                        leave(k);
                    else
                        settle(sources[static_cast<std::size_t>(members[k])]);
            }
        }
        runs = std::move(kept);
    };

    std::vector<Part> runs;
    runs.push_back(std::move(live));
    keep(runs);

    for (uint64_t offset = 0; offset < size && !runs.empty(); offset += block) {
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(block, size - offset));
        for (Part &run : runs) {
            std::erase_if(run, [&](std::size_t k) {
                if (stopped())
                    return false;
                Source &s = sources[static_cast<std::size_t>(members[k])];
                const ReadOutcome outcome = streams[k]->read(buffer(k), length);
                if (outcome != ReadOutcome::Ok) {
                    streams[k].reset();
                    lose(s);
                    return true;
                }
                done[k] += length;
                bytesRead += length;
                count(s, length);
                if (!sums.empty())
                    sums[k].update(buffer(k), length);
                if (!s.entry && settings.hooks.afterBlock)
                    settings.hooks.afterBlock(*s.path, done[k]);
                return false;
            });
        }
        if (stopped())
            return;
        // An anchor that could not be read leaves its run to another pass.
        if (anchor >= 0 && !sources[static_cast<std::size_t>(anchor)].readable) {
            for (Part &run : runs)
                for (const std::size_t k : run)
                    leave(k);
            return;
        }
        std::vector<Part> split;
        for (const Part &run : runs) {
            const std::size_t first = split.size();
            std::vector<Hash128> hashes;   // of each new run's first member, once needed
            for (const std::size_t k : run) {
                if (split.size() == first) {
                    split.push_back(Part{k});
                    continue;
                }
                // Most members agree with the first of their run.
                if (std::memcmp(buffer(k), buffer(split[first].front()), length) == 0) {
                    split[first].push_back(k);
                    continue;
                }
                const Hash128 mine = hashed(hashBytes(buffer(k), length));
                bool placed = false;
                for (std::size_t r = first + 1; r < split.size() && !placed; ++r) {
                    const std::size_t i = r - first - 1;
                    if (i == hashes.size())
                        hashes.push_back(hashed(hashBytes(buffer(split[r].front()), length)));
                    if (hashes[i] == mine && std::memcmp(buffer(k), buffer(split[r].front()), length) == 0) {
                        split[r].push_back(k);
                        placed = true;
                    }
                }
                if (!placed) {
                    split.push_back(Part{k});
                    hashes.push_back(mine);
                }
            }
        }
        runs = std::move(split);
        keep(runs);
    }

    for (Part &run : runs) {
        std::erase_if(run, [&](std::size_t k) {
            Source &s = sources[static_cast<std::size_t>(members[k])];
            const ReadOutcome outcome = streams[k]->finish(s.seen);
            streams[k].reset();
            if (outcome == ReadOutcome::Ok) {
                if (!sums.empty())
                    keepWhole(s, k);
                return false;
            }
            lose(s);
            return true;
        });
    }
    if (anchor >= 0 && !sources[static_cast<std::size_t>(anchor)].readable) {
        for (Part &run : runs)
            for (const std::size_t k : run)
                leave(k);
        return;
    }
    for (const Part &run : runs) {
        if (run.size() < 2) {
            for (const std::size_t k : run)
                settle(sources[static_cast<std::size_t>(members[k])]);
            continue;
        }
        std::vector<int> part;
        for (const std::size_t k : run)
            part.push_back(members[k]);
        parts.push_back(std::move(part));
    }
}

// A class too large to read side by side: its members whose whole hashes
// are equal are compared with one of them, a batch at a time; those that
// differ from it are compared among themselves in the next pass.
void ContentComparison::State::compareInBatches(std::vector<int> members, std::vector<std::vector<int>> &parts)
{
    while (members.size() >= 2 && !stopped()) {
        if (members.size() <= kSideBySide) {
            sideBySide(members, -1, parts, nullptr);
            return;
        }
        const int reference = members.front();
        std::vector<int> same{reference};
        std::vector<int> rest;
        std::size_t next = 1;
        while (next < members.size() && !stopped()) {
            const std::size_t end = std::min(members.size(), next + kSideBySide - 1);
            std::vector<int> batch{reference};
            batch.insert(batch.end(), members.begin() + static_cast<std::ptrdiff_t>(next),
                         members.begin() + static_cast<std::ptrdiff_t>(end));
            next = end;
            std::vector<std::vector<int>> found;
            sideBySide(batch, reference, found, &rest);
            if (!sources[static_cast<std::size_t>(reference)].readable) {
                // What agreed with it is compared again without it.
                rest.insert(rest.end(), same.begin() + 1, same.end());
                for (const auto &f : found)
                    for (const int m : f)
                        if (m != reference)
                            rest.push_back(m);
                rest.insert(rest.end(), members.begin() + static_cast<std::ptrdiff_t>(next), members.end());
                same.clear();
                break;
            }
            for (const auto &f : found)
                for (const int m : f)
                    if (m != reference)
                        same.push_back(m);
        }
        if (stopped())
            return;
        if (same.size() >= 2)
            parts.push_back(std::move(same));
        members = std::move(rest);
    }
    for (const int m : members)
        settle(sources[static_cast<std::size_t>(m)]);
}

void ContentComparison::State::compareClass(const std::vector<int> &members, std::vector<std::vector<int>> &parts)
{
    if (members.size() <= kSideBySide) {
        sideBySide(members, -1, parts, nullptr);
    } else {
        // Too many to hold open at once: their whole hashes sort them into
        // likely equals first, each read once.
        std::vector<std::pair<Hash128, int>> hashes;
        for (const int m : members) {
            if (stopped())
                return;
            Source &s = sources[static_cast<std::size_t>(m)];
            Hash128 hash;
            const ReadOutcome outcome = hashWhole(s, hash);
            if (outcome == ReadOutcome::Aborted)
                return;
            if (outcome == ReadOutcome::Unreadable)
                lose(s);
            else
                hashes.emplace_back(hash, m);
        }
        std::sort(hashes.begin(), hashes.end(), [](const auto &a, const auto &b) {
            return std::tie(a.first.low, a.first.high, a.second) < std::tie(b.first.low, b.first.high, b.second);
        });
        for (std::size_t from = 0, to = 0; from < hashes.size(); from = to) {
            to = from + 1;
            while (to < hashes.size() && hashes[to].first == hashes[from].first)
                ++to;
            std::vector<int> alike;
            for (std::size_t k = from; k < to; ++k)
                alike.push_back(hashes[k].second);
            compareInBatches(std::move(alike), parts);
        }
    }
    if (stopped())
        return;
    for (const int m : members)
        settle(sources[static_cast<std::size_t>(m)]);
}

// What the cache knows of the sources to compare: a record holds only
// while the file (an entry: its archive) has exactly the identity recorded,
// on a file system whose identities show every change. Copies of one cached
// class within a set and a size are taken as equal: the first stands for
// the others, which are not read. A cached head needs no second look.
void ContentComparison::State::consultCache()
{
    ContentCache &cache = *settings.cache;
    if (!cache.usable())
        return;
    // The sources of a tree mostly share a device or a few: the last one's
    // file system is kept at hand.
    std::unordered_map<uint64_t, FileSystemId> fileSystems;
    const FileSystemId *last = nullptr;
    uint64_t lastDevice = 0;
    std::vector<int> asked;
    std::vector<CacheKey> keys;
    asked.reserve(sources.size());
    keys.reserve(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        if (stoppedAt(k))
            return;
        Source &s = sources[k];
        if (!s.needHead && !s.compare)
            continue;
        if (!last || lastDevice != s.identity.device) {
            auto it = fileSystems.find(s.identity.device);
            if (it == fileSystems.end()) {
                FileSystemId fs;
                // One that cannot be looked at is asked again with the next file.
                if (!lookAtFileSystem(*s.path, s.identity.device, fs))
                    continue;
                it = fileSystems.emplace(s.identity.device, fs).first;
            }
            last = &it->second;
            lastDevice = s.identity.device;
        }
        if (!identityShowsEveryChange(last->type))
            continue;
        s.cacheable = true;
        s.fileSystem = last->id;
        asked.push_back(static_cast<int>(k));
    }
    // The keys are made on the reader threads.
    keys.resize(asked.size());
    runParallel(chunksOf(asked.size()), threads, [&](std::size_t chunk) {
        for (std::size_t i = chunk * kChunk; i < std::min(asked.size(), (chunk + 1) * kChunk); ++i) {
            const Source &s = sources[static_cast<std::size_t>(asked[i])];
            keys[i] = cacheKeyOf(s.identity, s.entry, *s.name);
        }
    });
    // Known: the record's identity is exactly the source's now.
    struct InClass {
        int set;
        uint64_t size;
        uint64_t contentClass;
        int source;
    };
    std::vector<InClass> inClasses;
    cache.visit(keys, static_cast<unsigned>(threads), [&](std::size_t i, const CachedContent &c) {
        Source &s = sources[static_cast<std::size_t>(asked[i])];
        if (c.fileSystem != s.fileSystem || !(c.identity == s.identity) || c.size != s.size)
            return;
        s.known = true;
        s.knownClass = c.contentClass;
        s.knownSeenDay = c.seenDay;
        s.headRaw = c.head;
        s.wholeRaw = c.whole;
        // Unread, it is what it was when its bytes were compared.
        s.seen = s.identity;
    });
    for (const int k : asked) {
        const Source &s = sources[static_cast<std::size_t>(k)];
        if (s.known && s.knownClass != 0)
            inClasses.push_back(InClass{s.set, s.size, s.knownClass, k});
    }
    if (stopped())
        return;
    // The first source of a class within one set and size stands for the
    // others there.
    sortBySet(inClasses, setCount, [](const InClass &c) { return c.set; }, [](const InClass &a, const InClass &b) {
        return std::tie(a.size, a.contentClass, a.source) < std::tie(b.size, b.contentClass, b.source);
    });
    Settled settled;
    for (std::size_t k = 1; k < inClasses.size(); ++k) {
        const InClass &before = inClasses[k - 1];
        const InClass &here = inClasses[k];
        if (std::tie(before.set, before.size, before.contentClass) != std::tie(here.set, here.size, here.contentClass))
            continue;
        Source &s = sources[static_cast<std::size_t>(here.source)];
        s.follows = sources[static_cast<std::size_t>(before.source)].follows >= 0
            ? sources[static_cast<std::size_t>(before.source)].follows
            : before.source;
        s.needHead = false;
        s.compare = false;
        settle(s, settled);
    }
    add(settled);
    for (Source &s : sources) {
        knownFromCache += s.known ? 1 : 0;
        if (s.needHead && s.headRaw) {
            s.needHead = false;
            s.head = hashed(*s.headRaw);
            s.compare = true;
        }
    }
}

// A class with cached copies: a copy not known is read whole once, and the
// copies are sorted by their whole hashes (the cached ones by theirs); one
// alone with its hash differs from all the others, unread when it is known.
// Copies of one hash are compared byte for byte as any class.
void ContentComparison::State::compareKnowing(const std::vector<int> &members, std::vector<std::vector<int>> &parts)
{
    const bool anyKnown = std::any_of(members.begin(), members.end(), [&](int m) {
        return sources[static_cast<std::size_t>(m)].wholeRaw.has_value();
    });
    if (!anyKnown) {
        compareClass(members, parts);
        return;
    }
    std::vector<std::pair<Hash128, int>> hashes;
    for (const int m : members) {
        if (stopped())
            return;
        Source &s = sources[static_cast<std::size_t>(m)];
        if (!s.wholeRaw) {
            Hash128 hash;
            const ReadOutcome outcome = hashWhole(s, hash);
            if (outcome == ReadOutcome::Aborted)
                return;
            if (outcome == ReadOutcome::Unreadable) {
                lose(s);
                continue;
            }
        }
        hashes.emplace_back(hashed(*s.wholeRaw), m);
    }
    std::sort(hashes.begin(), hashes.end(), [](const auto &a, const auto &b) {
        return std::tie(a.first.low, a.first.high, a.second) < std::tie(b.first.low, b.first.high, b.second);
    });
    for (std::size_t from = 0, to = 0; from < hashes.size() && !stopped(); from = to) {
        to = from + 1;
        while (to < hashes.size() && hashes[to].first == hashes[from].first)
            ++to;
        if (to - from < 2)
            continue;
        std::vector<int> alike;
        for (std::size_t k = from; k < to; ++k)
            alike.push_back(hashes[k].second);
        compareInBatches(std::move(alike), parts);
    }
    if (stopped())
        return;
    for (const int m : members)
        settle(sources[static_cast<std::size_t>(m)]);
}

// The copies taken as equal through the cache join the part of the copy
// that stands for them; where that one is in no part (nothing else was
// equal) they make one with it, and where it could not be read, one of
// their own.
void ContentComparison::State::joinFollowers(int &part)
{
    // Each follower beside the source it follows, in source order: pairs
    // ordered by the source followed, not a node per source.
    std::vector<std::pair<int, int>> followed;
    for (std::size_t k = 0; k < sources.size(); ++k)
        if (sources[k].follows >= 0)
            followed.emplace_back(sources[k].follows, static_cast<int>(k));
    sortBySet(followed, static_cast<int>(sources.size()), [](const std::pair<int, int> &f) { return f.first; },
              [](const std::pair<int, int> &a, const std::pair<int, int> &b) { return a.second < b.second; });
    std::vector<int> members;
    for (std::size_t from = 0, to = 0; from < followed.size(); from = to) {
        const int first = followed[from].first;
        to = from + 1;
        while (to < followed.size() && followed[to].first == first)
            ++to;
        const Source &f = sources[static_cast<std::size_t>(first)];
        if (f.readable && f.part >= 0) {
            for (std::size_t k = from; k < to; ++k)
                sources[static_cast<std::size_t>(followed[k].second)].part = f.part;
            continue;
        }
        members.clear();
        for (std::size_t k = from; k < to; ++k)
            members.push_back(followed[k].second);
        if (f.readable)
            members.push_back(first);
        if (members.size() < 2)
            continue;
        for (const int m : members)
            sources[static_cast<std::size_t>(m)].part = part;
        ++part;
    }
}

// What this comparison learnt, for the next one: each source on a cached
// file system that is known, or was read and has not changed for a while
// (a change in the same tick could leave its change time as it was). A
// part of equal copies is the class of a known copy in it, else a new one.
void ContentComparison::State::recordInCache(int partCount)
{
    ContentCache &cache = *settings.cache;
    if (!cache.usable())
        return;
    const int64_t settled = startedNs - cache.settleNs();
    const auto recordable = [&](const Source &s) {
        return s.cacheable && s.readable && (s.known || s.identity.changedNs < settled);
    };
    // Per part: its class (0: none yet), and whether one was chosen.
    std::vector<uint64_t> classOf(static_cast<std::size_t>(partCount), 0);
    std::vector<uint8_t> chosen(static_cast<std::size_t>(partCount), 0);
    for (const Source &s : sources)
        if (s.part >= 0 && s.readable && s.known && s.knownClass != 0) {
            uint64_t &c = classOf[static_cast<std::size_t>(s.part)];
            c = c == 0 ? s.knownClass : std::min(c, s.knownClass);
            chosen[static_cast<std::size_t>(s.part)] = 1;
        }
    std::vector<int> fresh;
    for (const Source &s : sources)
        if (s.part >= 0 && recordable(s) && !chosen[static_cast<std::size_t>(s.part)]) {
            chosen[static_cast<std::size_t>(s.part)] = 1;
            fresh.push_back(s.part);
        }
    if (!fresh.empty()) {
        uint64_t next = cache.newClasses(fresh.size());
        for (const int p : fresh)
            classOf[static_cast<std::size_t>(p)] = next++;
    }
    std::vector<std::pair<CacheKey, CachedContent>> records;
    const int64_t today = cache.today();
    for (Source &s : sources) {
        if (!recordable(s) || (!s.known && !s.headRaw && !s.wholeRaw && s.part < 0))
            continue;
        const uint64_t contentClass = s.part >= 0 ? classOf[static_cast<std::size_t>(s.part)] : s.knownClass;
        // Known, seen today already, and nothing learnt: nothing to write.
        if (s.known && s.knownSeenDay == today && contentClass == s.knownClass && !s.learnt)
            continue;
        CachedContent c;
        c.fileSystem = s.fileSystem;
        c.identity = s.identity;
        c.size = s.size;
        c.head = s.headRaw;
        c.whole = s.wholeRaw;
        c.contentClass = contentClass;
        records.emplace_back(cacheKeyOf(s.identity, s.entry, *s.name), std::move(c));
    }
    cache.store(std::move(records));
}

// The content group of every list entry whose source's bytes were found
// equal to another's: the parts numbered from 1 in the order of their first
// entry in the list (every part holds two sources or more). False when
// stopped.
bool ContentComparison::State::numberGroups(int partCount)
{
    // A part's first list position, found in one pass; the parts ordered by
    // it, so that no part needs a list of its own.
    constexpr int kNoEntry = std::numeric_limits<int>::max();
    std::vector<int> firstOf(static_cast<std::size_t>(partCount), kNoEntry);
    const auto partOf = [&](const Candidate &c) {
        if (c.source < 0)
            return -1;
        const Source &s = sources[static_cast<std::size_t>(c.source)];
        return s.readable ? s.part : -1;
    };
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (stoppedAt(k))
            return false;
        const int p = partOf(candidates[k]);
        if (p >= 0)
            firstOf[static_cast<std::size_t>(p)] = std::min(firstOf[static_cast<std::size_t>(p)], candidates[k].index);
    }
    // Each list position is the first of one part at most: the parts are
    // numbered in one pass over the positions.
    std::vector<int> partFirstAt(listCount, -1);
    for (int p = 0; p < partCount; ++p)
        if (firstOf[static_cast<std::size_t>(p)] != kNoEntry)
            partFirstAt[static_cast<std::size_t>(firstOf[static_cast<std::size_t>(p)])] = p;
    std::vector<int> numberOf(static_cast<std::size_t>(partCount), 0);
    int number = 0;
    for (const int p : partFirstAt)
        if (p >= 0)
            numberOf[static_cast<std::size_t>(p)] = ++number;
    if (stopped())
        return false;
    for (const Candidate &c : candidates) {
        const int p = partOf(c);
        if (p >= 0)
            result.group[static_cast<std::size_t>(c.index)] = numberOf[static_cast<std::size_t>(p)];
    }
    return true;
}

void ContentComparison::State::run()
{
    result.group.assign(listCount, 0);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    startedNs = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    lookAtCandidates();
    if (!stopped())
        markNeeds();
    if (!stopped() && settings.cache)
        consultCache();
    if (!stopped())
        readHeads();
    std::vector<std::vector<int>> classes;
    if (!stopped())
        classes = comparisonClasses();
    std::vector<std::vector<std::vector<int>>> partsOf(classes.size());
    if (!stopped()) {
        if (std::any_of(sources.begin(), sources.end(), [](const Source &s) { return s.entry && s.compare; }))
            decoders = std::make_unique<EntryDecoders>();
        runParallel(classes.size(), threads, [&](std::size_t k) {
            if (!stopped())
                compareKnowing(classes[k], partsOf[k]);
        });
        decoders.reset();
    }
    int part = 0;
    for (const auto &parts : partsOf)
        for (const auto &members : parts) {
            // Members that failed after their run was found drop out of it.
            int readable = 0;
            for (const int m : members)
                readable += sources[static_cast<std::size_t>(m)].readable ? 1 : 0;
            if (readable < 2)
                continue;
            for (const int m : members)
                sources[static_cast<std::size_t>(m)].part = part;
            ++part;
        }
    joinFollowers(part);
    const bool numbered = !stopped() && numberGroups(part);

    if (!numbered || stopped()) {
        std::fill(result.group.begin(), result.group.end(), 0);
        result.outcome = RunOutcome::Aborted;
    } else {
        // In list order, the candidates' own.
        result.compared.reserve(static_cast<std::size_t>(
            std::count_if(result.group.begin(), result.group.end(), [](int g) { return g != 0; })));
        for (const Candidate &c : candidates)
            if (c.source >= 0 && result.group[static_cast<std::size_t>(c.index)] != 0)
                result.compared.push_back({c.index, sources[static_cast<std::size_t>(c.source)].seen});
    }
    std::vector<const Candidate *> unreadable;
    for (const Candidate &c : candidates)
        if (c.unreadable || (c.source >= 0 && !sources[static_cast<std::size_t>(c.source)].readable))
            unreadable.push_back(&c);
    result.unreadable = static_cast<int>(unreadable.size());
    const std::size_t named = std::min(unreadable.size(), ContentResult::kNamedUnreadable);
    std::partial_sort(unreadable.begin(), unreadable.begin() + static_cast<std::ptrdiff_t>(named), unreadable.end(),
                      [](const Candidate *a, const Candidate *b) { return a->index < b->index; });
    for (std::size_t k = 0; k < named; ++k) {
        const Candidate &c = *unreadable[k];
        result.unreadableNamed.push_back(c.entry ? c.path.substr(0, c.path.rfind('/') + 1) + c.name : c.path);
    }
    result.bytesRead = bytesRead;
    result.knownFromCache = knownFromCache;
    for (const Source &s : sources)
        result.candidateBytes += s.size;
    if (settings.cache && !stopped())
        recordInCache(part);
}

ContentComparison::ContentComparison(const TFile &list, const CandidateSets &sets, ContentSettings settings)
    : m_state(std::make_unique<State>())
{
    State &st = *m_state;
    st.listCount = static_cast<std::size_t>(list.Count());
    st.settings = std::move(settings);
    // A table of another list (or of this one before it changed) is no
    // look at these files.
    if (st.settings.looks && st.settings.looks->count() != st.listCount)
        st.settings.looks.reset();
    st.threads = st.settings.threads > 0 ? st.settings.threads : defaultContentThreads();
    st.abortPtr = st.settings.abort ? st.settings.abort : std::make_shared<std::atomic<bool>>(false);
    // Which entries take part, each in the first set that names it, none
    // empty; they are taken in list order, in which the passes over them
    // meet their texts one after another. Their texts are then made on the
    // reader threads.
    constexpr int kNotTaken = -1;
    constexpr int kEmpty = -2;
    std::vector<int> setOf(st.listCount, kNotTaken);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (const int index : sets[s]) {
            if (index < 0 || static_cast<std::size_t>(index) >= st.listCount
                || setOf[static_cast<std::size_t>(index)] != kNotTaken)
                continue;
            setOf[static_cast<std::size_t>(index)] = list.Items(index).Size > 0 ? static_cast<int>(s) : kEmpty;
        }
    }
    std::vector<std::pair<int, int>> chosen;
    for (std::size_t index = 0; index < st.listCount; ++index)
        if (setOf[index] >= 0)
            chosen.emplace_back(static_cast<int>(index), setOf[index]);
    st.candidates.make(chosen.size(), chosen.size(), st.threads);
    std::atomic<bool> anyEntry{false};
    runParallel(chunksOf(chosen.size()), st.threads, [&](std::size_t chunk) {
        bool entries = false;
        for (std::size_t k = chunk * kChunk; k < std::min(chosen.size(), (chunk + 1) * kChunk); ++k) {
            const TAFile &f = list.Items(chosen[k].first);
            Candidate &c = st.candidates[k];
            c.index = chosen[k].first;
            c.set = chosen[k].second;
            c.entry = isArchiveEntry(f);
            c.path = c.entry ? f.Path : f.Path + f.Name;
            if (c.entry)
                c.name = f.Name;
            c.size = f.Size;
            entries = entries || c.entry;
        }
        if (entries)
            anyEntry = true;
    });
    st.setCount = static_cast<int>(sets.size());
    // The library is loaded here, on the caller's thread, before any worker
    // needs it.
    if (anyEntry && !st.settings.entries)
        st.settings.entries = archiverEntryAccess();
}

ContentComparison::~ContentComparison()
{
    abort();
    if (m_state->coordinator.joinable())
        m_state->coordinator.join();
}

void ContentComparison::start()
{
    State &st = *m_state;
    if (st.started)
        return;
    st.started = true;
    try {
        st.coordinator = std::thread([&st] {
            try {
                st.run();
            } catch (...) {
                // Out of memory or threads (or a reader that failed in a
                // way of its own): nothing is grouped, and the result says
                // the comparison failed.
                st.fail();
            }
            st.finish();
        });
    } catch (const std::system_error &) {
        st.fail();
        st.finish();
    }
}

void ContentComparison::State::fail()
{
    decoders.reset();
    result.outcome = RunOutcome::Failed;
    std::fill(result.group.begin(), result.group.end(), 0);
    result.compared.clear();
}

void ContentComparison::State::finish()
{
    std::lock_guard lock(mutex);
    finished = true;
    finishedSignal.notify_all();
}

bool ContentComparison::waitFor(std::chrono::milliseconds timeout)
{
    State &st = *m_state;
    std::unique_lock lock(st.mutex);
    return st.finishedSignal.wait_for(lock, timeout, [&] { return st.finished; });
}

void ContentComparison::abort()
{
    *m_state->abortPtr = true;
}

ContentProgress ContentComparison::progress() const
{
    const State &st = *m_state;
    return ContentProgress{st.filesDone.load(), st.filesTotal.load(), st.bytesDone.load(), st.bytesTotal.load()};
}

bool ContentComparison::counted() const
{
    return m_state->counted.load();
}

ContentResult ContentComparison::result()
{
    start();
    if (m_state->coordinator.joinable())
        m_state->coordinator.join();
    return m_state->result;
}

int defaultContentThreads()
{
    return static_cast<int>(processorCount());
}

ContentResult compareContents(const TFile &list, const CandidateSets &sets, const ContentSettings &settings,
                              const Tick &tick, const std::function<void(const ContentProgress &)> &report)
{
    try {
        ContentComparison comparison(list, sets, settings);
        comparison.start();
        while (!comparison.waitFor(std::chrono::milliseconds(10))) {
            // "0 / 0 files" would tell nothing true: the line waits for the count.
            if (report && comparison.counted())
                report(comparison.progress());
            if (!tick()) {
                comparison.abort();
                break;
            }
        }
        ContentResult r = comparison.result();
        return r;
    } catch (const std::bad_alloc &) {
        // Even the candidates' names did not fit: nothing was compared.
        ContentResult failed;
        failed.outcome = RunOutcome::Failed;
        return failed;
    }
}

} // namespace gravlin
