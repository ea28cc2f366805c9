// The result session without windows, on real temporary folders: a search
// (redundant folders dropped, archives listed, the condition applied), its
// abort, a refinement that gives the marks back, the marks (by hand, by
// folder, keep-one), the export, the one answer to "busy", and every file
// command with its outcome and what it tells the view about the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archiver/archiver_library.h"
#include "fileops/operation_progress.h"
#include "fileops_support.h"
#include "session/result_session.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::TempDir;

namespace {

std::vector<std::string> shownPaths(const TFile &list)
{
    std::vector<std::string> paths;
    for (const TAFile &file : list)
        paths.push_back(file.Path + file.Name);
    return paths;
}

Condition sameName()
{
    Condition condition;
    condition.sameName = true;
    return condition;
}

Condition sameContent()
{
    Condition condition;
    condition.sameContent = true;
    return condition;
}

SearchRequest requestFor(std::vector<std::string> folders, bool archives = false)
{
    SearchRequest request;
    request.folders = std::move(folders);
    request.options.subfolders = true;
    request.options.archives = archives;
    request.options.threads = 1;
    return request;
}

const ShowListingFailure kNoListingFailure = [](const std::string &, const std::string &, const std::string &) {};

ino_t inodeOf(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST(ResultSession, SearchDropsRedundantFoldersListsArchivesAndKeepsItsCondition)
{
    TempDir dir;
    const std::string a = dir.write("a/same.txt", "1");
    const std::string b = dir.write("a/sub/same.txt", "22");
    dir.write("a/sub/alone.txt", "333");
    std::filesystem::copy_file(std::string(GRAVLIN_SAMPLES_DIR) + "/s1_level0_lh5.lzh",
                               dir.path() / "a" / "sub" / "pack.lzh");
    // An archive entry of the same name as a plain file is one of its group.
    dir.write("a/letter.txt", "4444");

    gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary);
    ResultSession session(noTick);
    const std::string top = dir.path().string() + "/a";
    int listingFailures = 0;
    const SearchOutcome outcome = session.search(
        requestFor({top, top + "/sub"}, true), sameName(), noTick,
        [&](const std::string &, const std::string &, const std::string &) { ++listingFailures; });
    gravlin::setArchiverLibraryPath({});

    EXPECT_EQ(outcome.ended, RunOutcome::Complete);
    EXPECT_EQ(listingFailures, 0);
    // The subfolder is covered by its parent's scan.
    EXPECT_EQ(session.folders(), std::vector<std::string>{top});
    EXPECT_TRUE(session.condition().sameName);
    // The unmatched ones pruned, the rest sorted by name (those of one
    // name in either order).
    std::vector<std::string> names;
    for (const TAFile &file : session.list())
        names.push_back(file.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"letter.txt", "letter.txt", "same.txt", "same.txt"}));
    std::vector<std::string> paths = shownPaths(session.list());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{top + "/letter.txt", a, top + "/sub/pack.lzhletter.txt", b}));
    EXPECT_FALSE(session.busy());
}

TEST(ResultSession, AnAbortStopsTheSearchAndStaysUntilCleared)
{
    TempDir dir;
    for (int i = 0; i < 20; ++i)
        dir.write("f" + std::to_string(i) + ".txt", "x");
    int ticks = 0;
    ResultSession session(noTick);
    const Tick stopAtFive = [&] { return ++ticks < 5; };
    const SearchOutcome outcome =
        session.search(requestFor({dir.path().string()}), sameName(), stopAtFive, kNoListingFailure);
    EXPECT_EQ(outcome.ended, RunOutcome::Aborted);
    EXPECT_LT(session.list().Count(), 20);

    // The scan's tick is the window's: the session learns of the abort by
    // its flag, which the progress window sets.
    session.abortFlag() = true;
    EXPECT_TRUE(session.aborted());
    EXPECT_FALSE(session.runWork([](const Tick &tick) { return tick(); }));
    session.clearAbort();
    EXPECT_TRUE(session.runWork([](const Tick &tick) { return tick(); }));
}

TEST(ResultSession, AnInPlaceTickThatStopsAbortsTheWorkAndTheSession)
{
    bool goOn = true;
    ResultSession session([&] { return goOn; });
    EXPECT_TRUE(session.runWork([](const Tick &tick) { return tick(); }));
    goOn = false;
    EXPECT_FALSE(session.runWork([](const Tick &tick) { return tick(); }));
    goOn = true;
    // Once stopped, it stays stopped until cleared.
    EXPECT_TRUE(session.aborted());
    EXPECT_FALSE(session.runWork([](const Tick &tick) { return tick(); }));
    session.clearAbort();
    EXPECT_TRUE(session.runWork([](const Tick &tick) { return tick(); }));
}

TEST(ResultSession, ARefinementPrunesOrGivesBackTheMarksItHadWhenStopped)
{
    struct Case {
        const char *name;
        bool abortFirst;
        RunOutcome outcome;
        std::vector<std::string> left;
        std::vector<bool> marks;
    };
    const std::vector<Case> cases = {
        {"complete", false, RunOutcome::Complete, {"/y/a.doc", "/x/a.txt"}, {false, false}},
        {"aborted", true, RunOutcome::Aborted, {"/y/a.doc", "/x/a.txt", "/x/b.txt"}, {false, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResultSession session(noTick);
        TFile &list = session.list();
        list.AddFile("a.doc", "/y/", 10, 0);
        list.AddFile("a.txt", "/x/", 10, 0);
        list.AddFile("b.txt", "/x/", 30, 0);
        list.Select(1);
        Condition condition;
        condition.sameSize = true;
        if (c.abortFirst)
            session.abortFlag() = true;
        EXPECT_EQ(session.refine(condition), c.outcome);
        EXPECT_EQ(shownPaths(list), c.left);
        // After a complete refinement the rules' marks stay for the grid
        // to clear; here they are cleared as the window does.
        if (c.outcome == RunOutcome::Complete)
            session.clearMarks(false);
        EXPECT_EQ(gravlin::test::marksOf(list), c.marks);
        EXPECT_FALSE(session.aborted());
    }
}

TEST(ResultSession, MarksByHandByFolderAndKeepOneAndTheirTotals)
{
    TempDir dir;
    dir.write("a/photo.jpg", "same bytes");
    dir.write("b/photo copy.jpg", "same bytes");
    dir.write("b/other.jpg", "different");
    dir.write("b/other2.jpg", "different");
    ResultSession session(noTick);
    ASSERT_EQ(session.search(requestFor({dir.path().string()}), sameContent(), noTick, kNoListingFailure).ended,
              RunOutcome::Complete);
    ASSERT_TRUE(session.hasContentGroups());
    TFile &list = session.list();
    ASSERT_EQ(list.Count(), 4);

    const ClearedMarks cleared = session.clearMarks(true);
    EXPECT_TRUE(cleared.complete);
    EXPECT_EQ(cleared.bytes, 10 + 10 + 9 + 9);

    // By hand.
    EXPECT_TRUE(session.toggleMark(0));
    EXPECT_EQ(session.markedTotals().count, 1);
    EXPECT_TRUE(session.toggleMark(0));
    EXPECT_FALSE(session.toggleMark(4));
    EXPECT_TRUE(session.setAllMarks(true));
    EXPECT_EQ(session.markedTotals().count, 4);
    EXPECT_EQ(session.contentGroupsLosingEveryCopy(), 2);

    // By folder: the files found in b.
    Condition byFolder;
    byFolder.autoSelect = AutoSelectMode::InsideFolders;
    byFolder.folders = {QString::fromStdString(dir.folder() + "b/")};
    const FileTotals inB = session.AutoSelect(byFolder);
    EXPECT_EQ(inB.count, 3);
    EXPECT_EQ(inB.bytes, 10 + 9 + 9);
    EXPECT_EQ(session.markedTotals().count, 3);

    // Keep one of each group: the first by the list's order stays.
    session.setAllMarks(false);
    EXPECT_TRUE(session.keepOneOfEach(KeepChoice{}));
    EXPECT_EQ(session.markedTotals().count, 2);
    EXPECT_EQ(session.markedInContentGroups(), 2);
    EXPECT_EQ(session.contentGroupsLosingEveryCopy(), 0);
}

// The marked files the session keeps for the views (their count, size and
// the files themselves, for the space a delete frees) follow every way the
// marks change: single marks turned over in place (across the runs the
// list is kept in), select-all and clear-all, a work, a sort, and marks set
// on the list itself and said. A copy taken before a change keeps what it
// had: a thread of its own reads it while the marks go on changing.
TEST(ResultSession, TheKeptMarkedFilesFollowEveryChangeOfTheMarks)
{
    ResultSession session(noTick);
    TFile &list = session.list();
    const int count = 2 * MarkedFiles::kRun + 100;
    for (int i = 0; i < count; ++i)
        list.AddFile("f" + std::to_string(100000 + (i * 7919) % count), "/data/" + std::to_string(i / 300) + "/",
                     i + 1, 0);
    const auto marksOnList = [&] {
        std::vector<std::string> marked;
        double bytes = 0;
        for (const TAFile &file : list) {
            if (file.Selected) {
                marked.push_back(file.Path + file.Name);
                bytes += static_cast<double>(file.Size);
            }
        }
        return std::make_pair(marked, bytes);
    };
    const auto namesOf = [](const MarkedFiles &marked) {
        std::vector<std::string> names;
        for (const TAFile &file : marked.files())
            names.push_back(file.Path + file.Name);
        return names;
    };
    const auto expectKept = [&](const char *after) {
        SCOPED_TRACE(after);
        const auto [names, bytes] = marksOnList();
        const MarkedFiles &kept = session.marked();
        EXPECT_EQ(namesOf(kept), names);
        EXPECT_EQ(kept.count(), static_cast<double>(names.size()));
        EXPECT_EQ(kept.bytes(), bytes);
    };

    expectKept("nothing marked");
    const int run = MarkedFiles::kRun;
    // Each turned over, then the first ones back: first and last of a run,
    // of the list, twice in a row.
    const std::vector<int> turns = {0, run - 1, run, count - 1, 5, run, run + 1, 2 * run, 0, count - 1};
    for (const int position : turns) {
        ASSERT_TRUE(session.toggleMark(position));
        expectKept(("turned over at " + std::to_string(position)).c_str());
    }
    const MarkedFiles before = session.marked();
    const std::vector<std::string> beforeNames = namesOf(before);
    ASSERT_TRUE(session.toggleMark(7));
    ASSERT_TRUE(session.toggleMark(run - 1));
    EXPECT_EQ(namesOf(before), beforeNames);
    expectKept("a copy was taken");

    ASSERT_TRUE(session.setAllMarks(true));
    expectKept("select all");
    ASSERT_TRUE(session.toggleMark(run + 3));
    expectKept("one taken off after select all");
    session.clearMarks(false);
    expectKept("cleared in a work");
    ASSERT_TRUE(session.toggleMark(3));
    ASSERT_TRUE(session.toggleMark(count - 2));
    session.sort(SortBy::Name, true);
    expectKept("sorted: the rows moved");
    ASSERT_TRUE(session.toggleMark(3));
    expectKept("turned over after the sort");
    for (int i = 0; i < count; i += 3)
        list.Items(i).Selected = true;
    session.marksChangedOnList();
    expectKept("marked on the list, and said");
    list.AddFile("late", "/data/late/", 77, 0);
    ASSERT_TRUE(session.toggleMark(count));
    expectKept("an entry added on the list itself, unsaid, then marked");
    ASSERT_TRUE(session.toggleMark(1));
    ASSERT_TRUE(session.setAllMarks(false));
    expectKept("clear all");
}

TEST(ResultSession, WhileAWorkRunsTheSessionAloneSaysBusyAndRefusesMarks)
{
    ResultSession session(noTick);
    session.list().AddFile("a.txt", "/x/", 1, 0);
    std::vector<bool> refused;
    session.workStarts = [&](const Tick &) {
        refused.push_back(session.busy());
        refused.push_back(!session.toggleMark(0));
        refused.push_back(!session.setAllMarks(true));
        refused.push_back(!session.keepOneOfEach(KeepChoice{}));
    };
    session.runWork([](const Tick &) { return true; });
    EXPECT_EQ(refused, std::vector<bool>(4, true));
    EXPECT_FALSE(session.busy());
    EXPECT_FALSE(session.list().IsSelected(0));
}

TEST(ResultSession, SortAndExport)
{
    TempDir dir;
    ResultSession session(noTick);
    session.list().AddFile("b.txt", "/x/", 2, 0);
    session.list().AddFile("a.txt", "/x/", 30, 0);
    session.list().AddFile("c.txt", "/x/", 1, 0);
    session.sort(SortBy::Size, true);
    EXPECT_EQ(shownPaths(session.list()), (std::vector<std::string>{"/x/c.txt", "/x/b.txt", "/x/a.txt"}));
    session.sort(SortBy::Name, false);
    EXPECT_EQ(shownPaths(session.list()), (std::vector<std::string>{"/x/c.txt", "/x/b.txt", "/x/a.txt"}));
    session.sort(SortBy::Name, true);
    EXPECT_EQ(shownPaths(session.list()), (std::vector<std::string>{"/x/a.txt", "/x/b.txt", "/x/c.txt"}));

    const std::string saved = dir.folder() + "list.txt";
    ASSERT_TRUE(session.exportList(saved));
    const std::string text = gravlin::test::readFile(saved);
    EXPECT_LT(text.find("a.txt"), text.find("b.txt"));
    EXPECT_LT(text.find("b.txt"), text.find("c.txt"));
    EXPECT_FALSE(session.exportList(dir.folder() + "no/such/folder/list.txt"));
}

// Each file command on a group of two equal files, the second marked: what
// it returns, what became of the files, whether it told the view that it
// changes the list, and what stays listed after DeleteTrue.
TEST(ResultSession, EachFileCommandReturnsItsOutcome)
{
    enum class Command { DeletePermanent, Copy, Move, Compress, HardLink };
    struct Case {
        const char *name;
        Command command;
        WorkEffect effect;
        bool markedStays;
        bool inDestination;
        bool sharesKeptInode;
    };
    const std::vector<Case> cases = {
        {"delete", Command::DeletePermanent, WorkEffect::ChangesList, false, false, false},
        {"copy", Command::Copy, WorkEffect::ReadsList, true, true, false},
        {"move", Command::Move, WorkEffect::ChangesList, false, true, false},
        {"compress", Command::Compress, WorkEffect::ReadsList, true, false, false},
        {"hard link", Command::HardLink, WorkEffect::ChangesList, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string kept = dir.write("a/one.bin", std::string(5000, 'q'));
        const std::string marked = dir.write("b/one.bin", std::string(5000, 'q'));
        const std::string destination = dir.folder() + "out/";
        ::mkdir(destination.c_str(), 0755);
        const std::string archive = dir.folder() + "pack.lzh";
        ResultSession session(noTick);
        ASSERT_EQ(
            session.search(requestFor({dir.folder() + "a", dir.folder() + "b"}), sameContent(), noTick,
                           kNoListingFailure)
                .ended,
            RunOutcome::Complete);
        ASSERT_EQ(session.list().Count(), 2);
        session.clearMarks(false);
        ASSERT_EQ(session.list().Items(1).Path + session.list().Items(1).Name, marked);
        session.toggleMark(1);

        std::vector<WorkEffect> told;
        session.workStarting = [&](WorkEffect effect) { told.push_back(effect); };
        int entries = 0;
        session.operationObserver = [&] { ++entries; };
        int failures = 0;
        const FailureReport failed = [&](const FileOutcome &) { ++failures; };
        OperationProgress progress;
        double done = 0;
        switch (c.command) {
        case Command::DeletePermanent:
            done = session.deleteMarked(DeleteMode::Permanent, failed, &progress).count;
            break;
        case Command::Copy:
            done = session.copyMarked(destination, failed, &progress).count;
            break;
        case Command::Move:
            done = session.moveMarked(destination, failed, &progress).count;
            break;
        case Command::Compress:
            gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary);
            done = session.compressMarked(archive, failed, &progress).count;
            gravlin::setArchiverLibraryPath({});
            break;
        case Command::HardLink: {
            const ReplaceResult result = session.replaceMarkedFiles(ReplaceMode::HardLink);
            if (result.replaced == 0 && !result.left.empty())
                GTEST_SKIP() << "no hard link replace here (reason " << static_cast<int>(result.left[0].reason)
                             << ")";
            done = result.replaced;
            break;
        }
        }
        EXPECT_EQ(done, 1);
        EXPECT_EQ(failures, 0);
        EXPECT_GE(entries, 1);
        EXPECT_EQ(told, std::vector<WorkEffect>{c.effect});
        EXPECT_TRUE(gravlin::test::exists(kept));
        EXPECT_EQ(gravlin::test::exists(marked), c.markedStays);
        EXPECT_EQ(gravlin::test::exists(destination + "one.bin"), c.inDestination);
        if (c.markedStays) {
            EXPECT_EQ(inodeOf(marked) == inodeOf(kept), c.sharesKeptInode);
        }
        EXPECT_EQ(gravlin::test::exists(archive), c.command == Command::Compress);

        // DeleteTrue drops what stayed marked: a replace unmarks what it
        // replaced, the others leave the mark.
        const int removed = session.DeleteTrue();
        EXPECT_EQ(removed, c.command == Command::HardLink ? 0 : 1);
        EXPECT_FALSE(session.busy());
    }
}
