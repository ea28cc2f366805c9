#include "selection/content_identity.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include "common/names.h"

namespace gravlin {

namespace {

// One thing to read: a distinct file on disk (all its hard links share it)
// or one archive entry.
struct Source {
    bool entry = false;
    std::string path;          // the file, or the archive
    std::string name;          // the entry's name
    uint64_t size = 0;
    FileIdentity identity;     // of the file, or of the archive
    uint16_t crc = 0;          // an entry's stored CRC-16
    bool readable = true;
    bool needHead = false;
    bool needFull = false;
    bool fullKnown = false;    // read whole in the first stage
    bool settled = false;
    uint64_t bytesCounted = 0; // toward ContentProgress::bytesDone
    int items = 0;             // list entries that are this source
    Hash128 head;
    Hash128 full;
};

// One list entry to compare.
struct Candidate {
    int index = 0;             // position in the list
    int set = 0;
    std::string path;          // the file's full path, or the archive
    std::string name;          // the entry's name; empty for a file on disk
    bool entry = false;
    int64_t size = 0;          // as the list has it
    int source = -1;           // -1: cannot be compared (counted unreadable)
    bool unreadable = false;
};

bool isArchiveEntry(const TAFile &file)
{
    return hasLzhExtension(file.Path);
}

// Runs job(i) for every i below count on up to threads threads, each taking
// the next index as it gets free.
template <class Job>
void runParallel(std::size_t count, int threads, Job job)
{
    if (count == 0)
        return;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            job(i);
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
}

struct HashKey {
    std::size_t operator()(const Hash128 &h) const { return static_cast<std::size_t>(h.low ^ (h.high * 31)); }
};

} // namespace

struct ContentComparison::State {
    std::vector<Candidate> candidates;
    std::vector<Source> sources;
    int setCount = 0;
    std::size_t listCount = 0;
    ContentSettings settings;
    int threads = 1;

    std::shared_ptr<std::atomic<bool>> abortPtr;
    std::atomic<uint64_t> filesDone{0};
    std::atomic<uint64_t> filesTotal{0};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> bytesTotal{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<bool> counted{false};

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

    void run();
    void lookAtCandidates();
    void markNeeds(bool afterHead);
    void readStage(bool whole);
    void settle(Source &source);
    std::vector<std::vector<int>> groupsFound() const;
};

void ContentComparison::State::settle(Source &source)
{
    if (source.settled)
        return;
    source.settled = true;
    filesDone += static_cast<uint64_t>(source.items);
    bytesDone += source.size - std::min(source.size, source.bytesCounted);
    source.bytesCounted = source.size;
}

// Stage 0: what each candidate is, without reading any content. Files are
// looked at (never through a link); archives are listed once each, which
// gives every entry's size and CRC.
void ContentComparison::State::lookAtCandidates()
{
    std::vector<int> disk;
    std::map<std::string, std::vector<int>> byArchive;
    for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
        if (candidates[static_cast<std::size_t>(i)].entry)
            byArchive[candidates[static_cast<std::size_t>(i)].path].push_back(i);
        else
            disk.push_back(i);
    }

    // In list order, the order of the scan: a folder's files come together.
    std::sort(disk.begin(), disk.end(), [&](int a, int b) {
        return candidates[static_cast<std::size_t>(a)].index < candidates[static_cast<std::size_t>(b)].index;
    });
    std::vector<FileIdentity> seen(candidates.size());
    std::vector<uint8_t> looked(candidates.size(), 0);
    runParallel(disk.size(), threads, [&](std::size_t k) {
        if (stopped())
            return;
        const auto i = static_cast<std::size_t>(disk[k]);
        looked[i] = lookAtFile(candidates[i].path, seen[i]) ? 1 : 0;
    });
    if (stopped())
        return;

    std::vector<std::string> archives;
    for (const auto &entry : byArchive)
        archives.push_back(entry.first);
    std::vector<std::vector<ListedEntry>> listings(archives.size());
    std::vector<FileIdentity> archiveIds(archives.size());
    std::vector<uint8_t> listed(archives.size(), 0);
    runParallel(archives.size(), threads, [&](std::size_t k) {
        if (stopped())
            return;
        listed[k] = lookAtFile(archives[k], archiveIds[k]) && settings.entries->list(archives[k], listings[k]) ? 1 : 0;
    });
    if (stopped())
        return;

    // Hard links and a path listed twice become one source. The same path
    // twice is one file, not a copy of itself: only its first listing takes
    // part.
    std::map<std::pair<dev_t, ino_t>, int> byInode;
    std::unordered_set<std::string> paths;
    for (std::size_t k = 0; k < disk.size(); ++k) {
        if (stoppedAt(k))
            return;
        const int ci = disk[k];
        Candidate &c = candidates[static_cast<std::size_t>(ci)];
        if (!paths.insert(c.path).second)
            continue;
        const FileIdentity &id = seen[static_cast<std::size_t>(ci)];
        if (!looked[static_cast<std::size_t>(ci)] || id.size != c.size) {
            c.unreadable = true;
            continue;
        }
        auto [it, added] = byInode.emplace(std::make_pair(id.device, id.inode), static_cast<int>(sources.size()));
        if (added) {
            Source s;
            s.path = c.path;
            s.size = static_cast<uint64_t>(id.size);
            s.identity = id;
            sources.push_back(std::move(s));
        }
        c.source = it->second;
    }

    for (std::size_t a = 0; a < archives.size(); ++a) {
        // The first entry of a name is the one the archiver reaches by it.
        std::unordered_map<std::string, const ListedEntry *> byName;
        for (const ListedEntry &e : listings[a])
            byName.emplace(e.name, &e);
        std::unordered_set<std::string> taken;
        for (const int ci : byArchive[archives[a]]) {
            Candidate &c = candidates[static_cast<std::size_t>(ci)];
            const auto it = byName.find(c.name);
            // A second list entry of one name cannot be reached by its name.
            if (!taken.insert(c.name).second)
                continue;
            if (!listed[a] || it == byName.end() || it->second->size != static_cast<uint64_t>(c.size)) {
                c.unreadable = true;
                continue;
            }
            Source s;
            s.entry = true;
            s.path = c.path;
            s.name = c.name;
            s.size = it->second->size;
            s.crc = it->second->crc;
            s.identity = archiveIds[a];
            c.source = static_cast<int>(sources.size());
            sources.push_back(std::move(s));
        }
    }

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

// Decides which sources the next stage must read. Before the head stage a
// class is the candidates of one set and one size; after it, also of one
// head hash. A class needs its sources read when it holds two different
// sources or more; hard links of one source alone are grouped all the same
// once their file proved readable.
void ContentComparison::State::markNeeds(bool afterHead)
{
    // Classes by sorting one small record per candidate: far cheaper than a
    // node-based map over a million candidates.
    struct Member {
        int set;
        uint64_t size;
        uint64_t low;
        uint64_t high;
        int source;
        auto key() const { return std::tie(set, size, low, high); }
    };
    std::vector<Member> all;
    all.reserve(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (stoppedAt(k))
            return;
        const Candidate &c = candidates[k];
        if (c.source < 0)
            continue;
        const Source &s = sources[static_cast<std::size_t>(c.source)];
        if (!s.readable || (afterHead && !s.needHead))
            continue;
        const Hash128 h = afterHead ? s.head : Hash128{};
        all.push_back(Member{c.set, s.size, h.low, h.high, c.source});
    }
    std::sort(all.begin(), all.end(), [](const Member &a, const Member &b) {
        return std::tie(a.set, a.size, a.low, a.high, a.source) < std::tie(b.set, b.size, b.low, b.high, b.source);
    });
    if (stopped())
        return;

    std::vector<uint8_t> needed(sources.size(), 0);
    std::vector<int> members;
    for (std::size_t from = 0, to = 0; from < all.size(); from = to) {
        if (stopped())
            return;
        to = from + 1;
        while (to < all.size() && all[to].key() == all[from].key())
            ++to;
        if (to - from < 2)
            continue;
        // Distinct sources of the class (hard links share one).
        members.clear();
        for (std::size_t k = from; k < to; ++k)
            if (members.empty() || members.back() != all[k].source)
                members.push_back(all[k].source);
        if (!afterHead) {
            // Entries alone: the stored CRC-16 already tells most apart.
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
            continue;
        }
        // The head was the whole content, or one file is all there is.
        if (members.size() < 2 || all[from].size <= kContentHeadSize)
            continue;
        for (const int m : members)
            needed[static_cast<std::size_t>(m)] = 1;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Source &s = sources[i];
        if (afterHead)
            s.needFull = needed[i] != 0;
        else
            s.needHead = needed[i] != 0;
        if (!needed[i] || (afterHead && s.fullKnown))
            settle(s);
    }
}

// Reads the sources a stage needs, in the order of device and inode (entries
// by archive and name), spread over the reader threads.
void ContentComparison::State::readStage(bool whole)
{
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
        const Source &s = sources[static_cast<std::size_t>(i)];
        if (s.readable && (whole ? s.needFull && !s.fullKnown : s.needHead))
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const Source &x = sources[static_cast<std::size_t>(a)];
        const Source &y = sources[static_cast<std::size_t>(b)];
        return std::tie(x.entry, x.identity.device, x.identity.inode, x.path, x.name)
             < std::tie(y.entry, y.identity.device, y.identity.inode, y.path, y.name);
    });

    runParallel(order.size(), threads, [&](std::size_t k) {
        if (abortPtr->load(std::memory_order_relaxed))
            return;
        Source &s = sources[static_cast<std::size_t>(order[k])];
        uint64_t read = 0;
        ReadOutcome outcome;
        if (!whole) {
            outcome = s.entry ? hashEntryHead(*settings.entries, s.path, s.name, s.size, s.head, read)
                              : hashFileHead(s.path, s.identity, s.head, s.full, s.fullKnown, read, settings.hooks);
        } else {
            const BytesRead progress = [&](uint64_t n) {
                s.bytesCounted += n;
                bytesDone += n;
            };
            if (s.entry) {
                outcome = hashEntryWhole(*settings.entries, s.path, s.name, s.size, s.full, *abortPtr, progress, read);
                // The archive itself must not have changed meanwhile.
                FileIdentity now;
                if (outcome == ReadOutcome::Ok && (!lookAtFile(s.path, now) || !(now == s.identity)))
                    outcome = ReadOutcome::Unreadable;
            } else {
                outcome = hashFileWhole(s.path, s.identity, s.full, *abortPtr, progress, read, settings.hooks);
            }
        }
        bytesRead += read;
        if (outcome == ReadOutcome::Unreadable)
            s.readable = false;
        // Each source belongs to exactly one job, so its fields are this
        // thread's alone; the counters are shared atomics.
        if (outcome == ReadOutcome::Unreadable || whole)
            settle(s);
    });
}

// Candidates of one set whose sources proved equal, as groups of list
// positions.
std::vector<std::vector<int>> ContentComparison::State::groupsFound() const
{
    struct Key {
        int set;
        uint64_t size;
        Hash128 head;
        Hash128 full;
        int lone;   // the source itself when nothing of it was compared
        bool operator<(const Key &o) const
        {
            return std::tie(set, size, head.low, head.high, full.low, full.high, lone)
                 < std::tie(o.set, o.size, o.head.low, o.head.high, o.full.low, o.full.high, o.lone);
        }
    };
    std::map<Key, std::vector<int>> groups;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (stoppedAt(k))
            return {};
        const Candidate &c = candidates[k];
        if (c.source < 0)
            continue;
        const Source &s = sources[static_cast<std::size_t>(c.source)];
        if (!s.readable || !s.needHead || s.size == 0)
            continue;
        Key key{c.set, s.size, s.head, s.needFull ? s.full : Hash128{}, -1};
        // A file that needed no whole read shares its content only with its
        // own hard links (or its head was all of it, which the key holds).
        if (!s.needFull && s.size > kContentHeadSize)
            key.lone = c.source;
        groups[key].push_back(c.index);
    }
    std::vector<std::vector<int>> found;
    for (auto &[key, members] : groups)
        if (members.size() >= 2)
            found.push_back(std::move(members));
    return found;
}

void ContentComparison::State::run()
{
    result.group.assign(listCount, 0);
    lookAtCandidates();
    if (!stopped())
        markNeeds(false);
    if (!stopped())
        readStage(false);
    if (!stopped())
        markNeeds(true);
    if (!stopped())
        readStage(true);
    std::vector<std::vector<int>> groups;
    if (!stopped())
        groups = groupsFound();

    if (stopped()) {
        result.aborted = true;
    } else {
        for (auto &g : groups)
            std::sort(g.begin(), g.end());
        std::sort(groups.begin(), groups.end());
        int number = 0;
        for (const auto &g : groups) {
            ++number;
            for (const int index : g)
                result.group[static_cast<std::size_t>(index)] = number;
        }
    }
    for (const Candidate &c : candidates)
        if (c.unreadable || (c.source >= 0 && !sources[static_cast<std::size_t>(c.source)].readable))
            ++result.unreadable;
    result.bytesRead = bytesRead;
    for (const Source &s : sources)
        result.candidateBytes += s.size;
}

ContentComparison::ContentComparison(const TFile &list, const CandidateSets &sets, ContentSettings settings)
    : m_state(std::make_unique<State>())
{
    State &st = *m_state;
    st.listCount = static_cast<std::size_t>(list.Count());
    st.settings = std::move(settings);
    st.threads = st.settings.threads > 0 ? st.settings.threads : defaultContentThreads();
    st.abortPtr = st.settings.abort ? st.settings.abort : std::make_shared<std::atomic<bool>>(false);
    std::vector<uint8_t> taken(st.listCount, 0);
    bool anyEntry = false;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (const int index : sets[s]) {
            if (index < 0 || static_cast<std::size_t>(index) >= st.listCount || taken[static_cast<std::size_t>(index)])
                continue;
            taken[static_cast<std::size_t>(index)] = 1;
            const TAFile &f = list.Items(index);
            if (f.Size <= 0)
                continue;
            Candidate c;
            c.index = index;
            c.set = static_cast<int>(s);
            c.entry = isArchiveEntry(f);
            c.path = c.entry ? f.Path : f.Path + f.Name;
            if (c.entry)
                c.name = f.Name;
            c.size = f.Size;
            anyEntry = anyEntry || c.entry;
            st.candidates.push_back(std::move(c));
        }
    }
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
    st.coordinator = std::thread([&st] {
        try {
            st.run();
        } catch (...) {
            // Out of memory or threads: nothing is grouped.
            st.result.aborted = true;
            std::fill(st.result.group.begin(), st.result.group.end(), 0);
        }
        std::lock_guard lock(st.mutex);
        st.finished = true;
        st.finishedSignal.notify_all();
    });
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
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

ContentResult compareContents(const TFile &list, const CandidateSets &sets, const ContentSettings &settings,
                              const Tick &tick, const std::function<void(const ContentProgress &)> &report)
{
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
    return comparison.result();
}

void numberGroupsInOrder(std::vector<int> &groups)
{
    std::unordered_map<int, int> renumbered;
    for (int &g : groups) {
        if (g == 0)
            continue;
        const auto [it, added] = renumbered.emplace(g, static_cast<int>(renumbered.size()) + 1);
        g = it->second;
    }
}

int markContentGroups(TFile &list, const ContentResult &result)
{
    int marked = 0;
    const std::size_t n = std::min(result.group.size(), static_cast<std::size_t>(list.Count()));
    for (std::size_t i = 0; i < n; ++i)
        if (result.group[i] != 0) {
            list.Items(static_cast<int>(i)).Selected = true;
            ++marked;
        }
    return marked;
}

} // namespace gravlin
