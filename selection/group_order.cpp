#include "selection/group_order.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/names.h"

namespace gravlin {

namespace {

// Files (or name comparisons) between two questions to the tick.
constexpr std::size_t kItemsPerTick = 4096;

// Puts the list in name order, as the sort by name orders it, unless it
// is in that order already (as a search leaves it): then it stays as it is,
// equal names included. The sort asks the tick but is not stopped by it.
void putInNameOrder(TFile &list, const Tick &tick)
{
    std::size_t compared = 0;
    const auto inOrder = [&](const TAFile &a, const TAFile &b) {
        if (++compared % kItemsPerTick == 0)
            tick();
        return compareAsciiFold(a.Name.view(), b.Name.view()) <= 0;
    };
    if (std::adjacent_find(list.begin(), list.end(), [&](const TAFile &a, const TAFile &b) { return !inOrder(a, b); })
        == list.end())
        return;
    const SortBy key = list.SortKey;
    const bool ascending = list.Ascending;
    list.SortKey = SortBy::Name;
    list.Ascending = true;
    list.Sort([&tick] {
        tick();
        return true;
    });
    // The sort the user chose stays the one the list offers.
    list.SortKey = key;
    list.Ascending = ascending;
}

// Puts the file at position order[p] to position p, for every p, moving
// each file once (the cycles of the permutation, one after the other).
void applyOrder(TFile &list, const std::vector<uint32_t> &order, const Tick &tick)
{
    const auto items = list.begin();
    std::vector<bool> placed(order.size(), false);
    std::size_t moved = 0;
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (placed[start] || order[start] == start) {
            placed[start] = true;
            continue;
        }
        TAFile first = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start) {
            items[at] = std::move(items[order[at]]);
            placed[at] = true;
            at = order[at];
            if (++moved % kItemsPerTick == 0)
                tick();
        }
        items[at] = std::move(first);
        placed[at] = true;
    }
}

} // namespace

void orderByContentGroup(TFile &list, const Tick &tick)
{
    putInNameOrder(list, tick);
    const std::size_t n = static_cast<std::size_t>(list.Count());
    const auto items = list.begin();

    // Each group's rank (1, 2, ...) by its first file in name order, and how
    // many files each rank holds; rank 0 holds the files of no group. Groups
    // are numbered up to the number of files they were numbered among; a
    // list opened from elsewhere may carry higher numbers.
    uint32_t highest = 0;
    for (const TAFile &file : list)
        highest = std::max(highest, file.ContentGroup);
    std::vector<uint32_t> dense;
    std::unordered_map<uint32_t, uint32_t> sparse;
    const bool isDense = highest <= n;
    if (isDense)
        dense.assign(static_cast<std::size_t>(highest) + 1, 0);
    const auto rankOf = [&](uint32_t group) -> uint32_t & { return isDense ? dense[group] : sparse[group]; };
    std::vector<std::size_t> filesOfRank(1, 0);
    for (std::size_t at = 0; at < n; ++at) {
        const uint32_t group = items[at].ContentGroup;
        if (group == 0) {
            ++filesOfRank[0];
            continue;
        }
        uint32_t &rank = rankOf(group);
        if (rank == 0) {
            rank = static_cast<uint32_t>(filesOfRank.size());
            filesOfRank.push_back(0);
        }
        ++filesOfRank[rank];
    }

    // Where each rank's files begin in the new order: a counting sort over
    // the name order, which keeps it within each rank.
    std::vector<std::size_t> next(filesOfRank.size(), 0);
    for (std::size_t rank = 1; rank < filesOfRank.size(); ++rank)
        next[rank] = next[rank - 1] + filesOfRank[rank - 1];
    std::vector<uint32_t> order(n);
    for (std::size_t at = 0; at < n; ++at) {
        TAFile &file = items[at];
        if (file.ContentGroup != 0)
            file.ContentGroup = rankOf(file.ContentGroup);
        order[next[file.ContentGroup]++] = static_cast<uint32_t>(at);
        if ((at + 1) % kItemsPerTick == 0)
            tick();
    }
    applyOrder(list, order, tick);
}

int countContentGroups(const TFile &list)
{
    // Groups are numbered up to the number of files they were numbered
    // among; a list opened from elsewhere may hold any number.
    uint32_t highest = 0;
    for (const TAFile &file : list)
        highest = std::max(highest, file.ContentGroup);
    if (highest > 4 * static_cast<uint64_t>(list.Count()) + 64) {
        std::unordered_set<uint32_t> groups;
        for (const TAFile &file : list)
            if (file.ContentGroup != 0)
                groups.insert(file.ContentGroup);
        return static_cast<int>(groups.size());
    }
    std::vector<bool> seen(static_cast<std::size_t>(highest) + 1, false);
    int groups = 0;
    for (const TAFile &file : list) {
        if (file.ContentGroup != 0 && !seen[file.ContentGroup]) {
            seen[file.ContentGroup] = true;
            ++groups;
        }
    }
    return groups;
}

} // namespace gravlin
