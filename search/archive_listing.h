#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archiver/unlha_component.h"
#include "search/found_file_list.h"

namespace gravlin {

/// The message shown when the archiver cannot list an archive.
inline constexpr const char *kUnlhaErrorMessage = "Unlha Error !";

/// Tells the user that an archive cannot be listed (the window shows a plain
/// message box; tests record it): the message "Unlha Error !", the archive,
/// and the reason in the user's words (archiver_messages::reasonFor).
using ShowListingFailure =
    std::function<void(const std::string &message, const std::string &archivePath, const std::string &reason)>;

/// Adds one entry per file the listing's lines name (parseListing, which
/// passes over an entry whose size, date or time is not readable): the name
/// line as Name, the archive path as Path, the size and the packed DOS
/// date-time.
/// @return the number of entries added
int addListedEntries(const std::vector<std::string> &lines, const std::string &archivePath, TFile &list);

/// Lists an archive through the archiver component and adds its files to
/// the list (the main window's SearchLZH). When the archiver reports a
/// failure, "Unlha Error !" is shown with the archive and the reason, and the
/// lines it gave are read all the same (those of a damaged archive's
/// readable part).
void searchLzh(TUnlha &unlha, const std::string &archivePath, TFile &list, const ShowListingFailure &showFailure);

} // namespace gravlin
