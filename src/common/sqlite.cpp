#include "common/sqlite.hpp"

#include <utility>

namespace caldora {

Result<std::unique_ptr<SQLite::Database>> open_sqlite(std::filesystem::path const& path, bool create)
{
    return sqlite_try([&] {
        int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0);
        auto db = std::make_unique<SQLite::Database>(path.string(), flags, 5000);
        return db;
    });
}

Result<SqliteWriteTransaction> SqliteWriteTransaction::begin(SQLite::Database& db, std::string_view context)
{
    TRY(sqlite_try(context, [&] { db.exec("BEGIN IMMEDIATE"); }));
    return SqliteWriteTransaction(db);
}

SqliteWriteTransaction::SqliteWriteTransaction(SqliteWriteTransaction&& other) noexcept
    : m_db(other.m_db)
    , m_open(std::exchange(other.m_open, false))
{
}

SqliteWriteTransaction::~SqliteWriteTransaction() { roll_back(); }

Result<void> SqliteWriteTransaction::commit(std::string_view context)
{
    auto committed = sqlite_try(context, [&] { m_db->exec("COMMIT"); });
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
    m_open = false;
    // The first error is the one reported; a failed rollback leaves nothing more to do (SQLite
    // rolls back itself when the connection closes).
    try {
        m_db->exec("ROLLBACK");
    } catch (...) {
    }
}

} // namespace caldora
