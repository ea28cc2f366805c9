#pragma once

#include <string>

#include "common/status.h"

namespace gravlin {

/// What the file operations need of the LZH archiver: one entry or one file
/// per call. The program implements it over its archiver component; tests
/// give a fake that writes real files.
///
/// Every call stands alone: an implementation resets whatever options its
/// archiver keeps before each one. Names are byte strings as elsewhere.
class ArchiveAccess {
public:
    virtual ~ArchiveAccess() = default;

    /// Writes the entry stored as `entryName` in `archive` to
    /// `targetFolder` + `entryName`, creating the sub-folders its name holds.
    /// Never replaces an existing file and refuses names that would leave
    /// the target folder.
    /// @param archive       the archive's full file name
    /// @param entryName     the entry's stored name, matched exactly
    /// @param targetFolder  an existing folder, ending in "/"
    virtual Status extract(const std::string &archive, const std::string &entryName,
                           const std::string &targetFolder) = 0;

    /// Removes the entry stored as `entryName` from `archive`; the archive is
    /// rewritten safely (never left damaged).
    virtual Status remove(const std::string &archive, const std::string &entryName) = 0;

    /// Adds one file to `archive`, creating the archive when it is missing,
    /// replacing an entry of the same stored name. The entry is stored under
    /// the file's path relative to `baseFolder`: for a plain file its full
    /// path less the leading "/" (baseFolder "/"), for an archive entry its
    /// archive's folder (less the leading "/") + its stored name.
    /// @param archive     the archive's full file name
    /// @param baseFolder  folder ending in "/" that `filePath` lies in
    /// @param filePath    the file to add, baseFolder + stored name
    virtual Status add(const std::string &archive, const std::string &baseFolder,
                       const std::string &filePath) = 0;
};

} // namespace gravlin
