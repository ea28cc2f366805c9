#pragma once

#include <cstdint>
#include <string_view>

#include <sqlite3.h>

namespace gravlin {

/// One prepared SQLite statement, finalized when it goes. Blobs are bound
/// without a copy: the bytes must stay while the statement runs.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~SqliteStatement() { sqlite3_finalize(m_stmt); }
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool valid() const { return m_stmt != nullptr; }
    void bind(int at, int64_t value) { sqlite3_bind_int64(m_stmt, at, value); }
    void bind(int at, std::string_view bytes)
    {
        // A zero-length blob, not NULL, for an empty text.
        sqlite3_bind_blob(m_stmt, at, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
    }
    void bindNull(int at) { sqlite3_bind_null(m_stmt, at); }
    /// SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite3_step(m_stmt); }
    /// Steps a statement that returns no row and readies it for the next.
    bool run()
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        return rc == SQLITE_DONE;
    }
    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::string_view bytes(int column) const
    {
        const void *data = sqlite3_column_blob(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        return data ? std::string_view(static_cast<const char *>(data), static_cast<std::size_t>(size))
                    : std::string_view();
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace gravlin
