/*
 * Starts the processes of a desktop test, reads what they print and makes sure that they end.
 * spawn() does the fork for all of them: runReading() uses it for commands that run to their end,
 * Child for processes that live on and are owned by one object. Display stands on both, with Xvfb
 * and openbox as its two Child members and xdotool, xprop and xclip as commands run in
 * m_environment. Its constructor must go in order, since the display number that Xvfb reports goes
 * into the environment of everything started after it. Waits here poll against a deadline instead
 * of trusting a fixed delay.
 */
#include "desktop_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this one.
extern char **environ;

namespace fs = std::filesystem;

namespace gravlin::desktop {

namespace {

// The pointers lead into the strings of @p texts, which must outlive them unchanged. The null at
// the end is how exec finds the end of an argument or environment list.
std::vector<char *> pointersTo(const std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (const std::string &text : texts)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Forks and runs @p argv in a process group of its own; @p outputFd (when
// not -1) becomes its standard output and, unless @p errorFd is given, its
// standard error; @p keepFd stays open.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &environment, int outputFd,
            int keepFd, int errorFd = -1)
{
    // Everything the child needs is made before the fork: the test runs
    // threads, and the child may only call what is safe after a fork.
    std::vector<char *> args = pointersTo(argv);
    std::vector<char *> env = pointersTo(environment);
    // Opened close-on-exec: the copy that dup2 makes on standard input loses that flag and stays,
    // while this descriptor goes at the exec.
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    // The parent leaves here, and so does a fork that failed, with -1 for the caller to check.
    if (pid != 0) {
        if (nullFd >= 0)
            ::close(nullFd);
        return pid;
    }
    ::setpgid(0, 0);
    if (nullFd >= 0)
        ::dup2(nullFd, STDIN_FILENO);
    // With outputFd 7 and errorFd 9, stream 1 goes to 7 and stream 2 to 9; with errorFd -1 both go
    // to 7. With outputFd -1 the child keeps the test's own streams.
    if (outputFd >= 0) {
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(errorFd >= 0 ? errorFd : outputFd, STDERR_FILENO);
    }
    // Clears close-on-exec, and in the child alone, so that no other process the test starts
    // inherits the descriptor. Its number stays the same, which matters when the command line
    // names it.
    if (keepFd >= 0)
        ::fcntl(keepFd, F_SETFD, 0);
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
}

// Blocks until @p pid has ended, and starts over when a signal interrupts the wait. A pid may be
// reaped only once: after that the system may give the number to another process.
int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Empty lines are dropped and a last line needs no newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

void pollPause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

namespace {

// Runs @p argv, reading its output, and its standard error apart when
// @p apart.
CommandOutput runReading(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                         std::chrono::seconds patience, bool apart)
{
    CommandOutput result;
    int outputFds[2];
    int errorFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of other children: a write end left open in one of them
    // would hold back the end of file that the loop below waits for.
    if (::pipe2(outputFds, O_CLOEXEC) != 0)
        return result;
    if (apart && ::pipe2(errorFds, O_CLOEXEC) != 0) {
        ::close(outputFds[0]);
        ::close(outputFds[1]);
        return result;
    }
    // Not apart, errorFds[1] is still -1 and spawn() joins both streams. The test's own write ends
    // are closed right after, or its reads would never see the end of file.
    const pid_t pid = spawn(argv, environment, outputFds[1], -1, errorFds[1]);
    ::close(outputFds[1]);
    if (apart)
        ::close(errorFds[1]);
    if (pid < 0) {
        ::close(outputFds[0]);
        if (apart)
            ::close(errorFds[0]);
        return result;
    }
    const auto deadline = Clock::now() + patience;
    bool overran = false;
    char buffer[4096];
    std::vector<pollfd> streams {{outputFds[0], POLLIN, 0}};
    if (apart)
        streams.push_back({errorFds[0], POLLIN, 0});
    // In step with streams: entry 0 is the output, entry 1 the errors.
    std::string *texts[] = {&result.output, &result.errors};
    std::size_t open = streams.size();
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            overran = true;
            break;
        }
        // Waits a second at most per round, which also keeps the value within an int however long
        // the patience is.
        const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Any event counts, not only POLLIN: a hangup may come alone, and the read then
            // returns 0 and closes the stream.
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            ::close(streams[i].fd);
            // poll() passes over a negative descriptor, so the entry can stay and the indexes
            // still fit texts.
            streams[i].fd = -1;
            --open;
        }
    }
    for (const pollfd &stream : streams) {
        if (stream.fd >= 0)
            ::close(stream.fd);
    }
    // The negative pid means the whole group. This must come before reap(), which waits without a
    // limit.
    if (overran)
        ::kill(-pid, SIGKILL);
    const int status = reap(pid);
    // A command ended by a signal keeps the -1. One that execvpe could not run arrives here as
    // 127, the code spawn() exits with.
    if (!overran && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace

CommandOutput runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                         std::chrono::seconds patience)
{
    return runReading(argv, environment, patience, false);
}

CommandOutput runCommandApart(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                              std::chrono::seconds patience)
{
    return runReading(argv, environment, patience, true);
}

std::vector<std::string> environmentWith(const std::vector<std::string> &overrides,
                                         const std::vector<std::string> &removed)
{
    const auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = nameOf(text);
        // Whole names are compared, so an override of HOME leaves HOMEDIR=x alone.
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const std::string &o) { return nameOf(o) == name; });
        if (!replaced && std::find(removed.begin(), removed.end(), name) == removed.end())
            environment.push_back(text);
    }
    // Added last and not checked against @p removed: a name in both lists is set.
    environment.insert(environment.end(), overrides.begin(), overrides.end());
    return environment;
}

std::string missingTool(const std::vector<std::string> &tools)
{
    const char *path = std::getenv("PATH");
    // Colons become newlines so that linesOf() can split the path; "/usr/bin::/bin" gives two
    // folders, the empty entry dropped.
    const std::vector<std::string> folders = linesOf([&] {
        std::string text = path ? path : "/usr/bin:/bin";
        std::replace(text.begin(), text.end(), ':', '\n');
        return text;
    }());
    for (const std::string &tool : tools) {
        const bool found = std::any_of(folders.begin(), folders.end(), [&](const std::string &folder) {
            return ::access((folder + "/" + tool).c_str(), X_OK) == 0;
        });
        if (!found)
            return tool;
    }
    return {};
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &environment, int keepFd,
             int outputFd)
    : m_pid(spawn(argv, environment, outputFd, keepFd))
{
}

Child::~Child()
{
    kill();
}

// The process held so far is killed and reaped first, as no object would own it afterwards.
// Without the self check, a move onto itself would kill the child it should keep.
Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        kill();
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

// Signals the process as well as its group, since the group does not exist until the child has
// reached its setpgid call.
int Child::kill()
{
    // The guard matters beyond saving a call: kill() with pid -1 would signal every process the
    // user may signal, and with 0 the test's own group.
    if (m_pid <= 0)
        return -1;
    // The group: what the process started goes with it.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // The pid is cleared as it is handed over, so a later kill() or the destructor does nothing.
    return reap(std::exchange(m_pid, -1));
}

// SIGTERM goes to the process alone, not to its group; the group is killed only when the patience
// runs out in waitForExit().
int Child::stop(std::chrono::seconds patience)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    return waitForExit(patience);
}

int Child::waitForExit(std::chrono::seconds patience)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        // Reaped by this very call, so the pid must be forgotten. The status is the raw one, to be
        // read with WIFEXITED and its kin.
        if (ended == m_pid) {
            m_pid = -1;
            return status;
        }
        pollPause();
    }
    kill();
    return -1;
}

Display::Display(const std::string &home)
{
    int displayFds[2];
    if (::pipe2(displayFds, O_CLOEXEC) != 0) {
        m_failure = "no pipe for Xvfb's display number";
        return;
    }
    const std::vector<std::string> plain = environmentWith({});
    // The descriptor is passed twice: its number for Xvfb to write to, and as keepFd so that it is
    // still open there.
    m_server = Child({"Xvfb", "-displayfd", std::to_string(displayFds[1]), "-screen", "0", "1280x800x24",
                      "-nolisten", "tcp", "-noreset"},
                     plain, displayFds[1]);
    ::close(displayFds[1]);
    // Xvfb writes the number of the display it took once it listens there.
    std::string number;
    // One deadline for both: what Xvfb uses up is missing for openbox.
    const auto deadline = Clock::now() + kPatience;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd readable {displayFds[0], POLLIN, 0};
        if (::poll(&readable, 1, 1000) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(displayFds[0], buffer, sizeof buffer);
        // The test has closed its own write end, so 0 means that Xvfb closed its end or ended
        // without a full line, and there is no point in waiting on.
        if (got <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(displayFds[0]);
    if (number.find('\n') == std::string::npos) {
        m_failure = "Xvfb did not start a display";
        return;
    }
    // "99\n" gives ":99".
    m_name = ":" + number.substr(0, number.find('\n'));
    m_environment = environmentWith({"DISPLAY=" + m_name}, {"WAYLAND_DISPLAY", "XAUTHORITY"});

    m_windowManager = Child({"openbox", "--sm-disable"}, environmentWith({"DISPLAY=" + m_name, "HOME=" + home,
                                                                          "XDG_CONFIG_HOME=" + home + "/.config"},
                                                                         {"WAYLAND_DISPLAY", "XAUTHORITY"}));
    // A window manager that runs says so on the root window.
    while (Clock::now() < deadline) {
        // The text is checked too, as xprop can exit with 0 when the property is not set.
        const CommandOutput check = runCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, m_environment);
        if (check.exitCode == 0 && check.output.find("window id") != std::string::npos)
            return;
        pollPause();
    }
    m_failure = "openbox did not start on the display " + m_name;
}

Display::~Display()
{
    // Ended so, the server removes its socket and its lock file.
    m_windowManager.stop();
    // After the window manager, which is a client of this server.
    m_server.stop();
}

CommandOutput Display::xdotool(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, m_environment);
}

std::vector<std::string> Display::windows(pid_t pid, const std::string &title) const
{
    // With --all a window must match both the pid and the title; xdotool otherwise takes one that
    // matches either.
    const CommandOutput found =
        xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", title});
    // xdotool exits with an error when it finds nothing, which is an ordinary answer here.
    return found.exitCode == 0 ? linesOf(found.output) : std::vector<std::string>{};
}

std::string Display::waitForWindow(pid_t pid, const std::string &title) const
{
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        const std::vector<std::string> found = windows(pid, title);
        if (!found.empty())
            return found.front();
        pollPause();
    }
    return {};
}

bool Display::waitForNoWindow(pid_t pid, const std::string &title) const
{
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        // A window that is still there but hidden counts as gone, because windows() asks for
        // visible ones only.
        if (windows(pid, title).empty())
            return true;
        pollPause();
    }
    return false;
}

std::string Display::transientAmong(const std::vector<std::string> &windows) const
{
    for (const std::string &window : windows) {
        // A window that closed since it was listed makes xprop fail and is passed over.
        const CommandOutput transient = runCommand({"xprop", "-id", window, "WM_TRANSIENT_FOR"}, m_environment);
        if (transient.exitCode == 0 && transient.output.find("window id") != std::string::npos)
            return window;
    }
    return {};
}

bool Display::activate(const std::string &window) const
{
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        // Asked again in each round and its result left aside: only getactivewindow decides.
        xdotool({"windowactivate", "--sync", window});
        const CommandOutput active = xdotool({"getactivewindow"});
        if (active.exitCode == 0 && linesOf(active.output) == std::vector<std::string>{window})
            return true;
        pollPause();
    }
    return false;
}

bool Display::keysTo(const std::string &window, const std::vector<std::string> &keys) const
{
    // The key command names no window and types into whatever has the focus, so the focus is
    // checked first.
    const CommandOutput active = xdotool({"getactivewindow"});
    if (active.exitCode != 0 || linesOf(active.output) != std::vector<std::string>{window})
        return false;
    std::vector<std::string> arguments = {"key", "--delay", "20"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    // True means that xdotool sent the keys, not that the program has acted on them; a caller must
    // wait for the effect itself.
    return xdotool(arguments).exitCode == 0;
}

Child Display::keysAside(const std::string &window, const std::vector<std::string> &keys, int delayMs) const
{
    const CommandOutput active = xdotool({"getactivewindow"});
    if (active.exitCode != 0 || linesOf(active.output) != std::vector<std::string>{window})
        return {};
    std::vector<std::string> argv = {"xdotool", "key", "--delay", std::to_string(delayMs)};
    argv.insert(argv.end(), keys.begin(), keys.end());
    // The caller must hold on to the result: when it goes, xdotool is killed and the keys still to
    // come are not sent. Five keys at 150 ms take about 750 ms.
    return Child(argv, m_environment);
}

std::string Display::clipboard() const
{
    const CommandOutput text = runCommand({"xclip", "-out", "-selection", "clipboard"}, m_environment);
    return text.exitCode == 0 ? text.output : std::string();
}

namespace {

// The locale the program runs in: Japanese where the system has it.
std::string programLocale()
{
    // Loaded only to learn whether the system has it, then freed; the test's own locale stays as
    // it is.
    if (locale_t japanese = ::newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr)) {
        ::freelocale(japanese);
        return "ja_JP.UTF-8";
    }
    return "C.UTF-8";
}

} // namespace

std::vector<std::string> programEnvironment(const Display &display, const std::string &home, const std::string &root)
{
    const std::string locale = programLocale();
    // LC_ALL outranks LANG and the single LC_ variables, so none inherited from the test can
    // change the language. The state folder must agree with the fixture's lastResultPath(), which
    // looks under root/state.
    return environmentWith(
        {
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_STATE_HOME=" + root + "/state",
            "XDG_RUNTIME_DIR=" + root + "/runtime",
            "TMPDIR=" + root,
            "LANG=" + locale,
            "LC_ALL=" + locale,
            "QT_QPA_PLATFORM=xcb",
            "DISPLAY=" + display.name(),
        },
        {"WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "QT_QPA_PLATFORMTHEME"});
}

std::string privateProgramFolder(const std::string &folder)
{
    const fs::path built(GRAVLIN_BIN_DIR);
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const char *name : {"gravlin", "libgravlin_lha.so"}) {
        const fs::path target = fs::path(folder) / name;
        // A hard link has a path of its own in @p folder, where a symbolic one would resolve to
        // the build folder. It fails across file systems, for one, and the file is then copied.
        fs::create_hard_link(built / name, target, ec);
        if (ec && !fs::copy_file(built / name, target, fs::copy_options::overwrite_existing, ec))
            return {};
    }
    // The help pages are only read.
    fs::create_directory_symlink(built / "help", fs::path(folder) / "help", ec);
    return (fs::path(folder) / "gravlin").string();
}

} // namespace gravlin::desktop
