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
///   folder as `BaseDirName`;
/// - remove: `cmdDelete`, archive, entry name; `BaseDirName` stays as the
///   extraction of the same entry left it;
/// - add: `cmdAdd`, archive, the file's full path as the pattern, the base
///   folder as `BaseDirName`; the archiver stores the file under its path
///   relative to that folder, folders included.
class UnlhaArchiveAccess : public ArchiveAccess {
public:
    explicit UnlhaArchiveAccess(TUnlha &unlha) : m_unlha(unlha) {}

    Status extract(const std::string &archive, const std::string &entryName,
                   const std::string &targetFolder) override;
    Status remove(const std::string &archive, const std::string &entryName) override;
    Status add(const std::string &archive, const std::string &baseFolder,
               const std::string &filePath) override;

private:
    /// Runs the command set up in the component; a failure says what was
    /// asked and what the archiver answered.
    Status run(const char *what);

    TUnlha &m_unlha;
};

} // namespace gravlin
