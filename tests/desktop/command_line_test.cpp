// The program as a terminal sees it: what it prints and how it ends for
// each command line, each language and each display the environment names
// (none, one that does not answer, one that refuses, none needed), run as
// a child from a private copy of its folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/display_check.h"
#include "common/unique_fd.h"
#include "desktop_support.h"
#include "test_support.h"

using gravlin::UniqueFd;
using gravlin::desktop::Child;
using gravlin::desktop::Clock;
using gravlin::desktop::CommandOutput;

namespace fs = std::filesystem;

namespace {

// What the tests set themselves; the rest of the environment is this
// process's.
const std::vector<std::string> kSetByTest = {
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "XAUTHORITY",  "SESSION_MANAGER",
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

bool oneLine(const std::string &text)
{
    return text.size() > 1 && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

sockaddr_un abstractAddress(const std::string &name, socklen_t &length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// An X display number nothing serves: no socket of either kind, no port.
int freeDisplayNumber()
{
    for (int number = 170; number < 400; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (fs::exists(socket))
            continue;
        const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        socklen_t length = 0;
        const sockaddr_un address = abstractAddress(socket, length);
        if (::connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), length) == 0)
            continue;
        const UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in port {};
        port.sin_family = AF_INET;
        port.sin_port = htons(static_cast<uint16_t>(6000 + number));
        port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(tcp.get(), reinterpret_cast<const sockaddr *>(&port), sizeof port) == 0)
            continue;
        return number;
    }
    return -1;
}

// A local socket that takes every connection and closes it at once: an X
// server that lets no one in.
class RefusingServer {
public:
    // On the abstract socket of X display @p number.
    explicit RefusingServer(int number)
    {
        socklen_t length = 0;
        const sockaddr_un address = abstractAddress("/tmp/.X11-unix/X" + std::to_string(number), length);
        listenOn(address, length);
    }
    // On the socket file @p path.
    explicit RefusingServer(const std::string &path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listenOn(address, sizeof address);
    }
    ~RefusingServer()
    {
        m_stop = true;
        ::shutdown(m_socket.get(), SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
    }
    bool listening() const { return m_listening; }

private:
    void listenOn(const sockaddr_un &address, socklen_t length)
    {
        m_socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        m_listening = ::bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&address), length) == 0 &&
                      ::listen(m_socket.get(), 8) == 0;
        if (!m_listening)
            return;
        m_acceptor = std::thread([this] {
            while (!m_stop) {
                const int client = ::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    break;
                ::close(client);
            }
        });
    }

    UniqueFd m_socket;
    bool m_listening = false;
    std::atomic<bool> m_stop {false};
    std::thread m_acceptor;
};

} // namespace

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_program = gravlin::desktop::privateProgramFolder((m_root.path() / "program").string());
        ASSERT_FALSE(m_program.empty()) << "the program could not be put in a folder of the test's";
        fs::create_directories(m_root.path() / "home");
        fs::create_directories(m_root.path() / "runtime");
        fs::permissions(m_root.path() / "runtime", fs::perms::owner_all);
    }

    // This process's environment with a home, state and cache of the
    // test's own, no display, and @p settings (NAME=value) on top.
    std::vector<std::string> environment(const std::vector<std::string> &settings) const
    {
        std::vector<std::string> overrides = {
            "HOME=" + (m_root.path() / "home").string(),
            "XDG_CONFIG_HOME=" + (m_root.path() / "home/.config").string(),
            "XDG_STATE_HOME=" + (m_root.path() / "state").string(),
            "XDG_CACHE_HOME=" + (m_root.path() / "cache").string(),
            "XDG_RUNTIME_DIR=" + (m_root.path() / "runtime").string(),
        };
        std::vector<std::string> removed = kSetByTest;
        for (const std::string &setting : settings) {
            const std::string name = setting.substr(0, setting.find('='));
            std::erase(removed, name);
            std::erase_if(overrides, [&](const std::string &o) { return o.starts_with(name + "="); });
            overrides.push_back(setting);
        }
        return gravlin::desktop::environmentWith(overrides, removed);
    }

    CommandOutput run(const std::vector<std::string> &arguments, const std::vector<std::string> &settings) const
    {
        std::vector<std::string> argv = {m_program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return gravlin::desktop::runCommandApart(argv, environment(settings));
    }

    std::string startWithout(const std::string &platforms, bool &cameUp) const;

    gravlin::test::TempDir m_root;
    std::string m_program;
};

// --help and --version print on the standard output and end with 0, in
// the language the locale names, without a display; every other command
// line is refused in one line on the standard error with 2, before any
// display is looked for.
TEST_F(CommandLineTest, AnswersOnTheTerminalWithoutADisplay)
{
    const std::string version = GRAVLIN_VERSION;
    struct Case {
        const char *what;
        std::vector<std::string> arguments;
        std::vector<std::string> settings;
        int exitCode;
        std::vector<std::string> printed; // in the output (0) or the error line (2)
    };
    const std::vector<Case> cases = {
        {"help, C locale", {"--help"}, {"LC_ALL=C.UTF-8"}, 0,
         {"Usage: gravlin [--help | --version]\n", "  --version  show the version and end\n"}},
        {"help under LC_ALL=ja_JP", {"--help"}, {"LC_ALL=ja_JP.UTF-8"}, 0, {"使い方: gravlin [--help | --version]\n"}},
        {"help under LANG=ja_JP", {"--help"}, {"LANG=ja_JP.UTF-8"}, 0, {"使い方: gravlin"}},
        {"LC_ALL comes before LANG", {"--help"}, {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, 0, {"Usage: gravlin"}},
        {"LC_MESSAGES comes before LANG", {"--help"}, {"LC_MESSAGES=ja_JP.UTF-8", "LANG=en_US.UTF-8"}, 0,
         {"使い方: gravlin"}},
        {"LANGUAGE comes before the locale", {"--help"}, {"LANG=en_US.UTF-8", "LANGUAGE=ja:en"}, 0,
         {"使い方: gravlin"}},
        {"LANGUAGE is not read under C", {"--help"}, {"LANG=C", "LANGUAGE=ja"}, 0, {"Usage: gravlin"}},
        {"English outside Japanese", {"--help"}, {"LANG=de_DE.UTF-8"}, 0, {"Usage: gravlin"}},
        {"help needs no platform", {"--help"}, {"QT_QPA_PLATFORM=no-such-platform"}, 0, {"Usage: gravlin"}},
        {"version", {"--version"}, {"LC_ALL=C.UTF-8"}, 0, {"Gravlin version " + version + "\n"}},
        {"version in Japanese", {"--version"}, {"LANG=ja_JP.UTF-8"}, 0, {"Gravlin バージョン " + version + "\n"}},
        {"unknown option", {"--foo"}, {}, 2, {"\"--foo\"", "--help or --version"}},
        {"a file name", {"notes.txt"}, {}, 2, {"\"notes.txt\""}},
        {"an empty argument", {""}, {}, 2, {"unknown argument \"\""}},
        {"a short help", {"-h"}, {}, 2, {"\"-h\""}},
        {"help with a value", {"--help=all"}, {}, 2, {"\"--help=all\""}},
        {"Qt's platform option", {"-platform", "offscreen"}, {}, 2, {"\"-platform\"", "QT_QPA_PLATFORM"}},
        {"Qt's style option", {"--style=fusion"}, {}, 2, {"\"--style=fusion\"", "QT_STYLE_OVERRIDE"}},
        {"Qt's display option", {"-display", ":0"}, {}, 2, {"\"-display\"", "DISPLAY in the environment"}},
        {"a session to restore", {"-session", "1234"}, {}, 2, {"\"-session\""}},
        {"both requests", {"--help", "--version"}, {}, 2, {"give --help or --version alone"}},
        {"a request and more", {"--version", "--bogus"}, {}, 2, {"\"--bogus\""}},
        {"a line break in an argument", {"a\nb"}, {}, 2, {"\"a\\x0ab\""}},
        {"refused in Japanese", {"-x"}, {"LANG=ja_JP.UTF-8"}, 2, {"引数「-x」は使えません。"}},
        {"refused whatever the platform", {"--foo"}, {"QT_QPA_PLATFORM=offscreen"}, 2, {"\"--foo\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CommandOutput result = run(c.arguments, c.settings);
        EXPECT_EQ(result.exitCode, c.exitCode);
        const std::string &printed = c.exitCode == 0 ? result.output : result.errors;
        const std::string &quiet = c.exitCode == 0 ? result.errors : result.output;
        EXPECT_EQ(quiet, "");
        if (c.exitCode != 0) {
            EXPECT_TRUE(oneLine(printed)) << printed;
        }
        for (const std::string &text : c.printed)
            EXPECT_NE(printed.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << printed;
        if (c.exitCode == 0 && c.arguments.front() == "--version") {
            EXPECT_TRUE(oneLine(printed)) << printed;
        }
    }
}

// The help names the places the program keeps its files, as this user's
// environment makes them.
TEST_F(CommandLineTest, HelpNamesWhereTheFilesAre)
{
    const CommandOutput result = run({"--help"}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(result.exitCode, 0);
    const fs::path settings = fs::path(m_program).replace_extension(".INI");
    for (const std::string &line : {"  Settings file:  " + settings.string() + "\n",
                                    "  Results kept:   " + (m_root.path() / "state/gravlin/").string() + "\n",
                                    "  Content cache:  " + (m_root.path() / "cache/gravlin/").string() + "\n"})
        EXPECT_NE(result.output.find(line), std::string::npos) << "no \"" << line << "\" in:\n" << result.output;
    // Nothing was made for it.
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(m_root.path() / "state"));
    EXPECT_FALSE(fs::exists(m_root.path() / "cache"));
}

// Without a desktop the program says so in one line and ends with 1: when
// no display is named, when the one named does not answer, and when Qt
// cannot open the one that answers; never Qt's abort.
TEST_F(CommandLineTest, SaysInOneLineThatItNeedsADesktop)
{
    const int number = freeDisplayNumber();
    ASSERT_GT(number, 0) << "every X display number is taken";
    const std::string freeDisplay = ":" + std::to_string(number);

    // A Wayland socket file nothing listens on any more, as a compositor
    // that went leaves it.
    const std::string staleWayland = (m_root.path() / "runtime/wayland-stale").string();
    {
        RefusingServer gone(staleWayland);
        ASSERT_TRUE(gone.listening());
    }
    ASSERT_TRUE(fs::exists(staleWayland));
    // One that takes connections, for a platform list that does not ask for it.
    const std::string liveWayland = (m_root.path() / "runtime/wayland-live").string();
    RefusingServer wayland(liveWayland);
    ASSERT_TRUE(wayland.listening());

    struct Case {
        const char *what;
        std::vector<std::string> settings;
        std::vector<std::string> printed;
    };
    const std::vector<Case> cases = {
        {"nothing named", {"LC_ALL=C.UTF-8"}, {"needs a graphical desktop", "DISPLAY and WAYLAND_DISPLAY are unset"}},
        {"nothing named, in Japanese", {"LANG=ja_JP.UTF-8"},
         {"グラフィカルなデスクトップ", "DISPLAY も WAYLAND_DISPLAY も設定されていません"}},
        {"an X display nobody serves", {"DISPLAY=" + freeDisplay},
         {"the display " + freeDisplay + " (DISPLAY) does not answer"}},
        {"the same with a screen", {"DISPLAY=unix" + freeDisplay + ".0"}, {"unix" + freeDisplay + ".0 (DISPLAY)"}},
        {"an X display over TCP", {"DISPLAY=127.0.0.1" + freeDisplay}, {"127.0.0.1" + freeDisplay + " (DISPLAY)"}},
        {"a Wayland socket left behind", {"WAYLAND_DISPLAY=wayland-stale"},
         {"the display wayland-stale (WAYLAND_DISPLAY) does not answer"}},
        {"a Wayland path that is not there", {"WAYLAND_DISPLAY=" + (m_root.path() / "none").string()},
         {"(WAYLAND_DISPLAY) does not answer"}},
        {"neither answers", {"DISPLAY=" + freeDisplay, "WAYLAND_DISPLAY=wayland-stale"},
         {"the displays " + freeDisplay + " (DISPLAY) and wayland-stale (WAYLAND_DISPLAY) do not answer"}},
        {"only X asked for", {"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-live"}, {"DISPLAY is unset"}},
        {"only Wayland asked for", {"QT_QPA_PLATFORM=wayland", "DISPLAY=" + freeDisplay}, {"WAYLAND_DISPLAY is unset"}},
        {"a platform Qt does not have", {"QT_QPA_PLATFORM=no-such-platform"},
         {"none could be opened", "no-such-platform"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CommandOutput result = run({}, c.settings);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(oneLine(result.errors)) << result.errors;
        for (const std::string &text : c.printed)
            EXPECT_NE(result.errors.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << result.errors;
    }

    // An X server that lets no one in: the check sees it answer, Qt
    // cannot open it.
    RefusingServer refusing(number);
    ASSERT_TRUE(refusing.listening());
    const CommandOutput result = run({}, {"DISPLAY=" + freeDisplay, "LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(oneLine(result.errors)) << result.errors;
    EXPECT_NE(result.errors.find("none could be opened"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(freeDisplay), std::string::npos) << result.errors;
}

// Starts the program with @p platforms as QT_QPA_PLATFORM and no display,
// and waits until it has made its windows (it opens its kept result then);
// what it printed until then.
std::string CommandLineTest::startWithout(const std::string &platforms, bool &cameUp) const
{
    const fs::path session = m_root.path() / "state/gravlin/last-result.db";
    const fs::path printed = m_root.path() / "printed.txt";
    const UniqueFd output(::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Child program({m_program}, environment({"QT_QPA_PLATFORM=" + platforms, "LC_ALL=C.UTF-8"}), -1, output.get());
    EXPECT_TRUE(program.started());
    bool ended = false;
    const auto deadline = Clock::now() + gravlin::desktop::kPatience;
    while (!fs::exists(session) && !ended && Clock::now() < deadline) {
        siginfo_t info {};
        ended = ::waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == program.pid();
        gravlin::desktop::pollPause();
    }
    cameUp = !ended && fs::exists(session);
    program.kill();
    return gravlin::test::readFile(printed.string());
}

// The offscreen platform needs no display: the program starts on it (the
// window tests and the scripts use it) and keeps its result as always.
TEST_F(CommandLineTest, StartsOffscreenWithoutADisplay)
{
    bool cameUp = false;
    const std::string printed = startWithout("offscreen", cameUp);
    EXPECT_TRUE(cameUp) << "the program did not come up offscreen; it said:\n" << printed;
}

// What Qt says of a platform it passed over for the next one is held back
// only while the application is made, and then passed on as it was.
TEST_F(CommandLineTest, PassesOnWhatQtSaidOfAPlatformPassedOver)
{
    bool cameUp = false;
    const std::string printed = startWithout("no-such-platform;offscreen", cameUp);
    EXPECT_TRUE(cameUp) << "the program did not come up on the second platform; it said:\n" << printed;
    EXPECT_NE(printed.find("qt.qpa.plugin: Could not find the Qt platform plugin \"no-such-platform\""),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("needs a graphical desktop"), std::string::npos) << printed;
}

// On a display that answers the program shows its main window.
TEST_F(CommandLineTest, StartsOnAnXDisplay)
{
    if (const std::string tool = gravlin::desktop::missingTool({"Xvfb", "openbox", "xdotool"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed (scripts/deps.sh test installs it)";
    gravlin::desktop::Display display((m_root.path() / "home").string());
    if (!display.ready())
        GTEST_SKIP() << "no display for the program: " << display.failure();
    Child program({m_program}, environment({"DISPLAY=" + display.name(), "LC_ALL=C.UTF-8"}));
    EXPECT_FALSE(display.waitForWindow(program.pid(), "^Gravlin$").empty()) << "the main window did not show";
    program.kill();
}

// How a DISPLAY value is read; what it cannot read is left to Qt.
TEST(XDisplayValue, IsReadAsLibxcbReadsIt)
{
    struct Case {
        const char *value;
        bool readable;
        const char *host;
        int number;
    };
    const Case cases[] = {
        {":0", true, "", 0},
        {":12.1", true, "", 12},
        {"unix:3", true, "", 3},
        {"localhost:10.0", true, "localhost", 10},
        {"192.168.1.5:1", true, "192.168.1.5", 1},
        {"", false, "", 0},
        {"0", false, "", 0},
        {":", false, "", 0},
        {":x", false, "", 0},
        {":0.", false, "", 0},
        {":0.a", false, "", 0},
        {"host::0", false, "", 0},
        {"/tmp/launch-abc/org.xquartz:0", false, "", 0},
        {":999999", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const gravlin::XDisplayAddress address = gravlin::readXDisplay(c.value);
        EXPECT_EQ(address.readable, c.readable);
        if (c.readable) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.number, c.number);
        }
    }
}
