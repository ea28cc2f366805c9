#include "results/longest_names.h"

#include <algorithm>
#include <utility>

#include "search/found_file_list.h"

namespace gravlin {

std::size_t nameCells(std::string_view name)
{
    std::size_t cells = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its character is counted
        cells += byte >= 0xE0 && byte < 0xF8 ? 2 : 1;
    }
    return cells;
}

std::vector<std::string> longestNames(const TFile &list, std::size_t count)
{
    if (count == 0)
        return {};
    // The widest so far as a min-heap on (cells, -position): its top is the
    // one the next wider name pushes out.
    using Candidate = std::pair<std::size_t, int>;
    const auto wider = [](const Candidate &a, const Candidate &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    std::vector<Candidate> heap;
    heap.reserve(count + 1);
    int position = 0;
    for (const TAFile &file : list) {
        const std::string_view name = file.Name.view();
        // A name takes no more cells than it has bytes: one no longer than
        // the narrowest kept cannot push it out (a tie goes to the earlier).
        if (heap.size() == count && name.size() <= heap.front().first) {
            ++position;
            continue;
        }
        const Candidate candidate{nameCells(name), position++};
        if (heap.size() < count) {
            heap.push_back(candidate);
            std::push_heap(heap.begin(), heap.end(), wider);
        } else if (wider(candidate, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), wider);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), wider);
        }
    }
    std::sort(heap.begin(), heap.end(), wider);
    std::vector<std::string> names;
    names.reserve(heap.size());
    for (const Candidate &candidate : heap)
        names.emplace_back(list.Items(candidate.second).Name);
    return names;
}

} // namespace gravlin
