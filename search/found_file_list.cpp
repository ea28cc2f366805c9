#include "search/found_file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <functional>
#include <malloc.h>
#include <utility>

#include <QLocale>
#include <QString>

#include "common/display_format.h"
#include "common/names.h"

void TFile::AddFile(std::string_view name, std::string_view path, int64_t size, uint32_t date)
{
    if (m_lastFolder.view() != path)
        m_lastFolder = gravlin::FolderText(path);
    m_items.push_back(TAFile{gravlin::NameText(name), m_lastFolder, size, date, false, false});
}

void TFile::AddFile(gravlin::NameText name, gravlin::FolderText path, int64_t size, uint32_t date)
{
    m_items.push_back(TAFile{std::move(name), std::move(path), size, date, false, false});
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

void TFile::Exchange(int index1, int index2)
{
    std::swap(Items(index1), Items(index2));
}

void TFile::Clear()
{
    HasContentGroups = false;
    const bool large = m_items.size() > 100000;
    m_items.clear();
    m_items.shrink_to_fit();
    m_lastFolder = gravlin::FolderText();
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
    uint64_t chunk = 0;
    if (from + 8 <= text.size()) {
        for (std::size_t b = 0; b < 8; ++b)
            chunk = (chunk << 8) | static_cast<unsigned char>(gravlin::foldAscii(text[from + b]));
        return chunk;
    }
    for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t at = from + b;
        chunk = (chunk << 8) | (at < text.size() ? static_cast<unsigned char>(gravlin::foldAscii(text[at])) : 0u);
    }
    return chunk;
}

// The entries grouped by equal folded name, groups in ascending order: sorts
// eight-byte integer chunks of the names instead of comparing texts, taking
// the next chunk only inside runs that still tie (a multikey radix order).
// Most names differ early, so most entries are looked at once or twice.
// Twelve bytes, not sixteen: a million of them, twice, are held at the
// moment the list's memory peaks.
struct __attribute__((packed)) ChunkKey {
    uint64_t chunk;
    uint32_t id;
};
static_assert(sizeof(ChunkKey) == 12);

// Orders keys by chunk: small ranges by comparison, large ones by a radix
// sort over the chunk's bytes, least significant first (passes in which all
// keys share the byte are left out). `spare` is at least `count` long.
// False when the tick stopped it (the keys are then in some order).
bool sortByChunk(ChunkKey *keys, ChunkKey *spare, std::size_t count, gravlin::TickEvery &go)
{
    if (count < 1024) {
        std::sort(keys, keys + count, [](const ChunkKey &a, const ChunkKey &b) { return a.chunk < b.chunk; });
        return go();
    }
    uint32_t counts[8][256] = {};
    for (std::size_t k = 0; k < count; ++k) {
        uint64_t c = keys[k].chunk;
        for (int d = 0; d < 8; ++d, c >>= 8)
            ++counts[d][c & 0xFF];
        if (!go())
            return false;
    }
    ChunkKey *from = keys;
    ChunkKey *to = spare;
    for (int d = 0; d < 8; ++d) {
        if (counts[d][(keys[0].chunk >> (8 * d)) & 0xFF] == count)
            continue;
        uint32_t next[256];
        uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            next[b] = sum;
            sum += counts[d][b];
        }
        for (std::size_t k = 0; k < count; ++k) {
            to[next[(from[k].chunk >> (8 * d)) & 0xFF]++] = from[k];
            if (!go())
                return false;
        }
        std::swap(from, to);
    }
    if (from != keys)
        std::copy(from, from + count, keys);
    return true;
}

// The entries grouped by equal folded name, groups in ascending order: sorts
// eight-byte integer chunks of the names instead of comparing texts, taking
// the next chunk only inside runs that still tie (a multikey radix order).
// Most names differ early, so most entries are looked at once or twice.
// False when the tick stopped it.
bool groupByName(const TFile::Storage &items, std::vector<uint32_t> &order, std::vector<uint32_t> &groupStart,
                 gravlin::TickEvery &go)
{
    const std::size_t n = items.size();
    std::vector<ChunkKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = {foldedChunk(items[i].Name.view(), 0), static_cast<uint32_t>(i)};
        if (!go())
            return false;
    }
    std::vector<ChunkKey> spare(n);

    // Ranges still to be ordered, with the offset of the chunk they tie up to.
    struct Range {
        uint32_t begin;
        uint32_t end;
        uint32_t depth;
    };
    std::vector<uint8_t> starts(n + 1, 0);
    std::vector<Range> pending{{0, static_cast<uint32_t>(n), 0}};
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        if (r.depth > 0) {
            for (uint32_t k = r.begin; k < r.end; ++k) {
                keys[k].chunk = foldedChunk(items[keys[k].id].Name.view(), std::size_t{r.depth} * 8);
                if (!go())
                    return false;
            }
        }
        if (!sortByChunk(keys.data() + r.begin, spare.data(), r.end - r.begin, go))
            return false;
        for (uint32_t a = r.begin; a < r.end;) {
            uint32_t b = a + 1;
            while (b < r.end && keys[b].chunk == keys[a].chunk)
                ++b;
            starts[a] = 1;
            // Equal chunks that hold the end of the names are equal names.
            if (b - a > 1 && (keys[a].chunk & 0xFF) != 0)
                pending.push_back({a, b, r.depth + 1});
            a = b;
            if (!go())
                return false;
        }
    }
    std::vector<ChunkKey>().swap(spare);
    order.resize(n);
    groupStart.clear();
    for (std::size_t k = 0; k < n; ++k) {
        order[k] = keys[k].id;
        if (starts[k])
            groupStart.push_back(static_cast<uint32_t>(k));
        if (!go())
            return false;
    }
    groupStart.push_back(static_cast<uint32_t>(n));
    return true;
}

// Sorts (key, index) pairs and groups the indexes by equal key, in key
// order; false when the tick stopped it.
template <typename Key>
bool groupSortedKeys(std::vector<std::pair<Key, uint32_t>> &keyed, std::vector<uint32_t> &order,
                     std::vector<uint32_t> &groupStart, gravlin::TickEvery &go)
{
    std::sort(keyed.begin(), keyed.end());
    if (!go.now())
        return false;
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        if (k == 0 || keyed[k].first != keyed[k - 1].first)
            groupStart.push_back(static_cast<uint32_t>(k));
        order[k] = keyed[k].second;
    }
    return true;
}

// The entries' indexes grouped by equal key, groups in the order the sort
// takes them (smallest key first when ascending); groupStart ends with n.
// False when the tick stopped it. The name order asks the tick throughout;
// the other keys between their stages only.
bool groupByKey(const TFile::Storage &items, int sortKey, bool ascending,
                std::vector<uint32_t> &order, std::vector<uint32_t> &groupStart, gravlin::TickEvery &go)
{
    const std::size_t n = items.size();
    order.resize(n);
    groupStart.clear();
    if (sortKey == 0) {
        if (!groupByName(items, order, groupStart, go))
            return false;
        if (!ascending) {
            // The same groups, largest first; inside a group the order does
            // not matter (the replay takes the members by position).
            std::vector<uint32_t> reversed(n);
            std::vector<uint32_t> reversedStart;
            reversedStart.reserve(groupStart.size());
            uint32_t at = 0;
            for (std::size_t g = groupStart.size() - 1; g > 0; --g) {
                reversedStart.push_back(at);
                for (uint32_t k = groupStart[g - 1]; k < groupStart[g]; ++k) {
                    reversed[at++] = order[k];
                    if (!go())
                        return false;
                }
            }
            reversedStart.push_back(static_cast<uint32_t>(n));
            order.swap(reversed);
            groupStart.swap(reversedStart);
        }
        return true;
    }
    if (sortKey == 4) {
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
        if (!go.now() || !groupSortedKeys(keyed, order, groupStart, go))
            return false;
    } else if (sortKey == 1 || sortKey == 2) {
        std::vector<std::pair<int64_t, uint32_t>> keyed(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t key = sortKey == 1 ? items[i].Size : static_cast<int64_t>(items[i].Date);
            keyed[i] = {ascending ? key : -key, static_cast<uint32_t>(i)};
        }
        if (!go.now() || !groupSortedKeys(keyed, order, groupStart, go))
            return false;
    } else {
        const std::vector<uint32_t> ranks = textRanks(items, sortKey == 0);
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
            groupStart.push_back(next[g]);
        }
        for (std::size_t i = 0; i < n; ++i)
            order[next[slot(ranks[i])]++] = static_cast<uint32_t>(i);
    }
    groupStart.push_back(static_cast<uint32_t>(n));
    return go.now();
}

} // namespace

void TFile::Sort()
{
    Sort(gravlin::noTick);
}

bool TFile::Sort(const gravlin::Tick &tick)
{
    const std::size_t n = m_items.size();
    if (n < 2)
        return true;
    // The order is worked out on index arrays first, asking the tick every
    // few thousand items (some tens of microseconds): a stop there leaves
    // the list untouched.
    constexpr unsigned kItemsPerTick = 4096;
    gravlin::TickEvery go(tick, kItemsPerTick);

    // The selection sort takes, for position i, the lowest position of the
    // unsorted rest holding the smallest key (largest when descending) and
    // swaps it with position i. Seen a key group at a time: when the group of
    // m equal keys comes up at position i, its members are taken in the order
    // of the positions they hold at that moment, q1 < q2 < ... < qm, and step
    // j swaps positions i+j and q(j+1). Replaying exactly these swaps, with
    // the positions tracked, gives the same order, ties included, in
    // O(n log n) instead of O(n^2).
    std::vector<uint32_t> order;
    std::vector<uint32_t> groupStart;
    if (!groupByKey(m_items, static_cast<int>(SortKey), Ascending, order, groupStart, go))
        return false;

    std::vector<uint32_t> at(n);       // entry now at each position
    std::vector<uint32_t> position(n); // position of each entry
    for (uint32_t p = 0; p < n; ++p)
        at[p] = position[p] = p;
    if (!go.now())
        return false;

    std::vector<uint32_t> q;
    uint32_t i = 0;
    for (std::size_t g = 0; g + 1 < groupStart.size(); ++g) {
        q.clear();
        for (uint32_t k = groupStart[g]; k < groupStart[g + 1]; ++k)
            q.push_back(position[order[k]]);
        std::sort(q.begin(), q.end());
        for (uint32_t target : q) {
            if (target != i) {
                const uint32_t a = at[i];
                const uint32_t b = at[target];
                at[i] = b;
                at[target] = a;
                position[b] = i;
                position[a] = target;
            }
            ++i;
            if (!go())
                return false;
        }
    }

    // Put every entry in place with one swap per position, so that no second
    // list is ever held. Following the permutation's cycles would wait for
    // one cache miss after the other; here each step's reads depend on two
    // small index arrays only, so the entries, scattered over the whole
    // list, are fetched ahead. `now` is where each entry is at the moment,
    // `holder` which entry a position holds (the replay's arrays, reused).
    // Once entries move there is no way back: the tick only lets events
    // through now, whatever it answers.
    std::vector<uint32_t>().swap(groupStart);
    std::vector<uint32_t> &now = position;
    std::vector<uint32_t> &holder = order;
    for (uint32_t p = 0; p < n; ++p)
        now[p] = holder[p] = p;
    constexpr std::size_t kAhead = 16;
    for (uint32_t p = 0; p < n; ++p) {
        if ((p + 1) % kItemsPerTick == 0)
            tick();
        if (p + kAhead < n)
            __builtin_prefetch(&m_items[now[at[p + kAhead]]], 1);
        const uint32_t from = now[at[p]];
        if (from == p)
            continue;
        // Positions before p are final, so the wanted entry lies behind p.
        std::swap(m_items[p], m_items[from]);
        const uint32_t displaced = holder[p];
        now[displaced] = from;
        holder[from] = displaced;
    }
    return true;
}

namespace gravlin {

bool isCsvFileName(const std::string &fileName)
{
    const QString extension = QString::fromUtf8(extensionOf(fileName)).toLower();
    if (extension.isEmpty())
        return false;
    const int at = QStringLiteral(".txt.csv").indexOf(extension);
    return at > 0;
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

    std::vector<Slot> m_dates = std::vector<Slot>(65536);
    std::vector<Slot> m_times = std::vector<Slot>(65536);
};

class LineWriter {
public:
    explicit LineWriter(std::FILE *file)
        : m_file(file)
    {
        m_buffer.reserve(1 << 16);
    }

    LineWriter &operator<<(std::string_view text)
    {
        m_buffer.append(text);
        return *this;
    }

    bool endLine()
    {
        m_buffer.append("\r\n");
        return m_buffer.size() < (1 << 16) || flush();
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
