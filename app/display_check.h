#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace gravlin {

// Whether the display the windows would go to is there, told before Qt is
// started (which ends the program with an abort when it finds none). The
// platforms are those Qt tries: the ones QT_QPA_PLATFORM lists, else X11
// and Wayland. A platform that needs no display (offscreen, for the
// tests) or one this check does not know is left to Qt.

/// What the check found.
enum class DisplayVerdict {
    /// A display answers, or Qt decides (a platform without a display).
    Usable,
    /// No display is named for the platforms Qt would try.
    NoneNamed,
    /// The displays named do not answer.
    NotAnswering,
};

/// A display named by an environment variable.
struct NamedDisplay {
    std::string variable;
    std::string value;
};

struct DisplayCheck {
    DisplayVerdict verdict = DisplayVerdict::Usable;
    /// For NoneNamed: the variables that are unset ("DISPLAY", ...).
    std::vector<std::string> unset;
    /// For NotAnswering: the displays that were named and did not answer.
    std::vector<NamedDisplay> silent;
};

/// Looks at the environment and asks each display named whether it takes
/// a connection (nothing is said to it).
DisplayCheck checkDisplay();

/// The one line that says the program needs a desktop (verdict other than
/// Usable).
std::string noDisplayText(TerminalLanguage language, const DisplayCheck &check);

/// Where an X display is reached, read from a DISPLAY value.
struct XDisplayAddress {
    /// False for a value this check does not read (left to Qt).
    bool readable = false;
    /// Empty for the local server (also for "unix"), else the host.
    std::string host;
    int number = 0;
};

/// Reads "[host]:number[.screen]" (and "unix:number").
XDisplayAddress readXDisplay(std::string_view value);

} // namespace gravlin
