/*
 * Keeps earlier texts of project files in a SQLite database at .caldor/checkpoints.db, so that a
 * save can be traced back. Each call opens the database afresh, which also creates the folder and
 * the table on first use, and closes it on return. Rows are added by checkpoint_existing_file and
 * read back singly or as a list, and all three paths map rows through the same strict function.
 * Exceptions raised inside sqlite_try come back as results, to which each step adds its own
 * message.
 */
#include "workspace/checkpoint_store.hpp"

#include "common/sqlite.hpp"
#include "common/text.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "workspace/workspace_error.hpp"

#include <sys/stat.h>

namespace caldora {

namespace {

// Runs at each opening, which the IF NOT EXISTS clauses make harmless. AUTOINCREMENT never reuses
// an id, so a larger id is always a later checkpoint.
constexpr char const* kSchema =
    "CREATE TABLE IF NOT EXISTS checkpoints ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " relative_path TEXT NOT NULL,"
    " operation TEXT NOT NULL,"
    " title TEXT,"
    " content TEXT NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_path_created ON checkpoints (relative_path, created_at DESC);";

char const* column_type_name(SQLite::Column const& column)
{
    return column.isNull() ? "Null" : column.isInteger() ? "Integer" : column.isFloat() ? "Real" : column.isText() ? "Text" : "Blob";
}

// SQLite lets a TEXT column hold other storage classes, so the class is checked instead of
// converted silently. NULL gives an empty text when allowed; is_null tells it from a stored empty
// text.
std::string text_column(SQLite::Statement& statement, char const* name, bool nullable_ok, bool& is_null)
{
    SQLite::Column column = statement.getColumn(name);
    is_null = column.isNull();
    if (is_null && nullable_ok)
        return {};
    if (!column.isText())
        throw std::runtime_error(std::string("Invalid column type ") + column_type_name(column) + ", name: " + name);
    return column.getString();
}

// Maps one row of "SELECT * FROM checkpoints"; a column of another storage class fails.
WorkspaceCheckpoint row_to_checkpoint(SQLite::Statement& statement)
{
    WorkspaceCheckpoint checkpoint;
    bool is_null = false;
    checkpoint.content = text_column(statement, "content", false, is_null);
    SQLite::Column id = statement.getColumn("id");
    if (!id.isInteger())
        throw std::runtime_error(std::string("Invalid column type ") + column_type_name(id) + ", name: id");
    checkpoint.id = id.getInt64();
    checkpoint.relative_path = text_column(statement, "relative_path", false, is_null);
    checkpoint.operation = text_column(statement, "operation", false, is_null);
    std::string title = text_column(statement, "title", true, is_null);
    // is_null still speaks of the title here; the next call to text_column overwrites it.
    if (!is_null)
        checkpoint.title = std::move(title);
    checkpoint.created_at = text_column(statement, "created_at", false, is_null);
    // Not a column: the size in bytes is derived from the content at each read.
    checkpoint.bytes = checkpoint.content.size();
    return checkpoint;
}

} // namespace

// The caller owns the connection, and statements made from it must be gone before it closes.
Result<std::unique_ptr<SQLite::Database>> open_checkpoint_db(fs::path const& root)
{
    fs::path const folder = TRY(ensure_folder_inside(root, root / ".caldor", ".caldor"));
    auto db = open_sqlite(folder / "checkpoints.db", true);
    if (!db.ok())
        return ws_config("打开 checkpoint 数据库失败: " + db.error());
    auto database = std::move(db).value();
    auto schema = use_write_ahead_log(*database);
    // The schema runs only if the log mode was set, so the message below carries the first
    // failure.
    if (schema.ok())
        schema = sqlite_try([&] { database->exec(kSchema); });
    if (!schema.ok())
        return ws_config("初始化 checkpoint 数据库失败: " + schema.error());
    return database;
}

// Stores the current text of a file before the caller replaces it. A missing or non-regular file
// gives an empty optional, not an error, so a first save goes ahead; a failed read or insert is an
// error and lets the caller stop.
Result<std::optional<WorkspaceCheckpoint>> checkpoint_existing_file(fs::path const& root, fs::path const& path,
    std::string const& operation, std::optional<std::string> const& title)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::optional<WorkspaceCheckpoint> {};
    // The final component is never followed: a link planted there must not pull an outside
    // file's text into the store.
    std::string text = TRY(read_whole_file(path, { .no_follow = true, .regular_only = true }));
    // The content column holds text, so a file that is not UTF-8 is passed over without a
    // checkpoint.
    if (!utf8_valid(text))
        return std::optional<WorkspaceCheckpoint> {};
    std::string const relative = relative_from_root(root, path);

    auto db = TRY(open_checkpoint_db(root));
    auto inserted = sqlite_try([&] {
        SQLite::Statement insert(*db, "INSERT INTO checkpoints (relative_path, operation, title, content) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, relative);
        insert.bind(2, operation);
        if (title)
            insert.bind(3, *title);
        else
            insert.bind(3);
        insert.bind(4, text);
        insert.exec();
        return db->getLastInsertRowid();
    });
    if (!inserted.ok())
        return ws_config("写入 checkpoint 失败: " + inserted.error());
    // Read back because the database itself fills in created_at.
    auto row = sqlite_try([&] {
        SQLite::Statement select(*db, "SELECT * FROM checkpoints WHERE id = ?1");
        select.bind(1, static_cast<std::int64_t>(*inserted));
        if (!select.executeStep())
            throw std::runtime_error("Query returned no rows");
        return row_to_checkpoint(select);
    });
    if (!row.ok())
        return ws_config("读取 checkpoint 失败: " + row.error());
    return std::optional<WorkspaceCheckpoint> { std::move(row).value() };
}

Result<WorkspaceCheckpoint> load_checkpoint(fs::path const& root, std::int64_t id)
{
    auto db = TRY(open_checkpoint_db(root));
    // Tells an unknown id from a database failure: the step succeeds without a row, so the empty
    // checkpoint returned must not reach the caller.
    bool missing = false;
    auto row = sqlite_try([&] {
        SQLite::Statement select(*db, "SELECT * FROM checkpoints WHERE id = ?1");
        select.bind(1, id);
        if (!select.executeStep()) {
            missing = true;
            return WorkspaceCheckpoint {};
        }
        return row_to_checkpoint(select);
    });
    if (!row.ok())
        return ws_config("读取 checkpoint 失败: " + row.error());
    if (missing)
        return ws_io("checkpoint 不存在");
    return std::move(row).value();
}

Result<std::vector<WorkspaceCheckpoint>> query_checkpoints(fs::path const& root,
    std::optional<std::string> const& relative_path, std::uint64_t limit)
{
    auto db = TRY(open_checkpoint_db(root));
    // Declared after db and therefore destroyed before it, as a statement needs its open
    // connection. It lives outside the lambda because preparing and stepping report different
    // errors.
    std::unique_ptr<SQLite::Statement> select;
    auto prepared = sqlite_try([&] {
        if (relative_path) {
            // Newest first by id, not by created_at, which counts whole seconds and cannot order
            // two checkpoints of the same second.
            select = std::make_unique<SQLite::Statement>(*db,
                "SELECT * FROM checkpoints WHERE relative_path = ?1 ORDER BY id DESC LIMIT ?2");
            select->bind(1, *relative_path);
            select->bind(2, static_cast<std::int64_t>(limit));
        } else {
            select = std::make_unique<SQLite::Statement>(*db, "SELECT * FROM checkpoints ORDER BY id DESC LIMIT ?1");
            select->bind(1, static_cast<std::int64_t>(limit));
        }
    });
    if (!prepared.ok())
        return ws_config("读取 checkpoint 失败: " + prepared.error());
    auto rows = sqlite_try([&] {
        std::vector<WorkspaceCheckpoint> out;
        // One row of the wrong type fails the whole list; no partial list is returned.
        while (select->executeStep())
            out.push_back(row_to_checkpoint(*select));
        return out;
    });
    if (!rows.ok())
        return ws_config("解析 checkpoint 失败: " + rows.error());
    return std::move(rows).value();
}

} // namespace caldora
