/*
 * Marks the pictures of a list that look alike and numbers their groups. The candidates are
 * collected on the calling thread, worker threads turn them into 64-bit hashes taken from the
 * cache or made from the bytes, and the hashes are joined into groups by a tree search and a
 * union-find. A worker writes to the picture it took and leaves the list alone; the calling thread
 * ticks meanwhile and changes the list after the workers are joined. A reading that was aborted or
 * failed therefore leaves the list as it was.
 */
#include "selection/similar_images.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <tuple>

#include "common/file_identity.h"
#include "common/names.h"
#include "search/found_file_list.h"
#include "selection/content_identity.h"
#include "selection/content_reader.h"
#include "selection/messages.h"
#include "selection/picture_hash_cache.h"

namespace gravlin {

int similarityThreshold(Similarity similarity)
{
    // Tuned with bench/similar_images_bench: see bench/README.md.
    switch (similarity) {
    // Two hashes have as many bits set (half of them, by the median), so
    // their distances are even.
    case Similarity::Strict:
        return 6;
    case Similarity::Standard:
        return 10;
    case Similarity::Loose:
        return 12;
    }
    // Reached by a value outside the enumerators, which is treated like Standard.
    return 10;
}

// Walks down from the root, node 0, along the child whose distance equals the new hash's distance
// to the current node, and hangs the new node where no such child exists. With root 0000, 0011
// becomes its child at distance 2; 0101 is also 2 from the root, so it goes down to 0011 and
// becomes that node's child at distance 2. An equal hash takes the distance 0 branch.
void HashTree::add(uint64_t hash, int value)
{
    const auto added = static_cast<uint32_t>(m_nodes.size());
    // Appended before the walk: nothing grows m_nodes afterwards, so the reference to a node's
    // children stays valid while it is used.
    m_nodes.push_back(Node{hash, value, {}});
    if (added == 0)
        return;
    uint32_t at = 0;
    for (;;) {
        const auto d = static_cast<uint8_t>(hashDistance(m_nodes[at].hash, hash));
        auto &children = m_nodes[at].children;
        const auto child = std::find_if(children.begin(), children.end(), [d](const auto &c) { return c.first == d; });
        if (child == children.end()) {
            children.emplace_back(d, added);
            return;
        }
        at = child->second;
    }
}

// Appends to values without clearing it, in no order a caller may rely on.
void HashTree::within(uint64_t hash, int distance, std::vector<int> &values) const
{
    if (m_nodes.empty())
        return;
    std::vector<uint32_t> pending{0};
    while (!pending.empty()) {
        const Node &node = m_nodes[pending.back()];
        pending.pop_back();
        const int d = hashDistance(node.hash, hash);
        if (d <= distance)
            values.push_back(node.value);
        // By the triangle inequality only children at d ± distance can hold
        // a hash within distance.
        for (const auto &[childDistance, child] : node.children) {
            // With a node 10 bits away and a distance of 6, the children at 4 to 16 are followed.
            // The lower bound may be negative, which the signed comparison allows.
            if (childDistance >= d - distance && childDistance <= d + distance)
                pending.push_back(child);
        }
    }
}

namespace {

// Halves the path on the way up by pointing nodes at their grandparents, so later lookups are
// shorter.
int findRoot(std::vector<int> &parent, int x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

} // namespace

// Joining is transitive: with threshold 6, the hashes 0, 0x3F and 0xFFF form one group, although
// the first and last differ in 12 bits, because the middle one is 6 from both. With copies 0, 1, 2
// the result is 1, 1, 1; with one copy number for all three it is 0, 0, 0. Copy numbers must not
// be negative, as -1 stands for none seen yet.
std::vector<int> groupAlikeHashes(const std::vector<uint64_t> &hashes, const std::vector<int> &copy, int threshold)
{
    const int n = static_cast<int>(hashes.size());
    HashTree tree;
    for (int i = 0; i < n; ++i)
        tree.add(hashes[i], i);
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<int> near;
    for (int i = 0; i < n; ++i) {
        near.clear();
        tree.within(hashes[i], threshold, near);
        for (const int j : near) {
            const int a = findRoot(parent, i);
            const int b = findRoot(parent, j);
            // The smaller index becomes the root, so a root is the first member of its group.
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);
        }
    }
    // A group needs two copies: the paths of one copy alone are none.
    std::vector<int> firstCopy(n, -1);
    // Remembering the first copy met per root is enough: a later member with another number proves
    // that there are two.
    std::vector<uint8_t> twoCopies(n, 0);
    for (int i = 0; i < n; ++i) {
        const int root = findRoot(parent, i);
        if (firstCopy[root] < 0)
            firstCopy[root] = copy[i];
        else if (firstCopy[root] != copy[i])
            twoCopies[root] = 1;
    }
    std::vector<int> group(n, 0);
    std::vector<int> number(n, 0);
    int groups = 0;
    for (int i = 0; i < n; ++i) {
        const int root = findRoot(parent, i);
        if (!twoCopies[root])
            continue;
        // A group gets its number when its first member is met, so the numbers follow the order of
        // the hashes; 0 still means not numbered.
        if (number[root] == 0)
            number[root] = ++groups;
        group[i] = number[root];
    }
    return group;
}

namespace {

// Pictures beyond this size are not read: no picture of a camera comes near.
constexpr uint64_t kLargestPicture = 256ull * 1024 * 1024;

// One picture of the list to read.
struct Picture {
    // Position in the list, counting the files passed over too. Results are written back by it, so
    // the list must keep its order until then.
    int index = 0;
    bool entry = false;
    std::string path; // the file; an entry's archive
    std::string name; // an entry's name
    uint64_t size = 0;
    // Out of the reading.
    bool read = false;
    bool cached = false; // its hash came from the cache
    FileIdentity identity; // the file read; an entry's archive
    PictureHash hash;
};

bool readWhole(ContentStream &stream, uint64_t size, std::vector<uint8_t> &bytes, FileIdentity &seen)
{
    bytes.resize(size);
    return stream.read(bytes.data(), bytes.size()) == ReadOutcome::Ok && stream.finish(seen) == ReadOutcome::Ok;
}

// Reads one picture and hashes it; false when it cannot be read or changed.
bool readPicture(Picture &p, const SimilarRun &run, PictureHashCache &cache, const EntryAccess *entries,
                 const std::atomic<bool> &abort)
{
    if (p.size == 0 || p.size > kLargestPicture || !run.hasher)
        return false;
    FileIdentity before;
    if (!lookAtFile(p.path, before))
        return false;
    // The identity is taken before the lookup, so a kept hash is asked for under what the file is
    // now. For an entry it is the archive's identity, told apart by the entry's name.
    if (cache.find(p.path, before, p.name, p.size, p.hash)) {
        p.identity = before;
        p.cached = true;
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!p.entry) {
        // A size other than the one in the list means that the file changed since it was listed,
        // so it counts as not read.
        if (before.size != static_cast<int64_t>(p.size))
            return false;
        const std::unique_ptr<ContentStream> stream = openFileStream(p.path, before);
        if (!stream || !readWhole(*stream, p.size, bytes, p.identity))
            return false;
    } else {
        if (!entries)
            return false;
        bytes.reserve(p.size);
        // The callback stops the decoding on an abort or when the entry would outgrow its listed
        // size: with 1000 bytes listed and 900 held, a piece of 200 is refused. This keeps the
        // buffer within the size checked above.
        const int code = entries->decode(p.path, p.name, [&](const uint8_t *data, std::size_t length) {
            if (abort.load(std::memory_order_relaxed) || bytes.size() + length > p.size)
                return false;
            bytes.insert(bytes.end(), data, data + length);
            return true;
        });
        FileIdentity after;
        // An entry that came out short is refused as well, and so is one whose archive has another
        // identity after the decoding than before it.
        if (code != 0 || bytes.size() != p.size || !lookAtFile(p.path, after) || !(after == before))
            return false;
        p.identity = before;
    }
    if (!run.hasher->hash(bytes.data(), bytes.size(), p.hash))
        return false;
    // Reached after a successful hash, so a picture that could not be decoded leaves nothing in
    // the cache.
    cache.keep(p.identity, p.name, p.size, p.hash);
    return true;
}

// The pictures of the list, in list order.
std::vector<Picture> picturesOf(const TFile &list, const PictureHasher *hasher)
{
    std::vector<Picture> pictures;
    int index = 0;
    for (const TAFile &file : list) {
        const int at = index++;
        // Without a hasher no name is filtered out; every file with a size is taken and later
        // counts as unreadable.
        if (file.Size <= 0 || (hasher && !hasher->isPictureName(file.Name)))
            continue;
        Picture p;
        p.index = at;
        p.entry = hasLzhExtension(file.Path);
        p.size = static_cast<uint64_t>(file.Size);
        if (p.entry) {
            p.path = file.Path;
            p.name = file.Name;
        } else {
            // Path and name are joined without a separator, so the path has to end in its own.
            p.path = std::string(file.Path) + std::string(file.Name);
        }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// Reads every picture on worker threads while this thread ticks.
RunOutcome readPictures(std::vector<Picture> &pictures, const SimilarRun &run, const Tick &tick)
{
    std::shared_ptr<const EntryAccess> entries;
    if (std::any_of(pictures.begin(), pictures.end(), [](const Picture &p) { return p.entry; }))
        entries = archiverEntryAccess();
    // What is learnt goes to the cache as the reading ends, aborted or not:
    // each hash is of a content that did not change while it was read.
    PictureHashCache cache(run.hasher ? run.cache.get() : nullptr, run.hasher ? run.hasher->method() : 0);
    std::atomic<bool> abort{false};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    const auto work = [&] {
        for (;;) {
            // Each index is handed out once, so no two workers write to the same picture and the
            // vector needs no lock; it must not be resized while they run.
            const std::size_t at = next.fetch_add(1);
            if (at >= pictures.size() || abort.load())
                break;
            pictures[at].read = readPicture(pictures[at], run, cache, entries.get(), abort);
            done.fetch_add(1);
        }
        std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    };
    const int wanted = run.threads > 0 ? run.threads : defaultContentThreads();
    // No more threads than pictures: 8 wanted for 3 pictures gives 3. An empty list still gets one
    // worker, which ends at once.
    const int threads = std::max(1, std::min<int>(wanted, static_cast<int>(pictures.size())));
    std::vector<std::thread> workers;
    RunOutcome outcome = RunOutcome::Complete;
    try {
        for (int t = 0; t < threads; ++t) {
            {
                std::lock_guard lock(mutex);
                // Counted before the thread starts, so a worker that ends at once cannot take the
                // count below zero. If the start fails the count is taken back, or the wait below
                // would never end.
                ++running;
            }
            try {
                workers.emplace_back(work);
            } catch (...) {
                std::lock_guard lock(mutex);
                --running;
                throw;
            }
        }
    } catch (const std::system_error &) {
        // The workers already started finish their current picture and stop; the loop below still
        // waits for them.
        abort = true;
        outcome = RunOutcome::Failed;
    }
    using namespace std::chrono_literals;
    auto lastReport = std::chrono::steady_clock::time_point{};
    for (;;) {
        std::unique_lock lock(mutex);
        const bool allEnded = ended.wait_for(lock, 10ms, [&] { return running == 0; });
        // Released before the progress and the tick run, as the workers need the mutex to sign
        // off.
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        if (run.progress && (allEnded || now - lastReport >= 100ms)) {
            run.progress(selection_messages::picturesProgress(done.load(), pictures.size()));
            lastReport = now;
        }
        if (allEnded)
            break;
        // Once abort is set the tick is not asked again here, so a Failed outcome is not turned
        // into Aborted.
        if (!abort && !tick()) {
            abort = true;
            outcome = RunOutcome::Aborted;
        }
    }
    for (std::thread &worker : workers)
        worker.join();
    // Workers that end within the first wait leave the loop before any tick, so the tick is asked
    // once more here.
    if (outcome == RunOutcome::Complete && !tick())
        outcome = RunOutcome::Aborted;
    return outcome;
}

} // namespace

SimilarResult markSimilarPictures(TFile &list, Similarity similarity, const SimilarRun &run, const Tick &tick)
{
    SimilarResult result;
    try {
        std::vector<Picture> pictures = picturesOf(list, run.hasher.get());
        result.outcome = readPictures(pictures, run, tick);
        if (result.outcome != RunOutcome::Complete)
            return result;
        // Which pictures read are one copy: the same file, or the same
        // entry of one archive.
        std::vector<uint64_t> hashes;
        std::vector<int> copy;
        std::vector<const Picture *> read;
        std::map<std::tuple<uint64_t, uint64_t, std::string>, int> copies;
        for (const Picture &p : pictures) {
            if (!p.read) {
                // An entry is named by its archive's folder and its own name: y.jpg in /a/x.lzh is
                // shown as /a/y.jpg.
                if (result.unreadableNamed.size() < ContentResult::kNamedUnreadable)
                    result.unreadableNamed.push_back(p.entry ? p.path.substr(0, p.path.rfind('/') + 1) + p.name : p.path);
                ++result.unreadable;
                continue;
            }
            result.fromCache += p.cached ? 1 : 0;
            if (p.hash.flat)
                continue;
            // A file on disk has an empty name here, so two hard links to one inode share a
            // number. New keys are numbered 0, 1, 2 by the map's size before the insertion.
            const auto [it, added] = copies.emplace(std::tuple(p.identity.device, p.identity.inode, p.name),
                                                    static_cast<int>(copies.size()));
            hashes.push_back(p.hash.bits);
            copy.push_back(it->second);
            // hashes, copy and read grow together, so position k means the same picture in all
            // three. The pointers hold because pictures no longer grows.
            read.push_back(&p);
        }
        result.hashed = static_cast<int>(pictures.size()) - result.unreadable;
        const std::vector<int> group = groupAlikeHashes(hashes, copy, similarityThreshold(similarity));
        // The list changes only now, once nothing can fail any more but the
        // memory of the identities, which go in first.
        std::vector<uint32_t> groupOf(static_cast<std::size_t>(list.Count()), 0);
        for (std::size_t k = 0; k < read.size(); ++k) {
            if (group[k] == 0)
                continue;
            groupOf[read[k]->index] = static_cast<uint32_t>(group[k]);
            list.SetIdentity(read[k]->index, read[k]->identity);
            list.SetPicturePixels(read[k]->index,
                                  static_cast<uint64_t>(read[k]->hash.width) * static_cast<uint64_t>(read[k]->hash.height));
        }
        std::size_t index = 0;
        for (TAFile &file : list) {
            // Written for files outside any group too, which clears a group left by an earlier
            // run.
            file.ContentGroup = groupOf[index++];
            if (file.ContentGroup != 0)
                file.Selected = true;
        }
        list.SimilarGroups = true;
    } catch (const std::bad_alloc &) {
        result.outcome = RunOutcome::Failed;
    }
    return result;
}

namespace {

constexpr std::pair<Similarity, std::string_view> kSimilarityKeys[] = {
    {Similarity::Strict, "strict"},
    {Similarity::Standard, "standard"},
    {Similarity::Loose, "loose"},
};

} // namespace

std::string_view similarityKey(Similarity similarity)
{
    for (const auto &[s, key] : kSimilarityKeys) {
        if (s == similarity)
            return key;
    }
    return {};
}

// The key must match exactly, letter case included; for an unknown key similarity keeps the value
// the caller gave it.
bool similarityFromKey(std::string_view key, Similarity &similarity)
{
    for (const auto &[s, k] : kSimilarityKeys) {
        if (k == key) {
            similarity = s;
            return true;
        }
    }
    return false;
}

} // namespace gravlin
