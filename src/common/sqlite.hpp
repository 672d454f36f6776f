#pragma once
// SQLite through SQLiteCpp, one connection per operation. sqlite_try turns the library's
// exceptions into an Error carrying its message, at the edge where it is called.

#include "common/result.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace caldora {

// Opens (creating if asked) a database with a 5 s busy time-out.
Result<std::unique_ptr<SQLite::Database>> open_sqlite(std::filesystem::path const& path, bool create = true);

// Puts the file in write-ahead logging, synced at checkpoints (synchronous = NORMAL). The first
// switch of a new file needs it alone: when several processes open it at once, SQLite refuses
// the switch to some of them at once instead of waiting (a wait could deadlock), so a refused
// switch is tried again for up to the busy time-out. The error is the library's text.
Result<void> use_write_ahead_log(SQLite::Database& db);

template<class F>
auto sqlite_try(F&& body) -> Result<std::invoke_result_t<F>>
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (std::exception const& e) {
        return Error { e.what() };
    }
}

// The same, with the message "context" + the library's text ("写入事实失败: " + cause).
template<class F>
auto sqlite_try(std::string_view context, F&& body) -> Result<std::invoke_result_t<F>>
{
    auto result = sqlite_try(std::forward<F>(body));
    if (!result.ok())
        return Error { std::string(context) + result.error() };
    return result;
}

// A write transaction begun with BEGIN IMMEDIATE: the write lock is taken first (waiting up to the
// connection's busy time-out), so a concurrent writer cannot fail it half-way as it can a deferred
// transaction that reads before it writes. Rolled back when dropped uncommitted.
class SqliteWriteTransaction {
public:
    // The error is "context" + the library's text.
    static Result<SqliteWriteTransaction> begin(SQLite::Database& db, std::string_view context);
    SqliteWriteTransaction(SqliteWriteTransaction&& other) noexcept;
    SqliteWriteTransaction& operator=(SqliteWriteTransaction&&) = delete;
    ~SqliteWriteTransaction();

    // A failed commit is rolled back; the error is "context" + the library's text.
    Result<void> commit(std::string_view context);

private:
    explicit SqliteWriteTransaction(SQLite::Database& db) : m_db(&db) { }
    void roll_back() noexcept;

    SQLite::Database* m_db;
    bool m_open = true;
};

} // namespace caldora
