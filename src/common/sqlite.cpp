/*
 * Opens databases, switches them to write-ahead logging and runs write transactions, reporting
 * library exceptions as Result errors. In SqliteWriteTransaction, m_open says whether a rollback
 * is still owed, and a commit, a move or roll_back clears it. The object holds a plain pointer to
 * the connection, so the Database must outlive it.
 */
#include "common/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace caldora {

namespace {

constexpr int kBusyTimeoutMs = 5000;

} // namespace

Result<std::unique_ptr<SQLite::Database>> open_sqlite(std::filesystem::path const& path, bool create)
{
    return sqlite_try([&] {
        int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0);
        auto db = std::make_unique<SQLite::Database>(path.string(), flags, kBusyTimeoutMs);
        return db;
    });
}

Result<void> use_write_ahead_log(SQLite::Database& db)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (int attempt = 0;; ++attempt) {
        try {
            db.exec("PRAGMA journal_mode = WAL");
            db.exec("PRAGMA synchronous = NORMAL");
            return {};
        } catch (SQLite::Exception const& e) {
            // The low byte is the primary code, so extended codes such as SQLITE_BUSY_SNAPSHOT
            // count as busy too.
            int const code = e.getErrorCode() & 0xff;
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
                return Error { e.what() };
        }
        // Waits 2 ms, then 4 ms, and stays at 22 ms from the eleventh attempt on.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 2 * std::min(attempt, 10)));
    }
}

Result<SqliteWriteTransaction> SqliteWriteTransaction::begin(SQLite::Database& db, std::string_view context)
{
    // When BEGIN fails no transaction object is made, so no ROLLBACK follows.
    TRY(sqlite_try(context, [&] { db.exec("BEGIN IMMEDIATE"); }));
    return SqliteWriteTransaction(db);
}

// The source gives up its claim; otherwise its destructor would roll back the transaction now held
// here.
SqliteWriteTransaction::SqliteWriteTransaction(SqliteWriteTransaction&& other) noexcept
    : m_db(other.m_db)
    , m_open(std::exchange(other.m_open, false))
{
}

SqliteWriteTransaction::~SqliteWriteTransaction() { roll_back(); }

Result<void> SqliteWriteTransaction::commit(std::string_view context)
{
    auto committed = sqlite_try(context, [&] { m_db->exec("COMMIT"); });
    // A COMMIT refused as busy leaves the transaction open, so it has to be ended here.
    if (committed.ok())
        m_open = false;
    else
        roll_back();
    return committed;
}

void SqliteWriteTransaction::roll_back() noexcept
{
    if (!m_open)
        return;
    // Cleared before the attempt, so the destructor does not send a second ROLLBACK after a failed
    // commit.
    m_open = false;
    // The first error is the one reported; a failed rollback leaves nothing more to do (SQLite
    // rolls back itself when the connection closes).
    try {
        m_db->exec("ROLLBACK");
    } catch (...) {
    }
}

} // namespace caldora
