#pragma once

#include "app/command_line.h"

namespace gravlin {

/// Held while the application object is made. Qt ends the program with an
/// abort when no platform can be started (a display that refuses the
/// user, a platform plugin that is missing); under the guard the program
/// says instead, in one line, that it needs a desktop and ends with
/// ExitCode::NoDesktop. What the platform plugins report meanwhile is held
/// back and passed on once the application object stands, so that a
/// start that fails prints that one line only.
class PlatformStartGuard {
public:
    explicit PlatformStartGuard(TerminalLanguage language);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

} // namespace gravlin
