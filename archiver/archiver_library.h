#pragma once

#include <string>

namespace gravlin {

/// File name of the archiver library, which lies beside the program.
inline constexpr const char *kArchiverLibraryName = "libgravlin_lha.so";

/// The folder holding the running program, ending in "/".
std::string programFolder();

/// Where the program looks for its archiver library: beside itself, unless a
/// test has pointed it elsewhere with setArchiverLibraryPath.
std::string archiverLibraryPath();

/// Points the program at another archiver library file (tests; an empty
/// path restores the default).
void setArchiverLibraryPath(const std::string &path);

/// Tries to load the archiver library and releases it again at once: true
/// when it could be loaded.
bool archiverLibraryLoadable();

} // namespace gravlin
