// Times each selection rule over a list of a million found files.
//
//   build/bench/selection_bench [count]
//
// The list mimics a large scan: names drawn so that about a third of them
// occur more than once (in other letter cases too), 2,000 folders, sizes
// with many repeats, and date-times spread over 2000..2024 with one in a
// thousand unknown. Each rule runs with a tick that reads the clock, as the
// window's tick does to let events through every ~15 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include <QDate>
#include <QLocale>

#include "common/dos_time.h"
#include "search/found_file_list.h"
#include "selection/rule_steps.h"
#include "selection/selection_rules.h"

using namespace gravlin;
using Clock = std::chrono::steady_clock;

namespace {

TFile makeList(int count)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> nameLength(4, 14);
    std::uniform_int_distribution<int> ext(0, 5);
    std::uniform_int_distribution<int> folder(0, 1999);
    std::uniform_int_distribution<int> pool(0, count * 2 / 3);
    std::uniform_int_distribution<int64_t> size(0, 2000000);
    std::uniform_int_distribution<int> year(2000, 2024);
    std::uniform_int_distribution<int> month(1, 12);
    std::uniform_int_distribution<int> day(1, 28);
    std::uniform_int_distribution<int> second(0, 86399);
    std::uniform_int_distribution<int> oneIn(0, 999);
    const char *extensions[] = {".txt", ".TXT", ".jpg", ".doc", ".c", ""};

    // A name is drawn from a pool by number, so the same number gives the
    // same name; its letter case varies now and then.
    auto nameOf = [&](int number) {
        std::mt19937 own(static_cast<unsigned>(number));
        std::string name;
        for (int n = nameLength(own); n > 0; --n)
            name += static_cast<char>('a' + letter(own));
        name += extensions[ext(own)];
        if (oneIn(rng) < 100)
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name;
    };

    TFile list;
    for (int i = 0; i < count; ++i) {
        const int s = second(rng);
        const uint32_t date = oneIn(rng) == 0
            ? 0
            : packDosDateTime({year(rng), month(rng), day(rng), s / 3600, s / 60 % 60, s % 60});
        // Sizes: small files repeat a lot, large ones rarely.
        const int64_t bytes = oneIn(rng) < 500 ? size(rng) % 5000 : size(rng);
        list.AddFile(nameOf(pool(rng)), "/home/user/data/" + std::to_string(folder(rng)) + "/", bytes, date);
    }
    return list;
}

void clearMarks(TFile &list)
{
    for (TAFile &f : list)
        f.Selected = false;
}

int countMarks(const TFile &list)
{
    int n = 0;
    for (const TAFile &f : list)
        n += f.Selected;
    return n;
}

Tick windowLikeTick()
{
    return [last = Clock::now()]() mutable {
        const auto now = Clock::now();
        if (now - last >= std::chrono::milliseconds(15))
            last = now; // the window would let events through here
        return true;
    };
}

void report(const char *what, Clock::time_point start, int files, const char *outcome = "marked")
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-46s %9.1f ms   %8d %s\n", what, ms, files, outcome);
}

void timeRule(TFile &list, const char *what, const std::function<void(TFile &)> &rule)
{
    clearMarks(list);
    const auto start = Clock::now();
    rule(list);
    report(what, start, countMarks(list));
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QLocale::setDefault(QLocale(QStringLiteral("ja_JP")));
    std::printf("building %d entries...\n", count);
    TFile list = makeList(count);
    const Tick tick = windowLikeTick();

    auto nameCondition = [](bool andSize, bool andDate) {
        Condition c;
        c.sameName = true;
        c.andSameSize = andSize;
        c.andSameDate = andDate;
        return c;
    };

    timeRule(list, "same name", [&](TFile &l) { SelectChkSame(l, SameKind::Name, nameCondition(false, false), tick); });
    timeRule(list, "same name & same size",
             [&](TFile &l) { SelectChkSame(l, SameKind::Name, nameCondition(true, false), tick); });
    timeRule(list, "same name & same date",
             [&](TFile &l) { SelectChkSame(l, SameKind::Name, nameCondition(false, true), tick); });
    timeRule(list, "same name & same size & same date",
             [&](TFile &l) { SelectChkSame(l, SameKind::Name, nameCondition(true, true), tick); });
    timeRule(list, "same size", [&](TFile &l) { SelectChkSame(l, SameKind::Size, Condition{}, tick); });
    timeRule(list, "same date-time", [&](TFile &l) { SelectChkSame(l, SameKind::DateTime, Condition{}, tick); });

    SearchPattern stars;
    stars.name = "*a*e*i*o*";
    stars.ext = "t?t";
    timeRule(list, "name pattern *a*e*i*o*.t?t", [&](TFile &l) { SelectChkFile(l, stars, false, tick); });
    SearchPattern manyStars;
    manyStars.name = "*?*?*?*?*?*?*?*?*z";
    manyStars.ext = "*";
    timeRule(list, "name pattern *?*?*?*?*?*?*?*?*z", [&](TFile &l) { SelectChkFile(l, manyStars, false, tick); });

    Condition size;
    size.wantedSize = true;
    size.sizeComparator = Comparator::GreaterOrEqual;
    size.sizeBytes = 1000000;
    timeRule(list, "size >= 1000000", [&](TFile &l) { SelectChkSize(l, size, tick); });

    Condition date;
    date.wantedDate = true;
    date.dateComparator = Comparator::Less;
    date.day = QDate(2012, 6, 30);
    timeRule(list, "date < 2012/06/30", [&](TFile &l) { SelectChkDate(l, date, tick); });

    Condition folders;
    folders.autoSelect = AutoSelectMode::InsideFolders;
    for (int i = 0; i < 2000; i += 3)
        folders.folders << QStringLiteral("/home/user/DATA/%1/").arg(i);
    timeRule(list, "automatic selection, 667 folders", [&](TFile &l) { autoSelect(l, folders); });

    // Removal: half of the files marked, at random places.
    {
        TFile copy = list;
        std::mt19937 rng(1);
        for (TAFile &f : copy)
            f.Selected = rng() & 1;
        const auto start = Clock::now();
        DeleteFalse(copy);
        report("remove unmarked (half of them)", start, copy.Count(), "kept");
    }

    // The whole filter phase of a search: same name or size >= 1000000,
    // pruning and the sort by name.
    {
        TFile copy = list;
        Condition c = nameCondition(false, false);
        c.wantedSize = true;
        c.sizeComparator = Comparator::GreaterOrEqual;
        c.sizeBytes = 1000000;
        const auto start = Clock::now();
        applyCondition(copy, c, ApplyPhase::AfterSearch, tick);
        report("after search: same name or size, prune, sort", start, copy.Count(), "kept");

        // Most of that is the list's sort by name.
        std::mt19937 rng(2);
        std::shuffle(copy.begin(), copy.end(), rng);
        const auto sortStart = Clock::now();
        copy.Sort();
        report("  of which the sort by name alone", sortStart, copy.Count(), "sorted");
    }
    return 0;
}
