#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace gravlin {

// What the program does with the arguments it is started with. It keeps no
// settings on its command line (the settings file holds them all), so it
// knows two requests that print and end, and refuses everything else,
// Qt's own options included, before anything of the desktop is touched.

/// What the command line asks for.
enum class StartRequest {
    /// No arguments: the program's windows.
    Run,
    /// "--help": the usage and where the program keeps its files.
    ShowHelp,
    /// "--version": the program's name and version.
    ShowVersion,
    /// Anything else.
    Refuse,
};

/// How the program ends when it does not start its windows.
enum class ExitCode : int {
    Done = 0,
    /// There is no desktop to show the windows on.
    NoDesktop = 1,
    /// An argument the program does not take.
    RefusedArgument = 2,
};

/// The language of the texts printed on the terminal.
enum class TerminalLanguage {
    English,
    Japanese,
};

/// The command line read.
struct CommandLine {
    StartRequest request = StartRequest::Run;
    /// For Refuse: the first argument that is not taken, or, when each
    /// one is taken alone but several were given, the second of them.
    std::string refused;
    /// For Refuse: the arguments are known ones, only too many.
    bool tooMany = false;
};

/// Reads the arguments after the program's name.
CommandLine readCommandLine(const std::vector<std::string> &arguments);

/// The language of messages as the C library chooses it from the
/// environment: LC_ALL, else LC_MESSAGES, else LANG names the locale; a
/// locale other than C or POSIX lets LANGUAGE (a list of languages, the
/// first one counts) come before it. Japanese when that names "ja".
TerminalLanguage terminalLanguage();

/// Where the program keeps its files, for the help text.
struct ProgramPlaces {
    std::string settingsFile;
    std::string sessionFolder;
    std::string cacheFolder;
};

/// The text "--help" prints, lines ending in "\n".
std::string helpText(TerminalLanguage language, const ProgramPlaces &places);
/// The one line "--version" prints.
std::string versionText(TerminalLanguage language);
/// The one line that refuses @p line (request Refuse).
std::string refusalText(TerminalLanguage language, const CommandLine &line);

/// @p text with "%1", "%2", ... replaced by @p values in turn (the texts
/// of app_messages::terminal).
std::string filledText(std::string_view text, std::initializer_list<std::string_view> values);

/// The value of the environment variable @p name, empty when it is unset.
std::string environmentText(const char *name);

} // namespace gravlin
