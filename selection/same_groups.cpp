#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/names.h"
#include "common/parallel_parts.h"
#include "selection/selection_rules.h"

namespace gravlin {

namespace {

// The files looked at between two ticks where a file costs nanoseconds:
// some tens of microseconds of work.
constexpr unsigned kItemsPerTick = 4096;

// Spreads every bit of a key over the whole word (the finalizer of
// SplitMix64), so that sizes or dates that differ in a few low bits land in
// slots far apart.
uint64_t mixBits(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// The name eight bytes at a time with a-z folded to A-Z, each step a
// one-to-one map of the hash so far, then mixed: names equal but for letter
// case hash alike. The length starts it, so the zeros that fill out the last
// eight bytes tell no two names apart wrongly.
uint64_t foldedNameHash(std::string_view name)
{
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
    uint64_t h = name.size();
    const char *p = name.data();
    std::size_t left = name.size();
    const auto add = [&h](uint64_t raw) {
        h = (h ^ foldAsciiWord(raw)) * kOdd;
        h = (h << 29) | (h >> 35);
    };
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t raw;
        std::memcpy(&raw, p, 8);
        add(raw);
    }
    if (left > 0) {
        uint64_t raw = 0;
        if (name.size() >= 8) {
            // The last eight bytes, of which those not taken yet are the
            // high ones (bytes in memory order, the lowest first).
            std::memcpy(&raw, p + left - 8, 8);
            raw >>= 8 * (8 - left);
        } else {
            for (std::size_t b = 0; b < left; ++b)
                raw |= static_cast<uint64_t>(static_cast<unsigned char>(p[b])) << (8 * b);
        }
        add(raw);
    }
    return mixBits(h);
}

// Gives a vector n copies of a value a slice at a time, asking the tick
// after each slice: on a million files the first touch of so much fresh
// memory takes a while on a loaded machine, and an abort must not wait for
// it.
template <class T>
bool fillAskingTick(std::vector<T> &v, std::size_t n, const T &value, const Tick &tick)
{
    constexpr std::size_t kSlice = 16384;
    v.reserve(n);
    while (v.size() < n) {
        v.resize(std::min(n, v.size() + kSlice), value);
        if (!tick())
            return false;
    }
    return true;
}

// Marks the files whose key some other file shares. Each file is looked up
// in an open-addressing table that holds the first file of every key seen so
// far; a file that finds its key there marks itself and that first file as
// grouped. Because equal keys form classes, a file is in a group exactly when
// its class has two members or more, which is what comparing every pair
// finds. While the files are looked at, only the scratch flag `Visited`
// carries the marks; `Selected` is written once every file was looked at.
template <class Eligible, class Hash, class Equal>
bool markGroups(TFile &list, Eligible eligible, Hash hashOf, Equal equal, const Tick &tick)
{
    {
        TickEvery go(tick, kItemsPerTick);
        for (TAFile &file : list) {
            file.Visited = false;
            if (!go())
                return false;
        }
    }
    const std::size_t count = static_cast<std::size_t>(list.Count());
    if (count < 2)
        return true;

    // Eight bytes a slot, half again as many slots as files (a few more for
    // a short list, so that probes stay short there too): the table is the
    // grouping's only memory besides the list.
    struct Slot {
        int32_t first;
        uint32_t tag;
    };
    constexpr std::size_t kSpareSlots = 16;
    const std::size_t capacity = count + count / 2 + kSpareSlots;
    std::vector<Slot> table;
    if (!fillAskingTick(table, capacity, Slot{-1, 0}, tick))
        return false;
    const auto home = [capacity](uint64_t h) {
        return static_cast<std::size_t>((static_cast<uint64_t>(static_cast<uint32_t>(h)) * capacity) >> 32);
    };

    const auto items = list.begin();
    // The hashes are made some files ahead, so that their table slots can be
    // fetched into the cache before their use: on a million files the table
    // is far larger than the cache.
    constexpr std::size_t kAhead = 16;
    uint64_t hashes[kAhead];
    const auto hashAhead = [&](std::size_t i) {
        const uint64_t h = hashOf(items[static_cast<std::ptrdiff_t>(i)]);
        hashes[i % kAhead] = h;
        __builtin_prefetch(&table[home(h)]);
    };
    for (std::size_t i = 0; i < std::min(count, kAhead); ++i)
        hashAhead(i);
    bool stopped = false;
    for (std::size_t i = 0; i < count; ++i) {
        const uint64_t h = hashes[i % kAhead];
        if (i + kAhead < count)
            hashAhead(i + kAhead);
        TAFile &file = items[static_cast<std::ptrdiff_t>(i)];
        if (eligible(file)) {
            const auto tag = static_cast<uint32_t>(h >> 32);
            for (std::size_t slot = home(h);; slot = slot + 1 == capacity ? 0 : slot + 1) {
                Slot &s = table[slot];
                if (s.first < 0) {
                    s = Slot{static_cast<int32_t>(i), tag};
                    break;
                }
                if (s.tag == tag) {
                    TAFile &first = items[s.first];
                    if (equal(first, file)) {
                        first.Visited = true;
                        file.Visited = true;
                        break;
                    }
                }
            }
        }
        if (!tick()) {
            stopped = true;
            break;
        }
    }
    std::vector<Slot>().swap(table);

    // An aborted grouping must leave no mark at all.
    for (TAFile &file : list) {
        if (stopped)
            file.Visited = false;
        else if (file.Visited)
            file.Selected = true;
    }
    return !stopped;
}

// The files a thread of the grouping on several threads takes at a time:
// well under a millisecond of work.
constexpr std::size_t kPartItems = 16384;

// The same marks as markGroups, on several threads: each takes a part of the
// list at a time and looks its files up, in the list's order, in one table
// that all share; a slot is taken with one atomic step, so of the files of a
// key exactly one becomes its first, and every other marks itself and that
// first. Whether a file is grouped does not depend on which one that is, so
// the marks are those of markGroups. The tick is asked by the calling thread
// while the others work (runParts).
template <class Eligible, class Hash, class Equal>
bool markGroupsInParallel(TFile &list, Eligible eligible, Hash hashOf, Equal equal, unsigned threads,
                          const Tick &tick)
{
    const std::size_t count = static_cast<std::size_t>(list.Count());
    const std::size_t parts = (count + kPartItems - 1) / kPartItems;
    const auto items = list.begin();
    const auto partBegin = [](std::size_t part) { return part * kPartItems; };
    const auto partEnd = [count](std::size_t part) { return std::min(count, (part + 1) * kPartItems); };

    // A slot: the first file of its key + 1 in the low half (0: free), the
    // key hash's upper half in the high half.
    constexpr std::size_t kSpareSlots = 16;
    const std::size_t capacity = count + count / 2 + kSpareSlots;
    const std::size_t slotsPerPart = (capacity + parts - 1) / parts;
    // Left unset until each part clears its own slice, on its own thread.
    std::unique_ptr<uint64_t[]> table(new uint64_t[capacity]);
    const auto home = [capacity](uint64_t h) {
        return static_cast<std::size_t>((static_cast<uint64_t>(static_cast<uint32_t>(h)) * capacity) >> 32);
    };
    const auto visit = [](TAFile &file) { std::atomic_ref<bool>(file.Visited).store(true, std::memory_order_relaxed); };
    const auto clearVisited = [&] {
        runParts(parts, threads, noTick, [&](std::size_t part) {
            for (std::size_t i = partBegin(part); i < partEnd(part); ++i)
                items[static_cast<std::ptrdiff_t>(i)].Visited = false;
        });
    };

    bool stopped = !runParts(parts, threads, tick, [&](std::size_t part) {
        for (std::size_t i = partBegin(part); i < partEnd(part); ++i)
            items[static_cast<std::ptrdiff_t>(i)].Visited = false;
        const std::size_t from = std::min(capacity, part * slotsPerPart);
        std::fill(&table[from], &table[std::min(capacity, from + slotsPerPart)], uint64_t{0});
    });
    if (!stopped) {
        stopped = !runParts(parts, threads, tick, [&](std::size_t part) {
            const std::size_t begin = partBegin(part);
            const std::size_t end = partEnd(part);
            // As in markGroups, the hashes some files ahead, their slots
            // fetched meanwhile.
            constexpr std::size_t kAhead = 16;
            uint64_t hashes[kAhead];
            const auto hashAhead = [&](std::size_t i) {
                const uint64_t h = hashOf(items[static_cast<std::ptrdiff_t>(i)]);
                hashes[i % kAhead] = h;
                __builtin_prefetch(&table[home(h)]);
            };
            for (std::size_t i = begin; i < std::min(end, begin + kAhead); ++i)
                hashAhead(i);
            for (std::size_t i = begin; i < end; ++i) {
                const uint64_t h = hashes[i % kAhead];
                if (i + kAhead < end)
                    hashAhead(i + kAhead);
                TAFile &file = items[static_cast<std::ptrdiff_t>(i)];
                if (!eligible(file))
                    continue;
                const uint64_t tag = h >> 32;
                const uint64_t mine = (tag << 32) | (i + 1);
                for (std::size_t slot = home(h);; slot = slot + 1 == capacity ? 0 : slot + 1) {
                    std::atomic_ref<uint64_t> s(table[slot]);
                    uint64_t seen = s.load(std::memory_order_acquire);
                    if (seen == 0 && s.compare_exchange_strong(seen, mine, std::memory_order_acq_rel))
                        break;
                    if ((seen >> 32) == tag) {
                        TAFile &first = items[static_cast<std::ptrdiff_t>((seen & 0xFFFFFFFFu) - 1)];
                        if (equal(first, file)) {
                            visit(first);
                            visit(file);
                            break;
                        }
                    }
                }
            }
        });
    }
    table.reset();
    if (stopped) {
        clearVisited();
        return false;
    }
    // Marked once every file was looked at; this cannot be stopped.
    runParts(parts, threads, noTick, [&](std::size_t part) {
        for (std::size_t i = partBegin(part); i < partEnd(part); ++i) {
            TAFile &file = items[static_cast<std::ptrdiff_t>(i)];
            if (file.Visited)
                file.Selected = true;
        }
    });
    return true;
}

// The grouping on one thread, or on several for a list long enough to share.
template <class Eligible, class Hash, class Equal>
bool markSame(TFile &list, Eligible eligible, Hash hashOf, Equal equal, unsigned threads, const Tick &tick)
{
    if (threadsFor(threads) > 1 && static_cast<std::size_t>(list.Count()) > kPartItems)
        return markGroupsInParallel(list, eligible, hashOf, equal, threads, tick);
    return markGroups(list, eligible, hashOf, equal, tick);
}

} // namespace

bool SelectChkSame(TFile &list, SameKind kind, const Condition &condition, const Tick &tick, unsigned threads)
{
    switch (kind) {
    case SameKind::Name: {
        const bool andSize = condition.andSameSize;
        const bool andDate = condition.andSameDate;
        return markSame(
            list,
            // An unknown date equals no other date, not even another unknown one.
            [andDate](const TAFile &f) { return !andDate || f.Date != 0; },
            [andSize, andDate](const TAFile &f) {
                uint64_t h = foldedNameHash(f.Name);
                if (andSize)
                    h = mixBits(h ^ static_cast<uint64_t>(f.Size));
                // The date is shifted so that it does not cancel out a size
                // of the same value.
                if (andDate)
                    h = mixBits(h ^ (static_cast<uint64_t>(f.Date) << 7));
                return h;
            },
            [andSize, andDate](const TAFile &a, const TAFile &b) {
                return (!andSize || a.Size == b.Size) && (!andDate || a.Date == b.Date)
                    && equalsAsciiFold(a.Name, b.Name);
            },
            threads, tick);
    }
    case SameKind::Size:
        return markSame(
            list, [](const TAFile &) { return true; },
            [](const TAFile &f) { return mixBits(static_cast<uint64_t>(f.Size)); },
            [](const TAFile &a, const TAFile &b) { return a.Size == b.Size; }, threads, tick);
    case SameKind::DateTime:
        return markSame(
            list, [](const TAFile &f) { return f.Date != 0; },
            [](const TAFile &f) { return mixBits(f.Date); },
            [](const TAFile &a, const TAFile &b) { return a.Date == b.Date; }, threads, tick);
    }
    // Any other kind finds no equal pair.
    for (TAFile &file : list)
        file.Visited = false;
    return true;
}

} // namespace gravlin
