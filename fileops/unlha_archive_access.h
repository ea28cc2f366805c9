#pragma once

#include <string>

#include "fileops/archive_access.h"

class TUnlha;

namespace gravlin {

/// The file operations' way to the archiver: each call sets the component's
/// properties, resets its options first (so no switch of an earlier command
/// carries over) and runs one command.
///
/// - extract: `cmdExtract`, archive, entry name as the pattern, the target
///   folder as `BaseDirName`; the archiver's answer says what it wrote;
/// - list: `cmdView`, archive, "*.*" as the pattern;
/// - remove: `cmdDelete`, archive, the entry names one a line
///   (joinEntryNames); `BaseDirName` stays as the extraction of the same
///   entry left it;
/// - add: `cmdAdd`, archive, the file's full path as the pattern, the base
///   folder as `BaseDirName`; the archiver stores the file under its path
///   relative to that folder, folders included;
/// - addEntry: `cmdAdd` as add, with the entry's stored name and OS id as
///   the switches "-n<hex> -o<hex>" and the folder as `BaseDirName`.
class UnlhaArchiveAccess : public ArchiveAccess {
public:
    explicit UnlhaArchiveAccess(TUnlha &unlha) : m_unlha(unlha) {}

    ArchiverStatus extract(const std::string &archive, const std::string &entryName,
                           const std::string &targetFolder, ExtractedEntry &written) override;
    ArchiverStatus list(const std::string &archive, std::vector<ListingEntry> &entries) override;
    ArchiverStatus remove(const std::string &archive, const std::vector<std::string> &entryNames) override;
    ArchiverStatus add(const std::string &archive, const std::string &baseFolder,
                       const std::string &filePath) override;
    ArchiverStatus addEntry(const std::string &archive, const std::string &folder, const std::string &filePath,
                            const StoredEntryName &name) override;

private:
    /// Runs the command set up in the component; a failure says what was
    /// asked and what the archiver answered.
    ArchiverStatus run(const char *what);

    TUnlha &m_unlha;
};

} // namespace gravlin
