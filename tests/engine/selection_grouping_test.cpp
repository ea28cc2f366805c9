/*
 * Checks the grouping that marks files sharing a name, a size or a date-time, with size and date
 * as optional refinements of the name. Fixed lists pin down single rules, such as letter case and
 * unknown dates. Random lists are then run through both SelectChkSame and a slow pairwise
 * reference kept here, and the two must agree. Both use Visited for membership in a group and
 * Selected for the resulting mark. Marks are written only after the whole comparison, so an
 * aborted grouping leaves Selected as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/dos_time.h"
#include "common/names.h"
#include "selection/selection_rules.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::marksOf;

namespace {

struct Row {
    const char *name;
    const char *path;
    int64_t size;
    // A packed DOS date-time; 0 means unknown.
    uint32_t date;
};

TFile listOf(const std::vector<Row> &rows)
{
    TFile list;
    for (const Row &r : rows)
        list.AddFile(r.name, r.path, r.size, r.date);
    return list;
}

uint32_t at(int year, int month, int day, int hour, int minute, int second)
{
    return packDosDateTime({year, month, day, hour, minute, second});
}

// The kinds 1, 2 and 3 are the numeric values of SameKind for name, size and date-time, since the
// random test casts the same number for the real grouping. The refinements count for names only.
bool referenceEqual(const TAFile &a, const TAFile &b, int kind, bool andSize, bool andDate)
{
    switch (kind) {
    case 1:
        if (!equalsAsciiFold(a.Name, b.Name))
            return false;
        if (andSize && a.Size != b.Size)
            return false;
        // An unknown date equals nothing.
        if (andDate && (a.Date != b.Date || a.Date == 0))
            return false;
        return true;
    case 2:
        return a.Size == b.Size;
    case 3:
        return a.Date == b.Date && a.Date != 0;
    }
    return false;
}

// The grouping as the original program did it: each anchor that is not yet
// in a group against every later file, an abort test after each anchor
// compared, and the marks written only at the end.
bool referenceMarkSame(TFile &list, int kind, bool andSize, bool andDate, const Tick &tick)
{
    // Visited may hold values from before, and the random test sets some on purpose. A stale one
    // would make the loop below skip its file as an anchor and mark it at the end.
    for (int i = 0; i < list.Count(); ++i)
        list.Items(i).Visited = false;
    // The last file has no later one to meet, so the anchors end one before it; a list of one file
    // or none has no pair at all.
    for (int i = 0; i <= list.Count() - 2; ++i) {
        // Skipping is sound because files equal to the same anchor are equal to each other. With
        // three files named "f", the first anchor finds the other two, and neither has anything
        // left to find.
        if (list.Items(i).Visited)
            continue;
        for (int b = i + 1; b < list.Count(); ++b) {
            if (referenceEqual(list.Items(i), list.Items(b), kind, andSize, andDate)) {
                list.Items(i).Visited = true;
                list.Items(b).Visited = true;
            }
        }
        if (!tick())
            return false;
    }
    // Select only adds marks here, so files marked before the call stay marked even when they are
    // in no group.
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Items(i).Visited)
            list.Select(i);
    }
    return true;
}

Condition refinements(bool andSize, bool andDate)
{
    Condition condition;
    // The kind passed to SelectChkSame decides what is grouped, not this flag: the same condition
    // is also used below for grouping by size.
    condition.sameName = true;
    condition.andSameSize = andSize;
    condition.andSameDate = andDate;
    return condition;
}

// The first two share the day and the first and third share the time of day, so comparing only one
// half of the date-time would form wrong groups.
const uint32_t kMorning = at(2024, 5, 17, 9, 30, 0);
const uint32_t kEvening = at(2024, 5, 17, 18, 5, 42);
const uint32_t kNextDay = at(2024, 5, 18, 9, 30, 0);

} // namespace

TEST(SameGrouping, GroupsByEachKind)
{
    // Some rows are chosen to trip a near miss. 5000000000 - 2^32 is 705032704, so those two sizes
    // would group if cut to 32 bits. In the accented names only the plain t may fold, which joins
    // the first and third but not the second, whose accented letters are capitals.
    const struct {
        const char *what;
        SameKind kind;
        bool andSize;
        bool andDate;
        std::vector<Row> rows;
        std::vector<bool> marks;
    } cases[] = {
        {"no name twice", SameKind::Name, false, false,
         {{"a.txt", "/x/", 1, kMorning}, {"b.txt", "/x/", 1, kMorning}, {"c.txt", "/y/", 1, kMorning}},
         {false, false, false}},
        {"same name in other folders and letter case", SameKind::Name, false, false,
         {{"README.TXT", "/one/", 5, kMorning}, {"other", "/one/", 5, kMorning}, {"readme.txt", "/two/", 9, kEvening}},
         {true, false, true}},
        {"only a-z fold: no other letters", SameKind::Name, false, false,
         {{"\xc3\xa9t\xc3\xa9", "/a/", 1, 0}, {"\xc3\x89T\xc3\x89", "/b/", 1, 0}, {"\xc3\xa9T\xc3\xa9", "/c/", 1, 0}},
         {true, false, true}},
        {"archive entry with a disk file", SameKind::Name, false, false,
         {{"data.bin", "/disk/", 100, kMorning}, {"DATA.BIN", "/disk/pack.LZH", 100, kEvening}, {"x", "/disk/", 1, 0}},
         {true, true, false}},
        {"and same size keeps the two of size 20", SameKind::Name, true, false,
         {{"f", "/a/", 10, kMorning}, {"F", "/b/", 20, kMorning}, {"f", "/c/", 20, kEvening}},
         {false, true, true}},
        {"and same date-time", SameKind::Name, false, true,
         {{"f", "/a/", 10, kMorning}, {"f", "/b/", 20, kEvening}, {"f", "/c/", 30, kEvening}},
         {false, true, true}},
        {"and both", SameKind::Name, true, true,
         {{"f", "/a/", 10, kEvening}, {"f", "/b/", 20, kEvening}, {"f", "/c/", 20, kEvening}, {"f", "/d/", 20, kMorning}},
         {false, true, true, false}},
        {"unknown dates are not the same date", SameKind::Name, false, true,
         {{"f", "/a/", 10, 0}, {"f", "/b/", 10, 0}, {"g", "/a/", 10, kMorning}, {"g", "/b/", 10, kMorning}},
         {false, false, true, true}},
        {"same size, empty files too", SameKind::Size, false, false,
         {{"a", "/", 0, 0}, {"b", "/", 7, 0}, {"c", "/", 0, 0}, {"d", "/", 5000000000, 0}, {"e", "/", 705032704, 0}},
         {true, false, true, false, false}},
        {"same day, other time: no group", SameKind::DateTime, false, false,
         {{"a", "/", 1, kMorning}, {"b", "/", 2, kEvening}, {"c", "/", 3, kNextDay}},
         {false, false, false}},
        {"identical date-times group", SameKind::DateTime, false, false,
         {{"a", "/", 1, kMorning}, {"b", "/", 2, kEvening}, {"c", "/", 3, kEvening}, {"d", "/", 4, 0}, {"e", "/", 5, 0}},
         {false, true, true, false, false}},
    };
    for (const auto &c : cases) {
        TFile list = listOf(c.rows);
        EXPECT_TRUE(SelectChkSame(list, c.kind, refinements(c.andSize, c.andDate)));
        EXPECT_EQ(marksOf(list), c.marks) << c.what;
        // These lists start without marks, so group membership and mark must coincide. With
        // earlier marks they can differ, as for a marked file without a namesake.
        for (const TAFile &f : list)
            EXPECT_EQ(f.Visited, f.Selected) << c.what << ": " << f.Name;
    }
}

TEST(SameGrouping, KeepsEarlierMarks)
{
    TFile list = listOf({{"a", "/", 1, 0}, {"b", "/", 2, 0}, {"a", "/x/", 3, 0}});
    // "b" has no namesake, so its mark can only survive if the grouping leaves other marks alone.
    list.Select(1);
    SelectChkSame(list, SameKind::Name, refinements(false, false));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, true, true}));

    // The refinements only matter to the name grouping.
    TFile sizes = listOf({{"a", "/", 1, kMorning}, {"b", "/", 1, kEvening}});
    // The two date-times differ, so the files would not group if the date refinement were applied
    // to sizes.
    SelectChkSame(sizes, SameKind::Size, refinements(true, true));
    EXPECT_EQ(marksOf(sizes), (std::vector<bool>{true, true}));
}

TEST(SameGrouping, AbortLeavesNoMark)
{
    const auto fresh = [] {
        TFile list = listOf({{"a", "/", 1, 0}, {"a", "/x/", 1, 0}, {"b", "/", 1, 0}, {"b", "/y/", 1, 0},
                             {"c", "/", 2, 0}, {"c", "/z/", 2, 0}});
        // The marked file belongs to a group itself. Clearing marks on abort would lose it, and
        // writing them early would add its partner or others.
        list.Select(4);
        return list;
    };
    // How often a whole grouping asks; an abort at any of those asks, the
    // very last included, must leave only the mark that was there before.
    int asks = 0;
    TFile whole = fresh();
    // The tick counts and is true on each call, so the grouping runs to its end and asks holds the
    // number of points where it can be stopped.
    EXPECT_TRUE(SelectChkSame(whole, SameKind::Name, refinements(false, false), [&] { return ++asks > 0; }));
    ASSERT_GE(asks, 1);
    for (int stopAt = 1; stopAt <= asks; ++stopAt) {
        TFile list = fresh();
        int calls = 0;
        // True for the first stopAt - 1 calls, then false. The count checked below also shows that
        // nobody asks again after the refusal.
        const Tick tick = [&] { return ++calls < stopAt; };
        EXPECT_FALSE(SelectChkSame(list, SameKind::Name, refinements(false, false), tick)) << stopAt;
        EXPECT_EQ(calls, stopAt);
        EXPECT_EQ(marksOf(list), (std::vector<bool>{false, false, false, false, true, false})) << stopAt;
    }
    // A list of one file is never compared, so nobody is asked.
    TFile single = listOf({{"a", "/", 1, 0}});
    int calls = 0;
    // This tick refuses at its first call, so a single question would make the grouping return
    // false.
    EXPECT_TRUE(SelectChkSame(single, SameKind::Size, Condition{}, [&] { return ++calls < 0; }));
    EXPECT_EQ(calls, 0);
}

TEST(SameGrouping, AgreesWithThePairwiseProcedureOnRandomLists)
{
    std::mt19937 rng(7);
    const char *names[] = {"a", "A", "b", "B.txt", "b.TXT", "b.txt", "\xc3\xa9", "\xc3\x89", "c.lzh"};
    // 4294967316 is 2^32 + 20 and equals 20 in its low 32 bits, so a shortened size would join the
    // two. Few distinct values make groups frequent.
    const int64_t sizes[] = {0, 10, 20, 4294967316};
    const uint32_t dates[] = {0, kMorning, kEvening, kNextDay};
    std::uniform_int_distribution<int> length(0, 40);
    // The bounds here and below are the last indexes of the arrays above and must follow them when
    // an entry is added or removed.
    std::uniform_int_distribution<int> pickName(0, 8);
    std::uniform_int_distribution<int> pickSize(0, 3);
    std::uniform_int_distribution<int> pickDate(0, 3);
    std::uniform_int_distribution<int> coin(0, 9);
    int marked = 0;
    for (int round = 0; round < 3000; ++round) {
        TFile fast;
        for (int n = length(rng); n > 0; --n)
            fast.AddFile(names[pickName(rng)], "/", sizes[pickSize(rng)], dates[pickDate(rng)]);
        // About one file in ten starts out marked and, independently, one in ten visited. The
        // grouping has to keep the first kind of flag and reset the second.
        for (int i = 0; i < fast.Count(); ++i) {
            if (coin(rng) == 0)
                fast.Select(i);
            if (coin(rng) == 0)
                fast.Items(i).Visited = true;
        }
        TFile slow = fast;
        // The kind changes every round, andSize every three and andDate every six, so twelve
        // rounds cover all combinations. Round 9 gives kind 1 with both refinements on.
        const int kind = 1 + round % 3;
        const bool andSize = (round / 3) % 2;
        const bool andDate = (round / 6) % 2;
        ASSERT_TRUE(referenceMarkSame(slow, kind, andSize, andDate, noTick));
        ASSERT_TRUE(SelectChkSame(fast, static_cast<SameKind>(kind), refinements(andSize, andDate)));
        for (int i = 0; i < fast.Count(); ++i) {
            ASSERT_EQ(fast.IsSelected(i), slow.IsSelected(i)) << "round " << round << " item " << i;
            ASSERT_EQ(fast.Items(i).Visited, slow.Items(i).Visited) << "round " << round << " item " << i;
            marked += fast.IsSelected(i);
        }
    }
    // Two procedures that mark nothing would agree as well; this bound proves that the lists
    // really formed groups.
    EXPECT_GT(marked, 10000);
}

TEST(SameGrouping, NamesOfEveryLengthAroundTheirEightByteSteps)
{
    // Names are hashed eight bytes at a time: a name alike but for letter
    // case must meet its twin, one that differs in any single byte, or that
    // is a byte longer or shorter, must not - whatever its length.
    std::mt19937 rng(11);
    // Characters are drawn byte by byte, so a name may hold pieces of a multi-byte letter. Names
    // have to be compared as bytes, without relying on valid UTF-8.
    const std::string alphabet = "aZ09._- \xc3\xa9\xe5\x86\x99";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Lengths up to 26 cover tails of each size from none to seven bytes, and names of up to three
    // full steps with two bytes over.
    for (std::size_t length = 1; length <= 26; ++length) {
        std::string name;
        for (std::size_t k = 0; k < length; ++k)
            name += alphabet[pick(rng)];
        // At length 1 the shortened name is empty, so the empty name is compared too.
        std::vector<std::string> names = {name, foldedAscii(name), name + "x", name.substr(0, length - 1)};
        for (std::size_t k = 0; k < length; ++k) {
            std::string changed = name;
            // Flipping the lowest bit changes the byte whatever it is, for instance 0 into 1, at
            // each position in turn.
            changed[k] = static_cast<char>(changed[k] ^ 0x01);
            names.push_back(changed);
        }
        // Mixes the twins among the near misses, so that a match does not depend on the two being
        // neighbours.
        std::shuffle(names.begin(), names.end(), rng);
        TFile fast;
        for (const std::string &n : names)
            fast.AddFile(n, "/", 1, kMorning);
        TFile slow = fast;
        ASSERT_TRUE(referenceMarkSame(slow, 1, false, false, noTick));
        ASSERT_TRUE(SelectChkSame(fast, SameKind::Name, refinements(false, false)));
        EXPECT_EQ(marksOf(fast), marksOf(slow)) << "length " << length;
        int marked = 0;
        for (int i = 0; i < fast.Count(); ++i)
            marked += fast.IsSelected(i);
        // The name and its folded twin at least (a changed byte may fold
        // into the twin too).
        EXPECT_GE(marked, 2) << "length " << length;
    }
}
