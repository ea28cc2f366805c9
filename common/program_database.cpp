/*
 * Opens a program's SQLite database under an exclusive lock file and sorts every outcome into one
 * DatabaseOpen value. The folder is made first, then the lock is taken, and only then is the file
 * inspected: its leading bytes, its marks and version, and either the creation of the schema or a
 * check of the existing content. The lock and the connection are handed back through the caller's
 * references, so a later open can reuse a lock that is still held.
 */
#include "common/program_database.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sqlite_statement.h"

namespace gravlin {

namespace {

std::string folderOf(const std::string &path)
{
    // "/a/x.db" gives "/a", "/x.db" gives "/" rather than an empty text, and "x.db" gives ".".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// What the first bytes of a file say it is.
enum class FileKind {
    Missing,
    Empty,
    Database,
    Other,
    Unreadable,
};

FileKind kindOf(const std::string &path)
{
    // A symbolic link fails here and counts as Unreadable; O_NONBLOCK keeps a FIFO from hanging
    // the open. The descriptor is closed on return, before SQLite opens the file, because closing
    // any descriptor of a file drops the process's POSIX locks on it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? FileKind::Missing : FileKind::Unreadable;
    UniqueFd file(fd);
    static constexpr char kHeader[] = "SQLite format 3";   // with its NUL: 16 bytes
    char head[sizeof kHeader] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0)
        return FileKind::Unreadable;
    if (got == 0)
        return FileKind::Empty;
    // A file shorter than the 16 bytes is Other too, so a stub of a few bytes ends as Damaged,
    // while a zero-length one is set up like a missing one.
    return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kHeader, sizeof head) == 0 ? FileKind::Database
                                                                                                   : FileKind::Other;
}

bool exec(sqlite3 *db, const std::string &sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Looks at an SQLite database the lock is held for; @p db is open after it
// unless it failed before the open.
DatabaseOpen lookAtDatabase(const std::string &path, const DatabaseShape &shape, sqlite3 *&db)
{
    const FileKind kind = kindOf(path);
    if (kind == FileKind::Other)
        return DatabaseOpen::Damaged;
    if (kind == FileKind::Unreadable)
        return DatabaseOpen::Unavailable;
    // A log left beside a database that is gone belongs to no database here.
    if (kind == FileKind::Missing) {
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
    }
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        return DatabaseOpen::Unavailable;
    sqlite3_extended_result_codes(db, 1);
    // Only programs other than this one (a database browser) could hold
    // SQLite's own locks now; the writers are aside, so waiting a moment for
    // them holds no window.
    sqlite3_busy_timeout(db, 2000);

    auto pragmaNumber = [&](const char *sql, int64_t &value) -> int {
        SqliteStatement query(db, sql);
        if (!query.valid())
            return sqlite3_errcode(db);
        const int rc = query.step();
        if (rc != SQLITE_ROW)
            return rc;
        value = query.integer(0);
        return SQLITE_OK;
    };
    int64_t applicationId = 0, version = 0, objects = 0;
    // SQLite opens files lazily, so these first reads are also where a broken header shows up.
    for (auto [sql, value] : {std::pair{"PRAGMA application_id", &applicationId},
                              std::pair{"PRAGMA user_version", &version},
                              std::pair{"SELECT count(*) FROM sqlite_master", &objects}}) {
        if (const int rc = pragmaNumber(sql, *value); rc != SQLITE_OK)
            return damagedDatabaseCode(rc) ? DatabaseOpen::Damaged : DatabaseOpen::Unavailable;
    }
    // No mark and no objects means nothing was ever made here. Tables without a mark are not
    // fresh, so such a file is Foreign when the shape's mark is nonzero.
    const bool fresh = applicationId == 0 && objects == 0;
    if (!fresh && applicationId != shape.applicationId)
        return DatabaseOpen::Foreign;
    if (!fresh && version > shape.schemaVersion)
        return DatabaseOpen::Newer;
    // There is no upgrade step: with schemaVersion 2, a file at 3 is Newer and one at 1 is
    // Damaged.
    if (!fresh && version != shape.schemaVersion)
        return DatabaseOpen::Damaged;

    // Must precede the tables, since a setting such as auto_vacuum has to be chosen while the
    // database is still empty.
    if (fresh && shape.beforeSchema[0] && !exec(db, shape.beforeSchema))
        return DatabaseOpen::Unavailable;
    {
        SqliteStatement wal(db, "PRAGMA journal_mode = WAL");
        const int rc = wal.valid() ? wal.step() : sqlite3_errcode(db);
        if (rc != SQLITE_ROW)
            return damagedDatabaseCode(rc) ? DatabaseOpen::Damaged : DatabaseOpen::Unavailable;
        if (wal.bytes(0) != "wal")
            return DatabaseOpen::Unavailable;
    }
    // Every commit synced: a power cut loses no commit. After a checkpoint
    // the log is cut back, so that a large write leaves no large file behind.
    if (!exec(db, "PRAGMA synchronous = FULL") || !exec(db, "PRAGMA journal_size_limit = 4194304"))
        return DatabaseOpen::Unavailable;

    if (fresh) {
        const std::string create = std::string("BEGIN IMMEDIATE;") + shape.schema
            + "PRAGMA application_id = " + std::to_string(shape.applicationId) + ";"
            + "PRAGMA user_version = " + std::to_string(shape.schemaVersion) + ";COMMIT;";
        if (!exec(db, create)) {
            // sqlite3_exec stops at the first failing statement, which can leave the transaction
            // open.
            exec(db, "ROLLBACK");
            return DatabaseOpen::Unavailable;
        }
        return DatabaseOpen::Opened;
    }

    SqliteStatement check(db, "PRAGMA quick_check(1)");
    const int rc = check.valid() ? check.step() : sqlite3_errcode(db);
    if (rc != SQLITE_ROW)
        return damagedDatabaseCode(rc) ? DatabaseOpen::Damaged : DatabaseOpen::Unavailable;
    if (check.bytes(0) != "ok")
        return DatabaseOpen::Damaged;
    // The tables this program reads, as it made them.
    const std::string sql = std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN (")
        + shape.tables + ")";
    // With three names and tableCount 3, a file holding two of them is Damaged; change both fields
    // together.
    SqliteStatement tables(db, sql.c_str());
    if (!tables.valid() || tables.step() != SQLITE_ROW || tables.integer(0) != shape.tableCount)
        return DatabaseOpen::Damaged;
    return DatabaseOpen::Opened;
}

} // namespace

std::string programFolderIn(const char *variable, const char *fallback)
{
    const char *given = std::getenv(variable);
    // A relative value is ignored. "/data" and "/data/" both give "/data/gravlin/".
    if (given && given[0] == '/')
        return std::string(given) + (std::string_view(given).ends_with('/') ? "" : "/") + "gravlin/";
    const char *home = std::getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd *user = ::getpwuid(::getuid()); user && user->pw_dir)
            base = user->pw_dir;
    }
    // "/home/u/" becomes "/home/u", and "/" becomes empty, so the slash added below is not
    // doubled.
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + fallback + "/gravlin/";
}

bool makePrivateFolders(const std::string &folder)
{
    // Starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b". Folders already there
    // keep their mode.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir reports for a plain file, so the last part is checked to be a
    // folder.
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool damagedDatabaseCode(int rc)
{
    // Extended codes keep the primary one in the low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

DatabaseOpen openProgramDatabase(const std::string &path, const DatabaseShape &shape, UniqueFd &lock, sqlite3 *&db)
{
    db = nullptr;
    if (!makePrivateFolders(folderOf(path)))
        return DatabaseOpen::Unavailable;
    // The lock first: nothing of the database is looked at while another
    // copy may be writing it.
    if (!lock) {
        lock.reset(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock)
            return DatabaseOpen::Unavailable;
        // flock belongs to the open file description, so a second open within this process is
        // refused as well.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            // Saved first, because closing the descriptor may change errno.
            const int error = errno;
            lock.reset();
            return error == EWOULDBLOCK ? DatabaseOpen::Locked : DatabaseOpen::Unavailable;
        }
    }
    const DatabaseOpen outcome = lookAtDatabase(path, shape, db);
    if (outcome != DatabaseOpen::Opened) {
        // A failed open usually still leaves a handle to close. The statements were finalized when
        // lookAtDatabase returned; sqlite3_close would refuse with any left.
        if (db)
            sqlite3_close(db);
        db = nullptr;
        // After Damaged, Foreign or Newer the lock stays, so the caller can remove the files and
        // open again without letting another copy in between.
        if (outcome == DatabaseOpen::Unavailable)
            lock.reset();
    }
    return outcome;
}

void removeDatabaseFiles(const std::string &path)
{
    // The ".lock" file is left alone: if it were unlinked while held, another copy could create
    // and lock a new one.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((path + suffix).c_str());
}

} // namespace gravlin
