// Times what a list of content groups costs beyond the comparison, on a
// list of a million found files:
//   - the order by group after a search (the list in name order already),
//     and after a refinement of a list sorted by folder (the names sorted
//     anew), both beside the windows' thread;
//   - on the windows' thread: the grid model's reset with its bands, and
//     the count of groups for the status line.
//
//   build/bench/group_order_window_bench [count] [--rounds N]
//
// Names are drawn so that about a third occur more than once; 60 % of the
// files are in groups of two to four copies, spread over 2,000 folders.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "results/file_list_model.h"
#include "search/found_file_list.h"
#include "selection/group_order.h"

using namespace gravlin;
using Clock = std::chrono::steady_clock;

namespace {

TFile makeList(int count)
{
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> length(4, 14);
    std::uniform_int_distribution<int> folder(0, 1999);
    std::uniform_int_distribution<int> pool(0, count * 2 / 3);
    std::uniform_int_distribution<int> copies(2, 4);
    std::uniform_int_distribution<int> percent(0, 99);
    TFile list;
    uint32_t group = 0;
    int inGroup = 0;
    for (int i = 0; i < count; ++i) {
        std::mt19937 own(static_cast<unsigned>(pool(rng)));
        std::string name;
        for (int n = length(own); n > 0; --n)
            name += static_cast<char>('a' + letter(own));
        list.AddFile(name + ".dat", "/data/folder" + std::to_string(folder(rng)) + "/", 1000, 0);
        // Copies of one group lie anywhere in the scan's order.
        if (inGroup == 0 && percent(rng) < 60) {
            inGroup = copies(rng);
            ++group;
        }
        if (inGroup > 0) {
            list.Items(i).ContentGroup = group;
            --inGroup;
        }
    }
    std::shuffle(list.begin(), list.end(), rng);
    return list;
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> seconds;
    void print(const char *what) const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        std::printf("%-52s %8.1f ms [%.1f-%.1f]\n", what, 1000 * s[s.size() / 2], 1000 * s.front(), 1000 * s.back());
    }
};

} // namespace

int main(int argc, char **argv)
{
    int count = 1000000;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            count = std::atoi(argv[i]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    TFile byName = makeList(count);
    byName.SortKey = SortBy::Name;
    byName.Ascending = true;
    byName.Sort();
    TFile byFolder = byName;
    byFolder.SortKey = SortBy::Path;
    byFolder.Sort();
    byName.HasContentGroups = byFolder.HasContentGroups = true;

    Figures afterSearch, afterRefinement, reset, counted;
    int groups = 0;
    for (int round = 0; round < rounds; ++round) {
        TFile list = byName;
        afterSearch.seconds.push_back(secondsOf([&] { orderByContentGroup(list); }));
        TFile refined = byFolder;
        afterRefinement.seconds.push_back(secondsOf([&] { orderByContentGroup(refined); }));
        FileListModel model(list);
        reset.seconds.push_back(secondsOf([&] { model.reload(); }));
        counted.seconds.push_back(secondsOf([&] { groups = countContentGroups(list); }));
    }
    std::printf("%d files, %d groups, %d rounds: median [lowest-highest]\n", count, groups, rounds);
    afterSearch.print("order by group after a search (aside)");
    afterRefinement.print("order by group after a refinement (aside)");
    reset.print("grid model reset with its bands (windows' thread)");
    counted.print("count of groups (windows' thread)");
    return 0;
}
