#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dos_time.h"
#include "selection/rule_steps.h"
#include "selection/selection_rules.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::marksOf;

namespace {

struct Row {
    const char *name;
    const char *path;
    int64_t size;
};

TFile listOf(const std::vector<Row> &rows)
{
    TFile list;
    for (const Row &r : rows)
        list.AddFile(r.name, r.path, r.size, packDosDateTime({2024, 5, 17, 12, 0, 0}));
    return list;
}

std::vector<std::string> entriesOf(const TFile &list)
{
    std::vector<std::string> entries;
    for (const TAFile &f : list)
        entries.push_back(f.Path + f.Name);
    return entries;
}

// A tick that answers false from its n-th call on and counts its calls.
struct AbortAt {
    int at;
    int calls = 0;
    Tick tick()
    {
        return [this] { return ++calls < at; };
    }
};

const std::vector<Row> kFound = {
    {"zeta.txt", "/b/", 10},  {"big.iso", "/a/", 5000}, {"alpha.txt", "/a/", 1},
    {"ZETA.TXT", "/a/", 20},  {"memo", "/c/", 20},      {"small.doc", "/c/", 999},
};

} // namespace

TEST(ApplyAfterSearch, RulesCombineByUnionThenSortByName)
{
    const struct {
        const char *what;
        Condition condition;
        std::vector<std::string> kept;
    } cases[] = {
        {"same name or larger than 1000",
         [] {
             Condition c;
             c.sameName = true;
             c.wantedSize = true;
             c.sizeComparator = Comparator::Greater;
             c.sizeBytes = 1000;
             return c;
         }(),
         {"/a/big.iso", "/b/zeta.txt", "/a/ZETA.TXT"}},
        {"same size or a name pattern",
         [] {
             Condition c;
             c.sameSize = true;
             c.wantedName = true;
             c.namePattern = "*.doc";
             return c;
         }(),
         {"/c/memo", "/c/small.doc", "/a/ZETA.TXT"}},
        {"wanted name checked with no pattern: every file",
         [] {
             Condition c;
             c.sameDate = true;
             c.wantedName = true;
             return c;
         }(),
         {"/a/alpha.txt", "/a/big.iso", "/c/memo", "/c/small.doc", "/b/zeta.txt", "/a/ZETA.TXT"}},
        {"not matching an empty pattern: no file by name",
         [] {
             Condition c;
             c.sameSize = true;
             c.wantedName = true;
             c.notMatching = true;
             return c;
         }(),
         {"/c/memo", "/a/ZETA.TXT"}},
        {"nothing met", [] {
             Condition c;
             c.sameName = true;
             c.andSameSize = true;
             return c;
         }(),
         {}},
    };
    for (const auto &c : cases) {
        TFile list = listOf(kFound);
        list.Select(2); // marks of before do not count
        EXPECT_TRUE(applyCondition(list, c.condition, ApplyPhase::AfterSearch)) << c.what;
        // Equal names keep the order the list's sort gives them.
        EXPECT_EQ(entriesOf(list), c.kept) << c.what;
        EXPECT_EQ(list.SortKey, gravlin::SortBy::Name);
        EXPECT_TRUE(list.Ascending);
        for (const TAFile &f : list)
            EXPECT_TRUE(f.Selected) << c.what;
    }
}

TEST(ApplyAfterSearch, TheWantedNameCountsOnlyWhenThatRuleIsChecked)
{
    Condition c;
    c.sameSize = true;
    c.namePattern = "small.DOC";
    TFile list = listOf(kFound);
    applyCondition(list, c, ApplyPhase::AfterSearch);
    EXPECT_EQ(entriesOf(list), (std::vector<std::string>{"/c/memo", "/a/ZETA.TXT"}));
    c.wantedName = true;
    list = listOf(kFound);
    applyCondition(list, c, ApplyPhase::AfterSearch);
    EXPECT_EQ(entriesOf(list), (std::vector<std::string>{"/c/memo", "/c/small.doc", "/a/ZETA.TXT"}));
}

TEST(ApplyAfterSearch, AbortSkipsEveryLaterStep)
{
    Condition c;
    c.sameName = true;
    c.wantedName = true; // would mark every file
    c.wantedSize = true;
    c.sizeBytes = 0;
    c.sizeComparator = Comparator::Greater;
    for (const int abortAt : {1, 3, 6}) {
        TFile list = listOf(kFound);
        list.Select(1);
        AbortAt abort{abortAt};
        EXPECT_FALSE(applyCondition(list, c, ApplyPhase::AfterSearch, abort.tick()));
        // Neither pruned nor sorted; the grouping left no mark and the later
        // rules did not run.
        EXPECT_EQ(entriesOf(list), entriesOf(listOf(kFound)));
        EXPECT_EQ(marksOf(list), std::vector<bool>(kFound.size(), false));
        EXPECT_EQ(abort.calls, abortAt);
    }
    // An abort during the wanted-name rule keeps the marks it set so far and
    // skips the size rule.
    int groupingAsks = 0;
    TFile probe = listOf(kFound);
    SelectChkSame(probe, SameKind::Name, c, [&] { return ++groupingAsks > 0; });
    TFile list = listOf(kFound);
    AbortAt abort{groupingAsks + 2};
    EXPECT_FALSE(applyCondition(list, c, ApplyPhase::AfterSearch, abort.tick()));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, false, true, false, false}));
    EXPECT_EQ(abort.calls, groupingAsks + 2);
}

TEST(ApplyForRefinement, KeepsTheOrderOfTheList)
{
    // Sorted by size by the user.
    TFile list = listOf({{"a", "/", 1}, {"b", "/", 2}, {"c", "/x/", 3}, {"b", "/x/", 4}, {"a", "/y/", 5}, {"d", "/", 6}});
    list.SortKey = gravlin::SortBy::Size;
    list.Select(5);
    Condition c;
    c.sameName = true;
    EXPECT_TRUE(applyCondition(list, c, ApplyPhase::Refinement));
    EXPECT_EQ(entriesOf(list), (std::vector<std::string>{"/a", "/b", "/x/b", "/y/a"}));
    EXPECT_EQ(list.SortKey, gravlin::SortBy::Size);

    // A namesake that an earlier refinement removed no longer counts.
    c = Condition{};
    c.wantedName = true;
    c.namePattern = "?";
    c.notMatching = true;
    c.sameSize = true;
    TFile pruned = listOf({{"a", "/", 1}, {"b", "/", 2}});
    EXPECT_TRUE(applyCondition(pruned, c, ApplyPhase::Refinement));
    EXPECT_TRUE(pruned.Count() == 0);

    // A condition every file meets leaves the list as it was.
    TFile all = listOf(kFound);
    c = Condition{};
    c.wantedSize = true;
    c.sizeComparator = Comparator::GreaterOrEqual;
    c.sizeBytes = 1;
    EXPECT_TRUE(applyCondition(all, c, ApplyPhase::Refinement));
    EXPECT_EQ(entriesOf(all), entriesOf(listOf(kFound)));
}

TEST(ApplyForRefinement, AbortStopsEachRuleAtItsFirstTest)
{
    Condition c;
    c.sameSize = true;
    c.wantedName = true;
    c.namePattern = "big*"; // the second file
    c.wantedSize = true;
    c.sizeComparator = Comparator::Less;
    c.sizeBytes = 1000; // the first file and others
    c.wantedDate = true; // no day: the date rule does nothing
    TFile list = listOf(kFound);
    AbortAt abort{1};
    EXPECT_FALSE(applyCondition(list, c, ApplyPhase::Refinement, abort.tick()));
    // The grouping marked nothing; the name rule looked at the first file
    // only, so it did not reach the second; the size rule marked its first
    // file and stopped. Nothing pruned.
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, false, false, false, false, false}));
    EXPECT_EQ(entriesOf(list), entriesOf(listOf(kFound)));
    // Once it has answered false, the window is not asked again.
    EXPECT_EQ(abort.calls, 1);
}
