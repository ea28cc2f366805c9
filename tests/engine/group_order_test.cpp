// The order of a list that a content rule marked: each group's files side
// by side, after a search and after a refinement, with "同一内容" and
// "＆同一内容"; every other condition keeps the order by name.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lha_fixtures.h"
#include "selection/group_order.h"
#include "selection/rule_steps.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::randomBytes;
using gravlin::test::TempDir;

namespace {

// Files written into a temporary folder and listed in the order given, as
// a scan finds them.
struct Found {
    TempDir dir;
    TFile list;

    void file(const std::string &folder, const std::string &name, const std::string &content)
    {
        dir.write(folder + "/" + name, content);
        list.AddFile(name, dir.folder() + folder + "/", static_cast<int64_t>(content.size()), 0);
    }

    // The list as "folder/name", " #group" after a file of a content group.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        for (const TAFile &f : list) {
            std::string text = std::string(f.Path).substr(dir.folder().size()) + std::string(f.Name);
            if (f.ContentGroup != 0)
                text += " #" + std::to_string(f.ContentGroup);
            out.push_back(text);
        }
        return out;
    }
};

// A list of "folder/name" with groups, not on disk.
TFile listOf(const std::vector<std::pair<std::string, uint32_t>> &files)
{
    TFile list;
    for (const auto &[path, group] : files) {
        const std::size_t slash = path.find('/');
        list.AddFile(path.substr(slash + 1), "/" + path.substr(0, slash + 1), 1, 0);
        list.Items(list.Count() - 1).ContentGroup = group;
    }
    return list;
}

std::vector<std::string> shownOf(const TFile &list)
{
    std::vector<std::string> out;
    for (const TAFile &f : list) {
        std::string text = std::string(f.Path).substr(1) + std::string(f.Name);
        if (f.ContentGroup != 0)
            text += " #" + std::to_string(f.ContentGroup);
        out.push_back(text);
    }
    return out;
}

Condition sameContent()
{
    Condition c;
    c.sameContent = true;
    return c;
}

} // namespace

// Each case: the files as the scan found them, the condition, and the list
// the search shows.
TEST(GroupOrder, AfterASearchTheGroupsStandTogether)
{
    const std::string a = randomBytes(5000, 41), b = randomBytes(5000, 42), c = randomBytes(900, 43);
    const auto with = [](Condition k, auto change) {
        change(k);
        return k;
    };
    Condition nameAndContent;
    nameAndContent.sameName = true;
    nameAndContent.andSameContent = true;
    struct File {
        const char *folder, *name;
        std::string content;
    };
    struct Case {
        const char *what;
        std::vector<File> files;
        Condition condition;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"two groups whose names interleave",
         {{"1", "d.bin", a}, {"2", "c.bin", b}, {"3", "b.bin", a}, {"4", "a.bin", b}},
         sameContent(),
         {"4/a.bin #1", "2/c.bin #1", "3/b.bin #2", "1/d.bin #2"}},
        {"three groups, by their first name, names inside",
         {{"1", "m", c}, {"2", "z", a}, {"3", "B", b}, {"4", "a", a}, {"5", "k", c}, {"6", "y", b}},
         sameContent(),
         {"4/a #1", "2/z #1", "3/B #2", "6/y #2", "5/k #3", "1/m #3"}},
        // "＆同一内容" splits one name into groups by content: the copies of
        // one content come together, in the order the name sort left them.
        {"and-content, one name, two contents",
         {{"1", "x.txt", a}, {"2", "x.txt", b}, {"3", "X.TXT", a}, {"4", "x.txt", b}},
         nameAndContent,
         {"1/x.txt #1", "3/X.TXT #1", "2/x.txt #2", "4/x.txt #2"}},
        // Files another rule marked carry no group: they come first, by
        // name, as the sort by content group puts them.
        {"files of no group first, by name",
         {{"1", "q.bin", a}, {"2", "t.txt", c}, {"3", "a.bin", a}, {"4", "s.txt", b}},
         with(sameContent(), [](Condition &k) {
             k.wantedName = true;
             k.namePattern = "*.txt";
         }),
         {"4/s.txt", "2/t.txt", "3/a.bin #1", "1/q.bin #1"}},
        // Without a content rule the list stays in the order by name.
        {"same size: by name",
         {{"1", "d", a}, {"2", "c", b}, {"3", "b", a}, {"4", "a", b}},
         with(Condition{}, [](Condition &k) { k.sameSize = true; }),
         {"4/a", "3/b", "2/c", "1/d"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Found found;
        for (const File &f : k.files)
            found.file(f.folder, f.name, f.content);
        ASSERT_TRUE(applyCondition(found.list, k.condition, ApplyPhase::AfterSearch));
        EXPECT_EQ(found.shown(), k.shown);
    }
}

// A refinement with a content rule orders the list shown by group, by name
// inside, whatever order the user sorted it in; one without keeps the order.
TEST(GroupOrder, ARefinementWithAContentRuleOrdersByGroup)
{
    const std::string a = randomBytes(3000, 51), b = randomBytes(7000, 52);
    Found found;
    found.file("1", "b.dat", a);
    found.file("2", "a.dat", b);
    found.file("3", "d.dat", a);
    found.file("4", "c.dat", b);
    found.file("5", "e.txt", b);
    ASSERT_TRUE(applyCondition(found.list, sameContent(), ApplyPhase::AfterSearch));
    EXPECT_EQ(found.shown(), (std::vector<std::string>{"2/a.dat #1", "4/c.dat #1", "5/e.txt #1", "1/b.dat #2",
                                                       "3/d.dat #2"}));

    // Sorted by folder, the last first: the groups interleave.
    found.list.SortKey = SortBy::Path;
    found.list.Ascending = false;
    found.list.Sort();
    Condition dat;
    dat.wantedName = true;
    dat.namePattern = "*.dat";
    ASSERT_TRUE(applyCondition(found.list, dat, ApplyPhase::Refinement));
    EXPECT_EQ(found.shown(), (std::vector<std::string>{"4/c.dat #1", "3/d.dat #2", "2/a.dat #1", "1/b.dat #2"}));

    ASSERT_TRUE(applyCondition(found.list, sameContent(), ApplyPhase::Refinement));
    EXPECT_EQ(found.shown(), (std::vector<std::string>{"2/a.dat #1", "4/c.dat #1", "1/b.dat #2", "3/d.dat #2"}));
    // The sort the user chose is still the one the sort dialog offers.
    EXPECT_EQ(found.list.SortKey, SortBy::Path);
    EXPECT_FALSE(found.list.Ascending);
}

// The order itself: files of equal names (letter case aside) keep their
// order, a group's files move together wherever they stood, groups are
// numbered anew, and a list in order stays as it is.
TEST(GroupOrder, EqualNamesKeepTheirOrderAndGroupsAreNumberedAnew)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, uint32_t>> files;
        std::vector<std::string> ordered;
    };
    const std::vector<Case> cases = {
        {"ties keep the list's order",
         {{"3/same", 7}, {"1/SAME", 9}, {"2/Same", 7}, {"0/same", 9}},
         {"3/same #1", "2/Same #1", "1/SAME #2", "0/same #2"}},
        {"in order already", {{"1/a", 1}, {"2/b", 1}, {"3/c", 2}}, {"1/a #1", "2/b #1", "3/c #2"}},
        {"names out of order",
         {{"1/e", 0}, {"2/d", 4}, {"3/c", 0}, {"4/b", 3}, {"5/a", 4}, {"6/f", 3}},
         {"3/c", "1/e", "5/a #1", "2/d #1", "4/b #2", "6/f #2"}},
        {"letters alike, bytes above ASCII after them",
         {{"1/\xE3\x81\x82", 2}, {"2/Zeta", 1}, {"3/alpha", 2}, {"4/zeta", 1}},
         {"3/alpha #1", "1/\xE3\x81\x82 #1", "2/Zeta #2", "4/zeta #2"}},
        // A list opened from elsewhere may carry any number.
        {"numbers beyond the count of files",
         {{"1/b", 4000000000u}, {"2/c", 5}, {"3/a", 4000000000u}, {"4/d", 0}},
         {"4/d", "3/a #1", "1/b #1", "2/c #2"}},
        {"an empty list", {}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TFile list = listOf(k.files);
        // An answer of false is not heeded: the order is made whole.
        orderByContentGroup(list, [] { return false; });
        EXPECT_EQ(shownOf(list), k.ordered);
    }

    // Enough files for the tick to be asked; every file once, in order.
    TFile many;
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i) {
        many.AddFile("f" + std::to_string(kFiles - i), "/x/", 1, 0);
        many.Items(i).ContentGroup = static_cast<uint32_t>(i % 3);
    }
    int ticks = 0;
    orderByContentGroup(many, [&] {
        ++ticks;
        return false;
    });
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(many.Count(), kFiles);
    for (int i = 1; i < kFiles; ++i) {
        const TAFile &before = many.Items(i - 1), &after = many.Items(i);
        ASSERT_TRUE(before.ContentGroup < after.ContentGroup
                    || (before.ContentGroup == after.ContentGroup
                        && std::string(before.Name) < std::string(after.Name)))
            << i;
    }
}

TEST(GroupOrder, GroupsAreCountedOnce)
{
    EXPECT_EQ(countContentGroups(TFile()), 0);
    EXPECT_EQ(countContentGroups(listOf({{"1/a", 0}, {"1/b", 0}})), 0);
    EXPECT_EQ(countContentGroups(listOf({{"1/a", 3}, {"1/b", 1}, {"1/c", 3}, {"1/d", 0}, {"1/e", 8}})), 3);
    // Any number an opened result may carry.
    EXPECT_EQ(countContentGroups(listOf({{"1/a", 4000000000u}, {"1/b", 4000000000u}, {"1/c", 2}})), 2);
}
