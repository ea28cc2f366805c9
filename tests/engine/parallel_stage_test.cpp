// The stage after a search's walk (the same-value rules, the prune, the sort
// by name) on several threads gives exactly the marks and the order it gives
// on one thread, whose routines the selection_* and found_file_list tests
// hold to the direct transcriptions of the original ones.

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/dos_time.h"
#include "common/parallel_parts.h"
#include "search/found_file_list.h"
#include "selection/rule_steps.h"
#include "selection/selection_rules.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::marksOf;

namespace {

// Long enough for every pass to be shared out (the name order from 65,536
// entries on).
constexpr int kEntries = 90000;
const unsigned kThreadCounts[] = {2, 3, 16};

// Names that tie in letter case only, in long beginnings (whole eight-byte
// pieces alike), or not at all; archive entries named by their listing
// ("\xHH" bytes, "\#2" for a second entry of one stored name).
std::string randomName(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> kind(0, 6);
    std::uniform_int_distribution<int> number(0, 400);
    const int n = number(rng);
    std::string name;
    switch (kind(rng)) {
    case 0:
        name = "IMG_" + std::to_string(1000 + n) + ".JPG";
        break;
    case 1:
        name = "img_" + std::to_string(1000 + n) + ".jpg";
        break;
    case 2:
        name = "Quarterly report of the year (final copy " + std::to_string(n % 40) + ").docx";
        break;
    case 3:
        name = "QUARTERLY REPORT OF THE YEAR (FINAL COPY " + std::to_string(n % 40) + ").DOCX";
        break;
    case 4:
        name = "\xE5\x86\x99\xE7\x9C\x9F" + std::to_string(n % 50) + ".jpg"; // 写真
        break;
    case 5:
        name = "entry\\x81\\x40" + std::to_string(n % 30) + (n % 3 == 0 ? "\\#2" : "");
        break;
    default:
        name = "unique-" + std::to_string(rng()) + (n % 2 ? "a" : "A");
        break;
    }
    return name;
}

TFile randomList(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(0, 5);
    std::uniform_int_distribution<int> folder(0, 2000);
    TFile list;
    for (int i = 0; i < kEntries; ++i) {
        // Every tenth entry lies in an archive; folders hold runs of files.
        const std::string path = i % 10 == 0 ? "/data/pack" + std::to_string(i / 500) + ".LZH"
                                             : "/data/f" + std::to_string(folder(rng) / 7) + "/";
        const int64_t size = small(rng) == 0 ? 0 : small(rng) * 1000;
        // An unknown date (0) now and then.
        const uint32_t date = small(rng) == 0 ? 0 : packDosDateTime({2020, 1 + small(rng), 3, 4, 5, 6});
        list.AddFile(randomName(rng), path + "#" + std::to_string(i), size, date);
    }
    return list;
}

std::vector<std::string> idsOf(const TFile &list)
{
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(list.Count()));
    for (const TAFile &f : list)
        ids.push_back(f.Path + "|" + f.Name);
    return ids;
}

std::vector<bool> visitedOf(const TFile &list)
{
    std::vector<bool> visited;
    for (const TAFile &f : list)
        visited.push_back(f.Visited);
    return visited;
}

} // namespace

TEST(ParallelStage, SameValueGroupsMarkAsOnOneThread)
{
    const TFile original = randomList(11);
    const struct {
        SameKind kind;
        bool andSize;
        bool andDate;
    } cases[] = {{SameKind::Name, false, false}, {SameKind::Name, true, false}, {SameKind::Name, false, true},
                 {SameKind::Name, true, true},   {SameKind::Size, false, false}, {SameKind::DateTime, false, false}};
    for (const auto &c : cases) {
        Condition condition;
        condition.andSameSize = c.andSize;
        condition.andSameDate = c.andDate;
        TFile one = original;
        // Marks of an earlier rule stay, also on files in no group.
        for (int i = 0; i < one.Count(); i += 7)
            one.Select(i);
        TFile many = one;
        ASSERT_TRUE(SelectChkSame(one, c.kind, condition, noTick, 1));
        for (const unsigned threads : kThreadCounts) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " size " + std::to_string(c.andSize)
                         + " date " + std::to_string(c.andDate) + " threads " + std::to_string(threads));
            TFile list = many;
            ASSERT_TRUE(SelectChkSame(list, c.kind, condition, noTick, threads));
            EXPECT_EQ(marksOf(list), marksOf(one));
            EXPECT_EQ(visitedOf(list), visitedOf(one));
        }
    }
}

TEST(ParallelStage, SortOrdersAsOnOneThread)
{
    // The name order is worked out on threads; every key's entries follow
    // the replay of the selection sort on a thread of their own.
    const SortBy keys[] = {SortBy::Name, SortBy::Size, SortBy::Date, SortBy::Path};
    for (const SortBy key : keys)
    for (const bool ascending : {true, false}) {
        TFile one = randomList(12);
        one.SortKey = key;
        one.Ascending = ascending;
        TFile many = one;
        ASSERT_TRUE(one.Sort(noTick, 1));
        const std::vector<std::string> expected = idsOf(one);
        for (const unsigned threads : kThreadCounts) {
            SCOPED_TRACE("key " + std::to_string(static_cast<int>(key)) + (ascending ? " ascending" : " descending")
                         + ", threads " + std::to_string(threads));
            TFile list = many;
            ASSERT_TRUE(list.Sort(noTick, threads));
            EXPECT_EQ(idsOf(list), expected);
        }
    }
}

TEST(ParallelStage, WholeStageAfterASearchAsOnOneThread)
{
    const TFile original = randomList(13);
    Condition condition;
    condition.sameName = true;
    condition.andSameDate = true;
    TFile one = original;
    ASSERT_TRUE(applyCondition(one, condition, ApplyPhase::AfterSearch, noTick, nullptr, 1));
    ASSERT_GT(one.Count(), 0);
    ASSERT_LT(one.Count(), original.Count());
    for (const unsigned threads : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        TFile list = original;
        ASSERT_TRUE(applyCondition(list, condition, ApplyPhase::AfterSearch, noTick, nullptr, threads));
        EXPECT_EQ(idsOf(list), idsOf(one));
        EXPECT_EQ(marksOf(list), marksOf(one));
    }
}

TEST(ParallelStage, AnAbortLeavesNoMarkAndTheOrderAsItWas)
{
    const TFile original = randomList(14);
    TFile marked = original;
    marked.Select(7);
    TFile grouped = marked;
    ASSERT_TRUE(SelectChkSame(grouped, SameKind::Name, Condition{}, noTick, 1));
    TFile sorted = original;
    sorted.SortKey = SortBy::Name;
    sorted.Ascending = true;
    ASSERT_TRUE(sorted.Sort(noTick, 1));
    // Stopped at the first, second, ... question: wherever that falls, the
    // work either ends whole or leaves no trace.
    for (int stopAt = 1; stopAt <= 6; ++stopAt) {
        for (const unsigned threads : {2u, 16u}) {
            SCOPED_TRACE("stop at " + std::to_string(stopAt) + ", threads " + std::to_string(threads));
            int asks = 0;
            const Tick tick = [&] { return ++asks < stopAt; };
            TFile list = marked;
            if (SelectChkSame(list, SameKind::Name, Condition{}, tick, threads)) {
                EXPECT_EQ(marksOf(list), marksOf(grouped));
            } else {
                EXPECT_EQ(marksOf(list), marksOf(marked));
                EXPECT_EQ(visitedOf(list), std::vector<bool>(static_cast<std::size_t>(list.Count()), false));
            }
            asks = 0;
            TFile order = original;
            order.SortKey = SortBy::Name;
            order.Ascending = true;
            EXPECT_EQ(idsOf(order), idsOf(original));
            if (order.Sort(tick, threads))
                EXPECT_EQ(idsOf(order), idsOf(sorted));
            else
                EXPECT_EQ(idsOf(order), idsOf(original));
        }
    }
}

TEST(ParallelStage, PartsRunOnceEachAndStopAtTheTick)
{
    for (const unsigned threads : {1u, 2u, 3u, 16u}) {
        std::vector<int> runs(1000, 0);
        EXPECT_TRUE(runParts(runs.size(), threads, noTick, [&](std::size_t k) { ++runs[k]; }));
        EXPECT_EQ(runs, std::vector<int>(runs.size(), 1)) << threads;
    }
    // What a part throws reaches the caller, on every thread count.
    for (const unsigned threads : {1u, 2u, 16u}) {
        EXPECT_THROW(runParts(100, threads, noTick,
                              [](std::size_t k) {
                                  if (k == 40)
                                      throw std::bad_alloc();
                              }),
                     std::bad_alloc)
            << threads;
    }
    // A tick that stops at once: not a single part runs.
    for (const unsigned threads : {1u, 2u, 16u}) {
        std::atomic<int> ran{0};
        EXPECT_FALSE(runParts(1000, threads, [] { return false; }, [&](std::size_t) { ++ran; }));
        EXPECT_EQ(ran.load(), 0) << threads;
    }
    EXPECT_GE(processorCount(), 1u);
}
