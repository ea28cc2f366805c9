#include "results/longest_names.h"

#include <algorithm>
#include <utility>

#include "common/parallel_parts.h"
#include "search/found_file_list.h"

namespace gravlin {

namespace {

// Lists at least this long are looked through in parts on several threads.
constexpr std::size_t kPartsFrom = 65536;

// A name's cells and its position in the list.
using Candidate = std::pair<std::size_t, int>;

// The wider of two names; of two as wide, the earlier.
bool wider(const Candidate &a, const Candidate &b)
{
    return a.first != b.first ? a.first > b.first : a.second < b.second;
}

// The `count` widest names of the positions begin..end-1, in no order.
std::vector<Candidate> widestOf(const TFile &list, std::size_t begin, std::size_t end, std::size_t count)
{
    // The widest so far as a min-heap: its top is the one the next wider
    // name pushes out.
    std::vector<Candidate> heap;
    heap.reserve(count + 1);
    auto file = list.begin() + static_cast<std::ptrdiff_t>(begin);
    for (std::size_t position = begin; position < end; ++position, ++file) {
        const std::string_view name = file->Name.view();
        // A name takes no more cells than it has bytes: one no longer than
        // the narrowest kept cannot push it out (a tie goes to the earlier).
        if (heap.size() == count && name.size() <= heap.front().first)
            continue;
        const Candidate candidate{nameCells(name), static_cast<int>(position)};
        if (heap.size() < count) {
            heap.push_back(candidate);
            std::push_heap(heap.begin(), heap.end(), wider);
        } else if (wider(candidate, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), wider);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), wider);
        }
    }
    return heap;
}

} // namespace

std::size_t nameCells(std::string_view name)
{
    std::size_t cells = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its character is counted
        // For "aé日" the lead bytes 61, C3 and E6 add 1, 1 and 2, making 4 cells.
        cells += byte >= 0xE0 && byte < 0xF8 ? 2 : 1;
    }
    return cells;
}

std::vector<std::string> longestNames(const TFile &list, std::size_t count, unsigned threads)
{
    if (count == 0)
        return {};
    const auto n = static_cast<std::size_t>(list.Count());
    // The widest of the whole list are among the widest of its parts: the
    // order of wider() leaves no two names alike.
    const std::size_t parts = n >= kPartsFrom ? threadsFor(threads) : 1;
    std::vector<std::vector<Candidate>> widest(parts);
    const auto partBegin = [&](std::size_t part) { return n * part / parts; };
    const auto lookThrough = [&](std::size_t part) {
        widest[part] = widestOf(list, partBegin(part), partBegin(part + 1), count);
    };
    if (parts == 1)
        lookThrough(0);
    else
        runParts(parts, threads, noTick, lookThrough);
    std::vector<Candidate> all;
    for (const std::vector<Candidate> &part : widest)
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end(), wider);
    all.resize(std::min(all.size(), count));
    std::vector<std::string> names;
    names.reserve(all.size());
    for (const Candidate &candidate : all)
        names.emplace_back(list.Items(candidate.second).Name);
    return names;
}

} // namespace gravlin
