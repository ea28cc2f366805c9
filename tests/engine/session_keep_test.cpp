// The result session with a store: every change of marks and rows reaches
// it, a second session opens it as the first left it (after a SIGKILL too),
// and an entry that changed on the disk since is refused by the commands
// that remove or replace until it is compared again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "common/dos_codec.h"
#include "session/result_session.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::test::TempDir;
using gravlin::test::marksOf;

namespace {

const ShowListingFailure kNoListingFailure = [](const std::string &, const std::string &, const std::string &) {};

SearchRequest requestFor(const std::string &folder)
{
    SearchRequest request;
    request.folders = {folder};
    request.options.subfolders = true;
    request.options.threads = 1;
    return request;
}

Condition sameContent()
{
    Condition condition;
    condition.sameContent = true;
    return condition;
}

Condition sameSize()
{
    Condition condition;
    condition.sameSize = true;
    return condition;
}

Condition sameName()
{
    Condition condition;
    condition.sameName = true;
    return condition;
}

std::unique_ptr<SessionStore> openStore(const std::string &path = lastSessionPath())
{
    auto store = std::make_unique<SessionStore>();
    EXPECT_EQ(store->open(path), SessionOpen::Opened);
    return store;
}

std::vector<std::string> shownPaths(const TFile &list)
{
    std::vector<std::string> paths;
    for (const TAFile &file : list)
        paths.push_back(file.Path + file.Name);
    return paths;
}

std::vector<uint32_t> groupsOf(const TFile &list)
{
    std::vector<uint32_t> groups;
    for (const TAFile &file : list)
        groups.push_back(file.ContentGroup);
    return groups;
}

int indexOf(const TFile &list, const std::string &path)
{
    for (int index = 0; index < list.Count(); ++index)
        if (list.Items(index).Path + list.Items(index).Name == path)
            return index;
    return -1;
}

// Moves the file's modification time an hour back: its bytes stay.
void touchBack(const std::string &path)
{
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    struct utimbuf times {};
    times.actime = info.st_atime;
    times.modtime = info.st_mtime - 3600;
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

void rewrite(const std::string &path, const std::string &bytes)
{
    std::filesystem::remove(path);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Pictures as this test writes them: a name ending in ".pic", the hash in
// the first eight bytes, as many pixels as bytes.
class ByteHasher : public PictureHasher {
public:
    bool isPictureName(std::string_view name) const override { return name.ends_with(".pic"); }
    uint32_t method() const override { return 0x42595445; }
    bool hash(const uint8_t *data, std::size_t length, PictureHash &out) const override
    {
        if (length < 8)
            return false;
        out.bits = 0;
        for (int i = 0; i < 8; ++i)
            out.bits |= static_cast<uint64_t>(data[i]) << (8 * i);
        out.width = static_cast<int>(length);
        out.height = 1;
        return true;
    }
};

} // namespace

class SessionKeepTest : public ::testing::Test {
protected:

    // Four files, two groups of two by content.
    void writeFiles()
    {
        m_a1 = m_files.write("a/one.txt", "first bytes");
        m_a2 = m_files.write("b/one copy.txt", "first bytes");
        m_b1 = m_files.write("a/two.txt", "second!");
        m_b2 = m_files.write("b/two copy.txt", "second!");
    }

    TempDir m_state;
    TempDir m_files;
    std::string m_a1, m_a2, m_b1, m_b2;
    gravlin::test::ScopedEnv m_stateHome {"XDG_STATE_HOME", (m_state.path() / "state").string()};
};

// Each way the marks change reaches the store: a session opened on it after
// the first one is gone (its store closed, which commits what was queued)
// holds the same list, marks, groups, order, condition and folders.
TEST_F(SessionKeepTest, EveryChangeOfMarksAndRowsIsKept)
{
    writeFiles();
    struct Step {
        const char *name;
        std::function<void(ResultSession &)> act;
    };
    const std::vector<Step> steps = {
        {"the search", [](ResultSession &) {}},
        {"by hand", [](ResultSession &s) { s.toggleMark(1); }},
        {"none", [](ResultSession &s) { s.setAllMarks(false); }},
        {"all", [](ResultSession &s) { s.setAllMarks(true); }},
        {"cleared", [](ResultSession &s) { s.clearMarks(true); }},
        {"keep one", [](ResultSession &s) { s.keepOneOfEach(KeepChoice{}); }},
        {"a sort", [](ResultSession &s) { s.sort(SortBy::Path, true); }},
        {"by folder",
         [this](ResultSession &s) {
             Condition byFolder;
             byFolder.autoSelect = AutoSelectMode::InsideFolders;
             byFolder.folders = {QString::fromStdString(m_files.folder() + "a/")};
             s.AutoSelect(byFolder);
         }},
        {"a refinement", [](ResultSession &s) { s.refine(sameName()); }},
    };
    for (std::size_t upTo = 0; upTo < steps.size(); ++upTo) {
        SCOPED_TRACE(steps[upTo].name);
        std::filesystem::remove_all(sessionFolder());
        std::vector<std::string> paths;
        std::vector<bool> marks;
        std::vector<uint32_t> groups;
        {
            ResultSession first(noTick);
            first.setStore(openStore());
            ASSERT_NE(first.store(), nullptr);
            EXPECT_FALSE(first.storeHoldsResult());
            first.search(requestFor(m_files.path().string()), sameContent(), noTick, kNoListingFailure);
            EXPECT_TRUE(first.storeHoldsResult());
            for (std::size_t step = 1; step <= upTo; ++step)
                steps[step].act(first);
            paths = shownPaths(first.list());
            marks = marksOf(first.list());
            groups = groupsOf(first.list());
        }
        ResultSession second(noTick);
        second.setStore(openStore());
        EXPECT_TRUE(second.storeHoldsResult());
        const StoredResult opened = second.openStored(*second.store());
        ASSERT_TRUE(opened.loaded());
        EXPECT_EQ(opened.check.dropped, 0u);
        EXPECT_TRUE(opened.check.changed.empty());
        EXPECT_EQ(shownPaths(second.list()), paths);
        EXPECT_EQ(marksOf(second.list()), marks);
        EXPECT_EQ(groupsOf(second.list()), groups);
        EXPECT_EQ(second.condition().sameContent, upTo + 1 < steps.size());
        EXPECT_EQ(second.folders(), std::vector<std::string>{m_files.path().string()});
        EXPECT_EQ(second.changedCount(), 0);
    }
}

// A file gone is dropped and counted; a changed one (its bytes the same or
// not, in a group or not) is refused by delete, move and replace, stays
// where it is, unmarked, until recompare: then one still equal to its copy
// stays in its group and may go, one that differs leaves its group.
TEST_F(SessionKeepTest, AChangedFileIsRefusedUntilItIsComparedAgain)
{
    struct Case {
        const char *name;
        bool sameBytes;
        bool contentRule;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"touched, delete", true, true, "delete"},
        {"touched, move", true, true, "move"},
        {"touched, replace", true, true, "replace"},
        {"rewritten, delete", false, true, "delete"},
        {"rewritten, no content rule, delete", false, false, "delete"},
        {"rewritten, no content rule, move", false, false, "move"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_files.path() / "a");
        std::filesystem::remove_all(m_files.path() / "b");
        // The moves go outside the folder searched.
        std::filesystem::remove_all(m_state.path() / "moved");
        std::filesystem::create_directories(m_state.path() / "moved");
        std::filesystem::remove_all(sessionFolder());
        writeFiles();
        {
            ResultSession first(noTick);
            first.setStore(openStore());
            first.search(requestFor(m_files.path().string()), c.contentRule ? sameContent() : sameSize(), noTick,
                         kNoListingFailure);
            ASSERT_EQ(first.list().Count(), 4) << ::testing::PrintToString(shownPaths(first.list()));
            // The copies in b are marked, the files in a kept.
            first.setAllMarks(false);
            first.toggleMark(indexOf(first.list(), m_a2));
            first.toggleMark(indexOf(first.list(), m_b2));
        }
        // The first copy changes, the second file is gone.
        if (c.sameBytes)
            touchBack(m_a2);
        else
            rewrite(m_a2, "other bytes, longer");
        std::filesystem::remove(m_b2);

        ResultSession second(noTick);
        second.setStore(openStore());
        const StoredResult opened = second.openStored(lastSessionPath());
        ASSERT_TRUE(opened.loaded());
        EXPECT_EQ(opened.check.dropped, 1u);
        ASSERT_EQ(opened.check.changed.size(), 1u);
        EXPECT_EQ(second.changedCount(), 1);
        const int changed = indexOf(second.list(), m_a2);
        ASSERT_GE(changed, 0);
        EXPECT_TRUE(second.list().Items(changed).ChangedOnDisk);
        EXPECT_TRUE(second.list().IsSelected(changed)) << "the mark stays until a command";
        EXPECT_EQ(indexOf(second.list(), m_b2), -1);

        auto command = [&]() -> std::vector<std::string> {
            if (c.command == "delete")
                return second.deleteMarked(DeleteMode::Permanent, {}, nullptr).changedLeft;
            if (c.command == "move")
                return second.moveMarked(m_state.folder() + "moved/", {}, nullptr).changedLeft;
            std::vector<std::string> left;
            for (const LeftFile &file : second.replaceMarkedFiles(ReplaceMode::HardLink).left) {
                EXPECT_EQ(file.reason, LeftReason::Changed);
                left.push_back(file.shownPath);
            }
            return left;
        };
        EXPECT_EQ(command(), std::vector<std::string>{m_a2});
        EXPECT_TRUE(std::filesystem::exists(m_a2));
        EXPECT_FALSE(std::filesystem::exists(m_state.path() / "moved" / "one copy.txt"));
        EXPECT_FALSE(second.list().IsSelected(changed));
        EXPECT_EQ(second.DeleteTrue(), 0);
        ASSERT_EQ(indexOf(second.list(), m_a2), changed);

        // Still refused when marked again.
        ASSERT_TRUE(second.toggleMark(changed));
        EXPECT_EQ(command().size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(m_a2));

        const Recompared recompared = second.recompare();
        EXPECT_TRUE(recompared.complete);
        EXPECT_EQ(second.changedCount(), 0);
        const TAFile &after = second.list().Items(changed);
        EXPECT_FALSE(after.ChangedOnDisk);
        if (c.contentRule && !c.sameBytes) {
            EXPECT_EQ(recompared.leftGroup, 1);
            EXPECT_EQ(after.ContentGroup, 0u);
            EXPECT_FALSE(after.Selected);
            // No copy of its group any more: the list shows it as it is.
            EXPECT_EQ(after.Size, static_cast<int64_t>(std::filesystem::file_size(m_a2)));
            continue;
        }
        EXPECT_EQ(recompared.confirmed, 1);
        EXPECT_EQ(after.Size, static_cast<int64_t>(std::filesystem::file_size(m_a2)));
        {
            struct stat now {};
            ASSERT_EQ(::stat(m_a2.c_str(), &now), 0);
            EXPECT_EQ(after.Date, dosDateTimeFromUnix(now.st_mtime)) << "the list shows the file as it is now";
        }
        if (c.contentRule) {
            EXPECT_NE(after.ContentGroup, 0u);
        }
        // Compared again, it may go now.
        if (!second.list().IsSelected(changed)) {
            ASSERT_TRUE(second.toggleMark(changed));
        }
        EXPECT_TRUE(command().empty());
        EXPECT_FALSE(std::filesystem::exists(m_a2) && c.command != "replace");
        if (c.command == "replace") {
            struct stat copy {}, kept {};
            ASSERT_EQ(::stat(m_a2.c_str(), &copy), 0);
            ASSERT_EQ(::stat(m_a1.c_str(), &kept), 0);
            EXPECT_EQ(copy.st_ino, kept.st_ino);
        }

        // What recompare found is kept: a third session sees nothing changed.
        second.DeleteTrue();
        ASSERT_TRUE(second.store()->flush());
        ResultSession third(noTick);
        second.setStore(nullptr);
        third.setStore(openStore());
        const StoredResult again = third.openStored(*third.store());
        ASSERT_TRUE(again.loaded());
        EXPECT_TRUE(again.check.changed.empty());
        EXPECT_EQ(again.check.dropped, 0u);
    }
}

// Without a store, or with one that did not open, nothing is kept and
// nothing is refused; opening a session another store holds is Locked.
TEST_F(SessionKeepTest, WithoutAStoreTheSessionWorksAsBefore)
{
    writeFiles();
    ResultSession session(noTick);
    session.setStore(std::make_unique<SessionStore>());
    EXPECT_EQ(session.store(), nullptr);
    EXPECT_FALSE(session.storeHoldsResult());
    session.search(requestFor(m_files.path().string()), sameContent(), noTick, kNoListingFailure);
    EXPECT_EQ(session.list().Count(), 4);
    EXPECT_FALSE(std::filesystem::exists(lastSessionPath()));

    const auto holder = openStore();
    const StoredResult locked = session.openStored(lastSessionPath());
    EXPECT_EQ(locked.open, SessionOpen::Locked);
    EXPECT_FALSE(locked.loaded());
    EXPECT_EQ(session.list().Count(), 4) << "the list stays as it was";
    EXPECT_EQ(session.saveCopyAs(lastSessionPath()), SessionOpen::Locked);
}

// A copy saved under a name opens in another session; that session's own
// store follows the result opened from then on.
TEST_F(SessionKeepTest, ANamedCopyOpensAndTheLastSessionFollowsIt)
{
    writeFiles();
    const std::string named = namedSessionPath("photos/2026");
    std::vector<std::string> paths;
    {
        ResultSession first(noTick);
        first.search(requestFor(m_files.path().string()), sameContent(), noTick, kNoListingFailure);
        first.setAllMarks(false);
        first.toggleMark(2);
        EXPECT_EQ(first.saveCopyAs(named), SessionOpen::Opened);
        paths = shownPaths(first.list());
    }
    {
        ResultSession second(noTick);
        second.setStore(openStore());
        const StoredResult opened = second.openStored(named);
        ASSERT_TRUE(opened.loaded());
        EXPECT_EQ(shownPaths(second.list()), paths);
        EXPECT_EQ(marksOf(second.list()), (std::vector<bool>{false, false, true, false}));
        second.toggleMark(0);
    }
    ResultSession third(noTick);
    third.setStore(openStore());
    ASSERT_TRUE(third.openStored(*third.store()).loaded());
    EXPECT_EQ(marksOf(third.list()), (std::vector<bool>{true, false, true, false}));
    // The named copy is as it was saved.
    ASSERT_TRUE(third.openStored(named).loaded());
    EXPECT_EQ(marksOf(third.list()), (std::vector<bool>{false, false, true, false}));
}

// A child process searches, marks and flushes, then is killed with SIGKILL
// (told through a pipe when the marks are committed): a session opened after
// it holds those marks, and the file is sound.
TEST_F(SessionKeepTest, MarksCommittedBeforeASigkillAreThere)
{
    writeFiles();
    gravlin::test::killWhenSignalled([&](int signalFd) {
        ResultSession session(noTick);
        auto store = std::make_unique<SessionStore>();
        if (store->open(lastSessionPath()) != SessionOpen::Opened)
            ::_exit(3);
        session.setStore(std::move(store));
        session.search(requestFor(m_files.path().string()), sameContent(), noTick, kNoListingFailure);
        session.setAllMarks(false);
        session.toggleMark(1);
        session.toggleMark(3);
        if (!session.store()->flush())
            ::_exit(4);
        gravlin::test::signalParent(signalFd);
        // A mark queued after: it may or may not be in when the kill comes.
        session.toggleMark(0);
        for (;;)
            ::pause();
    });

    ResultSession session(noTick);
    session.setStore(openStore());
    const StoredResult opened = session.openStored(*session.store());
    ASSERT_TRUE(opened.loaded());
    ASSERT_EQ(session.list().Count(), 4);
    const std::vector<bool> marks = marksOf(session.list());
    EXPECT_TRUE(marks[1]);
    EXPECT_TRUE(marks[3]);
    EXPECT_FALSE(marks[2]);
}

// A search stopped by its tick leaves the result kept before as it was:
// nothing of the partial list, none of the marks after it, reaches the store.
TEST_F(SessionKeepTest, AStoppedSearchKeepsTheResultBefore)
{
    writeFiles();
    std::vector<std::string> paths;
    {
        ResultSession first(noTick);
        first.setStore(openStore());
        first.search(requestFor(m_files.path().string()), sameContent(), noTick, kNoListingFailure);
        first.setAllMarks(false);
        first.toggleMark(3);
        paths = shownPaths(first.list());

        int ticks = 0;
        const Tick stopSoon = [&] { return ++ticks < 2; };
        EXPECT_EQ(first.search(requestFor(m_files.path().string()), sameContent(), stopSoon, kNoListingFailure).ended,
                  RunOutcome::Aborted);
        EXPECT_LT(first.list().Count(), 4);
        first.setAllMarks(true);
        first.toggleMark(0);
    }
    ResultSession second(noTick);
    second.setStore(openStore());
    ASSERT_TRUE(second.openStored(*second.store()).loaded());
    EXPECT_EQ(shownPaths(second.list()), paths);
    EXPECT_EQ(marksOf(second.list()), (std::vector<bool>{false, false, false, true}));
}

// The names given to saved copies read back from their files, whatever
// they hold; files of other names in the folder are none of them.
TEST_F(SessionKeepTest, NamedCopiesAreListedByTheirNames)
{
    EXPECT_TRUE(namedSessions().empty());
    const std::vector<std::string> names = {"../up", "100%25", "a/b", "写真 2026", ".hidden"};
    std::filesystem::create_directories(sessionFolder());
    for (const std::string &name : names)
        std::fclose(std::fopen(namedSessionPath(name).c_str(), "wb"));
    for (const char *other : {"last-result.db", "named-.db", "named-%zz.db", "named-a%2f.db", "named-x.db-wal",
                              "named-x.db.lock"})
        std::fclose(std::fopen((sessionFolder() + other).c_str(), "wb"));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(namedSessions(), sorted);
}

// A changed picture of a group of alike pictures is looked at again as a
// picture: still alike (other bytes), it stays with its new pixel count;
// no longer alike, it leaves the group.
TEST_F(SessionKeepTest, AChangedAlikePictureIsLookedAtAgainAsAPicture)
{
    for (const bool stillAlike : {true, false}) {
        SCOPED_TRACE(stillAlike ? "still alike" : "another picture");
        std::filesystem::remove_all(m_files.path() / "p");
        std::filesystem::remove_all(sessionFolder());
        const std::string first = m_files.write("p/first.pic", "AAAAAAAA and its own bytes");
        const std::string second = m_files.write("p/second.pic", "AAAAAAAA other bytes");
        Condition alike;
        alike.similarPictures = true;
        {
            ResultSession session(noTick);
            session.content()->pictureHasher = std::make_shared<ByteHasher>();
            session.setStore(openStore());
            session.search(requestFor(m_files.path().string()), alike, noTick, kNoListingFailure);
            ASSERT_EQ(session.list().Count(), 2);
            ASSERT_TRUE(session.list().SimilarGroups);
        }
        rewrite(second, stillAlike ? "AAAAAAAA yet other bytes, longer" : "zzzzzzzz and not alike");

        ResultSession session(noTick);
        session.content()->pictureHasher = std::make_shared<ByteHasher>();
        session.setStore(openStore());
        ASSERT_TRUE(session.openStored(lastSessionPath()).loaded());
        ASSERT_EQ(session.changedCount(), 1);
        const Recompared recompared = session.recompare();
        EXPECT_TRUE(recompared.complete);
        const int changed = indexOf(session.list(), second);
        ASSERT_GE(changed, 0);
        const TAFile &after = session.list().Items(changed);
        EXPECT_EQ(recompared.confirmed, stillAlike ? 1 : 0);
        EXPECT_EQ(recompared.leftGroup, stillAlike ? 0 : 1);
        EXPECT_EQ(after.ContentGroup != 0, stillAlike);
        if (stillAlike)
            EXPECT_EQ(session.list().PicturePixelsOf(after), std::filesystem::file_size(second));
    }
}
