#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/listing_parse.h"
#include "common/status.h"

namespace gravlin {

/// What the file operations need of the LZH archiver: one entry or one file
/// per call, a listing, and a removal of several entries of one archive. The program implements it over its archiver component; tests
/// give a fake that writes real files.
///
/// Every call stands alone: an implementation resets whatever options its
/// archiver keeps before each one. Names are byte strings as elsewhere.
/// An archive entry's name as its archive stores it.
struct StoredEntryName {
    std::string bytes;   ///< the stored bytes, "/" between folders
    uint8_t osId = 0;    ///< the OS id of its header (0: none), which tells how the bytes read
};

/// Where an extraction put an entry, and the entry's stored name.
struct ExtractedEntry {
    /// The file written, below the target folder: the entry's name with the
    /// bytes that are no text kept as they are (file-system bytes).
    std::string file;
    StoredEntryName stored;
};

/// What an archiver step answered: the status as every file step has it (an
/// errno value and a message for logs) and the archiver's own result code
/// (archiver/lib/gravlin_lha.h, or TUnlha::kNotLoaded), which the windows
/// word for the user (archiver_messages::reasonFor). A refusal of the
/// program's own on an archiver step carries the code the archiver gives for
/// the same refusal. The code is 0 on success, and for a failure without
/// one (a status made without it).
class ArchiverStatus : public Status {
public:
    ArchiverStatus() = default;
    ArchiverStatus(const Status &status, int result = 0) : Status(status), m_result(status.ok() ? 0 : result) {}

    int result() const { return m_result; }

private:
    int m_result = 0;
};

class ArchiveAccess {
public:
    virtual ~ArchiveAccess() = default;

    /// Writes the entry listed as `entryName` in `archive` below
    /// `targetFolder`, creating the sub-folders its name holds, and says
    /// where. Never replaces an existing file and refuses names that would
    /// leave the target folder.
    /// @param archive       the archive's full file name
    /// @param entryName     the entry's name as the archive's listing gives
    ///                      it (TAFile::Name), matched exactly
    /// @param targetFolder  an existing folder, ending in "/"
    /// @param written       receives the file written and the entry's stored name
    virtual ArchiverStatus extract(const std::string &archive, const std::string &entryName,
                                   const std::string &targetFolder, ExtractedEntry &written) = 0;

    /// The file entries of `archive` as its listing gives them now, in
    /// their order (parseListing).
    virtual ArchiverStatus list(const std::string &archive, std::vector<ListingEntry> &entries) = 0;

    /// Removes the entries listed as `entryNames` (TAFile::Name, matched
    /// exactly) from `archive` in one rewrite, each name resolved against
    /// the archive as it is when the call begins ("x.txt\#2" is the second
    /// x.txt of it, whichever others go with it). The archive is rewritten
    /// safely (never left damaged); nothing is removed when a name is given
    /// twice or names no entry.
    virtual ArchiverStatus remove(const std::string &archive, const std::vector<std::string> &entryNames) = 0;

    /// Adds one file to `archive`, creating the archive when it is missing,
    /// replacing an entry of the same stored name. The entry is stored under
    /// the file's path relative to `baseFolder`: for a plain file its full
    /// path less the leading "/" (baseFolder "/").
    /// @param archive     the archive's full file name
    /// @param baseFolder  folder ending in "/" that `filePath` lies in
    /// @param filePath    the file to add, baseFolder + stored name
    virtual ArchiverStatus add(const std::string &archive, const std::string &baseFolder,
                               const std::string &filePath) = 0;

    /// Adds the extracted copy of another archive's entry to `archive` as
    /// `add` does, stored as `folder` + the entry's stored name bytes with
    /// its OS id, so that its name keeps its bytes.
    /// @param folder    relative folder ending in "/" to store it below, or
    ///                  empty (a compress: the entry's path below its
    ///                  archive's folder is its stored name)
    /// @param filePath  the extracted copy
    virtual ArchiverStatus addEntry(const std::string &archive, const std::string &folder,
                                    const std::string &filePath, const StoredEntryName &name) = 0;
};

} // namespace gravlin
