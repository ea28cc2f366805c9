/*
 * Finds out from the environment whether a display server accepts connections, and words the
 * message for when none does. checkDisplay takes the platform names from platformsToTry and probes
 * X11 first, then Wayland, each through a socket connection that is closed again at once. The
 * first probe that does not clearly fail ends the check as usable. Otherwise the failures are
 * gathered in a DisplayCheck, which noDisplayText turns into one line.
 */
#include "app/display_check.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/messages.h"
#include "common/unique_fd.h"

namespace gravlin {

namespace {

namespace texts = app_messages::terminal;

// A display that does not take a connection in this time does not answer.
constexpr int kConnectPatienceMs = 5000;

// checkDisplay stops with a usable verdict on Unknown just as on Yes; only No counts against a
// display.
enum class Answer {
    Yes,
    No,
    /// The check cannot tell; Qt will.
    Unknown,
};

// Whether a connection to @p address is taken within the patience.
bool connects(int family, int type, int protocol, const sockaddr *address, socklen_t length)
{
    // Non-blocking, so that connect returns at once and the wait is bounded by poll instead of the
    // system's own connection timeout.
    const UniqueFd fd(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    if (!fd)
        return false;
    if (::connect(fd.get(), address, length) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EAGAIN)
        return false;
    pollfd writable {fd.get(), POLLOUT, 0};
    int ready = 0;
    while ((ready = ::poll(&writable, 1, kConnectPatienceMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return false;
    // poll also reports a socket whose connection attempt failed, so readiness alone proves
    // nothing. SO_ERROR holds the result of the attempt, and zero means it was connected.
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A local socket by its path, or in the abstract namespace when
// @p abstract (the name then starts with a zero byte).
Answer unixSocketAnswers(const std::string &path, bool abstract)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // One byte must stay free for the zero, which stands before an abstract name and after a path.
    // A longer name cannot be probed, so the decision is left to Qt.
    if (path.size() + offset >= sizeof address.sun_path)
        return Answer::Unknown;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // The zeroed structure already supplies that byte, but the length must count it. For
    // "/tmp/.X11-unix/X0", 17 characters, both forms add 18 to the offset of sun_path. An abstract
    // name is delimited by this length alone, so a larger one would name a different socket.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, SOCK_STREAM, 0, reinterpret_cast<const sockaddr *>(&address), length) ? Answer::Yes
                                                                                                   : Answer::No;
}

Answer xDisplayAnswers(const std::string &value)
{
    const XDisplayAddress display = readXDisplay(value);
    if (!display.readable)
        return Answer::Unknown;
    if (display.host.empty()) {
        // As libxcb does: the abstract socket first, then the file.
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display.number);
        if (unixSocketAnswers(socket, true) == Answer::Yes)
            return Answer::Yes;
        return unixSocketAnswers(socket, false);
    }
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // X servers listen on TCP port 6000 plus the display number: "host:1" is reached on 6001.
    const std::string port = std::to_string(6000 + display.number);
    if (::getaddrinfo(display.host.c_str(), port.c_str(), &hints, &found) != 0)
        return Answer::No;
    // The family is left open in the hints, so a host may yield both IPv4 and IPv6 addresses. They
    // are tried in turn until one accepts. The loop ends through its condition rather than a
    // return, so that the address list is freed on every path.
    Answer answer = Answer::No;
    for (const addrinfo *a = found; a && answer == Answer::No; a = a->ai_next) {
        if (connects(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen))
            answer = Answer::Yes;
    }
    ::freeaddrinfo(found);
    return answer;
}

// libwayland's rule: WAYLAND_DISPLAY (default "wayland-0") is a path, or
// a name in XDG_RUNTIME_DIR.
Answer waylandDisplayAnswers(const std::string &value)
{
    if (value.starts_with('/'))
        return unixSocketAnswers(value, false);
    const std::string runtime = environmentText("XDG_RUNTIME_DIR");
    // A bare name has no folder to be looked up in, so there is no socket to ask.
    if (runtime.empty())
        return Answer::No;
    return unixSocketAnswers(runtime + "/" + value, false);
}

// The platforms Qt would try, by their names (without their options).
std::vector<std::string> platformsToTry()
{
    const std::string listed = environmentText("QT_QPA_PLATFORM");
    if (listed.empty())
        return {"xcb", "wayland"};
    std::vector<std::string> names;
    std::size_t start = 0;
    // The "<=" allows one more, empty entry after a trailing ';', and the name test drops it.
    // After the last entry start is size + 1, which ends the loop. "xcb:a;;wayland" gives "xcb"
    // and "wayland".
    while (start <= listed.size()) {
        std::size_t end = listed.find(';', start);
        if (end == std::string::npos)
            end = listed.size();
        const std::string entry = listed.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

std::string shownDisplay(const NamedDisplay &display)
{
    return display.value + " (" + display.variable + ")";
}

} // namespace

// Every early return leaves readable false, which xDisplayAnswers reports as Unknown. "host:10.0"
// is split at the last colon into "host" and "10.0"; the screen part is checked and dropped,
// leaving display number 10.
XDisplayAddress readXDisplay(std::string_view value)
{
    XDisplayAddress display;
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos)
        return display;
    std::string_view host = value.substr(0, colon);
    std::string_view rest = value.substr(colon + 1);
    // "host::0" is DECnet, a host with "/" a protocol or a launchd path.
    if (host.ends_with(':') || host.find('/') != std::string_view::npos)
        return display;
    if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
        const std::string_view screen = rest.substr(dot + 1);
        if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos)
            return display;
        rest = rest.substr(0, dot);
    }
    // Five digits at most keep the number well inside an int, so from_chars cannot fail below and
    // its result needs no test.
    if (rest.empty() || rest.size() > 5 || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return display;
    std::from_chars(rest.data(), rest.data() + rest.size(), display.number);
    if (host == "unix")
        host = {};
    display.host = std::string(host);
    display.readable = true;
    return display;
}

DisplayCheck checkDisplay()
{
    bool tryX = false;
    bool tryWayland = false;
    // One platform that is neither X11 nor Wayland is enough to leave the whole decision to Qt,
    // wherever it stands in the list. The empty result returned here has the default verdict,
    // Usable.
    for (const std::string &name : platformsToTry()) {
        if (name == "xcb")
            tryX = true;
        else if (name.starts_with("wayland"))
            tryWayland = true;
        else
            return {};
    }
    // Reached with both false when the variable holds only separators or empty names.
    if (!tryX && !tryWayland)
        return {};

    DisplayCheck check;
    if (tryX) {
        const std::string value = environmentText("DISPLAY");
        if (value.empty())
            check.unset.push_back("DISPLAY");
        else if (xDisplayAnswers(value) != Answer::No)
            return {};
        else
            check.silent.push_back({"DISPLAY", value});
    }
    if (tryWayland) {
        // WAYLAND_SOCKET hands the client an already open connection, so there is no address to
        // probe.
        if (!environmentText("WAYLAND_SOCKET").empty())
            return {};
        const std::string value = environmentText("WAYLAND_DISPLAY");
        // An unset variable still has the default name probed, since a client would connect there
        // too. If that fails, the variable is reported as unset and not as a silent display,
        // because the user named none.
        if (waylandDisplayAnswers(value.empty() ? "wayland-0" : value) != Answer::No)
            return {};
        if (value.empty())
            check.unset.push_back("WAYLAND_DISPLAY");
        else
            check.silent.push_back({"WAYLAND_DISPLAY", value});
    }
    // A display that was named but is silent outweighs an unset variable. With DISPLAY=:0 dead and
    // WAYLAND_DISPLAY unset, the verdict is NotAnswering, and noDisplayText mentions only DISPLAY.
    check.verdict = check.silent.empty() ? DisplayVerdict::NoneNamed : DisplayVerdict::NotAnswering;
    return check;
}

// Needs a verdict other than Usable, because the list belonging to the verdict is indexed without
// a test for emptiness. checkDisplay adds at most one entry for X11 and one for Wayland, so the
// templates cover one or two.
std::string noDisplayText(TerminalLanguage language, const DisplayCheck &check)
{
    const bool japanese = language == TerminalLanguage::Japanese;
    if (check.verdict == DisplayVerdict::NotAnswering) {
        std::vector<std::string> shown;
        for (const NamedDisplay &display : check.silent)
            shown.push_back(shownDisplay(display));
        const char *text = shown.size() == 1
                               ? (japanese ? texts::kDisplayNotAnsweringJapanese : texts::kDisplayNotAnsweringEnglish)
                               : (japanese ? texts::kDisplaysNotAnsweringJapanese : texts::kDisplaysNotAnsweringEnglish);
        return shown.size() == 1 ? filledText(text, {shown[0]}) : filledText(text, {shown[0], shown[1]});
    }
    const char *unset = check.unset.size() == 1 ? (japanese ? texts::kUnsetOneJapanese : texts::kUnsetOneEnglish)
                                                : (japanese ? texts::kUnsetBothJapanese : texts::kUnsetBothEnglish);
    // The variable names are first put into their own phrase, which then fills the single
    // placeholder of the full sentence.
    const std::string variables = check.unset.size() == 1 ? filledText(unset, {check.unset[0]})
                                                          : filledText(unset, {check.unset[0], check.unset[1]});
    return filledText(japanese ? texts::kNoDisplayNamedJapanese : texts::kNoDisplayNamedEnglish, {variables});
}

} // namespace gravlin
