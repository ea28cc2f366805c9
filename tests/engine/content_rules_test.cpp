// The content rules as a search and a refinement apply them: marks, the
// pruned and sorted list with its group numbers, what is never marked, an
// abort, and what the list does with the groups (keep one of each, the
// groups a delete would leave without a copy, the sort, the saved lists).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <string>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "archiver/archiver_library.h"
#include "common/dos_time.h"
#include "deep_folder.h"
#include "lha_fixtures.h"
#include "selection/content_rules.h"
#include "selection/messages.h"
#include "selection/rule_steps.h"
#include "selection/selection_rules.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace gravlin;
using gravlin::test::FixtureEntry;
using gravlin::test::randomBytes;
using gravlin::test::readFile;
using gravlin::test::TempDir;
using gravlin::test::marksOf;
using gravlin::test::kArchiverLibrary;

namespace {

const uint32_t kDay1 = packDosDateTime({2024, 5, 17, 12, 0, 0});
const uint32_t kDay2 = packDosDateTime({2025, 1, 2, 8, 30, 0});

// Files written into a temporary folder and listed as a search finds them.
class Tree {
public:
    void file(const std::string &relative, const std::string &content, uint32_t date = kDay1)
    {
        dir.write(relative, content);
        add(relative, static_cast<int64_t>(content.size()), date);
    }
    void add(const std::string &relative, int64_t size, uint32_t date = kDay1)
    {
        const fs::path full = dir.path() / relative;
        list.AddFile(full.filename().string(), full.parent_path().string() + "/", size, date);
    }
    void entry(const std::string &archive, const std::string &name, int64_t size)
    {
        list.AddFile(name, dir.folder() + archive, size, kDay1);
    }
    void archive(const std::string &name, const std::vector<FixtureEntry> &entries) const
    {
        std::vector<std::string> bytes;
        for (const FixtureEntry &e : entries)
            bytes.push_back(gravlin::test::level2Entry(e));
        dir.write(name, gravlin::test::archiveOf(bytes));
    }

    // The list as "folder/name" (or "archive:name") with " #group" for a
    // file in a content group, in list order.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        for (const TAFile &f : list) {
            std::string where = f.Path.substr(dir.folder().size());
            std::string text = where.ends_with("/") ? where + f.Name : where + ":" + f.Name;
            if (f.ContentGroup != 0)
                text += " #" + std::to_string(f.ContentGroup);
            out.push_back(text);
        }
        return out;
    }

    TempDir dir;
    TFile list;
};

Condition sameContent()
{
    Condition c;
    c.sameContent = true;
    return c;
}

Condition nameAndContent(bool andSize = false, bool andDate = false)
{
    Condition c;
    c.sameName = true;
    c.andSameContent = true;
    c.andSameSize = andSize;
    c.andSameDate = andDate;
    return c;
}

bool applyAfterSearch(TFile &list, const Condition &c, ContentRun *run = nullptr, const Tick &tick = noTick)
{
    return applyCondition(list, c, ApplyPhase::AfterSearch, tick, run);
}

TFile listOf(const std::vector<std::pair<std::string, uint32_t>> &nameAndGroup)
{
    TFile list;
    for (const auto &[name, group] : nameAndGroup) {
        list.AddFile(name, "/f/", 1, kDay1);
        list.Items(list.Count() - 1).ContentGroup = group;
    }
    return list;
}

std::vector<std::string> namesAndGroups(const TFile &list)
{
    std::vector<std::string> out;
    for (const TAFile &f : list)
        out.push_back(f.Name + ":" + std::to_string(f.ContentGroup));
    return out;
}

} // namespace

// Each case: the files found, the condition, and the list the search shows
// (by group, by name inside, groups numbered in that order).
TEST(ContentRules, AfterSearch)
{
    const std::string a = randomBytes(10000, 1), b = randomBytes(10000, 2);
    std::string aLast = a;
    aLast.back() = static_cast<char>(aLast.back() ^ 1);
    const std::string head = randomBytes(4096, 3);
    const std::string c = randomBytes(300, 4);

    struct File {
        std::string path;
        std::string content;
        uint32_t date = kDay1;
        const char *linkTo = nullptr;
    };
    struct Case {
        const char *what;
        std::vector<File> files;
        Condition condition;
        std::vector<std::string> shown;
    };
    const auto with = [](Condition c, auto change) {
        change(c);
        return c;
    };
    const std::vector<Case> cases = {
        {"identical pairs together, by their first name",
         {{"1/d.bin", a}, {"2/c.bin", b}, {"3/b.bin", a}, {"4/a.bin", b}, {"5/e.bin", randomBytes(10000, 9)}},
         sameContent(),
         {"4/a.bin #1", "2/c.bin #1", "3/b.bin #2", "1/d.bin #2"}},
        {"same size, only the last byte differs", {{"1/x", a}, {"2/y", aLast}}, sameContent(), {}},
        {"same first 4 KiB, differing later",
         {{"1/x", head + "one"}, {"2/y", head + "two"}, {"3/z", head + "one"}},
         sameContent(),
         {"1/x #1", "3/z #1"}},
        {"empty files are never content duplicates", {{"1/e", ""}, {"2/e", ""}}, sameContent(), {}},
        {"empty files kept by another rule carry no group",
         {{"1/e", ""}, {"2/f", ""}, {"3/g", c}, {"4/h", c}},
         with(sameContent(), [](Condition &k) { k.sameSize = true; }),
         {"1/e", "2/f", "3/g #1", "4/h #1"}},
        {"hard links alone are one copy, not a group",
         {{"1/a", a}, {"2/b", "", kDay1, "1/a"}, {"3/c", aLast}},
         sameContent(),
         {}},
        {"hard links join the group of another copy",
         {{"1/a", a}, {"2/b", "", kDay1, "1/a"}, {"3/c", aLast}, {"4/d", a}},
         sameContent(),
         {"1/a #1", "2/b #1", "4/d #1"}},
        {"and-content splits the same-name groups",
         {{"1/r.doc", a}, {"2/R.DOC", a}, {"3/r.doc", b}, {"4/o.doc", a}},
         nameAndContent(),
         {"1/r.doc #1", "2/R.DOC #1"}},
        {"the plain same-name rule keeps the whole group",
         {{"1/r.doc", a}, {"2/R.DOC", a}, {"3/r.doc", b}, {"4/o.doc", a}},
         with(nameAndContent(), [](Condition &k) { k.andSameContent = false; }),
         {"1/r.doc", "2/R.DOC", "3/r.doc"}},
        {"and-content within and-date",
         {{"1/r.doc", a, kDay1}, {"2/r.doc", a, kDay2}, {"3/r.doc", a, kDay1}},
         nameAndContent(false, true),
         {"1/r.doc #1", "3/r.doc #1"}},
        {"and-content without the same-name rule does nothing",
         {{"1/x", a}, {"2/y", a}, {"3/z", b}},
         with(nameAndContent(), [](Condition &k) {
             k.sameName = false;
             k.sameSize = true;
         }),
         {"1/x", "2/y", "3/z"}},
        {"both content rules: the groups across names",
         {{"1/r.doc", a}, {"2/r.doc", a}, {"3/o.doc", a}, {"4/o.doc", b}},
         with(nameAndContent(), [](Condition &k) { k.sameContent = true; }),
         {"3/o.doc #1", "2/r.doc #1", "1/r.doc #1"}},
        {"marks join a name pattern's",
         {{"1/x.bin", a}, {"2/y.bin", a}, {"3/t.txt", b}},
         with(sameContent(), [](Condition &k) {
             k.wantedName = true;
             k.namePattern = "*.txt";
         }),
         {"3/t.txt", "1/x.bin #1", "2/y.bin #1"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Tree tree;
        for (const File &f : k.files) {
            if (f.linkTo) {
                fs::create_directories((tree.dir.path() / f.path).parent_path());
                ASSERT_EQ(::link((tree.dir.folder() + f.linkTo).c_str(), (tree.dir.folder() + f.path).c_str()), 0);
                tree.add(f.path, static_cast<int64_t>(fs::file_size(tree.dir.path() / f.path)), f.date);
            } else {
                tree.file(f.path, f.content, f.date);
            }
        }
        ContentRun run;
        run.unreadable = 99;
        ASSERT_TRUE(applyAfterSearch(tree.list, k.condition, &run));
        EXPECT_EQ(tree.shown(), k.shown);
        EXPECT_EQ(tree.list.HasContentGroups, usesContentRule(k.condition));
        EXPECT_EQ(run.unreadable, 0);
    }
}

// A file that cannot be read is never marked by a content rule; it is
// counted for the message after the search.
TEST(ContentRules, UnreadableFileIsCountedNotMarked)
{
    Tree tree;
    const std::string a = randomBytes(6000, 5);
    tree.file("1/a", a);
    tree.file("2/b", a);
    tree.file("3/c", a);
    fs::permissions(tree.dir.path() / "2/b", fs::perms::none);
    EXPECT_EQ(selection_messages::contentNotCompared(1),
              QString::fromUtf8("1個のファイルは読めなかったため内容を比較していません。"));

    // In a child process without the powers to read any file, so that the
    // permission binds even when the tests run as root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gravlin::test::dropFileAccessPowers();
        ContentRun run;
        const bool done = applyAfterSearch(tree.list, sameContent(), &run);
        const bool right = done && tree.shown() == std::vector<std::string>{"1/a #1", "3/c #1"} && run.unreadable == 1
            && run.unreadableNamed == std::vector<std::string>{tree.dir.folder() + "2/b"};
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable file was marked, or not counted";
}

// The note after a search names the first files it could not read, in list
// order, and counts the others; an archive entry is named beside its
// archive.
TEST(ContentRules, FilesNotReadAreNamedInListOrder)
{
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    Tree tree;
    const std::string a = randomBytes(10, 21);
    tree.file("here/a", a);
    // Listed by the search, gone before the comparison: the last of them
    // first in the list, an entry of an archive that is no archive among them.
    for (const char *gone : {"gone/7", "gone/1", "gone/2"})
        tree.add(gone, 10);
    tree.file("broken.lzh", "no archive");
    tree.entry("broken.lzh", "inner.txt", 10);
    for (const char *gone : {"gone/3", "gone/4", "gone/5"})
        tree.add(gone, 10);
    ContentRun run;
    ASSERT_TRUE(applyAfterSearch(tree.list, sameContent(), &run));
    const std::string root = tree.dir.folder();
    EXPECT_EQ(run.unreadable, 7);
    EXPECT_EQ(run.unreadableNamed, (std::vector<std::string>{root + "gone/7", root + "gone/1", root + "gone/2",
                                                             root + "inner.txt", root + "gone/3"}));
    EXPECT_EQ(selection_messages::contentNotCompared(7, {"/d/1", "/d/2"}),
              QString::fromUtf8("7個のファイルは読めなかったため内容を比較していません。\n\n/d/1\n/d/2\nほか5個"));
    EXPECT_EQ(selection_messages::contentNotCompared(2, {"/d/1", "/d/2"}),
              QString::fromUtf8("2個のファイルは読めなかったため内容を比較していません。\n\n/d/1\n/d/2"));
}

// A file deeper than the system's path limit (the scan finds it under its
// whole text) is read and grouped as any other: the bottom files of a tree
// 3,000 folders deep, big ones (by their heads, then whole) and small ones.
TEST(ContentRules, FilesBeyondThePathLimitAreCompared)
{
    Tree tree;
    const test::DeepFolder deep(tree.dir.folder());
    ASSERT_TRUE(deep.complete());
    const std::string big = randomBytes(300000, 22);
    const std::string small = randomBytes(3000, 23);
    const std::string bigOther = big.substr(0, big.size() - 1) + '!';
    const struct {
        const char *name;
        const std::string &content;
    } files[] = {{"big1", big}, {"small1", small}, {"big2", big}, {"other", bigOther}, {"small2", small}};
    for (const auto &f : files) {
        deep.write(f.name, f.content);
        tree.list.AddFile(f.name, deep.bottom(), static_cast<int64_t>(f.content.size()), kDay1);
    }
    tree.file("top/big", big);
    ContentRun run;
    ASSERT_TRUE(applyAfterSearch(tree.list, sameContent(), &run));
    EXPECT_EQ(run.unreadable, 0);
    EXPECT_TRUE(run.unreadableNamed.empty());
    std::map<std::string, int> groups;
    for (const TAFile &f : tree.list)
        groups[f.Path.size() > PATH_MAX ? std::string(f.Name) : "top/" + std::string(f.Name)] = f.ContentGroup;
    // The one that differs in its last byte is in no group, so not listed.
    const int bigGroup = groups["top/big"];
    const int smallGroup = groups["small1"];
    EXPECT_TRUE(bigGroup != 0 && smallGroup != 0 && bigGroup != smallGroup);
    EXPECT_EQ(groups, (std::map<std::string, int>{{"big1", bigGroup}, {"big2", bigGroup}, {"small1", smallGroup},
                                                  {"small2", smallGroup}, {"top/big", bigGroup}}));
}

// Archive entries against files on disk and against entries of another
// archive; a damaged entry is never marked and is counted.
TEST(ContentRules, ArchiveEntries)
{
    gravlin::setArchiverLibraryPath(kArchiverLibrary);
    Tree tree;
    const std::string large = randomBytes(30000, 6);
    const std::string small = randomBytes(500, 7);
    const std::string twin = randomBytes(2000, 8);
    tree.archive("one.lzh", {{.name = "large.bin", .data = large},
                             {.name = "dmg.bin", .data = small,
                              .crc = static_cast<uint16_t>(gravlin::test::plainCrc16(small) ^ 1)},
                             {.name = "twin.txt", .data = twin}});
    tree.archive("two.lzh", {{.name = "copy.bin", .data = large}, {.name = "twin.txt", .data = twin}});
    tree.entry("one.lzh", "large.bin", 30000);
    tree.entry("one.lzh", "dmg.bin", 500);
    tree.entry("one.lzh", "twin.txt", 2000);
    tree.entry("two.lzh", "copy.bin", 30000);
    tree.entry("two.lzh", "twin.txt", 2000);
    tree.file("disk/large.bin", large);
    tree.file("disk/small.bin", small);

    ContentRun run;
    ASSERT_TRUE(applyAfterSearch(tree.list, sameContent(), &run));
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"two.lzh:copy.bin #1", "one.lzh:large.bin #1",
                                                      "disk/large.bin #1", "two.lzh:twin.txt #2",
                                                      "one.lzh:twin.txt #2"}));
    EXPECT_EQ(run.unreadable, 1);
    // Every file of a group has what it was read from recorded: an entry
    // its archive, a file itself.
    const auto one = identityAt(tree.dir.folder() + "one.lzh");
    const auto two = identityAt(tree.dir.folder() + "two.lzh");
    const auto disk = identityAt(tree.dir.folder() + "disk/large.bin");
    ASSERT_TRUE(one && two && disk);
    const FileIdentity expected[] = {*two, *one, *disk, *two, *one};
    for (int i = 0; i < tree.list.Count(); ++i) {
        SCOPED_TRACE(tree.shown()[static_cast<std::size_t>(i)]);
        ASSERT_NE(tree.list.IdentityOf(i), nullptr);
        EXPECT_EQ(*tree.list.IdentityOf(i), expected[i]);
    }
    gravlin::setArchiverLibraryPath({});
}

// An abort while contents are compared: nothing is pruned, sorted or
// grouped, and the progress line told where the comparison stood.
TEST(ContentRules, AbortWhileComparing)
{
    for (const bool refinement : {false, true}) {
        SCOPED_TRACE(refinement ? "refinement" : "after a search");
        Tree tree;
        const std::string a = randomBytes(1 << 20, 10);
        tree.file("2/z", a);
        tree.file("1/y", a);
        tree.file("3/x", randomBytes(1000, 11));
        // A refinement's list keeps the groups it had.
        tree.list.Items(0).ContentGroup = 5;

        std::mutex mutex;
        bool reached = false;
        bool reportedSince = false;
        ContentRun run;
        run.settings.abort = std::make_shared<std::atomic<bool>>(false);
        // The reading waits for the abort, so that it comes first.
        run.settings.hooks.beforeOpen = [&](const std::string &) {
            {
                std::lock_guard lock(mutex);
                reached = true;
            }
            while (!*run.settings.abort)
                std::this_thread::yield();
        };
        std::vector<QString> texts;
        // Aborts once a report was made after the reading began, so that the
        // report knows what is to be compared.
        run.progress = [&](const QString &text) {
            std::lock_guard lock(mutex);
            if (reached) {
                texts.push_back(text);
                reportedSince = true;
            }
        };
        const Tick tick = [&] {
            std::lock_guard lock(mutex);
            return !reportedSince;
        };
        const bool done = applyCondition(tree.list, sameContent(),
                                         refinement ? ApplyPhase::Refinement : ApplyPhase::AfterSearch, tick, &run);
        EXPECT_FALSE(done);
        EXPECT_EQ(tree.shown(), (std::vector<std::string>{"2/z #5", "1/y", "3/x"}));
        EXPECT_EQ(marksOf(tree.list), (std::vector<bool>{false, false, false}));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), QString::fromUtf8("内容を比較しています: 0 / 2 ファイル (0.0 / 2.1 MB)"));
    }
}

// Memory or threads that run out while contents are compared are no
// "nothing found": the rule marks nothing and says that it failed, and the
// list is neither pruned nor sorted, after a search as in a refinement.
TEST(ContentRules, AFailedComparisonLeavesTheListAsItWas)
{
    for (const bool refinement : {false, true}) {
        SCOPED_TRACE(refinement ? "refinement" : "after a search");
        Tree tree;
        const std::string a = randomBytes(7000, 30);
        tree.file("2/z", a);
        tree.file("1/y", a);
        tree.file("3/x", randomBytes(7000, 31));
        tree.list.Items(0).ContentGroup = 5;
        ContentRun run;
        run.settings.hooks.beforeOpen = [](const std::string &) { throw std::bad_alloc(); };
        const bool done = applyCondition(tree.list, sameContent(),
                                         refinement ? ApplyPhase::Refinement : ApplyPhase::AfterSearch, noTick, &run);
        EXPECT_FALSE(done);
        EXPECT_EQ(tree.shown(), (std::vector<std::string>{"2/z #5", "1/y", "3/x"}));
        EXPECT_EQ(marksOf(tree.list), (std::vector<bool>{false, false, false}));
        // The rule itself tells failure from an abort.
        EXPECT_EQ(markSameContent(tree.list, sameContent(), noTick, &run), RunOutcome::Failed);
        EXPECT_EQ(tree.shown(), (std::vector<std::string>{"2/z #5", "1/y", "3/x"}));
    }
}

// Groups are numbered anew in the order in which they first appear in the
// list as it stands.
TEST(ContentRules, GroupsAreNumberedInListOrder)
{
    TFile list = listOf({{"a", 0}, {"b", 3}, {"c", 1}, {"d", 3}, {"e", 0}, {"f", 2}, {"g", 1}, {"h", 2}});
    numberContentGroups(list);
    EXPECT_EQ(namesAndGroups(list),
              (std::vector<std::string>{"a:0", "b:1", "c:2", "d:1", "e:0", "f:3", "g:2", "h:3"}));
}

// A refinement with a content rule compares the files shown anew; one
// without keeps the groups they had.
TEST(ContentRules, Refinement)
{
    Tree tree;
    const std::string a = randomBytes(7000, 12), b = randomBytes(7000, 13);
    tree.file("1/a.txt", a);
    tree.file("2/b.doc", a);
    tree.file("3/c.txt", b);
    tree.file("4/d.txt", b);
    ASSERT_TRUE(applyAfterSearch(tree.list, sameContent()));
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"1/a.txt #1", "2/b.doc #1", "3/c.txt #2", "4/d.txt #2"}));

    Condition txt;
    txt.wantedName = true;
    txt.namePattern = "*.txt";
    ASSERT_TRUE(applyCondition(tree.list, txt, ApplyPhase::Refinement));
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"1/a.txt #1", "3/c.txt #2", "4/d.txt #2"}));
    EXPECT_TRUE(tree.list.HasContentGroups);

    // a.txt's twin is no longer shown.
    ASSERT_TRUE(applyCondition(tree.list, sameContent(), ApplyPhase::Refinement));
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"3/c.txt #1", "4/d.txt #1"}));
}

TEST(ContentRules, KeepOneOfEach)
{
    // Groups 1 and 2 interleaved, a marked and an unmarked file outside them.
    TFile list = listOf({{"a", 2}, {"b", 1}, {"c", 0}, {"d", 2}, {"e", 1}, {"f", 0}, {"g", 2}});
    list.Select(2);
    list.Select(1);
    EXPECT_EQ(keepOneOfEachContent(list), 3);
    EXPECT_EQ(marksOf(list), (std::vector<bool>{false, false, true, true, true, false, true}));
    EXPECT_EQ(contentGroupsLosingEveryCopy(list), 0);

    // Another order keeps another file: the first of each group in it.
    list.SortKey = SortBy::Name;
    list.Ascending = false;
    list.Sort();
    EXPECT_EQ(keepOneOfEachContent(list), 3);
    EXPECT_EQ(namesAndGroups(list), (std::vector<std::string>{"g:2", "f:0", "e:1", "d:2", "c:0", "b:1", "a:2"}));
    EXPECT_EQ(marksOf(list), (std::vector<bool>{false, false, false, true, true, true, true}));
}

TEST(ContentRules, GroupsThatWouldLoseEveryCopy)
{
    const struct {
        std::vector<bool> marks;
        int expected;
    } cases[] = {
        {{false, false, false, false, false, false}, 0},
        {{true, false, false, false, false, true}, 0},   // one of each group, and a file outside them
        {{true, true, false, false, false, false}, 1},   // group 1 whole
        {{true, true, true, true, false, false}, 2},     // groups 1 and 2
        {{true, true, true, true, true, true}, 3},
        {{true, true, false, true, true, false}, 2},     // group 3 has a single file left
    };
    for (const auto &c : cases) {
        TFile list = listOf({{"a", 1}, {"b", 1}, {"c", 2}, {"d", 2}, {"e", 3}, {"f", 0}});
        for (int i = 0; i < list.Count(); ++i)
            list.Items(i).Selected = c.marks[static_cast<std::size_t>(i)];
        EXPECT_EQ(contentGroupsLosingEveryCopy(list), c.expected) << ::testing::PrintToString(c.marks);
    }
}

// Paths of one file (device and inode): hard links, and a folder seen under
// a second mount point. They are one copy: never a group by themselves;
// keep-one keeps every path of the kept file; a group loses every copy when
// each of its copies has a marked path.
class Copies : public ::testing::Test {
protected:
    // Lists the paths (relative to the tree) in this order, after the
    // content rule ran on them.
    void search(const std::vector<std::string> &paths)
    {
        for (const std::string &p : paths)
            tree.add(p, static_cast<int64_t>(fs::file_size(tree.dir.path() / p)));
        ASSERT_EQ(markSameContent(tree.list, sameContent()), RunOutcome::Complete);
    }
    void mark(const std::vector<bool> &marks)
    {
        for (int i = 0; i < tree.list.Count(); ++i)
            tree.list.Items(i).Selected = marks[static_cast<std::size_t>(i)];
    }

    Tree tree;
    const std::string content = randomBytes(100000, 20);
};

TEST_F(Copies, HardLinks)
{
    tree.dir.write("1/a", content);
    tree.dir.write("3/c", content);
    fs::create_directories(tree.dir.path() / "2");
    ASSERT_EQ(::link((tree.dir.folder() + "1/a").c_str(), (tree.dir.folder() + "2/b").c_str()), 0);
    search({"1/a", "2/b", "3/c"});
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"1/a #1", "2/b #1", "3/c #1"}));

    // The kept file's other link stays unmarked.
    EXPECT_EQ(keepOneOfEachContent(tree.list), 1);
    EXPECT_EQ(marksOf(tree.list), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(contentGroupsLosingEveryCopy(tree.list), 0);

    const struct {
        std::vector<bool> marks;
        int losing;
    } cases[] = {
        {{true, false, true}, 1},    // both copies have a marked path
        {{false, true, true}, 1},
        {{true, true, false}, 0},    // 3/c stays
        {{false, false, true}, 0},
        {{true, true, true}, 1},
    };
    for (const auto &c : cases) {
        mark(c.marks);
        EXPECT_EQ(contentGroupsLosingEveryCopy(tree.list), c.losing) << ::testing::PrintToString(c.marks);
    }

    // Another order keeps 3/c, so both links are marked.
    std::swap(tree.list.Items(0), tree.list.Items(2));
    EXPECT_EQ(keepOneOfEachContent(tree.list), 2);
    EXPECT_EQ(marksOf(tree.list), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(contentGroupsLosingEveryCopy(tree.list), 0);
}

TEST_F(Copies, BindMount)
{
    tree.dir.write("1/f", content);
    fs::create_directories(tree.dir.path() / "2");
    const std::string seen = tree.dir.folder() + "2";
    if (::mount((tree.dir.folder() + "1").c_str(), seen.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a folder here: " << std::strerror(errno);
    struct Unmount {
        std::string folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{seen};

    // One file under two paths is not a group.
    search({"1/f", "2/f"});
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"1/f", "2/f"}));
    EXPECT_EQ(marksOf(tree.list), (std::vector<bool>{false, false}));

    // With a real copy, both paths are in its group and keep-one never
    // marks the path of the file it keeps.
    tree.list.Clear();
    tree.dir.write("3/g", content);
    search({"1/f", "3/g", "2/f"});
    EXPECT_EQ(tree.shown(), (std::vector<std::string>{"1/f #1", "3/g #1", "2/f #1"}));
    EXPECT_EQ(keepOneOfEachContent(tree.list), 1);
    EXPECT_EQ(marksOf(tree.list), (std::vector<bool>{false, true, false}));
    mark({false, true, true});
    EXPECT_EQ(contentGroupsLosingEveryCopy(tree.list), 1);
}

// The fifth sort key: the group, ties in the name order (either direction),
// files of one group and one name in the order the sort leaves ties.
TEST(ContentRules, SortByContentGroup)
{
    const std::vector<std::pair<std::string, uint32_t>> found = {
        {"b", 2}, {"Z", 0}, {"a", 2}, {"c", 1}, {"A", 2}, {"y", 0}, {"B", 1}};
    const struct {
        bool ascending;
        std::vector<std::string> expected;
    } cases[] = {
        {true, {"y:0", "Z:0", "B:1", "c:1", "A:2", "a:2", "b:2"}},
        {false, {"a:2", "A:2", "b:2", "B:1", "c:1", "y:0", "Z:0"}},
    };
    for (const auto &c : cases) {
        TFile list = listOf(found);
        list.SortKey = SortBy::Content;
        list.Ascending = c.ascending;
        list.Sort();
        EXPECT_EQ(namesAndGroups(list), c.expected) << c.ascending;
    }
}

// The saved lists end each line with the group only after a content rule;
// otherwise they are what they were, byte for byte.
TEST(ContentRules, SavedListsGainTheGroupOnlyWithAContentRule)
{
    TempDir dir;
    TFile list;
    list.AddFile("a.txt", "/d/", 1234, kDay1);
    list.AddFile("b.txt", "/e/", 5, 0);
    test::useLocale("C");
    const std::string text = dir.folder() + "list.txt";
    const std::string csv = dir.folder() + "list.csv";

    ASSERT_TRUE(list.SaveToFile(text));
    ASSERT_TRUE(list.SaveToFile(csv));
    const std::string plainText = readFile(text), plainCsv = readFile(csv);
    EXPECT_EQ(plainText, "File Name , Size , Date , Time , Path\r\n"
                         "a.txt , 1234 , 2024-05-17 , 12:00:00 , /d/\r\n"
                         "b.txt , 5 ,  ,  , /e/\r\n");
    // Groups without a content rule in the condition change nothing.
    list.Items(0).ContentGroup = 3;
    ASSERT_TRUE(list.SaveToFile(text));
    ASSERT_TRUE(list.SaveToFile(csv));
    EXPECT_EQ(readFile(text), plainText);
    EXPECT_EQ(readFile(csv), plainCsv);

    list.HasContentGroups = true;
    ASSERT_TRUE(list.SaveToFile(text));
    ASSERT_TRUE(list.SaveToFile(csv));
    EXPECT_EQ(readFile(text), "File Name , Size , Date , Time , Path , 同一内容\r\n"
                              "a.txt , 1234 , 2024-05-17 , 12:00:00 , /d/ , 3\r\n"
                              "b.txt , 5 ,  ,  , /e/ , \r\n");
    EXPECT_EQ(readFile(csv), "\"File Name\",\"Size\",\"Date\",\"Time\",\"Path\",\"同一内容\"\r\n"
                             "\"a.txt\",1234,2024-05-17,12:00:00,\"/d/\",3\r\n"
                             "\"b.txt\",5,,,\"/e/\",\r\n");
    list.Clear();
    EXPECT_FALSE(list.HasContentGroups);
}

TEST(ContentRules, ProgressLine)
{
    test::useLocale("ja_JP");
    const struct {
        ContentProgress progress;
        const char *expected;
    } cases[] = {
        {{1234, 5678, 12'300'000'000, 45'600'000'000}, "内容を比較しています: 1,234 / 5,678 ファイル (12.3 / 45.6 GB)"},
        {{0, 2, 0, 2'097'152}, "内容を比較しています: 0 / 2 ファイル (0.0 / 2.1 MB)"},
        {{1, 2, 500, 999}, "内容を比較しています: 1 / 2 ファイル (0.5 / 1.0 KB)"},
        {{0, 0, 0, 0}, "内容を比較しています: 0 / 0 ファイル (0.0 / 0.0 KB)"},
        {{10, 20, 1'500'000'000'000, 3'000'000'000'000}, "内容を比較しています: 10 / 20 ファイル (1.5 / 3.0 TB)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selection_messages::contentProgress(c.progress), QString::fromUtf8(c.expected));
    EXPECT_EQ(selection_messages::contentNotCompared(12345),
              QString::fromUtf8("12,345個のファイルは読めなかったため内容を比較していません。"));
    test::useLocale("C");
}
