#pragma once

#include <string>

#include "common/status.h"
#include "fileops/archive_access.h"
#include "search/found_file_list.h"

namespace gravlin {

/// The folder the program puts its temporary files in: TMPDIR when it names
/// an absolute folder, else /tmp.
std::string temporaryFolder();

/// Extracts an archive entry, found by its listed name (TAFile::Name, its
/// stored bytes), into a new folder of our own made with the given prefix
/// (mkdtemp: mode 0700), where no file of the user's can be in the way, and
/// checks that the archiver wrote the regular file it names in `written`
/// (below that folder). `privateFolder` is set as soon as the folder exists,
/// also on failure, for the caller to remove. A failure carries the
/// archiver's code, also where the program refused first (no archiver, a
/// name that leaves the folder, no folder of our own).
ArchiverStatus extractPrivately(ArchiveAccess *archive, const TAFile &entry, const std::string &prefix,
                                std::string &privateFolder, ExtractedEntry &written);

} // namespace gravlin
