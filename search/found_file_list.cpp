#include "search/found_file_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <QLocale>
#include <QString>

#include "common/display_format.h"
#include "common/names.h"
#include "common/parallel_parts.h"

void TFile::AddFile(std::string_view name, std::string_view path, int64_t size, uint32_t date)
{
    if (m_lastFolder.view() != path)
        m_lastFolder = gravlin::FolderText(path);
    m_items.push_back(TAFile{gravlin::NameText(name), m_lastFolder, size, date});
}

void TFile::AddFile(gravlin::NameText name, gravlin::FolderText path, int64_t size, uint32_t date)
{
    m_items.push_back(TAFile{std::move(name), std::move(path), size, date});
}

TAFile &TFile::Items(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("TFile: list index out of bounds (" + std::to_string(index) + ")");
    return m_items[static_cast<std::size_t>(index)];
}

const TAFile &TFile::Items(int index) const
{
    return const_cast<TFile *>(this)->Items(index);
}

void TFile::Delete(int index)
{
    Items(index);
    m_items.erase(m_items.begin() + index);
}

namespace {

// The allocator raises its thresholds to the size of the largest block given
// back (up to 32 MiB): after the first sort of a million files, blocks of up
// to 12 MiB came from its own heaps and up to twice that stayed held in the
// heap of each thread that had made names, even after the list was cleared,
// so every further search peaked 10 to 20 MiB higher than the first. Fixed
// thresholds keep large blocks apart and give freed memory back soon.
//
// The trim threshold is the allocator's usual 128 KiB: a reader thread's heap
// keeps at most that much free at its end once its names are let go. At
// 2 MiB each of the fifteen readers' heaps of a million-file scan kept some
// 1.3 MiB resident after the list was cleared (malloc_trim gives back the
// free room inside a thread's heap, never the free end of it), and the next
// search started 16 MiB higher than the first.
void keepAllocatorThresholds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    });
}

} // namespace

TFile::TFile()
{
    keepAllocatorThresholds();
}

void TFile::SetIdentity(int index, const gravlin::FileIdentity &identity)
{
    TAFile &file = Items(index);
    if (file.Identity != 0) {
        m_identities[file.Identity - 1] = identity;
        return;
    }
    m_identities.push_back(identity);
    file.Identity = static_cast<uint32_t>(m_identities.size());
}

void TFile::SetPicturePixels(int index, uint64_t pixels)
{
    const TAFile &file = Items(index);
    if (file.Identity == 0)
        return;
    if (m_pixels.size() < m_identities.size())
        m_pixels.resize(m_identities.size(), 0);
    m_pixels[file.Identity - 1] = pixels;
}

void TFile::ReplaceIdentity(const gravlin::FileIdentity &was, const gravlin::FileIdentity &now)
{
    for (gravlin::FileIdentity &identity : m_identities)
        if (identity == was)
            identity = now;
}

namespace {
// A list longer than this gives its memory back to the system at once when
// it is cleared (see TFile::Clear); a shorter one leaves too little behind
// to be felt.
constexpr std::size_t kTrimAfterClearing = 100000;
} // namespace

void TFile::Clear()
{
    HasContentGroups = false;
    SimilarGroups = false;
    const bool large = m_items.size() > kTrimAfterClearing;
    m_items.clear();
    m_items.shrink_to_fit();
    m_lastFolder = gravlin::FolderText();
    m_identities.clear();
    m_identities.shrink_to_fit();
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    // A million freed names and paths would otherwise be sorted out by the
    // allocator at its next large request, in the middle of the next scan,
    // freezing the progress window for a tenth of a second. Do it now.
    if (large)
        malloc_trim(0);
}

namespace {

// Dense ranks (0, 1, 2, ...) of the entries' names or paths in the ASCII-folded
// order: equal texts share a rank. Identical byte strings are merged by hashing
// first (a folder's files share one path), then the distinct texts are sorted
// by an 8-byte folded prefix and, only where that ties, by the folded rest.
std::vector<uint32_t> textRanks(const TFile::Storage &items, bool byName)
{
    const std::size_t n = items.size();
    const auto text = [&](std::size_t i) -> std::string_view {
        return byName ? items[i].Name.view() : items[i].Path.view();
    };

    // Open addressing over the texts' hashes: far fewer allocations and cache
    // misses than a node-based map when most names are distinct.
    std::vector<uint32_t> distinctOf(n);
    std::vector<std::string_view> distinct;
    {
        std::size_t capacity = 16;
        while (capacity < 2 * n)
            capacity <<= 1;
        const std::size_t mask = capacity - 1;
        constexpr uint32_t empty = UINT32_MAX;
        std::vector<uint32_t> table(capacity, empty); // distinct id
        std::vector<std::size_t> distinctHash;
        const std::hash<std::string_view> hasher;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view t = text(i);
            const std::size_t h = hasher(t);
            std::size_t at = h & mask;
            while (table[at] != empty && (distinctHash[table[at]] != h || distinct[table[at]] != t))
                at = (at + 1) & mask;
            if (table[at] == empty) {
                table[at] = static_cast<uint32_t>(distinct.size());
                distinct.push_back(t);
                distinctHash.push_back(h);
            }
            distinctOf[i] = table[at];
        }
    }

    std::string folded;
    std::vector<std::size_t> offset(distinct.size() + 1);
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        offset[d] = folded.size();
        for (char c : distinct[d])
            folded.push_back(gravlin::foldAscii(c));
    }
    offset[distinct.size()] = folded.size();
    const auto foldedText = [&](uint32_t d) {
        return std::string_view(folded).substr(offset[d], offset[d + 1] - offset[d]);
    };

    struct Key {
        uint64_t prefix;
        uint32_t id;
    };
    std::vector<Key> keys(distinct.size());
    for (uint32_t d = 0; d < distinct.size(); ++d) {
        const std::string_view t = foldedText(d);
        uint64_t prefix = 0;
        for (std::size_t b = 0; b < 8; ++b)
            prefix = (prefix << 8) | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
        keys[d] = {prefix, d};
    }
    // Names and paths hold no NUL byte, so padding with 0 keeps a text that
    // begins another before it; string_view compares bytes as unsigned.
    const auto rest = [&](uint32_t d) {
        const std::string_view t = foldedText(d);
        return t.size() > 8 ? t.substr(8) : std::string_view();
    };
    std::sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return rest(a.id) < rest(b.id);
    });

    std::vector<uint32_t> rankOfDistinct(distinct.size());
    uint32_t rank = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0 && foldedText(keys[k - 1].id) != foldedText(keys[k].id))
            ++rank;
        rankOfDistinct[keys[k].id] = rank;
    }
    std::vector<uint32_t> ranks(n);
    for (std::size_t i = 0; i < n; ++i)
        ranks[i] = rankOfDistinct[distinctOf[i]];
    return ranks;
}

// The next eight bytes of a name from `from` on, letters folded, packed so
// that comparing the numbers compares the bytes (as unsigned); bytes past the
// end are 0. Names hold no NUL byte, so 0 in the last place means the name
// ended within these eight bytes.
uint64_t foldedChunk(std::string_view text, std::size_t from)
{
    if (from + 8 <= text.size()) {
        // All eight bytes at once.
        uint64_t raw;
        std::memcpy(&raw, text.data() + from, 8);
        return __builtin_bswap64(gravlin::foldAsciiWord(raw));
    }
    uint64_t chunk = 0;
    for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t at = from + b;
        chunk = (chunk << 8) | (at < text.size() ? static_cast<unsigned char>(gravlin::foldAscii(text[at])) : 0u);
    }
    return chunk;
}

// The replay's working memory: one array of 3n words. The name grouping keeps
// its keys there (three words each: the chunk's high and low halves and the
// entry's index); afterwards the same words hold the order of the entries and
// the two index arrays of the replay, so that the sort never holds more than
// twelve bytes per entry besides the list. Plain words throughout, so that
// one use may follow the other in the same memory.
struct Grouping {
    std::unique_ptr<uint32_t[]> words;
    // A set bit marks the first entry of a group of equal keys in the order.
    std::vector<uint64_t> starts;
    // Threads that order ranges of their own share the words of `starts`.
    bool shared = false;

    void markStart(std::size_t k)
    {
        const uint64_t bit = uint64_t{1} << (k & 63);
        if (shared)
            std::atomic_ref<uint64_t>(starts[k >> 6]).fetch_or(bit, std::memory_order_relaxed);
        else
            starts[k >> 6] |= bit;
    }
    bool isStart(std::size_t k) const { return (starts[k >> 6] >> (k & 63)) & 1; }
};

// The name keys in the grouping's words.
class NameKeys {
public:
    explicit NameKeys(uint32_t *words)
        : m_w(words)
    {
    }
    uint64_t chunk(std::size_t k) const { return (static_cast<uint64_t>(m_w[3 * k]) << 32) | m_w[3 * k + 1]; }
    void set(std::size_t k, uint64_t chunk, uint32_t id)
    {
        m_w[3 * k] = static_cast<uint32_t>(chunk >> 32);
        m_w[3 * k + 1] = static_cast<uint32_t>(chunk);
        m_w[3 * k + 2] = id;
    }
    void setChunk(std::size_t k, uint64_t chunk)
    {
        m_w[3 * k] = static_cast<uint32_t>(chunk >> 32);
        m_w[3 * k + 1] = static_cast<uint32_t>(chunk);
    }
    uint32_t id(std::size_t k) const { return m_w[3 * k + 2]; }
    // Byte `pos` of the chunk, 0 being the first (most significant) one.
    unsigned byteAt(std::size_t k, unsigned pos) const
    {
        return (m_w[3 * k + (pos >> 2)] >> (24 - 8 * (pos & 3))) & 0xFF;
    }

    struct Key {
        uint32_t w[3];
        unsigned byteAt(unsigned pos) const { return (w[pos >> 2] >> (24 - 8 * (pos & 3))) & 0xFF; }
        uint64_t chunk() const { return (static_cast<uint64_t>(w[0]) << 32) | w[1]; }
    };
    Key load(std::size_t k) const { return {{m_w[3 * k], m_w[3 * k + 1], m_w[3 * k + 2]}}; }
    void store(std::size_t k, const Key &key)
    {
        m_w[3 * k] = key.w[0];
        m_w[3 * k + 1] = key.w[1];
        m_w[3 * k + 2] = key.w[2];
    }

private:
    uint32_t *m_w;
};

// The entries grouped by equal folded name, groups in ascending order: the
// names' eight-byte chunks are ordered a byte at a time from the first, in
// place (a most-significant-digit radix sort), small ranges by comparison;
// only runs whose whole chunk ties take their next chunk, so most entries
// are looked at once or twice.
class NameGrouping {
    // Keys still to be ordered: they tie in the chunks before `depth` and in
    // the bytes of this chunk before `pos`.
    struct Range {
        uint32_t begin;
        uint32_t end;
        uint32_t depth;
        uint32_t pos;
    };
    static constexpr uint32_t kChunkBytes = 8;
    // Fewer keys than this are ordered by insertion.
    static constexpr uint32_t kSmall = 32;
    // The values a byte of a chunk takes.
    static constexpr unsigned kByteValues = 256;

public:
    NameGrouping(const TFile::Storage &items, Grouping &grouping, gravlin::TickEvery *go)
        : m_items(items)
        , m_grouping(grouping)
        , m_keys(grouping.words.get())
        , m_go(go)
    {
    }

    // False when the tick stopped it.
    bool run()
    {
        if (!loadFirstChunks(0, m_items.size()))
            return false;
        m_pending.push_back({0, static_cast<uint32_t>(m_items.size()), 0, 0});
        return orderPending() && keepOrderOnly();
    }

    // On several threads: each thread counts the first two bytes (letters
    // folded) of the names of its share of the list, then writes each key
    // where its two bytes place it. Then the ranges larger than a share of
    // the list are split a step each, in rounds, one thread per range, and
    // last the threads order the ranges left, one at a time each. Ranges
    // never overlap and a range's order comes from its own keys alone, so
    // the groups and their order are those of the grouping on one thread.
    bool runOnThreads(unsigned threads, const gravlin::Tick &tick)
    {
        const std::size_t n = m_items.size();
        const std::size_t workers = gravlin::threadsFor(threads);
        // The counts take a quarter of a MiB per part, beside the keys: no
        // more than eight parts.
        constexpr std::size_t kMostParts = 8;
        const std::size_t parts = std::min(workers, kMostParts);
        const auto partBegin = [&](std::size_t part) { return n * part / parts; };
        constexpr std::size_t kBeginnings = std::size_t{1} << 16;
        const auto beginningOf = [](uint64_t chunk) { return static_cast<std::size_t>(chunk >> 48); };
        // How many names of each part begin with each two bytes, then where
        // the part's next key of those two bytes goes.
        std::vector<uint32_t> place(parts * kBeginnings, 0);
        if (!gravlin::runParts(parts, threads, tick, [&](std::size_t part) {
                uint32_t *counts = &place[part * kBeginnings];
                auto file = m_items.begin() + static_cast<std::ptrdiff_t>(partBegin(part));
                for (std::size_t k = partBegin(part); k < partBegin(part + 1); ++k, ++file)
                    ++counts[beginningOf(foldedChunk(file->Name.view(), 0))];
            }))
            return false;
        std::vector<uint32_t> bucketStart(kBeginnings + 1, 0);
        uint32_t total = 0;
        for (std::size_t b = 0; b < kBeginnings; ++b) {
            bucketStart[b] = total;
            for (std::size_t part = 0; part < parts; ++part) {
                uint32_t &at = place[part * kBeginnings + b];
                const uint32_t names = at;
                at = total;
                total += names;
            }
        }
        bucketStart[kBeginnings] = total;
        if (!go() || !gravlin::runParts(parts, threads, tick, [&](std::size_t part) {
                uint32_t *next = &place[part * kBeginnings];
                auto file = m_items.begin() + static_cast<std::ptrdiff_t>(partBegin(part));
                for (std::size_t k = partBegin(part); k < partBegin(part + 1); ++k, ++file) {
                    const uint64_t chunk = foldedChunk(file->Name.view(), 0);
                    m_keys.set(next[beginningOf(chunk)]++, chunk, static_cast<uint32_t>(k));
                }
            }))
            return false;
        std::vector<uint32_t>().swap(place);

        struct Shared {
            Grouping &grouping;
            explicit Shared(Grouping &g) : grouping(g) { grouping.shared = true; }
            ~Shared() { grouping.shared = false; }
        } shared(m_grouping);
        std::vector<Range> ranges;
        for (std::size_t b = 0; b < kBeginnings; ++b) {
            const uint32_t begin = bucketStart[b];
            const uint32_t end = bucketStart[b + 1];
            if (begin == end)
                continue;
            // A name that ended within the two bytes equals all of its range.
            if (end - begin == 1 || (b >> 8) == 0 || (b & 0xFF) == 0)
                m_grouping.markStart(begin);
            else
                ranges.push_back({begin, end, 0, 2});
        }
        const std::size_t share = std::max<std::size_t>(kSmall, n / (4 * workers));
        std::vector<Range> left;
        std::mutex mutex;
        for (;;) {
            std::vector<Range> large;
            for (const Range &r : ranges)
                (r.end - r.begin > share ? large : left).push_back(r);
            ranges.clear();
            if (large.empty())
                break;
            if (!gravlin::runParts(large.size(), threads, tick, [&](std::size_t k) {
                    NameGrouping splitter(m_items, m_grouping, nullptr);
                    if (large[k].pos == kChunkBytes) {
                        splitter.m_tied.push_back(large[k]);
                        splitter.loadNextChunksOfTied();
                    } else {
                        splitter.step(large[k]);
                    }
                    std::lock_guard lock(mutex);
                    ranges.insert(ranges.end(), splitter.m_pending.begin(), splitter.m_pending.end());
                    ranges.insert(ranges.end(), splitter.m_tied.begin(), splitter.m_tied.end());
                }))
                return false;
        }
        // The largest first, so that no thread is left with a large one at
        // the end.
        std::sort(left.begin(), left.end(),
                  [](const Range &a, const Range &b) { return a.end - a.begin > b.end - b.begin; });
        if (!gravlin::runParts(left.size(), threads, tick, [&](std::size_t k) {
                NameGrouping worker(m_items, m_grouping, nullptr);
                (left[k].pos == kChunkBytes ? worker.m_tied : worker.m_pending).push_back(left[k]);
                worker.orderPending();
            }))
            return false;
        return keepOrderOnly();
    }

private:
    // Orders every range pending or tied, with the ranges they split into.
    bool orderPending()
    {
        while (!m_pending.empty() || !m_tied.empty()) {
            if (m_pending.empty() && !loadNextChunksOfTied())
                return false;
            const Range r = m_pending.back();
            m_pending.pop_back();
            if (!step(r))
                return false;
        }
        return true;
    }

    // One step of ordering a range: its subranges go to the pending or the
    // tied ones.
    bool step(const Range &r)
    {
        if (r.end - r.begin == 1) {
            m_grouping.markStart(r.begin);
            return true;
        }
        if (r.pos == kChunkBytes) {
            m_tied.push_back(r);
            return true;
        }
        return r.end - r.begin < kSmall ? orderByInsertion(r) : orderByRadix(r);
    }

    // The first chunk of the entries from..end-1, with their indexes.
    bool loadFirstChunks(std::size_t from, std::size_t end)
    {
        auto file = m_items.begin() + static_cast<std::ptrdiff_t>(from);
        for (std::size_t k = from; k < end; ++k, ++file) {
            m_keys.set(k, foldedChunk(file->Name.view(), 0), static_cast<uint32_t>(k));
            if (!go())
                return false;
        }
        return true;
    }

    // The tick of the grouping on one thread; a thread of the grouping on
    // several has none (the calling thread asks it).
    bool go() { return !m_go || (*m_go)(); }

    // Ranges whose whole chunk ties while their names go on take their next
    // eight bytes all in one pass, once nothing else is left. Their entries
    // lie all over the list, and most ranges are short (a name that occurs
    // two or three times); one pass over all of them fetches the entries,
    // and then their names, some keys ahead across the ranges.
    bool loadNextChunksOfTied()
    {
        constexpr uint32_t kAhead = 32;
        struct Cursor {
            std::size_t range = 0;
            uint32_t k = 0;
        };
        const auto step = [&](Cursor &c) {
            if (c.range < m_tied.size() && ++c.k == m_tied[c.range].end && ++c.range < m_tied.size())
                c.k = m_tied[c.range].begin;
        };
        Cursor entry{0, m_tied[0].begin};
        Cursor name = entry;
        for (uint32_t a = 0; a < kAhead; ++a)
            step(entry);
        for (uint32_t a = 0; a < kAhead / 2; ++a)
            step(name);
        for (Range &r : m_tied) {
            ++r.depth;
            r.pos = 0;
            const std::size_t from = std::size_t{r.depth} * kChunkBytes;
            for (uint32_t k = r.begin; k < r.end; ++k) {
                if (entry.range < m_tied.size())
                    __builtin_prefetch(&m_items[m_keys.id(entry.k)]);
                if (name.range < m_tied.size()) {
                    const char *text = m_items[m_keys.id(name.k)].Name.data();
                    __builtin_prefetch(text - 4);
                    __builtin_prefetch(text + from);
                }
                step(entry);
                step(name);
                m_keys.setChunk(k, foldedChunk(m_items[m_keys.id(k)].Name.view(), from));
                if (!go())
                    return false;
            }
            m_pending.push_back(r);
        }
        m_tied.clear();
        return true;
    }

    // A small range: ordered by its whole chunks; runs of equal chunks that
    // hold no end of name take their next chunk later.
    bool orderByInsertion(const Range &r)
    {
        for (uint32_t k = r.begin + 1; k < r.end; ++k) {
            const NameKeys::Key key = m_keys.load(k);
            const uint64_t c = key.chunk();
            uint32_t j = k;
            for (; j > r.begin && m_keys.chunk(j - 1) > c; --j)
                m_keys.store(j, m_keys.load(j - 1));
            m_keys.store(j, key);
        }
        for (uint32_t a = r.begin; a < r.end;) {
            const uint64_t c = m_keys.chunk(a);
            uint32_t b = a + 1;
            while (b < r.end && m_keys.chunk(b) == c)
                ++b;
            // Equal chunks that hold the end of the names are equal names.
            if (b - a > 1 && (c & 0xFF) != 0)
                m_pending.push_back({a, b, r.depth, kChunkBytes});
            else
                m_grouping.markStart(a);
            a = b;
        }
        return go();
    }

    // A larger range: its keys go to the buckets of their byte at `pos`;
    // each bucket of two keys or more is ordered by the next byte later.
    bool orderByRadix(const Range &r)
    {
        uint32_t count[kByteValues] = {};
        // The bits in which some chunk differs from the first one.
        const uint64_t firstChunk = m_keys.chunk(r.begin);
        uint64_t differs = 0;
        for (uint32_t k = r.begin; k < r.end; ++k) {
            ++count[m_keys.byteAt(k, r.pos)];
            differs |= m_keys.chunk(k) ^ firstChunk;
            if (!go())
                return false;
        }
        const unsigned first = m_keys.byteAt(r.begin, r.pos);
        if (count[first] == r.end - r.begin) {
            // All share this byte and the ones up to the first that differs
            // (often a long beginning such as "IMG_0"): a 0 among them means
            // all names ended there, equal.
            const unsigned same = differs == 0 ? kChunkBytes : static_cast<unsigned>(__builtin_clzll(differs)) / 8;
            for (unsigned pos = r.pos; pos < same; ++pos) {
                if (m_keys.byteAt(r.begin, pos) == 0) {
                    m_grouping.markStart(r.begin);
                    return true;
                }
            }
            m_pending.push_back({r.begin, r.end, r.depth, same});
            return true;
        }
        uint32_t head[kByteValues];
        uint32_t tail[kByteValues];
        uint32_t sum = r.begin;
        for (unsigned c = 0; c < kByteValues; ++c) {
            head[c] = sum;
            sum += count[c];
            tail[c] = sum;
        }
        // Each key goes straight to the next free place of its bucket, the
        // key found there moves on to its own bucket, until the cycle closes.
        for (unsigned c = 0; c < kByteValues; ++c) {
            while (head[c] < tail[c]) {
                NameKeys::Key key = m_keys.load(head[c]);
                unsigned v = key.byteAt(r.pos);
                while (v != c) {
                    const uint32_t to = head[v]++;
                    const NameKeys::Key displaced = m_keys.load(to);
                    m_keys.store(to, key);
                    key = displaced;
                    v = key.byteAt(r.pos);
                    if (!go())
                        return false;
                }
                m_keys.store(head[c]++, key);
                if (!go())
                    return false;
            }
        }
        for (unsigned c = 0, at = r.begin; c < kByteValues; at += count[c], ++c) {
            if (count[c] == 0)
                continue;
            // Names that ended before this byte are equal.
            if (c == 0 || count[c] == 1)
                m_grouping.markStart(at);
            else
                m_pending.push_back({at, at + count[c], r.depth, r.pos + 1});
        }
        return true;
    }

    // The order alone is kept, in the first n words (each key's index moves
    // down to a word of a key already read).
    bool keepOrderOnly()
    {
        uint32_t *words = m_grouping.words.get();
        for (std::size_t k = 0; k < m_items.size(); ++k) {
            words[k] = m_keys.id(k);
            if (!go())
                return false;
        }
        return true;
    }

    const TFile::Storage &m_items;
    Grouping &m_grouping;
    NameKeys m_keys;
    gravlin::TickEvery *m_go;
    std::vector<Range> m_pending;
    std::vector<Range> m_tied;
};

// Lists at least this long are grouped by name on several threads.
constexpr std::size_t kNamesOnThreadsFrom = 65536;

bool groupByName(const TFile::Storage &items, Grouping &grouping, gravlin::TickEvery &go, const gravlin::Tick &tick,
                 unsigned threads)
{
    NameGrouping names(items, grouping, &go);
    if (gravlin::threadsFor(threads) > 1 && items.size() >= kNamesOnThreadsFrom)
        return names.runOnThreads(threads, tick) && go.now();
    return names.run();
}

// Sorts (key, index) pairs and groups the indexes by equal key, in key
// order; false when the tick stopped it.
template <typename Key>
bool groupSortedKeys(std::vector<std::pair<Key, uint32_t>> &keyed, Grouping &grouping, gravlin::TickEvery &go)
{
    std::sort(keyed.begin(), keyed.end());
    if (!go.now())
        return false;
    uint32_t *order = grouping.words.get();
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        if (k == 0 || keyed[k].first != keyed[k - 1].first)
            grouping.markStart(k);
        order[k] = keyed[k].second;
    }
    return true;
}

// Turns the order around, groups and all: the first group becomes the last.
void reverseGroups(Grouping &grouping, std::size_t n)
{
    uint32_t *order = grouping.words.get();
    std::reverse(order, order + n);
    std::vector<uint64_t> reversed(grouping.starts.size(), 0);
    // A group that began at s now ends at n - s, so the next one begins there.
    reversed[0] = 1;
    for (std::size_t s = 1; s < n; ++s) {
        if (grouping.isStart(s)) {
            const std::size_t k = n - s;
            reversed[k >> 6] |= uint64_t{1} << (k & 63);
        }
    }
    grouping.starts.swap(reversed);
}

// The entries' indexes grouped by equal key, in the first n words of the
// grouping, groups in the order the sort takes them (smallest key first when
// ascending). False when the tick stopped it. The name order asks the tick
// throughout; the other keys between their stages only.
bool groupByKey(const TFile::Storage &items, gravlin::SortBy sortKey, bool ascending, Grouping &grouping,
                gravlin::TickEvery &go, const gravlin::Tick &tick, unsigned threads)
{
    const std::size_t n = items.size();
    grouping.words.reset(new uint32_t[3 * n]);
    grouping.starts.assign(n / 64 + 1, 0);
    using gravlin::SortBy;
    if (sortKey == SortBy::Name) {
        if (!groupByName(items, grouping, go, tick, threads))
            return false;
        // The same groups, largest first; inside a group the order does not
        // matter (the replay takes the members by position).
        if (!ascending)
            reverseGroups(grouping, n);
        return go.now();
    }
    uint32_t *order = grouping.words.get();
    if (sortKey == SortBy::Content) {
        // The content group, ties in the name order (ascending either way, so
        // that a group reads alike in both directions); equal group and name
        // is a tie of the sort.
        const std::vector<uint32_t> names = textRanks(items, true);
        if (!go.now())
            return false;
        std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t group = ascending ? items[i].ContentGroup : UINT32_MAX - items[i].ContentGroup;
            keyed[i] = {(static_cast<uint64_t>(group) << 32) | names[i], static_cast<uint32_t>(i)};
        }
        if (!go.now() || !groupSortedKeys(keyed, grouping, go))
            return false;
    } else if (sortKey == SortBy::Size || sortKey == SortBy::Date) {
        std::vector<std::pair<int64_t, uint32_t>> keyed(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t key = sortKey == SortBy::Size ? items[i].Size : static_cast<int64_t>(items[i].Date);
            keyed[i] = {ascending ? key : -key, static_cast<uint32_t>(i)};
        }
        if (!go.now() || !groupSortedKeys(keyed, grouping, go))
            return false;
    } else {
        const std::vector<uint32_t> ranks = textRanks(items, false);
        if (!go.now())
            return false;
        uint32_t groups = 0;
        for (uint32_t r : ranks)
            groups = std::max(groups, r + 1);
        const auto slot = [&](uint32_t r) { return ascending ? r : groups - 1 - r; };
        // Counting sort by rank.
        std::vector<uint32_t> next(groups + 1, 0);
        for (uint32_t r : ranks)
            ++next[slot(r) + 1];
        for (uint32_t g = 0; g < groups; ++g) {
            next[g + 1] += next[g];
            grouping.markStart(next[g]);
        }
        for (std::size_t i = 0; i < n; ++i)
            order[next[slot(ranks[i])]++] = static_cast<uint32_t>(i);
    }
    return go.now();
}

// Exchanges two entries member by member: the texts swap their references,
// nothing is counted up or down.
inline void swapEntries(TAFile &a, TAFile &b) noexcept
{
    static_assert(sizeof(TAFile) == 32, "swapEntries must swap every member of TAFile");
    a.Name.swap(b.Name);
    a.Path.swap(b.Path);
    std::swap(a.Size, b.Size);
    std::swap(a.Date, b.Date);
    std::swap(a.Selected, b.Selected);
    std::swap(a.Visited, b.Visited);
    std::swap(a.ChangedOnDisk, b.ChangedOnDisk);
    std::swap(a.ContentGroup, b.ContentGroup);
    std::swap(a.Identity, b.Identity);
}

// The sort asks its tick every this many entries: some tens of
// microseconds of work.
constexpr unsigned kSortItemsPerTick = 4096;
// How many steps ahead the sort fetches what a step will touch.
constexpr std::size_t kSortAhead = 16;

// Orders the positions of a key group's members: in place by their three
// low bytes and then the fourth where any is that high (least significant
// first, so each pass keeps the order of the one before), through `spare`
// of the same length; short groups by comparison. Positions are distinct,
// so any correct order is the same one.
void sortPositions(std::vector<uint32_t> &q, std::vector<uint32_t> &spare)
{
    // Below this a comparison sort beats four counting passes over 256
    // buckets each.
    constexpr std::size_t kRadixFrom = 128;
    const std::size_t m = q.size();
    if (m < kRadixFrom) {
        std::sort(q.begin(), q.end());
        return;
    }
    spare.resize(m);
    uint32_t highest = 0;
    for (const uint32_t p : q)
        highest = std::max(highest, p);
    uint32_t *from = q.data();
    uint32_t *to = spare.data();
    for (unsigned shift = 0; shift < 32 && (highest >> shift) != 0; shift += 8) {
        uint32_t count[257] = {};
        for (std::size_t k = 0; k < m; ++k)
            ++count[((from[k] >> shift) & 0xFF) + 1];
        for (unsigned b = 1; b < 257; ++b)
            count[b] += count[b - 1];
        for (std::size_t k = 0; k < m; ++k)
            to[count[(from[k] >> shift) & 0xFF]++] = from[k];
        std::swap(from, to);
    }
    if (from != q.data())
        q.swap(spare);
}

// The selection sort takes, for position i, the lowest position of the
// unsorted rest holding the smallest key (largest when descending) and
// swaps it with position i. Seen a key group at a time: when the group of
// m equal keys comes up at position i, its members are taken in the order
// of the positions they hold at that moment, q1 < q2 < ... < qm, and step
// j swaps positions i+j and q(j+1). Replaying exactly these swaps, with
// the positions tracked, gives the same order, ties included, in
// O(n log n) instead of O(n^2). Afterwards the grouping's second n words
// say which entry ends at each position, and `onSwap` has heard of every
// swap of two positions, in order. False when the tick stopped it; unless
// `stoppable`, the tick is asked but not heeded.
template <class OnSwap>
bool replaySelectionSort(Grouping &grouping, std::size_t n, gravlin::TickEvery &go, bool stoppable, OnSwap onSwap)
{
    uint32_t *const order = grouping.words.get();
    uint32_t *const at = order + n;           // entry now at each position
    uint32_t *const position = order + 2 * n; // position of each entry
    for (uint32_t p = 0; p < n; ++p)
        at[p] = position[p] = p;
    if (!go.now() && stoppable)
        return false;

    // The positions and entries touched by a step lie anywhere in arrays far
    // larger than the cache: fetch those of the steps some way ahead. The
    // entry taken at step k is order[k]; the one it displaces is at[i].
    constexpr std::size_t kAhead = kSortAhead;
    std::vector<uint32_t> q;
    std::vector<uint32_t> spare;
    uint32_t i = 0;
    for (std::size_t k = 0; k < n;) {
        std::size_t end = k + 1;
        while (end < n && !grouping.isStart(end))
            ++end;
        if (end - k == 1) {
            if (k + kAhead < n) {
                __builtin_prefetch(&position[order[k + kAhead]], 1);
                __builtin_prefetch(&position[at[i + kAhead]], 1);
                __builtin_prefetch(&at[position[order[k + kAhead / 2]]], 1);
            }
            const uint32_t b = order[k];
            const uint32_t target = position[b];
            if (target != i) {
                const uint32_t a = at[i];
                at[i] = b;
                at[target] = a;
                position[b] = i;
                position[a] = target;
                onSwap(i, target);
            }
            ++i;
            if (!go() && stoppable)
                return false;
        } else {
            q.clear();
            for (std::size_t m = k; m < end; ++m) {
                if (m + kAhead < end)
                    __builtin_prefetch(&position[order[m + kAhead]]);
                q.push_back(position[order[m]]);
            }
            sortPositions(q, spare);
            for (std::size_t j = 0; j < q.size(); ++j) {
                const uint32_t target = q[j];
                // Each swap reads the entry at its target and writes the
                // positions of both: fetched some swaps ahead.
                if (j + kAhead < q.size())
                    __builtin_prefetch(&at[q[j + kAhead]], 1);
                if (j + kAhead / 2 < q.size())
                    __builtin_prefetch(&position[at[q[j + kAhead / 2]]], 1);
                if (i + kAhead < n)
                    __builtin_prefetch(&position[at[i + kAhead]], 1);
                if (target != i) {
                    const uint32_t a = at[i];
                    const uint32_t b = at[target];
                    at[i] = b;
                    at[target] = a;
                    position[b] = i;
                    position[a] = target;
                    onSwap(i, target);
                }
                ++i;
                if (!go() && stoppable)
                    return false;
            }
        }
        k = end;
    }
    return true;
}

// Puts every entry where the replay says, with one swap per position, so
// that no second list is ever held. Following the permutation's cycles would
// wait for one cache miss after the other; here each step's reads depend on
// two small index arrays only, so the entries, scattered over the whole
// list, are fetched ahead. `now` is where each entry is at the moment,
// `holder` which entry a position holds (the replay's arrays, reused). Once
// entries move there is no way back: the tick only lets events through now,
// whatever it answers.
void putInPlace(TFile::Storage &items, Grouping &grouping, const gravlin::Tick &tick)
{
    const std::size_t n = items.size();
    constexpr std::size_t kAhead = kSortAhead;
    std::vector<uint64_t>().swap(grouping.starts);
    uint32_t *const holder = grouping.words.get();
    const uint32_t *const at = holder + n;
    uint32_t *const now = holder + 2 * n;
    for (uint32_t p = 0; p < n; ++p)
        now[p] = holder[p] = p;
    for (uint32_t p = 0; p < n; ++p) {
        if ((p + 1) % kSortItemsPerTick == 0)
            tick();
        if (p + 2 * kAhead < n) {
            __builtin_prefetch(&now[at[p + 2 * kAhead]]);
            __builtin_prefetch(&now[holder[p + 2 * kAhead]], 1);
        }
        if (p + kAhead < n) {
            const uint32_t ahead = now[at[p + kAhead]];
            __builtin_prefetch(&items[ahead], 1);
            __builtin_prefetch(&holder[ahead], 1);
        }
        const uint32_t from = now[at[p]];
        if (from == p)
            continue;
        // Positions before p are final, so the wanted entry lies behind p.
        swapEntries(items[p], items[from]);
        const uint32_t displaced = holder[p];
        now[displaced] = from;
        holder[from] = displaced;
    }
}

// The replay's swaps, handed to a thread that makes them on the entries a
// little behind the replay (one writer, one reader): the same swaps in the
// same order leave the entries where the replay's index arrays say, without
// the second pass of putInPlace.
class SwapFeed {
public:
    // The replay: waits while the ring is full. The swaps are told to the
    // other thread some at a time, so that the two do not fight over the
    // counters' memory at every swap.
    void push(uint32_t a, uint32_t b)
    {
        if (m_toWrite - m_seenRead == kSlots) {
            m_written.store(m_toWrite, std::memory_order_release);
            while (m_toWrite - (m_seenRead = m_read.load(std::memory_order_acquire)) == kSlots)
                std::this_thread::yield();
        }
        m_ring[m_toWrite % kSlots] = (static_cast<uint64_t>(a) << 32) | b;
        if (++m_toWrite % kPublishEvery == 0)
            m_written.store(m_toWrite, std::memory_order_release);
    }
    void end()
    {
        m_written.store(m_toWrite, std::memory_order_release);
        m_ended.store(true, std::memory_order_release);
    }

    // The other thread: makes the swaps until the replay has ended.
    void apply(TFile::Storage &items)
    {
        std::size_t r = 0;
        for (;;) {
            const bool ended = m_ended.load(std::memory_order_acquire);
            const std::size_t written = m_written.load(std::memory_order_acquire);
            // Some swaps behind the replay, so that the entries are fetched
            // ahead: one after the other they would each wait for memory.
            const std::size_t w = ended ? written : (written > kLag ? written - kLag : 0);
            if (r >= w) {
                if (ended)
                    return;
                std::this_thread::yield();
                continue;
            }
            for (; r < w; ++r) {
                if (r + kSortAhead < written)
                    __builtin_prefetch(&items[static_cast<uint32_t>(m_ring[(r + kSortAhead) % kSlots])], 1);
                const uint64_t pair = m_ring[r % kSlots];
                swapEntries(items[pair >> 32], items[static_cast<uint32_t>(pair)]);
            }
            m_read.store(r, std::memory_order_release);
        }
    }

private:
    static constexpr std::size_t kSlots = std::size_t{1} << 16;
    static constexpr std::size_t kPublishEvery = 256;
    static constexpr std::size_t kLag = 4 * kSortAhead;
    std::unique_ptr<uint64_t[]> m_ring{new uint64_t[kSlots]};
    // The replay's own.
    std::size_t m_toWrite = 0;
    std::size_t m_seenRead = 0;
    // Each shared counter on a cache line of its own.
    alignas(64) std::atomic<std::size_t> m_written{0};
    alignas(64) std::atomic<std::size_t> m_read{0};
    alignas(64) std::atomic<bool> m_ended{false};
};

// Lists at least this long make their swaps on a thread of their own when
// the sort may use more than one.
constexpr std::size_t kSwapsOnThreadFrom = 65536;

// The replay with its swaps made on the entries by another thread. Once the
// first entry moves there is no way back: the tick only lets events through,
// whatever it answers. False when no thread could be started (nothing moved).
bool replayMovingEntries(TFile::Storage &items, Grouping &grouping, gravlin::TickEvery &go)
{
    SwapFeed feed;
    std::thread mover;
    try {
        mover = std::thread([&] { feed.apply(items); });
    } catch (const std::system_error &) {
        return false;
    }
    try {
        replaySelectionSort(grouping, items.size(), go, false,
                            [&feed](uint32_t a, uint32_t b) { feed.push(a, b); });
    } catch (...) {
        // Memory that ran out in the replay: the swaps so far are made (the
        // list holds every entry once) and the exception goes on.
        feed.end();
        mover.join();
        throw;
    }
    feed.end();
    mover.join();
    return true;
}

} // namespace

void TFile::Sort()
{
    Sort(gravlin::noTick);
}

bool TFile::Sort(const gravlin::Tick &tick, unsigned threads)
{
    const std::size_t n = m_items.size();
    if (n < 2)
        return true;
    // The order is worked out on index arrays first, asking the tick every
    // few thousand items: a stop there leaves the list untouched.
    gravlin::TickEvery go(tick, kSortItemsPerTick);
    Grouping grouping;
    if (!groupByKey(m_items, SortKey, Ascending, grouping, go, tick, threads))
        return false;
    if (gravlin::threadsFor(threads) > 1 && n >= kSwapsOnThreadFrom && replayMovingEntries(m_items, grouping, go))
        return true;
    if (!replaySelectionSort(grouping, n, go, true, [](uint32_t, uint32_t) {}))
        return false;
    putInPlace(m_items, grouping, tick);
    return true;
}

namespace gravlin {

bool isCsvFileName(const std::string &fileName)
{
    const QString extension = QString::fromUtf8(extensionOf(fileName)).toLower();
    return extension.size() > 1 && QStringLiteral(".csv").startsWith(extension);
}

} // namespace gravlin

namespace {

// Formatting a date through the locale costs far more than writing a line, and
// a list holds few distinct days and times: remember each half once.
class DateTimeTexts {
public:
    // Returns false when the packed value is no valid date-time (then both
    // texts are empty).
    bool texts(uint32_t packed, const std::string *&date, const std::string *&time)
    {
        const Slot &d = m_dates[packed >> 16];
        const Slot &t = m_times[packed & 0xFFFF];
        if (!d.filled)
            fill(m_dates[packed >> 16], packed & 0xFFFF0000u, true);
        if (!t.filled)
            fill(m_times[packed & 0xFFFF], (packed & 0xFFFFu) | (1u << 21) | (1u << 16), false);
        if (!d.valid || !t.valid)
            return false;
        date = &d.text;
        time = &t.text;
        return true;
    }

private:
    struct Slot {
        bool filled = false;
        bool valid = false;
        std::string text;
    };

    static void fill(Slot &slot, uint32_t packed, bool wantDate)
    {
        slot.filled = true;
        const QString text = wantDate ? gravlin::formatDosDate(packed) : gravlin::formatDosTime(packed);
        slot.valid = !text.isEmpty();
        slot.text = text.toStdString();
    }

    // One slot for each value of a half of the packed date-time.
    static constexpr std::size_t kHalfValues = 1u << 16;

    std::vector<Slot> m_dates = std::vector<Slot>(kHalfValues);
    std::vector<Slot> m_times = std::vector<Slot>(kHalfValues);
};

class LineWriter {
public:
    explicit LineWriter(std::FILE *file)
        : m_file(file)
    {
        m_buffer.reserve(kFlushAt);
    }

    LineWriter &operator<<(std::string_view text)
    {
        m_buffer.append(text);
        return *this;
    }

    bool endLine()
    {
        m_buffer.append("\r\n");
        return m_buffer.size() < kFlushAt || flush();
    }

    bool flush()
    {
        if (m_buffer.empty())
            return m_ok;
        if (m_ok && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
        return m_ok;
    }

private:
    // Lines are written out in blocks of about this many bytes: one write
    // for hundreds of lines.
    static constexpr std::size_t kFlushAt = 64 * 1024;

    std::FILE *m_file;
    std::string m_buffer;
    bool m_ok = true;
};

// A CSV field in quotes, a quote inside it doubled; CR and LF stay inside
// the quotes, so that a name holding any bytes reads back whole.
void appendQuoted(std::string &out, std::string_view text)
{
    out += '"';
    for (std::size_t from = 0;;) {
        const std::size_t quote = text.find('"', from);
        out.append(text.substr(from, quote == std::string_view::npos ? std::string_view::npos : quote + 1 - from));
        if (quote == std::string_view::npos)
            break;
        out += '"';
        from = quote + 1;
    }
    out += '"';
}

// A CSV field written bare, as dates and times always were, unless the
// locale's form holds a character that would break the line.
void appendField(std::string &out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        out.append(text);
    else
        appendQuoted(out, text);
}

} // namespace

bool TFile::SaveToFile(const std::string &fileName) const
{
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    if (!file)
        return false;

    const bool csv = gravlin::isCsvFileName(fileName);
    const QLocale locale;
    DateTimeTexts dates;
    LineWriter out(file);
    static const std::string empty;
    std::string field;

    bool ok = true;
    if (csv)
        out << "\"File Name\",\"Size\",\"Date\",\"Time\",\"Path\"";
    else
        out << "File Name , Size , Date , Time , Path";
    if (HasContentGroups)
        out << (csv ? ",\"" : " , ") << gravlin::kContentColumnTitle << (csv ? "\"" : "");
    ok = out.endLine();

    for (auto it = m_items.begin(); ok && it != m_items.end(); ++it) {
        const TAFile &f = *it;
        const std::string *date = &empty;
        const std::string *time = &empty;
        if (!dates.texts(f.Date, date, time)) {
            date = &empty;
            time = &empty;
        }
        if (csv) {
            field.clear();
            appendQuoted(field, f.Name);
            field += ',';
            field += gravlin::plainNumber(f.Size);
            field += ',';
            appendField(field, *date);
            field += ',';
            appendField(field, *time);
            field += ',';
            appendQuoted(field, f.Path);
            out << field;
        } else {
            out << f.Name << " , " << locale.toString(static_cast<qlonglong>(f.Size)).toStdString()
                << " , " << *date << " , " << *time << " , " << f.Path;
        }
        if (HasContentGroups) {
            out << (csv ? "," : " , ");
            if (f.ContentGroup != 0)
                out << std::to_string(f.ContentGroup);
        }
        ok = out.endLine();
    }
    ok = out.flush() && ok;
    if (std::fclose(file) != 0)
        ok = false;
    return ok;
}
