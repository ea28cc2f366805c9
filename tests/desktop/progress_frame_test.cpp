// The real program's progress window on a display managed by openbox: the
// window manager frames it with a border and gives it nothing to close,
// minimise or maximise it by. The window is held up by the box of an
// archive that cannot be listed, which halts the search while it shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "archiver/archiver_library.h"
#include "desktop_fixture.h"
#include "desktop_support.h"
#include "session/result_session.h"
#include "session/session_store.h"
#include "test_support.h"

using namespace gravlin;
using gravlin::desktop::Child;
using gravlin::desktop::Clock;
using gravlin::desktop::Display;

namespace {

const std::string kListTitle = "^選択モード";
const std::string kProgramTitle = "^Gravlin$";
const std::string kSearchingTitle = "^検索中";

// The numbers of a CARDINAL property as xprop prints them
// ("_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1"), in hex for
// _MOTIF_WM_HINTS ("= 0x3, 0x4, 0x2, 0x0, 0x0"); empty when it is not set.
std::vector<unsigned long> numbersOf(const std::string &printed)
{
    std::vector<unsigned long> numbers;
    const std::size_t equals = printed.find('=');
    if (equals == std::string::npos)
        return numbers;
    static const std::regex number("(0x[0-9a-fA-F]+|[0-9]+)");
    const std::string values = printed.substr(equals + 1);
    for (auto it = std::sregex_iterator(values.begin(), values.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoul(it->str(), nullptr, 0));
    return numbers;
}

} // namespace

class ProgressFrameTest : public desktop::ProgramOnDisplayTest {
protected:
    void SetUp() override
    {
        ProgramOnDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_files.write("a/same.txt", "one");
        m_files.write("b/same.txt", "two");
        m_files.write("b/broken.lzh", "this is no archive at all");
        saveSearchedResult();
    }

    // A result searched in the files' folder with archives, kept where the
    // program keeps its last result: opening it sets the main window's
    // folder and its archive box for the next search.
    void saveSearchedResult()
    {
        const std::string session = lastResultPath();
        auto store = std::make_unique<SessionStore>();
        ASSERT_EQ(store->open(session), SessionOpen::Opened);
        gravlin::setArchiverLibraryPath(gravlin::test::kArchiverLibrary);
        ResultSession result(noTick);
        result.setStore(std::move(store));
        SearchRequest request;
        request.folders = {m_files.path().string()};
        request.options.subfolders = true;
        request.options.archives = true;
        request.options.threads = 1;
        Condition condition;
        condition.sameName = true;
        result.search(request, condition, noTick, [](const std::string &, const std::string &, const std::string &) {});
        gravlin::setArchiverLibraryPath({});
        ASSERT_EQ(result.list().Count(), 2);
        ASSERT_TRUE(result.store()->flush());
    }

    std::string property(const std::string &window, const char *name) const
    {
        return desktop::runCommand({"xprop", "-id", window, name}, m_display->environment()).output;
    }

};

// The progress window of a search shows a border and no title bar: openbox
// puts its close, minimise and maximise buttons on any title bar, whatever
// the hints say of them. Its hints ask for a border alone, to be moved and
// nothing else; it keeps its title.
TEST_F(ProgressFrameTest, TheSearchsProgressWindowHasABorderAndNoButtons)
{
    Child program = startProgram();
    const std::string main = m_display->waitForWindow(program.pid(), kProgramTitle);
    ASSERT_FALSE(main.empty()) << "the main window did not show";
    ASSERT_TRUE(m_display->activate(main));
    // The last result, opened from the File menu, brings its folder and the
    // archive box back; closing its list returns to the main window.
    ASSERT_TRUE(m_display->keysTo(main, {"alt+f"}));
    ASSERT_EQ(m_display->xdotool({"key", "o"}).exitCode, 0);
    const std::string list = m_display->waitForWindow(program.pid(), kListTitle);
    ASSERT_FALSE(list.empty()) << "the list window did not show";
    ASSERT_TRUE(m_display->activate(list));
    ASSERT_TRUE(m_display->keysTo(list, {"alt+F4"}));
    ASSERT_TRUE(m_display->waitForNoWindow(program.pid(), kListTitle));
    ASSERT_FALSE(m_display->waitForWindow(program.pid(), kProgramTitle).empty());
    ASSERT_TRUE(m_display->activate(main));

    // OK (the folder tree has the focus: back past End and Help), then the
    // condition dialog: its first box (the same name) and OK.
    ASSERT_TRUE(m_display->keysTo(main, {"shift+Tab", "shift+Tab", "shift+Tab", "space"}));
    const std::string condition = m_display->waitForWindow(program.pid(), "^検索条件の指定");
    ASSERT_FALSE(condition.empty()) << "the condition dialog did not show";
    ASSERT_TRUE(m_display->activate(condition));
    ASSERT_TRUE(m_display->keysTo(condition, {"space", "Return"}));

    // The search halts at the archive's box, over the progress window.
    const std::string progress = m_display->waitForWindow(program.pid(), kSearchingTitle);
    ASSERT_FALSE(progress.empty()) << "the progress window did not show";
    std::string box;
    const auto deadline = Clock::now() + desktop::kPatience;
    while (box.empty() && Clock::now() < deadline) {
        box = m_display->transientAmong(m_display->windows(program.pid(), kProgramTitle));
        if (box.empty())
            desktop::pollPause();
    }
    ASSERT_FALSE(box.empty()) << "the archive's box did not show";

    // Motif hints: functions and decorations given; move only; border only.
    const std::vector<unsigned long> hints = numbersOf(property(progress, "_MOTIF_WM_HINTS"));
    ASSERT_EQ(hints.size(), 5u) << property(progress, "_MOTIF_WM_HINTS");
    EXPECT_EQ(hints[0], 0x3u);
    EXPECT_EQ(hints[1], 0x4u);
    EXPECT_EQ(hints[2], 0x2u);
    // The frame openbox gives it: the same border on every side, no title
    // bar above (a titled frame is some twenty pixels high at the top).
    std::vector<unsigned long> extents;
    const auto framed = Clock::now() + desktop::kPatience;
    while ((extents = numbersOf(property(progress, "_NET_FRAME_EXTENTS"))).size() != 4 && Clock::now() < framed)
        desktop::pollPause();
    ASSERT_EQ(extents.size(), 4u) << property(progress, "_NET_FRAME_EXTENTS");
    EXPECT_EQ(extents[2], extents[0]) << property(progress, "_NET_FRAME_EXTENTS");
    EXPECT_EQ(extents[3], extents[0]) << property(progress, "_NET_FRAME_EXTENTS");
    EXPECT_LT(extents[2], 8u) << property(progress, "_NET_FRAME_EXTENTS");
    // What openbox allows: neither maximising, resizing nor shading it.
    const std::string allowed = property(progress, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_NE(allowed.find("_NET_WM_ACTION_MOVE"), std::string::npos) << allowed;
    for (const char *action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE",
                               "_NET_WM_ACTION_SHADE"})
        EXPECT_EQ(allowed.find(action), std::string::npos) << action << "\n" << allowed;
    // Its title stays for task bars and pagers.
    EXPECT_NE(property(progress, "_NET_WM_NAME").find("検索中"), std::string::npos);

    // The box answered, the search ends in the list of the two same names.
    ASSERT_TRUE(m_display->activate(box));
    ASSERT_TRUE(m_display->keysTo(box, {"Return"}));
    const std::string found = m_display->waitForWindow(program.pid(), kListTitle);
    ASSERT_FALSE(found.empty()) << "the list window did not show after the search";
    ASSERT_TRUE(m_display->waitForNoWindow(program.pid(), kSearchingTitle));
    ASSERT_TRUE(m_display->activate(found));
    ASSERT_TRUE(m_display->keysTo(found, {"alt+F4"}));
    ASSERT_TRUE(m_display->waitForNoWindow(program.pid(), kListTitle));
    const std::string again = m_display->waitForWindow(program.pid(), kProgramTitle);
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(m_display->activate(again));
    ASSERT_TRUE(m_display->keysTo(again, {"alt+F4"}));
    const int status = program.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
