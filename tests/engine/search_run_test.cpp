// The order in which a condition set's steps run (after a search and as a
// refinement, with and without an abort), and the search run over real
// folders: redundant folders dropped, the scan stopped by an abort, the
// condition applied through the runner of its steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "selection/rule_steps.h"
#include "selection/search_run.h"
#include "test_support.h"

using namespace gravlin;

namespace {

const char *nameOf(RuleStep step)
{
    switch (step) {
    case RuleStep::SameName:
        return "sameName";
    case RuleStep::SameSize:
        return "sameSize";
    case RuleStep::SameDateTime:
        return "sameDate";
    case RuleStep::WantedName:
        return "file";
    case RuleStep::WantedSize:
        return "size";
    case RuleStep::WantedDay:
        return "date";
    case RuleStep::SameContent:
        return "content";
    case RuleStep::SimilarPictures:
        return "similar";
    case RuleStep::DeleteFalse:
        return "prune";
    case RuleStep::SortByName:
        return "sort";
    case RuleStep::NumberContentGroups:
        return "number";
    }
    return "?";
}

bool isRule(RuleStep step)
{
    return step != RuleStep::DeleteFalse && step != RuleStep::SortByName
        && step != RuleStep::NumberContentGroups;
}

// Records the steps it is asked to run; the step named in abortIn answers
// "aborted" (as a rule that met the abort flag does) and from then on the
// flag stays set. In place of each rule's work it marks the first file,
// unless aborted; the prune, the sort and the numbering run as they are.
class RecordingRunner final : public RuleRunner {
public:
    explicit RecordingRunner(TFile &list, std::string abortIn = {})
        : m_list(list)
        , m_abortIn(std::move(abortIn))
    {
    }

    bool runStep(RuleStep step, const std::function<bool(const Tick &)> &work) override
    {
        calls.push_back(nameOf(step));
        if (!isRule(step))
            return RuleRunner::runStep(step, work);
        if (calls.back() == m_abortIn)
            m_aborted = true;
        if (!m_aborted)
            m_list.Items(0).Selected = true;
        return !m_aborted;
    }
    bool aborted() const override { return m_aborted; }

    std::vector<std::string> calls;

private:
    TFile &m_list;
    std::string m_abortIn;
    bool m_aborted = false;
};

// Marks every file but "x" in its same-name rule and answers the sort's
// tick as told.
class MarkAllRunner final : public RuleRunner {
public:
    MarkAllRunner(TFile &list, bool goOn)
        : m_list(list)
        , m_goOn(goOn)
    {
    }
    bool runStep(RuleStep step, const std::function<bool(const Tick &)> &work) override
    {
        if (step == RuleStep::SameName) {
            for (TAFile &f : m_list)
                f.Selected = f.Name != "x";
            return true;
        }
        if (isRule(step))
            return true;
        if (step != RuleStep::SortByName)
            return work(noTick);
        return RuleRunner::runStep(step, work);
    }
    bool aborted() const override { return m_aborted; }
    bool tick() override
    {
        ++ticks;
        m_aborted = m_aborted || !m_goOn;
        return !m_aborted;
    }

    int ticks = 0;

private:
    TFile &m_list;
    bool m_goOn;
    bool m_aborted = false;
};

Condition everyRule()
{
    Condition c;
    c.sameName = c.sameSize = c.sameDate = true;
    c.wantedName = c.wantedSize = c.wantedDate = true;
    return c;
}

TFile threeFiles()
{
    TFile list;
    list.AddFile("c", "/x/", 3, 0);
    list.AddFile("a", "/x/", 1, 0);
    list.AddFile("b", "/x/", 2, 0);
    for (TAFile &f : list)
        f.Selected = true;
    return list;
}

} // namespace

TEST(ConditionSteps, RunInTheirOrderAndHonourAnAbortByPhase)
{
    const std::vector<std::string> all = {"sameName", "sameSize", "sameDate", "file", "size", "date"};
    struct Case {
        const char *name;
        ApplyPhase phase;
        const char *abortIn;
        std::vector<std::string> calls;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"search, no abort", ApplyPhase::AfterSearch, "",
         {"sameName", "sameSize", "sameDate", "file", "size", "date", "prune", "sort"}, true},
        // After a search an abort skips every later step.
        {"search, abort in size grouping", ApplyPhase::AfterSearch, "sameSize", {"sameName", "sameSize"}, false},
        {"refinement, no abort", ApplyPhase::Refinement, "",
         {"sameName", "sameSize", "sameDate", "file", "size", "date", "prune"}, true},
        // A refinement runs every enabled rule, each stopping on its own.
        {"refinement, abort in size grouping", ApplyPhase::Refinement, "sameSize", all, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFile list = threeFiles();
        RecordingRunner steps(list, c.abortIn);
        EXPECT_EQ(applyConditionSet(list, everyRule(), steps, c.phase) == RunOutcome::Complete, c.complete);
        EXPECT_EQ(steps.calls, c.calls);
        if (c.complete) {
            // Only the file the rules marked is left; the marks set before
            // were cleared first.
            ASSERT_EQ(list.Count(), 1);
            EXPECT_EQ(list.Items(0).Name, "c");
        } else {
            EXPECT_EQ(list.Count(), 3);
        }
    }
}

TEST(ConditionSteps, TheContentRuleComesLastAndNeverAfterAnAbort)
{
    struct Case {
        const char *name;
        bool sameName, andSameContent, sameContent;
        ApplyPhase phase;
        const char *abortIn;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"same content", false, false, true, ApplyPhase::AfterSearch, "",
         {"size", "content", "prune", "sort", "number"}},
        // "＆同一内容" splits the same-name groups: the content step marks them.
        {"same name and content", true, true, false, ApplyPhase::AfterSearch, "",
         {"size", "content", "prune", "sort", "number"}},
        {"refinement by content", false, false, true, ApplyPhase::Refinement, "",
         {"size", "content", "prune", "number"}},
        // Without "同一ファイル名" the "＆" box means nothing.
        {"and-content alone", false, true, false, ApplyPhase::AfterSearch, "", {"size", "prune", "sort"}},
        {"search, abort before", false, false, true, ApplyPhase::AfterSearch, "size", {"size"}},
        {"refinement, abort before", true, true, true, ApplyPhase::Refinement, "size", {"size"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Condition condition;
        condition.wantedSize = true;
        condition.sameName = c.sameName;
        condition.andSameContent = c.andSameContent;
        condition.sameContent = c.sameContent;
        TFile list = threeFiles();
        RecordingRunner steps(list, c.abortIn);
        applyConditionSet(list, condition, steps, c.phase);
        EXPECT_EQ(steps.calls, c.calls);
    }
}

TEST(ConditionSteps, OnlyEnabledRulesRunAndOnlyASearchSorts)
{
    Condition c;
    c.sameDate = true;
    c.wantedSize = true;
    for (const ApplyPhase phase : {ApplyPhase::AfterSearch, ApplyPhase::Refinement}) {
        TFile list = threeFiles();
        RecordingRunner steps(list);
        list.SortKey = SortBy::Size;
        list.Ascending = false;
        ASSERT_EQ(applyConditionSet(list, c, steps, phase), RunOutcome::Complete);
        if (phase == ApplyPhase::AfterSearch) {
            EXPECT_EQ(steps.calls, (std::vector<std::string>{"sameDate", "size", "prune", "sort"}));
            EXPECT_EQ(list.SortKey, SortBy::Name);
            EXPECT_TRUE(list.Ascending);
        } else {
            EXPECT_EQ(steps.calls, (std::vector<std::string>{"sameDate", "size", "prune"}));
            EXPECT_EQ(list.SortKey, SortBy::Size);
            EXPECT_FALSE(list.Ascending);
        }
    }
}

TEST(ConditionSteps, AnAbortDuringTheSortLeavesThePrunedListInItsOrder)
{
    struct Case {
        const char *name;
        ApplyPhase phase;
        bool goOn;
        bool complete;
        std::vector<std::string> names;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"search", ApplyPhase::AfterSearch, true, true, {"a", "b", "c"}, true},
        {"search, abort in the sort", ApplyPhase::AfterSearch, false, false, {"c", "a", "b"}, true},
        // A refinement does not sort, so nothing asks.
        {"refinement", ApplyPhase::Refinement, false, true, {"c", "a", "b"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFile list = threeFiles();
        list.AddFile("x", "/x/", 4, 0);
        MarkAllRunner steps(list, c.goOn);
        Condition condition;
        condition.sameName = true;
        EXPECT_EQ(applyConditionSet(list, condition, steps, c.phase) == RunOutcome::Complete, c.complete);
        std::vector<std::string> names;
        for (const TAFile &f : list)
            names.push_back(f.Name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(steps.ticks > 0, c.asked);
    }
}

TEST(SearchRun, DropsCoveredFoldersScansTheRestAndAppliesTheCondition)
{
    test::TempDir dir;
    dir.write("data/same.txt", "1");
    dir.write("data/old/same.txt", "22");
    dir.write("data/old/lone.txt", "333");
    dir.write("database/same.txt", "4444");
    dir.write("database/other.txt", "55555");

    Condition condition;
    condition.sameName = true;
    SearchRequest request;
    request.folders = {dir.path().string() + "/data", dir.path().string() + "/data/old",
                       dir.path().string() + "/database"};
    request.options.subfolders = true;
    TFile files;
    TickRuleRunner steps(noTick);
    int scannedCalls = 0;
    std::size_t countWhenScanned = 0;
    const SearchOutcome outcome = runSearch(files, request, condition, steps, {}, noTick, [&] {
        ++scannedCalls;
        countWhenScanned = static_cast<std::size_t>(files.Count());
    });

    EXPECT_EQ(outcome.ended, RunOutcome::Complete);
    EXPECT_EQ(outcome.foldersNotRead, 0u);
    // The folder below a chosen one is covered by its scan; a folder whose
    // name merely begins alike is not.
    EXPECT_EQ(request.folders,
              (std::vector<std::string>{dir.path().string() + "/data", dir.path().string() + "/database"}));
    EXPECT_EQ(scannedCalls, 1);
    EXPECT_EQ(countWhenScanned, 5u);
    // The three namesakes stay; the other files are gone.
    ASSERT_EQ(files.Count(), 3);
    for (const TAFile &f : files)
        EXPECT_EQ(f.Name, "same.txt");
}

TEST(SearchRun, AnAbortStopsTheScanAndSkipsTheCondition)
{
    test::TempDir dir;
    for (const char *folder : {"a", "b", "c"}) {
        dir.write(std::string(folder) + "/one", "");
        dir.write(std::string(folder) + "/two", "");
    }
    Condition condition;
    condition.sameSize = true;
    SearchRequest request;
    request.folders = {dir.path().string() + "/a", dir.path().string() + "/b", dir.path().string() + "/c"};
    // The tick answers false from its third call on: during the second folder.
    int calls = 0;
    const Tick tick = [&calls] { return ++calls < 3; };
    TFile files;
    files.AddFile("left over", "/", 0, 0);
    RecordingRunner steps(files);
    const SearchOutcome outcome = runSearch(files, request, condition, steps, {}, tick);

    EXPECT_EQ(outcome.ended, RunOutcome::Aborted);
    EXPECT_TRUE(steps.calls.empty());
    // What the scan gathered stays, unfiltered (the list was cleared
    // first); the third folder was never read.
    EXPECT_GE(files.Count(), 2);
    EXPECT_LT(files.Count(), 6);
    for (const TAFile &f : files) {
        EXPECT_NE(f.Name, "left over");
        EXPECT_NE(f.Path, dir.path().string() + "/c/");
    }
}

// A content comparison that runs out of memory ends the search as failed,
// neither aborted nor complete: the list keeps what the scan found, unpruned,
// instead of passing for a search that found nothing.
TEST(SearchRun, AFailedContentComparisonFailsTheSearch)
{
    test::TempDir dir;
    dir.write("a/one.txt", "the same bytes");
    dir.write("a/two.txt", "the same bytes");
    dir.write("a/three.txt", "other bytes");
    Condition condition;
    condition.sameContent = true;
    SearchRequest request;
    request.folders = {dir.path().string() + "/a"};
    TFile files;
    ContentRun content;
    content.settings.hooks.beforeOpen = [](const std::string &) { throw std::bad_alloc(); };
    TickRuleRunner steps(noTick, &content);
    const SearchOutcome outcome = runSearch(files, request, condition, steps, {}, noTick);

    EXPECT_EQ(outcome.ended, RunOutcome::Failed);
    EXPECT_EQ(files.Count(), 3);
    for (const TAFile &f : files) {
        EXPECT_FALSE(f.Selected) << f.Name;
        EXPECT_EQ(f.ContentGroup, 0u) << f.Name;
    }
}

// The outcome names the first folders the scan could not read, in the order
// of the chosen folders, on one thread and with readers alike. Runs in a
// child process that has given up the powers to read any folder, so that
// permission bits bind even when the tests run as root.
TEST(SearchRun, NamesTheFirstFoldersItCouldNotRead)
{
    test::TempDir dir;
    const std::string first = dir.path().string() + "/first";
    const std::string second = dir.path().string() + "/second";
    std::vector<std::string> lockedFirst;
    std::vector<std::string> lockedSecond;
    for (int k = 0; k < 4; ++k) {
        dir.write("first/locked" + std::to_string(k) + "/hidden.txt", "x");
        lockedFirst.push_back(first + "/locked" + std::to_string(k));
    }
    for (int k = 0; k < 3; ++k) {
        dir.write("second/locked" + std::to_string(k) + "/hidden.txt", "x");
        lockedSecond.push_back(second + "/locked" + std::to_string(k));
    }
    dir.write("first/open/a.txt", "a");
    dir.write("second/b.txt", "b");
    for (const std::string &folder : lockedFirst)
        ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    for (const std::string &folder : lockedSecond)
        ASSERT_EQ(::chmod(folder.c_str(), 0), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        test::dropFileAccessPowers();
        const int probe = ::open(lockedFirst[0].c_str(), O_RDONLY | O_DIRECTORY);
        if (probe >= 0)
            ::_exit(77); // still readable: nothing to show here
        int wrong = 0;
        for (const unsigned threads : {1u, 2u}) {
            Condition condition;
            condition.sameName = true;
            SearchRequest request;
            request.folders = {first, second};
            request.options.subfolders = true;
            request.options.threads = threads;
            TFile files;
            TickRuleRunner steps(noTick);
            const SearchOutcome outcome = runSearch(files, request, condition, steps, {}, noTick);
            std::vector<std::string> named = outcome.foldersNotReadNamed;
            const bool right = outcome.foldersNotRead == 7 && named.size() == 5
                && std::is_permutation(named.begin(), named.begin() + 4, lockedFirst.begin())
                && std::find(lockedSecond.begin(), lockedSecond.end(), named[4]) != lockedSecond.end();
            if (!right) {
                std::fprintf(stderr, "%u threads: %llu not read, named:\n", threads,
                             static_cast<unsigned long long>(outcome.foldersNotRead));
                for (const std::string &folder : named)
                    std::fprintf(stderr, "  %s\n", folder.c_str());
                ++wrong;
            }
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot make a folder unreadable here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the folders not read are not named as they should be";
}

// The scan of each chosen folder is the one the caller hands in (the main
// window's AllFileSearch): it is given each folder left after the redundant
// ones are dropped, as its scan text, with the request's options and the
// run's tick; its outcomes are summed, the first five folders not read kept
// in order, and an abort ends the run before the next folder and the rules.
TEST(SearchRun, HandsEachFolderToTheScanItIsGiven)
{
    struct Case {
        const char *what;
        int abortAt; // the call (0-based) whose scan answers "aborted"; -1 for none
        std::vector<std::string> expectedCalls;
        uint64_t expectedNotRead;
        std::vector<std::string> expectedNamed;
    };
    const Case cases[] = {
        {"every folder", -1, {"/", "/a/", "/b/"}, 9, {"/0", "/1", "/2", "/a/0", "/a/1"}},
        {"abort in the second", 1, {"/", "/a/"}, 6, {"/0", "/1", "/2", "/a/0", "/a/1"}},
        {"abort in the first", 0, {"/"}, 3, {"/0", "/1", "/2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SearchRequest request;
        // Without subfolders only "/a" given twice in other letter case goes.
        request.folders = {"/", "/a", "/A", "/b"};
        request.options.archives = true;
        request.options.threads = 3;
        TFile files;
        files.AddFile("left over", "/", 0, 0);
        RecordingRunner steps(files);
        Condition condition;
        condition.sameSize = true;
        int ticks = 0;
        const Tick tick = [&ticks] { return ++ticks, true; };
        std::vector<std::string> calls;
        const FolderScan scan = [&](const std::string &folder, const FolderScanOptions &options, const Tick &given) {
            EXPECT_TRUE(options.archives);
            EXPECT_FALSE(options.subfolders);
            EXPECT_EQ(options.threads, 3u);
            const int before = ticks;
            given();
            EXPECT_EQ(ticks, before + 1) << "the run's own tick";
            // Each folder adds one file and names three folders it could not read.
            files.AddFile("f", folder, 1, 0);
            FolderScanOutcome outcome;
            outcome.aborted = static_cast<int>(calls.size()) == c.abortAt;
            outcome.foldersNotRead = 3;
            const std::string shown = folder == "/" ? "/" : folder;
            for (int k = 0; k < 3; ++k)
                outcome.foldersNotReadNamed.push_back(shown + std::to_string(k));
            calls.push_back(folder);
            return outcome;
        };
        const SearchOutcome outcome = runSearch(files, request, condition, steps, scan, tick);

        EXPECT_EQ(request.folders, (std::vector<std::string>{"/", "/a", "/b"}));
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(outcome.ended == RunOutcome::Aborted, c.abortAt >= 0);
        EXPECT_EQ(outcome.foldersNotRead, c.expectedNotRead);
        EXPECT_EQ(outcome.foldersNotReadNamed, c.expectedNamed);
        // The list was cleared before the first scan; the rules ran only
        // when no scan was aborted.
        for (const TAFile &f : files)
            EXPECT_NE(f.Name, "left over");
        if (c.abortAt >= 0) {
            EXPECT_EQ(files.Count(), static_cast<int>(calls.size()));
        }
        EXPECT_EQ(steps.calls.empty(), c.abortAt >= 0);
    }
}
