#pragma once

#include <string>
#include <vector>

namespace gravlin {

/// The folder the result sessions live in: $XDG_STATE_HOME/gravlin/ when
/// that is an absolute path, else ~/.local/state/gravlin/; ends in "/".
std::string sessionFolder();
/// The session the program keeps as it goes: the last result shown.
std::string lastSessionPath();
/// A session saved under a name the user gave, in the same folder. Any
/// name makes a file name of its own: "/", "%" and a leading "." are
/// written as %HH.
std::string namedSessionPath(const std::string &name);
/// The names of the sessions saved under a name (namedSessionPath read
/// back), in byte order; empty when there are none.
std::vector<std::string> namedSessions();

} // namespace gravlin
