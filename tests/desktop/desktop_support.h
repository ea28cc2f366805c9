#pragma once

// The real program on a display of its own: an Xvfb server with openbox,
// the program started from a private copy of its folder, driven with
// xdotool as a user drives it, and every process the test started killed
// and reaped when its object goes, whatever the test's outcome.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace gravlin::desktop {

using Clock = std::chrono::steady_clock;
/// How long a window, a commit or an exit may take on a loaded machine.
inline constexpr std::chrono::seconds kPatience {60};

/// The pause between two looks of a poll: short beside the patience, long
/// enough to leave the machine to the program.
void pollPause();

/// What a command printed and how it ended.
struct CommandOutput {
    /// Its exit code; -1 when it could not start, was killed or overran.
    int exitCode = -1;
    std::string output;
    /// What it wrote to its standard error, when that was read apart
    /// (runCommandApart); else it is in output.
    std::string errors;
};

/// Runs @p argv with @p environment (NAME=value each) and waits for it,
/// for @p patience at most (then it is killed).
CommandOutput runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                         std::chrono::seconds patience = kPatience);

/// As runCommand, but its standard error is read apart from its output.
CommandOutput runCommandApart(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                              std::chrono::seconds patience = kPatience);

/// The environment of this process with @p overrides (NAME=value) put in
/// place of the same names and @p removed left out.
std::vector<std::string> environmentWith(const std::vector<std::string> &overrides,
                                         const std::vector<std::string> &removed = {});

/// The first of @p tools not found on PATH, empty when all are there.
std::string missingTool(const std::vector<std::string> &tools);

/// A process of the test's, in a process group of its own: killed with
/// SIGKILL (the group) and reaped when the object goes.
class Child {
public:
    Child() = default;
    /// Starts @p argv; @p keepFd (when not -1) stays open in the child, and
    /// @p outputFd (when not -1) takes its output and standard error.
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &environment, int keepFd = -1,
          int outputFd = -1);
    ~Child();
    Child(Child &&other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    /// Kills it with SIGKILL at once and reaps it; its wait status.
    int kill();
    /// Asks it to end (SIGTERM), so that it cleans up after itself, and
    /// waits as waitForExit() does.
    int stop(std::chrono::seconds patience = kPatience);
    /// Waits for it to end by itself within @p patience: its wait status,
    /// or -1 when it did not end (it is killed then).
    int waitForExit(std::chrono::seconds patience = kPatience);

private:
    pid_t m_pid = -1;
};

/// An X server of the test's own (Xvfb on a display it picked, told
/// through -displayfd) with openbox managing it.
class Display {
public:
    /// Starts both; @p home is openbox's HOME. ready() says whether it went.
    explicit Display(const std::string &home);
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    bool ready() const { return m_failure.empty(); }
    /// Why the display is not ready.
    const std::string &failure() const { return m_failure; }
    /// ":N".
    const std::string &name() const { return m_name; }

    /// The environment of the X tools: this process's with DISPLAY.
    const std::vector<std::string> &environment() const { return m_environment; }
    /// Runs xdotool with @p arguments.
    CommandOutput xdotool(const std::vector<std::string> &arguments) const;

    /// The visible windows of process @p pid whose title matches the
    /// regular expression @p title (xdotool's search), in xdotool's order.
    std::vector<std::string> windows(pid_t pid, const std::string &title) const;
    /// Waits until @p pid shows a window titled @p title; empty when none
    /// came within the patience.
    std::string waitForWindow(pid_t pid, const std::string &title) const;
    /// Waits until no window of @p pid titled @p title is visible.
    bool waitForNoWindow(pid_t pid, const std::string &title) const;
    /// The window among @p windows that is a transient (a dialog) of
    /// another, empty when none is.
    std::string transientAmong(const std::vector<std::string> &windows) const;
    /// Activates @p window and waits until the window manager says it is
    /// the active one: a key sent before then would be lost.
    bool activate(const std::string &window) const;
    /// Sends the keys (xdotool's names, "alt+f", "Down") to the window that
    /// has the focus, which must be @p window.
    bool keysTo(const std::string &window, const std::vector<std::string> &keys) const;
    /// As keysTo, but the keys go from a process of their own, @p delayMs
    /// apart, while the test goes on; not started when @p window has not
    /// the focus.
    Child keysAside(const std::string &window, const std::vector<std::string> &keys, int delayMs) const;
    /// The text of the clipboard, empty when no one holds it.
    std::string clipboard() const;

private:
    Child m_server;
    Child m_windowManager;
    std::string m_name;
    std::string m_failure;
    std::vector<std::string> m_environment;
};

/// The environment the program runs in: this process's with a home
/// (@p home, its settings under .config), data, cache, state
/// (@p root/state), runtime (@p root/runtime) and temporary folder
/// (@p root) of the test's own, the Japanese locale where the system has it,
/// on @p display through the X11 platform plugin.
std::vector<std::string> programEnvironment(const Display &display, const std::string &home, const std::string &root);

/// A private copy of the program's folder (the program, its archiver
/// library, its help), so that the settings file it keeps beside itself
/// is the test's own. Hard links where the file system allows, else copies.
/// @return the program's path in @p folder, empty when it could not be made
std::string privateProgramFolder(const std::string &folder);

} // namespace gravlin::desktop
