// The real program on a display of its own, driven from its keyboard: the
// last result opened through the main window's File menu, rows marked in
// the list window's Mark column, the program killed with SIGKILL while it
// marks. The session keeps every mark it had committed and no other, opens
// again in the program, and a second copy started beside a running one
// says that the session is in use and leaves it alone.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "desktop_fixture.h"
#include "desktop_support.h"
#include "session/messages.h"
#include "session/result_session.h"
#include "session/session_store.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::desktop::Child;
using gravlin::desktop::Clock;
using gravlin::desktop::Display;

namespace {

// The list window's title as the window manager shows it (Qt adds the
// program's name after it).
const std::string kListTitle = "^選択モード";
// The main window's title, and the caption of the program's plain boxes.
const std::string kProgramTitle = "^Gravlin$";

// Rows marked before the kill, and after the commit of those, at once
// before it. The list is longer than both with the first row, which the
// grid makes current when it takes the focus, left out.
constexpr int kCommittedMarks = 4;
constexpr int kLastMarks = 5;
constexpr int kFilePairs = 8;

// The marks stored in the session file at @p path, read as the store
// writes them (mark_block: 4,096 bits to a row, entry i is bit i % 64 of
// word i / 64 of its row), beside the program that writes them: the file
// is opened read-only, and nothing is taken from the program's lock.
std::optional<std::vector<bool>> storedMarks(const std::string &path, int count)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 10000);
    std::optional<std::vector<bool>> marks = std::vector<bool>(static_cast<std::size_t>(count), false);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT block, bits FROM mark_block", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const int64_t block = sqlite3_column_int64(statement, 0);
        const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        for (int bit = 0; bit < size * 8; ++bit) {
            const int64_t position = block * 4096 + bit;
            if ((bytes[bit / 8] >> (bit % 8)) & 1) {
                if (position >= count)
                    marks = std::nullopt;
                else if (marks)
                    (*marks)[static_cast<std::size_t>(position)] = true;
            }
        }
    }
    if (step != SQLITE_DONE)
        marks = std::nullopt;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return marks;
}

std::string integrityOf(const std::string &path)
{
    sqlite3 *db = nullptr;
    std::string answer = "not opened";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
            answer.clear();
            while (sqlite3_step(statement) == SQLITE_ROW)
                answer += reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

// Marks at @p rows (the others clear), for a list of @p count rows.
std::vector<bool> marksAt(int count, const std::vector<int> &rows)
{
    std::vector<bool> marks(static_cast<std::size_t>(count), false);
    for (int row : rows)
        marks[static_cast<std::size_t>(row)] = true;
    return marks;
}

std::vector<int> rowsFrom(int first, int count)
{
    std::vector<int> rows;
    for (int row = first; row < first + count; ++row)
        rows.push_back(row);
    return rows;
}

std::vector<std::string> repeated(const std::string &key, int times)
{
    return std::vector<std::string>(static_cast<std::size_t>(times), key);
}

// The files process @p pid has open, by their paths.
std::vector<std::string> openFilesOf(pid_t pid)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec)
            paths.push_back(target.string());
    }
    return paths;
}

} // namespace

class KillWhileMarkingTest : public desktop::ProgramOnDisplayTest {
protected:
    void SetUp() override
    {
        ProgramOnDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_sessionPath = lastResultPath();
        for (int pair = 0; pair < kFilePairs; ++pair) {
            const std::string bytes = "content of pair " + std::to_string(pair);
            m_files.write("a/file" + std::to_string(pair) + ".txt", bytes);
            m_files.write("b/file" + std::to_string(pair) + " copy.txt", bytes);
        }
        saveSearchedResult();
    }

    // A searched result of pairs of equal files, saved where the program
    // keeps its last result (in place of what was there), every row
    // unmarked.
    void saveSearchedResult()
    {
        std::filesystem::remove_all(std::filesystem::path(m_sessionPath).parent_path());
        auto store = std::make_unique<SessionStore>();
        ASSERT_EQ(store->open(m_sessionPath), SessionOpen::Opened);
        ResultSession session(noTick);
        session.setStore(std::move(store));
        SearchRequest request;
        request.folders = {m_files.path().string()};
        request.options.subfolders = true;
        request.options.threads = 1;
        Condition condition;
        condition.sameContent = true;
        session.search(request, condition, noTick,
                       [](const std::string &, const std::string &, const std::string &) {});
        ASSERT_EQ(session.list().Count(), 2 * kFilePairs);
        ASSERT_TRUE(session.setAllMarks(false));
        ASSERT_TRUE(session.store()->flush());
        m_rows = session.list().Count();
    }

    // Waits for the program's main window, opens the last result from its
    // File menu with the keyboard and gives the list window, active.
    std::string openLastResult(const Child &program) const
    {
        const std::string main = m_display->waitForWindow(program.pid(), kProgramTitle);
        EXPECT_FALSE(main.empty()) << "the main window did not show";
        if (main.empty() || !m_display->activate(main))
            return {};
        EXPECT_TRUE(m_display->keysTo(main, {"alt+f"}));
        // The menu takes the next key; its accelerator opens the result.
        EXPECT_TRUE(m_display->xdotool({"key", "o"}).exitCode == 0);
        const std::string list = m_display->waitForWindow(program.pid(), kListTitle);
        EXPECT_FALSE(list.empty()) << "the list window did not show";
        if (list.empty() || !m_display->activate(list)) {
            ADD_FAILURE() << "the list window did not become active";
            return {};
        }
        return list;
    }

    // Polls the session file until it holds @p marks; the last read.
    std::vector<bool> waitForStoredMarks(const std::vector<bool> &marks) const
    {
        std::optional<std::vector<bool>> stored;
        const auto deadline = Clock::now() + desktop::kPatience;
        while (Clock::now() < deadline) {
            stored = storedMarks(m_sessionPath, m_rows);
            if (stored == marks)
                return *stored;
            desktop::pollPause();
        }
        return stored.value_or(std::vector<bool>{});
    }

    void killWhileMarking(bool whileCommitting)
    {
        std::vector<bool> afterKill;
        {
            Child program = startProgram();
            const std::string list = openLastResult(program);
            ASSERT_FALSE(list.empty());
            // The grid has the focus with the first row's Mark cell current;
            // each Down marks the row it moves to.
            ASSERT_TRUE(m_display->keysTo(list, repeated("Down", kCommittedMarks)));
            const std::vector<bool> committed = marksAt(m_rows, rowsFrom(1, kCommittedMarks));
            ASSERT_EQ(waitForStoredMarks(committed), committed) << "the marks were not committed";

            if (whileCommitting) {
                // The keys come slowly beside the kill, which waits for the
                // first of them in the file.
                Child typing = m_display->keysAside(list, repeated("Down", kLastMarks), 150);
                ASSERT_TRUE(typing.started()) << "the list window lost the focus";
                const auto nextMarkCommitted = [this] {
                    const std::optional<std::vector<bool>> marks = storedMarks(m_sessionPath, m_rows);
                    return marks && (*marks)[static_cast<std::size_t>(kCommittedMarks + 1)];
                };
                const auto deadline = Clock::now() + desktop::kPatience;
                bool seen = false;
                while (!(seen = nextMarkCommitted()) && Clock::now() < deadline)
                    desktop::pollPause();
                const int status = program.kill();
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
                ASSERT_TRUE(seen) << "the next mark was not committed";
                typing.waitForExit();
            } else {
                ASSERT_TRUE(m_display->keysTo(list, repeated("Down", kLastMarks)));
                const int status = program.kill();
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            }
        }

        EXPECT_EQ(integrityOf(m_sessionPath), "ok");
        const std::optional<std::vector<bool>> stored = storedMarks(m_sessionPath, m_rows);
        ASSERT_TRUE(stored.has_value());
        afterKill = *stored;
        int lastKept = 0;
        while (lastKept < kLastMarks && afterKill[static_cast<std::size_t>(1 + kCommittedMarks + lastKept)])
            ++lastKept;
        EXPECT_EQ(afterKill, marksAt(m_rows, rowsFrom(1, kCommittedMarks + lastKept)))
            << "a committed mark is missing, or one is set that was never toggled";
        {
            SessionStore store;
            ASSERT_EQ(store.open(m_sessionPath), SessionOpen::Opened);
            TFile loaded;
            SessionMeta meta;
            DiskCheck check;
            ASSERT_EQ(store.load(loaded, meta, check), SessionLoad::Loaded);
            EXPECT_EQ(gravlin::test::marksOf(loaded), afterKill);
            EXPECT_EQ(check.dropped, 0u);
        }

        // Opened again, the program holds the marks: Down over the
        // committed rows unmarks each of them, then each is marked again
        // from the next column (Left into the Mark column marks, Right and
        // Up pass by).
        Child program = startProgram();
        const std::string list = openLastResult(program);
        ASSERT_FALSE(list.empty());
        ASSERT_TRUE(m_display->keysTo(list, repeated("Down", kCommittedMarks)));
        std::vector<bool> unmarked = afterKill;
        for (int row : rowsFrom(1, kCommittedMarks))
            unmarked[static_cast<std::size_t>(row)] = false;
        ASSERT_EQ(waitForStoredMarks(unmarked), unmarked) << "the program opened without the kept marks";
        std::vector<std::string> markAgain = {"Right"};
        for (int row = kCommittedMarks; row >= 1; --row)
            markAgain.insert(markAgain.end(), {"Left", "Right", "Up"});
        ASSERT_TRUE(m_display->keysTo(list, markAgain));
        ASSERT_EQ(waitForStoredMarks(afterKill), afterKill);

        // Closed as a user closes it: the list window, then the main window.
        ASSERT_TRUE(m_display->keysTo(list, {"alt+F4"}));
        ASSERT_TRUE(m_display->waitForNoWindow(program.pid(), kListTitle));
        const std::string main = m_display->waitForWindow(program.pid(), kProgramTitle);
        ASSERT_FALSE(main.empty());
        ASSERT_TRUE(m_display->activate(main));
        ASSERT_TRUE(m_display->keysTo(main, {"alt+F4"}));
        const int status = program.waitForExit();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(integrityOf(m_sessionPath), "ok");
        EXPECT_EQ(storedMarks(m_sessionPath, m_rows), afterKill);
    }

    std::string m_sessionPath;
    int m_rows = 0;
};

// Marked by Down in the Mark column, committed, then more marked and the
// program killed with SIGKILL (at once, or once the first of those is
// committed while the rest still come): the session is sound, holds every
// committed mark, of the last ones only a leading run (the writer commits
// what queued up, in order), no other; the program opens it again and
// knows those marks, and a normal end keeps them.
TEST_F(KillWhileMarkingTest, KilledWhileMarkingKeepsWhatWasCommitted)
{
    const struct {
        const char *moment;
        bool whileCommitting;
    } cases[] = {
        {"at once", false},
        {"while the last marks go in", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.moment);
        saveSearchedResult();
        killWhileMarking(c.whileCommitting);
        if (HasFatalFailure())
            return;
    }
}

// A second copy started while the first one holds the session says so in a
// box and goes on without it; the first one goes on writing its marks, and
// they are all there after both ended.
TEST_F(KillWhileMarkingTest, ASecondCopyLeavesTheSessionAlone)
{
    Child first = startProgram();
    const std::string list = openLastResult(first);
    ASSERT_FALSE(list.empty());
    ASSERT_TRUE(m_display->keysTo(list, repeated("Down", kCommittedMarks)));
    const std::vector<bool> committed = marksAt(m_rows, rowsFrom(1, kCommittedMarks));
    ASSERT_EQ(waitForStoredMarks(committed), committed);

    Child second = startProgram();
    // The box is a dialog of the second copy's main window, of the same
    // caption.
    std::string box;
    const auto deadline = Clock::now() + desktop::kPatience;
    while (box.empty() && Clock::now() < deadline) {
        box = m_display->transientAmong(m_display->windows(second.pid(), kProgramTitle));
        if (box.empty())
            desktop::pollPause();
    }
    ASSERT_FALSE(box.empty()) << "the second copy showed no box";
    ASSERT_TRUE(m_display->activate(box));
    // A message box copies its text with Ctrl+C.
    ASSERT_TRUE(m_display->keysTo(box, {"ctrl+c"}));
    std::string text;
    const auto copied = Clock::now() + desktop::kPatience;
    while (text.find(session_messages::kLocked) == std::string::npos && Clock::now() < copied) {
        text = m_display->clipboard();
        desktop::pollPause();
    }
    EXPECT_NE(text.find(session_messages::kLocked), std::string::npos) << text;
    EXPECT_NE(text.find(session_messages::kGoingOnWithout), std::string::npos) << text;
    EXPECT_NE(text.find(m_sessionPath), std::string::npos) << text;
    ASSERT_TRUE(m_display->keysTo(box, {"Return"}));

    // The second copy goes on with its main window.
    const auto gone = Clock::now() + desktop::kPatience;
    std::vector<std::string> windows;
    while ((windows = m_display->windows(second.pid(), kProgramTitle)).size() != 1 && Clock::now() < gone)
        desktop::pollPause();
    ASSERT_EQ(windows.size(), 1u) << "the box did not go";
    ASSERT_TRUE(m_display->activate(windows.front()));
    // It holds nothing of the session open, neither the file nor its lock,
    // which the first copy holds.
    for (const std::string &open : openFilesOf(second.pid()))
        EXPECT_EQ(open.rfind(m_sessionPath, 0), std::string::npos) << open;
    const std::vector<std::string> firstHolds = openFilesOf(first.pid());
    EXPECT_NE(std::find(firstHolds.begin(), firstHolds.end(), m_sessionPath + ".lock"), firstHolds.end());

    // The first copy still writes its session.
    ASSERT_TRUE(m_display->activate(list));
    ASSERT_TRUE(m_display->keysTo(list, repeated("Down", kLastMarks)));
    const std::vector<bool> all = marksAt(m_rows, rowsFrom(1, kCommittedMarks + kLastMarks));
    ASSERT_EQ(waitForStoredMarks(all), all);

    ASSERT_TRUE(m_display->activate(windows.front()));
    ASSERT_TRUE(m_display->keysTo(windows.front(), {"alt+F4"}));
    int status = second.waitForExit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(storedMarks(m_sessionPath, m_rows), all);

    status = first.kill();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(integrityOf(m_sessionPath), "ok");
    EXPECT_EQ(storedMarks(m_sessionPath, m_rows), all);
}
