// Which copy of a content group stays ("keep one of each" with a choice of
// criteria), what looks like a copy's name, and the space a delete of the
// marked files frees, counted by inode.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "archiver/archiver_library.h"
#include "archiver/unlha_component.h"
#include "common/dos_time.h"
#include "selection/condition.h"
#include "selection/content_rules.h"
#include "selection/copy_names.h"
#include "selection/freed_space.h"
#include "selection/keep_choice.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace gravlin;
using gravlin::test::TempDir;

namespace {

using K = KeepCriterion;
using gravlin::test::marksOf;

const uint32_t kDay1 = packDosDateTime({2020, 1, 1, 8, 0, 0});
const uint32_t kDay2 = packDosDateTime({2021, 6, 1, 8, 0, 0});
const uint32_t kDay3 = packDosDateTime({2023, 3, 9, 8, 0, 0});

struct Found {
    std::string path; // folder ending in "/", or an archive's file name
    std::string name;
    uint32_t date;
    uint32_t group;
};

TFile listOf(const std::vector<Found> &found)
{
    TFile list;
    list.HasContentGroups = true;
    for (const Found &f : found) {
        list.AddFile(f.name, f.path, 10, f.date);
        list.Items(list.Count() - 1).ContentGroup = f.group;
    }
    return list;
}

} // namespace

// Two groups, interleaved; no identities recorded, so each file is a copy of
// its own. Group 1: a copy-like name deep down, a plain name in the
// reference folder, an archive entry (the oldest, the shortest path), a
// "- Copy" near the top. Group 2: a "_2" name, a plain one.
TEST(KeepChoice, EachCriterionAndTiesFallingToTheNext)
{
    const std::vector<Found> found = {
        {"/f/long/folder/", "report (1).txt", kDay2, 1}, // 0: 29 characters
        {"/f/z/", "b_2.dat", kDay1, 2},                  // 1
        {"/f/ref/sub/", "report.txt", kDay3, 1},         // 2: 21
        {"/f/a.lzh", "report.txt", kDay1, 1},            // 3: 19, entry
        {"/f/", "b.dat", kDay3, 2},                      // 4
        {"/f/", "report - Copy.txt", kDay3, 1},          // 5: 20
        {"/f/", "alone.txt", kDay1, 0},                  // 6: outside the groups
    };
    const struct {
        std::vector<K> criteria;
        std::vector<std::string> folders;
        int keptOfGroup1;
        int keptOfGroup2;
    } cases[] = {
        {{}, {}, 0, 1}, // the list order
        {{K::OldestModified}, {}, 3, 1},
        {{K::NewestModified}, {}, 2, 4},                        // 2 and 5 tie: the earlier
        {{K::NewestModified, K::ShortestPath}, {}, 5, 4},       // the tie goes to the next
        {{K::OldestModified, K::NewestModified}, {}, 3, 1},     // the first that tells decides
        {{K::ShortestPath}, {}, 3, 4},
        {{K::LongestPath}, {}, 0, 1},
        {{K::NotCopyName}, {}, 2, 4},                           // 2 and 3 tie
        {{K::NotCopyName, K::InArchive}, {}, 3, 4},
        {{K::InsideReference}, {"/f/ref"}, 2, 1},               // subfolders count, group 2 ties
        {{K::InsideReference}, {"/f/ref/"}, 2, 1},
        {{K::InsideReference}, {"/f/re"}, 0, 1},                // a prefix is no folder
        {{K::InsideReference}, {"/f/z", "/f/ref"}, 2, 1},
        {{K::InsideReference}, {"/f/long"}, 0, 1},
        {{K::OutsideReference}, {"/f/long", "/f/z"}, 2, 4},
        {{K::OnDisk}, {}, 0, 1},
        {{K::InArchive}, {}, 3, 1},
        {{K::OnDisk, K::OldestModified}, {}, 0, 1},
        {{K::OnDisk, K::NewestModified}, {}, 2, 4},
        {{K::InArchive, K::LongestPath}, {}, 3, 1},
    };
    for (const auto &c : cases) {
        TFile list = listOf(found);
        list.Select(6);
        list.Select(0);
        const KeepChoice choice{c.criteria, c.folders};
        EXPECT_EQ(keepOneOfEachContent(list, choice), 4);
        std::vector<bool> expected = {true, true, true, true, true, true, true};
        expected[static_cast<std::size_t>(c.keptOfGroup1)] = false;
        expected[static_cast<std::size_t>(c.keptOfGroup2)] = false;
        std::string shown;
        for (const K k : c.criteria)
            shown += std::string(keepCriterionKey(k)) + " ";
        EXPECT_EQ(marksOf(list), expected) << shown << ::testing::PrintToString(c.folders);
        EXPECT_EQ(contentGroupsLosingEveryCopy(list), 0) << shown;
    }
}

// "名前がコピーらしくないもの" over whole groups: a copy's word marks a copy
// by itself, a trailing number only where the group also holds the name
// without it (the extension kept, letter case aside). Each case is one or
// two groups of files in one folder, in list order.
TEST(KeepChoice, ACopysNameIsJudgedAgainstItsGroup)
{
    const struct {
        std::vector<std::pair<const char *, uint32_t>> files; // name, group
        std::vector<bool> marks;
    } cases[] = {
        // A counter of a name of its own is no copy; "copy_of_" is one.
        {{{"copy_of_10.dat", 1}, {"orig_10.bin", 1}}, {true, false}},
        {{{"Copy of t.mp3", 1}, {"track_10.mp3", 1}}, {true, false}},
        {{{"IMG_0001 - Copy.jpg", 1}, {"IMG_0001.jpg", 1}}, {true, false}},
        {{{"report_2.txt", 1}, {"summary.txt", 1}}, {false, true}},   // no "report.txt": a tie
        {{{"report_2.txt", 1}, {"report.dat", 1}}, {false, true}},    // the extension counts
        {{{"report (1).txt", 1}, {"report.txt", 1}}, {true, false}},
        {{{"report_2.txt", 1}, {"report.txt", 1}}, {true, false}},
        {{{"REPORT-2.TXT", 1}, {"report.txt", 1}}, {true, false}},    // letter case aside
        {{{"report 12.txt", 1}, {"report.txt", 1}}, {true, false}},
        {{{"a (1).txt", 1}, {"b (1).txt", 1}, {"a.txt", 1}}, {true, false, true}},
        // The name without its number in another group proves nothing.
        {{{"r_2.txt", 1}, {"s.txt", 1}, {"r.txt", 2}, {"t.txt", 2}}, {false, true, false, true}},
        {{{"Copy of a.txt", 1}, {"a.txt", 1}}, {true, false}},
        {{{"copy of a.txt", 1}, {"b.txt", 1}}, {true, false}},
        {{{"コピー ～ a.txt", 1}, {"a.txt", 1}}, {true, false}},
        {{{"a - コピー.txt", 1}, {"a.txt", 1}}, {true, false}},
        {{{"a のコピー 2.txt", 1}, {"z.txt", 1}}, {true, false}},
        {{{"a copy 2.txt", 1}, {"z.txt", 1}}, {true, false}},
        // Words that only hold "copy" or "コピー" are names like any other.
        {{{"Copy Machine.txt", 1}, {"z.txt", 1}}, {false, true}},
        {{{"コピー機.txt", 1}, {"z.txt", 1}}, {false, true}},
        // An archive entry: its name inside the archive, a later listing of
        // one stored name as the name itself.
        {{{"sub/a (1).txt", 1}, {"a.txt", 1}}, {true, false}},
        {{{"a (1).txt\\#2", 1}, {"a.txt\\#2", 1}}, {true, false}},
    };
    for (const auto &c : cases) {
        std::vector<Found> found;
        for (const auto &[name, group] : c.files)
            found.push_back({"/f/", name, kDay1, group});
        TFile list = listOf(found);
        keepOneOfEachContent(list, {{K::NotCopyName}, {}});
        std::string shown;
        for (const auto &[name, group] : c.files)
            shown += std::string(name) + " | ";
        EXPECT_EQ(marksOf(list), c.marks) << shown;
    }
}

// One name against the other names of its group.
TEST(KeepChoice, NamesThatLookLikeCopies)
{
    const struct {
        const char *name;
        std::vector<const char *> others; // the group's other names
        bool copy;
    } cases[] = {
        {"report.txt", {"report (1).txt"}, false},
        {"report (1).txt", {"report.txt"}, true},
        {"report (1).txt", {}, false},              // alone: a name like any other
        {"report(12).txt", {"REPORT.TXT"}, true},
        {"report (1)", {"report"}, true},
        {"report (1)", {"report.txt"}, false},      // the extension is kept
        {"report_2.txt", {"report.txt"}, true},
        {"report_2.txt", {}, false},
        {"report 2.txt", {"report.txt"}, true},
        {"report-2.txt", {"report.txt"}, true},
        {"report 2 .txt", {"report.txt"}, true},
        {"report2.txt", {"report.txt"}, false},     // no mark between them
        {"IMG_0001.jpg", {"IMG_0002.jpg"}, false},
        {"IMG_0001.jpg", {"IMG.jpg"}, true},
        {"IMG_1234.jpg", {"IMG_1233.jpg"}, false},
        {"track_10.mp3", {"other.mp3"}, false},
        {"orig_10.bin", {"copy_of_10.dat"}, false},
        {"copy_of_10.dat", {"orig_10.bin"}, true},
        {"2024.txt", {".txt"}, false},
        {"_2.txt", {".txt"}, false},
        {"report - Copy.txt", {}, true},
        {"report - copy (3).txt", {}, true},
        {"report - コピー (2).txt", {}, true},
        {"Copy of report.txt", {}, true},
        {"copy of report.txt", {}, true},
        {"COPY_OF_report.txt", {}, true},
        {"Copy (2) of report.txt", {}, true},
        {"Copy of", {}, false},
        {"Copy Machine.txt", {}, false},
        {"report copy.txt", {}, true},
        {"report copy 2.txt", {}, true},
        {"report_COPY2.txt", {}, true},
        {"copy.txt", {}, false},
        {"copyright.txt", {}, false},
        {"photocopy.txt", {}, false},
        {"report.copy", {}, false},                 // the extension is no part of it
        {"report のコピー.txt", {}, true},
        {"reportのコピー 2.txt", {}, true},
        {"コピー ～ report.txt", {}, true},
        {"コピー (2) ～ report.txt", {}, true},
        {"コピー 〜 report.txt", {}, true},
        {"コピー機.txt", {}, false},
        {"コピー.txt", {}, false},
        {"報告.txt", {}, false},
        {"report.txt\\#2", {"report (1).txt"}, false}, // an entry's second listing of one stored name
        {"report (1).txt\\#2", {"report.txt"}, true},
        {"report (1).txt", {"report.txt\\#2"}, true},
        {"docs/report (1).txt", {"report.txt"}, true},   // an entry by its own name
        {".bashrc", {}, false},
    };
    for (const auto &c : cases) {
        GroupNames group;
        group.add(c.name);
        for (const char *other : c.others)
            group.add(other);
        EXPECT_EQ(looksLikeCopyName(c.name, group), c.copy) << c.name;
    }
}

TEST(KeepChoice, CriteriaKeysRoundTrip)
{
    for (const K k : kAllKeepCriteria) {
        K back = K::OnDisk;
        ASSERT_FALSE(keepCriterionKey(k).empty());
        ASSERT_TRUE(keepCriterionFromKey(keepCriterionKey(k), back));
        EXPECT_EQ(back, k);
    }
    K unchanged = K::LongestPath;
    EXPECT_FALSE(keepCriterionFromKey("", unchanged));
    EXPECT_FALSE(keepCriterionFromKey("Oldest", unchanged));
    EXPECT_EQ(unchanged, K::LongestPath);
}

// Files on disk, compared for real, so the list records which paths are one
// inode.
class OnDisk : public ::testing::Test {
protected:
    void add(const std::string &relative)
    {
        const fs::path full = dir.path() / relative;
        list.AddFile(full.filename().string(), full.parent_path().string() + "/",
                     static_cast<int64_t>(fs::file_size(full)), kDay1);
    }
    void link(const std::string &from, const std::string &to)
    {
        fs::create_directories((dir.path() / to).parent_path());
        ASSERT_EQ(::link((dir.folder() + from).c_str(), (dir.folder() + to).c_str()), 0);
    }
    void compare()
    {
        Condition c;
        c.sameContent = true;
        ASSERT_EQ(markSameContent(list, c), RunOutcome::Complete);
    }
    void mark(const std::vector<bool> &marks)
    {
        for (int i = 0; i < list.Count(); ++i)
            list.Items(i).Selected = marks[static_cast<std::size_t>(i)];
    }

    TempDir dir;
    TFile list;
};

// The chosen file's other links stay unmarked with it, even where they
// would lose by the criteria themselves.
TEST_F(OnDisk, TheKeptFilesLinksStayWithIt)
{
    dir.write("d/a (1).txt", "same bytes");
    dir.write("e/a.txt", "same bytes");
    link("e/a.txt", "ff/a (2).txt");
    add("d/a (1).txt");
    add("e/a.txt");
    add("ff/a (2).txt");
    compare();

    EXPECT_EQ(keepOneOfEachContent(list, {{K::NotCopyName}, {}}), 1);
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(contentGroupsLosingEveryCopy(list), 0);

    // The longest path is the link, after its other name in the list: that
    // name stays too.
    EXPECT_EQ(keepOneOfEachContent(list, {{K::LongestPath}, {}}), 1);
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, false, false}));

    // Outside the reference folder: the first such file is a link.
    EXPECT_EQ(keepOneOfEachContent(list, {{K::OutsideReference}, {dir.folder() + "d"}}), 1);
    EXPECT_EQ(marksOf(list), (std::vector<bool>{true, false, false}));
    // Inside it: both links of the other copy go.
    EXPECT_EQ(keepOneOfEachContent(list, {{K::InsideReference}, {dir.folder() + "d"}}), 2);
    EXPECT_EQ(marksOf(list), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(contentGroupsLosingEveryCopy(list), 0);
}

// A file frees its bytes only when every one of its names goes.
TEST_F(OnDisk, SpaceFreedCountsAnInodeOnceAndOnlyWithItsLastName)
{
    dir.write("one", std::string(100, 'a'));
    dir.write("two", std::string(200, 'b'));
    link("two", "sub/two-link");
    dir.write("three", std::string(400, 'c'));
    link("three", "unlisted/three-link"); // a name the list does not hold
    dir.write("gone", std::string(800, 'd'));
    add("one");          // 0
    add("two");          // 1
    add("sub/two-link"); // 2
    add("three");        // 3
    add("gone");         // 4
    add("two");          // 5: the same path again
    list.AddFile("entry.txt", dir.folder() + "pack.lzh", 1600, kDay1); // 6: its archive is not there
    fs::remove(dir.path() / "gone");

    const struct {
        std::vector<bool> marks;
        FreedSpace freed;
    } cases[] = {
        {{false, false, false, false, false, false, false}, {0, 0}},
        {{true, false, false, false, false, false, false}, {1, 100}},
        {{false, true, false, false, false, false, false}, {0, 0}},    // one link of two
        {{false, true, false, false, false, true, false}, {0, 0}},     // one link, listed twice
        {{false, true, true, false, false, false, false}, {1, 200}},   // both links: once
        {{false, true, true, false, false, true, false}, {1, 200}},
        {{false, false, false, true, false, false, false}, {0, 0}},    // a name outside the list
        {{false, false, false, false, true, false, false}, {0, 0}},    // gone already
        {{false, false, false, false, false, false, true}, {0, 0}},    // no archive lists it
        {{true, true, true, true, true, true, true}, {2, 300}},
    };
    for (const auto &c : cases) {
        mark(c.marks);
        const FreedSpace freed = spaceFreedByDelete(list);
        EXPECT_EQ(freed.files, c.freed.files) << ::testing::PrintToString(c.marks);
        EXPECT_EQ(freed.bytes, c.freed.bytes) << ::testing::PrintToString(c.marks);
        // The marks taken apart from the list (as the status line counts
        // them beside the windows' thread) count the same, also once the
        // list has changed.
        const std::vector<TAFile> marked = markedFiles(list);
        const TFile before = list;
        list.Clear();
        EXPECT_EQ(countFreedSpace(marked, gravlin::noTick), std::optional<FreedSpace>(c.freed));
        list = before;
    }
    // A count stopped by its tick gives nothing.
    mark({true, true, true, true, true, true, true});
    EXPECT_EQ(countFreedSpace(markedFiles(list), [] { return false; }), std::nullopt);

    // The last other name removed now: the count reads the links as they are.
    mark({false, false, false, true, false, false, false});
    fs::remove(dir.path() / "unlisted/three-link");
    EXPECT_EQ(spaceFreedByDelete(list), (FreedSpace{1, 400}));
}

// A delete from an archive frees what the entry takes in it: its packed
// size as the archive lists it now, each entry once.
TEST_F(OnDisk, SpaceFreedByArchiveEntriesIsTheirPackedSizeAsListedNow)
{
    gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary);
    const std::string archive = dir.folder() + "s1.lzh";
    fs::copy_file(std::string(GRAVLIN_SAMPLES_DIR) + "/s1_level0_lh5.lzh", archive);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
    list.AddFile("letter.txt", archive, 6000, kDay1);  // 0: packed 1191
    list.AddFile("data.csv", archive, 3155, kDay1);    // 1: packed 1192
    list.AddFile("letter.txt", archive, 6000, kDay1);  // 2: the same entry again
    list.AddFile("missing.txt", archive, 500, kDay1);  // 3: not in the archive
    const struct {
        std::vector<bool> marks;
        FreedSpace freed;
    } cases[] = {
        {{true, false, false, false}, {1, 1191}},
        {{false, true, false, false}, {1, 1192}},
        {{true, true, false, false}, {2, 2383}},
        {{true, false, true, false}, {1, 1191}},
        {{false, false, false, true}, {0, 0}},
        {{true, true, true, true}, {2, 2383}},
    };
    for (const auto &c : cases) {
        mark(c.marks);
        EXPECT_EQ(spaceFreedByDelete(list), c.freed) << ::testing::PrintToString(c.marks);
    }
    // The entry taken out of its archive since: it frees nothing now.
    TUnlha unlha;
    unlha.Command = TUnlha::cmdDelete;
    unlha.ARCFileName = archive;
    unlha.ARCPattern = "letter.txt";
    ASSERT_EQ(unlha.Execute(), 0);
    mark({true, true, false, false});
    EXPECT_EQ(spaceFreedByDelete(list), (FreedSpace{1, 1192}));
    gravlin::setArchiverLibraryPath({});
}

namespace {

// A tree with a reference folder reached by other names: "link" is a
// symbolic link to "ref", "deep" one to "ref/a", "link2" one to "link";
// "refx" only begins with the reference folder's name; "empty" holds
// nothing.
class ReferenceTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *folder : {"ref/a/b", "refx", "other", "empty"})
            fs::create_directories(dir.path() / folder);
        fs::create_directory_symlink(dir.path() / "ref", dir.path() / "link");
        fs::create_directory_symlink("ref/a", dir.path() / "deep");
        fs::create_directory_symlink("link", dir.path() / "link2");
    }

    // One group: a file in "other" and one listed under @p folder (or, with
    // @p entry, an entry of an archive in it), in the order asked; the
    // marks that @p criterion leaves for the two.
    std::vector<bool> marksOfPair(const std::string &folder, bool entry, bool otherFirst, K criterion,
                                  const std::vector<std::string> &references)
    {
        TFile list;
        list.HasContentGroups = true;
        const auto add = [&](const std::string &name, const std::string &path) {
            list.AddFile(name, path, 10, kDay1);
            list.Items(list.Count() - 1).ContentGroup = 1;
        };
        const auto candidate = [&] {
            if (entry)
                add("x.txt", dir.folder() + folder + "pack.lzh");
            else
                add("x.txt", dir.folder() + folder);
        };
        if (!otherFirst)
            candidate();
        add("x.txt", dir.folder() + "other/");
        if (otherFirst)
            candidate();
        std::vector<std::string> absolute;
        for (const std::string &reference : references)
            absolute.push_back(dir.folder() + reference);
        EXPECT_EQ(keepOneOfEachContent(list, {{criterion}, absolute}), 1);
        return marksOf(list);
    }

    TempDir dir;
};

} // namespace

// "Inside a reference folder" is decided by the folders themselves (device
// and inode), whichever names the user gave and the list shows.
TEST_F(ReferenceTree, InsideIsDecidedByTheFoldersIdentity)
{
    const struct {
        const char *reference;
        const char *listed; // the candidate's folder, ending in "/"
        bool entry;
        bool inside;
    } cases[] = {
        {"ref", "ref/a/", false, true},
        {"ref", "link/a/", false, true},      // the list reached it through a link
        {"link", "ref/a/b/", false, true},    // the user gave the link
        {"link", "link/", false, true},
        {"link2", "ref/", false, true},       // a link to a link
        {"ref", "deep/b/", false, true},      // a link into one of its subfolders
        {"link/a", "deep/", false, true},
        {"ref/", "link/a/", false, true},
        {"ref/", "ref/", false, true},        // its own files, the folder written with "/"
        {"ref", "link/a/", true, true},       // an archive by its folder
        {"deep", "link/a/", true, true},
        {"ref/a/b", "link/a/", false, false}, // a subfolder holds no parent
        {"ref", "refx/", false, false},
        {"ref", "other/", false, false},
        {"gone", "ref/a/", false, false},     // a folder that is not there
        {"link/gone", "ref/", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " / " + c.listed + (c.entry ? "pack.lzh" : ""));
        // Inside: the candidate stays, also when it comes second; outside:
        // the file in "other" stays when the candidate comes first.
        EXPECT_EQ(marksOfPair(c.listed, c.entry, true, K::InsideReference, {c.reference}),
                  (c.inside ? std::vector<bool>{true, false} : std::vector<bool>{false, true}));
        EXPECT_EQ(marksOfPair(c.listed, c.entry, false, K::OutsideReference, {c.reference}),
                  (c.inside ? std::vector<bool>{true, false} : std::vector<bool>{false, true}));
        // Among other reference folders, one that holds it is enough.
        EXPECT_EQ(marksOfPair(c.listed, c.entry, true, K::InsideReference, {"empty", c.reference, "gone"}),
                  (c.inside ? std::vector<bool>{true, false} : std::vector<bool>{false, true}));
    }
}

// A bind mount shows a folder at a second place with the same device and
// inode: a file reached through either place is inside a reference folder
// given as the other.
TEST_F(ReferenceTree, InsideThroughABindMount)
{
    fs::create_directories(dir.path() / "seen");
    const std::string seen = dir.folder() + "seen";
    if (::mount((dir.folder() + "ref").c_str(), seen.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a folder here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    struct Unmount {
        std::string folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{seen};

    const struct {
        const char *reference;
        const char *listed;
        bool entry;
    } cases[] = {
        {"ref", "seen/", false},
        {"ref", "seen/a/b/", false},
        {"ref", "seen/a/", true},
        {"seen", "ref/a/", false},
        {"seen", "link/", false},
        {"seen/a", "deep/b/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " / " + c.listed);
        EXPECT_EQ(marksOfPair(c.listed, c.entry, true, K::InsideReference, {c.reference}),
                  (std::vector<bool>{true, false}));
        EXPECT_EQ(marksOfPair(c.listed, c.entry, false, K::OutsideReference, {c.reference}),
                  (std::vector<bool>{true, false}));
    }
}
