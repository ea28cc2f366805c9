#pragma once

#include <cstdint>
#include <string>

#include "common/unique_fd.h"

struct sqlite3;

namespace gravlin {

// The program's own SQLite databases (the result sessions, the content
// cache): how one is found, locked, looked at and made.

/// The user's folder named by the XDG variable @p variable when it holds an
/// absolute path, else ~/@p fallback; with "gravlin/" appended, ending in "/".
std::string programFolderIn(const char *variable, const char *fallback);

/// Makes @p folder and the folders above it that are missing, each only for
/// the user. @return false when it is not a folder afterwards
bool makePrivateFolders(const std::string &folder);

/// How opening a database of the program went.
enum class DatabaseOpen {
    /// Open, as it was or newly made.
    Opened,
    /// Not an SQLite database, or one whose check failed.
    Damaged,
    /// An SQLite database of another program (or without our tables).
    Foreign,
    /// Made by a later version of the program.
    Newer,
    /// Another store holds its lock (in this process or another).
    Locked,
    /// Its folder or the file could not be made, opened or set up.
    Unavailable,
};

/// What a database of the program is: its mark in the header, the version
/// of its schema, the statements that make it, and the tables it must hold.
struct DatabaseShape {
    int32_t applicationId = 0;
    int schemaVersion = 1;
    /// Run once in the transaction that makes a fresh database.
    const char *schema = "";
    /// Pragmas run on a fresh database before its tables (auto_vacuum).
    const char *beforeSchema = "";
    /// The names of the tables it must hold, quoted and joined by ",".
    const char *tables = "";
    int tableCount = 0;
};

/// Opens the database at @p path (its folder made first), making it when it
/// is not there: first an exclusive flock on "<path>.lock" (kept in @p lock;
/// a lock already held there is kept and not taken again), then the file is
/// looked at: no SQLite file or a failing quick_check is Damaged, another
/// application_id or missing tables Foreign, a higher user_version Newer.
/// An open database is in WAL mode with every commit synced. Anything but
/// Opened leaves @p db closed (null) and the file as it was; the lock stays
/// in @p lock unless it was Locked or Unavailable.
DatabaseOpen openProgramDatabase(const std::string &path, const DatabaseShape &shape, UniqueFd &lock, sqlite3 *&db);

/// Removes the database at @p path with its log and shared-memory files;
/// the caller holds its lock.
void removeDatabaseFiles(const std::string &path);

/// Whether an SQLite result code says the file is no database or a damaged
/// one.
bool damagedDatabaseCode(int rc);

} // namespace gravlin
