#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/unlha_component.h"
#include "search/found_file_list.h"

namespace gravlin {

/// The message shown when the archiver cannot list an archive.
inline constexpr const char *kUnlhaErrorMessage = "Unlha Error !";

/// Tells the user that an archive cannot be listed (the window shows a plain
/// message box; tests record it): the message "Unlha Error !", the archive,
/// and the archiver's reason (empty when it gave none).
using ShowListingFailure =
    std::function<void(const std::string &message, const std::string &archivePath, const std::string &reason)>;

/// The first blank-separated field of a text: with t the text without
/// leading and trailing characters of code 32 or less, the part of t before
/// its first blank, trimmed the same way; empty when t holds no blank.
std::string car(std::string_view text);

/// The rest after the first field: the part of t (as for car) from its first
/// blank on, trimmed; t itself when it holds no blank.
std::string cdr(std::string_view text);

/// The full year of a two-digit year in the range of DOS dates: 80 to 99
/// are 1980 to 1999, 00 to 79 are 2000 to 2079, whatever the current year.
int fullYear(int twoDigitYear);

/// Reads a listing's output lines: five header lines, two lines per entry
/// (the name line, then the field line "size packed ratio yy-mm-dd hh:mm:ss
/// ..."), three closing lines; (lines - 8) / 2 entries, truncated toward
/// zero. Adds one entry per archived file with the name line as Name, the
/// archive path as Path, the size and the packed DOS date-time. An entry
/// whose size, date or time is not readable is passed over.
/// @return the number of entries added
int addListedEntries(const std::vector<std::string> &lines, const std::string &archivePath, TFile &list);

/// Lists an archive through the archiver component and adds its files to
/// the list (the main window's SearchLZH). When the archiver reports a
/// failure, "Unlha Error !" is shown with the archive and the reason, and the
/// lines it gave are read all the same (those of a damaged archive's
/// readable part).
void searchLzh(TUnlha &unlha, const std::string &archivePath, TFile &list, const ShowListingFailure &showFailure);

/// The archiver's reason for a failed listing: the second line of its
/// output without its "Error: " lead; empty when it gave none.
std::string listingFailureReason(const std::vector<std::string> &lines);

} // namespace gravlin
