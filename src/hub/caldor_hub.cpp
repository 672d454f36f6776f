/*
 * Keeps scheduled tasks and their deliveries in a SQLite file and runs due tasks from a background
 * thread. When a task comes due, a tick adds an artifact row, which others claim and then complete
 * or fail; tasks in notify mode are settled within the tick. The outcome flows back into the
 * task's failure count through task_id. Database work goes through with_db, which opens a
 * connection under m_lock, so it runs one call at a time per hub. create prepares the schema
 * before handing a hub out, start launches the ticks and stop ends them.
 */
#include "hub/caldor_hub.hpp"

#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/sqlite.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "hub/cron_schedule.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <limits>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::hub";
// A task is disabled when its run of failures reaches this count: at once when a delivery fails or
// goes stale, and at its next due time when notifications fail.
constexpr int kMaxFailures = 10;
// Thirty minutes, 30 * 60 * 1000; a claim at least this old is marked as failed by the next tick.
constexpr std::int64_t kStaleClaimMs = 1800000;

// IF NOT EXISTS makes this repeatable on each start, but it leaves an existing table as it is. A
// column added here therefore also needs an ensure_column call in create, or older databases will
// lack it. The first index matches the search for due tasks, the second the lookups by status.
constexpr char const* kSchema =
    "CREATE TABLE IF NOT EXISTS hub_tasks (\n"
    "  id TEXT PRIMARY KEY,\n  title TEXT NOT NULL,\n  prompt TEXT NOT NULL,\n  cron TEXT,\n"
    "  interval_minutes INTEGER NOT NULL,\n  enabled INTEGER NOT NULL DEFAULT 1,\n  one_shot INTEGER NOT NULL DEFAULT 0,\n"
    "  delivery_mode TEXT NOT NULL DEFAULT 'auto',\n  created_at INTEGER NOT NULL,\n  updated_at INTEGER NOT NULL,\n"
    "  last_run_at INTEGER,\n  next_run_at INTEGER NOT NULL,\n  consecutive_failures INTEGER NOT NULL DEFAULT 0,\n  last_error TEXT\n);\n"
    "CREATE TABLE IF NOT EXISTS hub_pending_artifacts (\n"
    "  id TEXT PRIMARY KEY,\n  task_id TEXT NOT NULL,\n  title TEXT NOT NULL,\n  prompt TEXT NOT NULL,\n"
    "  content TEXT NOT NULL DEFAULT '',\n  summary TEXT,\n  status TEXT NOT NULL DEFAULT 'pending_delivery',\n"
    "  delivery_mode TEXT NOT NULL DEFAULT 'agent',\n  created_at INTEGER NOT NULL,\n  updated_at INTEGER NOT NULL,\n"
    "  claimed_at INTEGER,\n  completed_at INTEGER,\n  error TEXT\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_hub_tasks_next_run ON hub_tasks(enabled, next_run_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_hub_pending_status ON hub_pending_artifacts(status, created_at);\n";

json nullable_text(SQLite::Column const& c) { return c.isNull() ? json(nullptr) : json(c.getString()); }
json nullable_int(SQLite::Column const& c) { return c.isNull() ? json(nullptr) : json(c.getInt64()); }

// The mode is normalized again on reading, because the column's default is 'auto': such a row is
// resolved from its title and prompt each time. Callers therefore see "agent" or "notify" and
// nothing else.
json row_to_task(SQLite::Statement& row)
{
    auto title = row.getColumn("title").getString();
    auto prompt = row.getColumn("prompt").getString();
    auto mode = normalize_delivery_mode(row.getColumn("delivery_mode").getString(), title, prompt);
    return json {
        { "id", row.getColumn("id").getString() },
        { "title", title },
        { "prompt", prompt },
        { "cron", nullable_text(row.getColumn("cron")) },
        { "intervalMinutes", row.getColumn("interval_minutes").getInt64() },
        { "enabled", row.getColumn("enabled").getInt64() != 0 },
        { "oneShot", row.getColumn("one_shot").getInt64() != 0 },
        { "deliveryMode", mode },
        { "createdAt", row.getColumn("created_at").getInt64() },
        { "updatedAt", row.getColumn("updated_at").getInt64() },
        { "lastRunAt", nullable_int(row.getColumn("last_run_at")) },
        { "nextRunAt", row.getColumn("next_run_at").getInt64() },
        { "consecutiveFailures", row.getColumn("consecutive_failures").getInt64() },
        { "lastError", nullable_text(row.getColumn("last_error")) },
    };
}

// The delivery mode is passed on as stored; run_due_tasks writes it from a task that row_to_task
// has already resolved.
json row_to_pending_artifact(SQLite::Statement& row)
{
    return json {
        { "id", row.getColumn("id").getString() },
        { "taskId", row.getColumn("task_id").getString() },
        { "title", row.getColumn("title").getString() },
        { "prompt", row.getColumn("prompt").getString() },
        { "content", row.getColumn("content").getString() },
        { "summary", nullable_text(row.getColumn("summary")) },
        { "status", row.getColumn("status").getString() },
        { "deliveryMode", row.getColumn("delivery_mode").getString() },
        { "createdAt", row.getColumn("created_at").getInt64() },
        { "updatedAt", row.getColumn("updated_at").getInt64() },
        { "claimedAt", nullable_int(row.getColumn("claimed_at")) },
        { "completedAt", nullable_int(row.getColumn("completed_at")) },
        { "error", nullable_text(row.getColumn("error")) },
    };
}

// Adds a column to a table from an older database and does nothing when it is there. SQL cannot
// bind table or column names as parameters, so they are joined into the text; pass literals, as
// create does.
Result<void> ensure_column(SQLite::Database& db, char const* table, char const* column, char const* definition)
{
    auto info = TRY(sqlite_try("读取 Hub 表结构失败: ", [&] { return SQLite::Statement(db, std::string("PRAGMA table_info(") + table + ")"); }));
    auto names = TRY(sqlite_try("解析 Hub 表结构失败: ", [&] {
        std::vector<std::string> found;
        // Column 1 of each table_info row is the column's name.
        while (info.executeStep())
            found.push_back(info.getColumn(1).getString());
        return found;
    }));
    if (std::find(names.begin(), names.end(), column) != names.end())
        return {};
    return sqlite_try("迁移 Hub 表结构失败: ", [&] { db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition); });
}

// Here a missing row is an error, whereas read_artifact answers nullopt. That is how toggle_task
// refuses an unknown id before it updates anything.
Result<json> read_task(SQLite::Database& db, std::string const& id)
{
    auto task = TRY(sqlite_try("读取 Hub 任务失败: ", [&] {
        SQLite::Statement q(db, "SELECT * FROM hub_tasks WHERE id = ?1");
        q.bind(1, id);
        return q.executeStep() ? std::optional<json>(row_to_task(q)) : std::nullopt;
    }));
    if (!task)
        return Error { "读取 Hub 任务失败: Query returned no rows" };
    return *task;
}

// The row by id, or nullopt when there is none.
Result<std::optional<json>> read_artifact(SQLite::Database& db, std::string const& id)
{
    return sqlite_try("读取 Hub 交付任务失败: ", [&] {
        SQLite::Statement q(db, "SELECT * FROM hub_pending_artifacts WHERE id = ?1");
        q.bind(1, id);
        return q.executeStep() ? std::optional<json>(row_to_pending_artifact(q)) : std::nullopt;
    });
}

// Used after updates that do not look at their row count, so an unknown id is reported here.
Result<json> require_artifact(SQLite::Database& db, std::string const& id)
{
    auto row = TRY(read_artifact(db, id));
    if (!row)
        return Error { "读取 Hub 交付任务失败: Query returned no rows" };
    return *row;
}

// Charges a failure to the task behind an artifact, so the artifact row must still exist. If the
// artifact or its task is gone, no row matches and the call still succeeds.
Result<void> record_task_failure_for_artifact(SQLite::Database& db, std::string const& artifact_id, std::string const& error, std::int64_t now)
{
    auto r = sqlite_try("更新 Hub 任务失败计数失败: ", [&] {
        // SQLite evaluates both expressions on the old row: a count of 9 becomes 10 and, as 9 + 1
        // reaches the limit, the same statement disables the task.
        SQLite::Statement u(db,
            "UPDATE hub_tasks SET consecutive_failures = consecutive_failures + 1, "
            "enabled = CASE WHEN consecutive_failures + 1 >= ?1 THEN 0 ELSE enabled END, last_error = ?2, updated_at = ?3 "
            "WHERE id = (SELECT task_id FROM hub_pending_artifacts WHERE id = ?4)");
        u.bind(1, kMaxFailures);
        u.bind(2, error);
        u.bind(3, now);
        u.bind(4, artifact_id);
        return u.exec();
    });
    if (!r.ok())
        return Error { r.error() };
    return {};
}

// Adds without overflow by comparing with the room left: with base 5 below the maximum, adding 10
// gives the maximum. base must not be negative, or the subtraction would itself overflow.
std::int64_t saturating_add(std::int64_t base, std::uint64_t add)
{
    if (add > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - base))
        return std::numeric_limits<std::int64_t>::max();
    return base + static_cast<std::int64_t>(add);
}

} // namespace

// Resolves a mode to "agent" or "notify". Known spellings win, in either case and with blanks
// around them; a missing, "auto" or unknown mode is decided by keywords in the title and prompt.
// Thus "Remind me" without a mode gives "notify", and a text without a keyword gives "agent".
std::string normalize_delivery_mode(std::optional<std::string> const& mode, std::string_view title, std::string_view prompt)
{
    auto m = to_lower_ascii(unicode::trim_unicode(mode.value_or("auto")));
    if (m == "agent" || m == "delivery" || m == "artifact")
        return "agent";
    if (m == "notify" || m == "reminder" || m == "notification")
        return "notify";
    // No keyword contains a space, so the joining space prevents a match made of the end of the
    // title and the start of the prompt.
    auto text = to_lower_ascii(unicode::trim_unicode(title) + " " + unicode::trim_unicode(prompt));
    for (auto keyword : { "提醒", "通知", "喝水", "休息", "闹钟", "到点", "叫我", "喊我", "别忘", "remind", "notify", "notification" }) {
        if (text.find(keyword) != std::string::npos)
            return "notify";
    }
    return "agent";
}

CaldorHub::CaldorHub(std::filesystem::path db_path, Clock& clock, HubNotifier notifier)
    : m_db_path(std::move(db_path))
    , m_clock(clock)
    , m_notifier(std::move(notifier))
{
}

// The scheduler thread uses this object, so it has to be stopped before the members are destroyed.
CaldorHub::~CaldorHub() { stop(); }

// Runs work on a fresh connection and closes it afterwards. The lock is held until work returns,
// so read-then-write sequences inside one work are not mixed with other calls on this hub.
// Failures to open or set up the database come back as work's own Result type, so work has to
// return a Result.
template<class F>
auto CaldorHub::with_db(F&& work) -> decltype(work(std::declval<SQLite::Database&>()))
{
    std::lock_guard lock(m_lock);
    auto db = sqlite_try("打开 Hub 数据库失败: ", [&] {
        // The last argument is SQLite's busy timeout in milliseconds: another connection's lock is
        // waited for up to 5 seconds before the call fails.
        return std::make_unique<SQLite::Database>(m_db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI, 5000);
    });
    if (!db.ok())
        return Error { db.error() };
    if (auto pragmas = use_write_ahead_log(**db); !pragmas.ok())
        return Error { "初始化 Hub 数据库 pragma 失败: " + pragmas.error() };
    return work(**db);
}

Result<std::shared_ptr<CaldorHub>> CaldorHub::create(std::filesystem::path const& data_dir, Clock& clock, HubNotifier notifier)
{
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec)
        return Error { "创建 Hub 数据目录失败: " + ec.message() };
    std::shared_ptr<CaldorHub> hub(new CaldorHub(data_dir / "hub.db", clock, std::move(notifier)));
    auto ready = hub->with_db([](SQLite::Database& db) -> Result<void> {
        // One writer at a time: two starts that both find a column missing would both add it.
        auto transaction = TRY(SqliteWriteTransaction::begin(db, "初始化 Hub 数据库失败: "));
        // The tables must exist before their columns are checked. On a new database the schema
        // already has the four columns, so the calls below change nothing.
        TRY(sqlite_try("初始化 Hub 数据库失败: ", [&] { db.exec(kSchema); }));
        TRY(ensure_column(db, "hub_tasks", "one_shot", "INTEGER NOT NULL DEFAULT 0"));
        TRY(ensure_column(db, "hub_tasks", "delivery_mode", "TEXT NOT NULL DEFAULT 'auto'"));
        TRY(ensure_column(db, "hub_pending_artifacts", "summary", "TEXT"));
        TRY(ensure_column(db, "hub_pending_artifacts", "delivery_mode", "TEXT NOT NULL DEFAULT 'agent'"));
        return transaction.commit("初始化 Hub 数据库失败: ");
    });
    if (!ready.ok())
        return Error { ready.error() };
    return hub;
}

// Builds an id from prefix and time. Three calls at 1000 with prefix "hub_task" give
// hub_task_1000, hub_task_1000_1 and hub_task_1000_2; the counter is shared by all prefixes and
// starts again when the time changes.
std::string CaldorHub::make_id(std::string_view prefix, std::int64_t now)
{
    // Two ids made in one millisecond get a counter, so neither overwrites the other.
    std::lock_guard lock(m_id_mutex);
    if (now == m_last_id_ms) {
        ++m_id_seq;
        return std::string(prefix) + "_" + std::to_string(now) + "_" + std::to_string(m_id_seq);
    }
    m_last_id_ms = now;
    m_id_seq = 0;
    return std::string(prefix) + "_" + std::to_string(now);
}

Result<json> CaldorHub::register_task(CronTaskInput const& input)
{
    auto const title = unicode::trim_unicode(input.title);
    if (title.empty())
        return Error { "Hub 任务标题不能为空" };
    auto const prompt = unicode::trim_unicode(input.prompt);
    if (prompt.empty())
        return Error { "Hub 任务 prompt 不能为空" };
    auto const now = m_clock.now_ms();
    // A missing interval means 60 minutes, and 0 is raised to 1.
    std::uint64_t const interval = input.interval_minutes ? std::max<std::uint64_t>(*input.interval_minutes, 1) : 60;
    // A blank cron text counts as none, so it is stored as NULL and the schedule is computed from
    // the interval.
    std::optional<std::string> cron;
    if (input.cron && !unicode::trim_unicode(*input.cron).empty())
        cron = unicode::trim_unicode(*input.cron);
    auto const id = input.id ? *input.id : make_id("hub_task", now);
    auto const next = compute_next_run_ms(now, cron ? std::optional<std::string_view>(*cron) : std::nullopt, interval);
    auto const mode = normalize_delivery_mode(input.delivery_mode, title, prompt);
    return with_db([&](SQLite::Database& db) -> Result<json> {
        TRY(sqlite_try("保存 Hub 任务失败: ", [&] {
            // A known id is updated in place: created_at and last_run_at keep their values, while
            // the schedule is replaced and the failure count and last error are cleared.
            // Registering a task again thus gives it a fresh start.
            SQLite::Statement q(db,
                "INSERT INTO hub_tasks (id, title, prompt, cron, interval_minutes, enabled, one_shot, delivery_mode, created_at, updated_at, "
                "last_run_at, next_run_at, consecutive_failures, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, NULL, ?10, 0, NULL) "
                "ON CONFLICT(id) DO UPDATE SET title = excluded.title, prompt = excluded.prompt, cron = excluded.cron, "
                "interval_minutes = excluded.interval_minutes, enabled = excluded.enabled, one_shot = excluded.one_shot, "
                "delivery_mode = excluded.delivery_mode, updated_at = excluded.updated_at, next_run_at = excluded.next_run_at, "
                "consecutive_failures = 0, last_error = NULL");
            q.bind(1, id);
            q.bind(2, title);
            q.bind(3, prompt);
            // bind with just an index stores NULL.
            if (cron)
                q.bind(4, *cron);
            else
                q.bind(4);
            // The column holds signed 64-bit numbers, so a larger unsigned interval is capped
            // before the cast, which would otherwise turn it negative.
            q.bind(5, static_cast<std::int64_t>(std::min<std::uint64_t>(interval, std::numeric_limits<std::int64_t>::max())));
            q.bind(6, input.enabled.value_or(true) ? 1 : 0);
            q.bind(7, input.one_shot.value_or(false) ? 1 : 0);
            q.bind(8, mode);
            q.bind(9, now);
            q.bind(10, next);
            return q.exec();
        }));
        return read_task(db, id);
    });
}

Result<json> CaldorHub::list_tasks()
{
    return with_db([&](SQLite::Database& db) -> Result<json> {
        // Enabled tasks come first, and within each group the one due soonest.
        auto q = TRY(sqlite_try("读取 Hub 任务失败: ", [&] { return SQLite::Statement(db, "SELECT * FROM hub_tasks ORDER BY enabled DESC, next_run_at ASC"); }));
        return sqlite_try("解析 Hub 任务失败: ", [&] {
            json list = json::array();
            while (q.executeStep())
                list.push_back(row_to_task(q));
            return list;
        });
    });
}

Result<json> CaldorHub::toggle_task(std::string const& id, bool enabled)
{
    auto const now = m_clock.now_ms();
    return with_db([&](SQLite::Database& db) -> Result<json> {
        auto task = TRY(read_task(db, id));
        std::int64_t next = task["nextRunAt"].get<std::int64_t>();
        // Enabling computes the next run from the present time, so a task does not fire at once
        // for a time that passed while it was off. Disabling keeps the stored time.
        if (enabled) {
            std::optional<std::string> cron = task["cron"].is_null() ? std::nullopt : std::optional<std::string>(task["cron"].get<std::string>());
            next = compute_next_run_ms(now, cron ? std::optional<std::string_view>(*cron) : std::nullopt,
                static_cast<std::uint64_t>(std::max<std::int64_t>(task["intervalMinutes"].get<std::int64_t>(), 0)));
        }
        TRY(sqlite_try("切换 Hub 任务启用状态失败: ", [&] {
            SQLite::Statement u(db, "UPDATE hub_tasks SET enabled = ?1, next_run_at = ?2, updated_at = ?3 WHERE id = ?4");
            u.bind(1, enabled ? 1 : 0);
            u.bind(2, next);
            u.bind(3, now);
            u.bind(4, id);
            return u.exec();
        }));
        return read_task(db, id);
    });
}

Result<void> CaldorHub::delete_task(std::string const& id)
{
    return with_db([&](SQLite::Database& db) -> Result<void> {
        // The deliveries go first: if their removal fails, TRY returns before the task is touched
        // and the call can be repeated.
        TRY(sqlite_try("删除 Hub 任务交付记录失败: ", [&] {
            SQLite::Statement d(db, "DELETE FROM hub_pending_artifacts WHERE task_id = ?1");
            d.bind(1, id);
            return d.exec();
        }));
        auto deleted = TRY(sqlite_try("删除 Hub 任务失败: ", [&] {
            SQLite::Statement d(db, "DELETE FROM hub_tasks WHERE id = ?1");
            d.bind(1, id);
            return d.exec();
        }));
        // exec returns the number of deleted rows, so 0 means that no task had this id.
        if (deleted == 0)
            return Error { "Hub 任务不存在" };
        return {};
    });
}

Result<json> CaldorHub::list_pending_artifacts()
{
    return with_db([&](SQLite::Database& db) -> Result<json> {
        auto q = TRY(sqlite_try("读取 Hub 交付队列失败: ", [&] {
            // Dismissed rows are left out, and the newest 200 of the others are listed.
            return SQLite::Statement(db,
                "SELECT * FROM hub_pending_artifacts WHERE status IN ('pending_delivery', 'running', 'failed', 'completed') "
                "ORDER BY created_at DESC LIMIT 200");
        }));
        return sqlite_try("解析 Hub 交付队列失败: ", [&] {
            json list = json::array();
            while (q.executeStep())
                list.push_back(row_to_pending_artifact(q));
            return list;
        });
    });
}

// Takes a delivery for processing. The status check and the change are one statement, so of two
// callers that race for a row just one changes it. A failed row can be claimed again, which clears
// its error and restarts the time used for finding stale claims.
Result<json> CaldorHub::claim_pending_artifact(std::string const& id)
{
    auto const now = m_clock.now_ms();
    return with_db([&](SQLite::Database& db) -> Result<json> {
        auto changed = TRY(sqlite_try("领取 Hub 交付任务失败: ", [&] {
            SQLite::Statement u(db,
                "UPDATE hub_pending_artifacts SET status = 'running', claimed_at = ?1, updated_at = ?1, error = NULL "
                "WHERE id = ?2 AND status IN ('pending_delivery', 'failed')");
            u.bind(1, now);
            u.bind(2, id);
            return u.exec();
        }));
        // Null tells the caller that the row is missing or in a state that cannot be claimed; it
        // is not an error.
        if (changed == 0)
            return json(nullptr);
        auto row = TRY(read_artifact(db, id));
        return row ? *row : json(nullptr);
    });
}

Result<json> CaldorHub::complete_pending_artifact(HubCompleteArtifactInput const& input)
{
    auto const now = m_clock.now_ms();
    auto const title = unicode::trim_unicode(input.title.value_or(""));
    auto const summary = unicode::trim_unicode(input.summary.value_or(""));
    return with_db([&](SQLite::Database& db) -> Result<json> {
        TRY(sqlite_try("完成 Hub 交付任务失败: ", [&] {
            // A title or summary that is empty after trimming keeps the stored one, while the
            // content is replaced in any case.
            SQLite::Statement u(db,
                "UPDATE hub_pending_artifacts SET title = CASE WHEN ?1 = '' THEN title ELSE ?1 END, content = ?2, "
                "summary = CASE WHEN ?3 = '' THEN summary ELSE ?3 END, status = 'completed', completed_at = ?4, updated_at = ?4, "
                "error = NULL WHERE id = ?5");
            u.bind(1, title);
            u.bind(2, input.content);
            u.bind(3, summary);
            u.bind(4, now);
            u.bind(5, input.id);
            return u.exec();
        }));
        // A success ends the run of failures. The enabled flag is not touched, so a task that was
        // switched off stays off.
        TRY(sqlite_try("重置 Hub 任务失败计数失败: ", [&] {
            SQLite::Statement u(db,
                "UPDATE hub_tasks SET consecutive_failures = 0, last_error = NULL, updated_at = ?1 "
                "WHERE id = (SELECT task_id FROM hub_pending_artifacts WHERE id = ?2)");
            u.bind(1, now);
            u.bind(2, input.id);
            return u.exec();
        }));
        return require_artifact(db, input.id);
    });
}

Result<json> CaldorHub::fail_pending_artifact(HubFailArtifactInput const& input)
{
    auto const now = m_clock.now_ms();
    return with_db([&](SQLite::Database& db) -> Result<json> {
        TRY(sqlite_try("标记 Hub 交付任务失败: ", [&] {
            SQLite::Statement u(db, "UPDATE hub_pending_artifacts SET status = 'failed', error = ?1, updated_at = ?2 WHERE id = ?3");
            u.bind(1, input.error);
            u.bind(2, now);
            u.bind(3, input.id);
            return u.exec();
        }));
        // The task is found through the artifact. For an unknown id both updates match no row, and
        // require_artifact then returns the error.
        TRY(record_task_failure_for_artifact(db, input.id, input.error, now));
        return require_artifact(db, input.id);
    });
}

// Ends a waiting, running or failed delivery with a fixed error text. It becomes 'failed', so it
// can be claimed again, but the task's failure count is left alone because the user's choice is no
// fault of the task.
Result<json> CaldorHub::cancel_pending_artifact(std::string const& id)
{
    auto const now = m_clock.now_ms();
    return with_db([&](SQLite::Database& db) -> Result<json> {
        auto changed = TRY(sqlite_try("取消 Hub 交付任务失败: ", [&] {
            SQLite::Statement u(db,
                "UPDATE hub_pending_artifacts SET status = 'failed', error = '用户已取消任务', updated_at = ?1 "
                "WHERE id = ?2 AND status IN ('pending_delivery', 'running', 'failed')");
            u.bind(1, now);
            u.bind(2, id);
            return u.exec();
        }));
        if (changed == 0)
            return Error { "Hub 交付任务不存在或当前状态不可取消" };
        return require_artifact(db, id);
    });
}

// Hides a delivery: the list leaves dismissed rows out, and clear_completed_artifacts deletes them
// later. An unknown id changes no row and still counts as success.
Result<void> CaldorHub::dismiss_pending_artifact(std::string const& id)
{
    auto const now = m_clock.now_ms();
    return with_db([&](SQLite::Database& db) -> Result<void> {
        TRY(sqlite_try("关闭 Hub 交付任务失败: ", [&] {
            SQLite::Statement u(db, "UPDATE hub_pending_artifacts SET status = 'dismissed', updated_at = ?1 WHERE id = ?2");
            u.bind(1, now);
            u.bind(2, id);
            return u.exec();
        }));
        return {};
    });
}

Result<std::int64_t> CaldorHub::clear_completed_artifacts()
{
    return with_db([&](SQLite::Database& db) -> Result<std::int64_t> {
        auto n = TRY(sqlite_try("清理 Hub 已完成交付记录失败: ", [&] {
            // For a DELETE, exec returns the number of rows removed, which becomes the answer.
            return db.exec("DELETE FROM hub_pending_artifacts WHERE status IN ('completed', 'dismissed')");
        }));
        return static_cast<std::int64_t>(n);
    });
}

// Runs one scheduler tick and answers the artifact rows it made. The tick fails stale claims, then
// handles due tasks, then shortens the completed queue. One value of now serves the whole tick, so
// the rows it writes carry the same time.
Result<json> CaldorHub::run_due_tasks()
{
    auto const now = m_clock.now_ms();
    return with_db([&](SQLite::Database& db) -> Result<json> {
        // The whole tick is one transaction: a failure leaves no half-made rows unannounced.
        auto transaction = TRY(SqliteWriteTransaction::begin(db, "开启 Hub 调度事务失败: "));
        auto tick = [&]() -> Result<json> {
            // Stale claims.
            auto stale_query = TRY(sqlite_try("读取超时 Hub 交付任务失败: ", [&] {
                SQLite::Statement q(db, "SELECT id FROM hub_pending_artifacts WHERE status = 'running' AND claimed_at IS NOT NULL AND claimed_at <= ?1");
                // With now at 5000000 the limit is 3200000, and a claim made exactly then is
                // already stale. A clock value below thirty minutes gives 0, not a negative limit.
                q.bind(1, std::max<std::int64_t>(now - kStaleClaimMs, 0));
                return q;
            }));
            // The ids are collected before any update, so the query does not step through rows
            // while their status changes.
            auto const stale = TRY(sqlite_try("解析超时 Hub 交付任务失败: ", [&] {
                std::vector<std::string> ids;
                while (stale_query.executeStep())
                    ids.push_back(stale_query.getColumn(0).getString());
                return ids;
            }));
            std::string const stale_error = "任务运行超过 30 分钟，已自动标记失败";
            for (auto const& id : stale) {
                TRY(sqlite_try("标记超时 Hub 交付任务失败: ", [&] {
                    SQLite::Statement u(db, "UPDATE hub_pending_artifacts SET status = 'failed', error = ?1, updated_at = ?2 WHERE id = ?3 AND status = 'running'");
                    u.bind(1, stale_error);
                    u.bind(2, now);
                    u.bind(3, id);
                    return u.exec();
                }));
                // A stale claim counts as a failure of its task like a reported one, and can
                // disable it in this same tick, before due tasks are read.
                TRY(record_task_failure_for_artifact(db, id, stale_error, now));
            }

            // Due tasks.
            auto due_query = TRY(sqlite_try("读取到期 Hub 任务失败: ", [&] {
                // At most 20 tasks are handled per tick, the longest overdue first. The rest stay
                // due and are found by a later tick.
                SQLite::Statement q(db, "SELECT * FROM hub_tasks WHERE enabled = 1 AND next_run_at <= ?1 ORDER BY next_run_at ASC LIMIT 20");
                q.bind(1, now);
                return q;
            }));
            auto const due = TRY(sqlite_try("解析到期 Hub 任务失败: ", [&] {
                std::vector<json> rows;
                while (due_query.executeStep())
                    rows.push_back(row_to_task(due_query));
                return rows;
            }));

            json made = json::array();
            for (auto const& task : due) {
                auto const task_id = task["id"].get<std::string>();
                auto const failures = task["consecutiveFailures"].get<std::int64_t>();
                // This stops a task that notification failures brought to the limit, as those only
                // raise the count. It gets no artifact this time.
                if (failures >= kMaxFailures) {
                    TRY(sqlite_try("禁用连续失败 Hub 任务失败: ", [&] {
                        SQLite::Statement u(db, "UPDATE hub_tasks SET enabled = 0, updated_at = ?1 WHERE id = ?2");
                        u.bind(1, now);
                        u.bind(2, task_id);
                        return u.exec();
                    }));
                    continue;
                }
                auto const row_id = make_id("pending_artifact", now);
                auto const interval = static_cast<std::uint64_t>(std::max<std::int64_t>(task["intervalMinutes"].get<std::int64_t>(), 0));
                std::optional<std::string> cron = task["cron"].is_null() ? std::nullopt : std::optional<std::string>(task["cron"].get<std::string>());
                auto next = compute_next_run_ms(now, cron ? std::optional<std::string_view>(*cron) : std::nullopt, interval);
                // A failing task waits longer than its schedule asks. With an interval of 10
                // minutes and 2 failures the factor is 60000 << 2 = 240000, so 2400000 ms, or 40
                // minutes, are added to the normal next run. The shift stops at 5, which limits
                // the extra wait to 32 intervals.
                if (failures > 0) {
                    std::uint64_t backoff = std::max<std::uint64_t>(interval, 1);
                    std::uint64_t const factor = 60000ull << std::min<std::int64_t>(failures, 5);
                    // The division tests for overflow before multiplying; too large a product
                    // becomes the maximum, which saturating_add then caps.
                    backoff = backoff > std::numeric_limits<std::uint64_t>::max() / factor ? std::numeric_limits<std::uint64_t>::max() : backoff * factor;
                    next = saturating_add(next, backoff);
                }
                bool const one_shot = task["oneShot"].get<bool>();
                // The next run is stored whatever becomes of the delivery, so the task is not
                // found due again at once. A one-shot task is disabled here even if its
                // notification then fails.
                TRY(sqlite_try("更新 Hub 任务运行时间失败: ", [&] {
                    SQLite::Statement u(db,
                        "UPDATE hub_tasks SET last_run_at = ?1, next_run_at = ?2, updated_at = ?1, enabled = CASE WHEN ?3 THEN 0 ELSE enabled END WHERE id = ?4");
                    u.bind(1, now);
                    u.bind(2, next);
                    u.bind(3, one_shot ? 1 : 0);
                    u.bind(4, task_id);
                    return u.exec();
                }));
                auto const title = task["title"].get<std::string>();
                auto const prompt = task["prompt"].get<std::string>();
                auto const mode = task["deliveryMode"].get<std::string>();
                // These values describe an "agent" delivery, which waits to be claimed with its
                // times, summary and error unset. The notify branch overwrites them.
                std::string status = "pending_delivery", content;
                std::optional<std::string> summary, error;
                std::optional<std::int64_t> claimed, completed;
                // A notification is delivered on the spot, so its row starts as completed or
                // failed and does not wait for a claim. A hub without a notifier takes the failure
                // path.
                if (mode == "notify") {
                    claimed = now;
                    auto shown = m_notifier ? m_notifier(title, unicode::trim_unicode(prompt)) : Result<void>(Error { "发送系统通知失败：所有通知通道都不可用" });
                    if (shown.ok()) {
                        status = "completed";
                        content = "已发送系统通知：" + title;
                        summary = prompt;
                        completed = now;
                        TRY(sqlite_try("更新 Hub 提醒成功状态失败: ", [&] {
                            SQLite::Statement u(db, "UPDATE hub_tasks SET consecutive_failures = 0, last_error = NULL, updated_at = ?1 WHERE id = ?2");
                            u.bind(1, now);
                            u.bind(2, task_id);
                            return u.exec();
                        }));
                    } else {
                        status = "failed";
                        error = shown.error();
                        // The artifact row is not inserted yet, so the task is updated by its own
                        // id and not through record_task_failure_for_artifact.
                        TRY(sqlite_try("更新 Hub 提醒失败状态失败: ", [&] {
                            SQLite::Statement u(db, "UPDATE hub_tasks SET consecutive_failures = consecutive_failures + 1, last_error = ?1, updated_at = ?2 WHERE id = ?3");
                            u.bind(1, *error);
                            u.bind(2, now);
                            u.bind(3, task_id);
                            return u.exec();
                        }));
                    }
                }
                TRY(sqlite_try("创建 Hub 待交付任务失败: ", [&] {
                    SQLite::Statement i(db,
                        "INSERT INTO hub_pending_artifacts (id, task_id, title, prompt, content, summary, status, delivery_mode, created_at, "
                        "updated_at, claimed_at, completed_at, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, ?11, ?12)");
                    i.bind(1, row_id);
                    i.bind(2, task_id);
                    i.bind(3, title);
                    i.bind(4, prompt);
                    i.bind(5, content);
                    // Values that the chosen branch left unset are bound as NULL by the form with
                    // just an index.
                    summary ? i.bind(6, *summary) : i.bind(6);
                    i.bind(7, status);
                    i.bind(8, mode);
                    i.bind(9, now);
                    claimed ? i.bind(10, *claimed) : i.bind(10);
                    completed ? i.bind(11, *completed) : i.bind(11);
                    error ? i.bind(12, *error) : i.bind(12);
                    return i.exec();
                }));
                // Reading the row back gives the caller the same JSON shape as
                // list_pending_artifacts, with the values as stored.
                auto row = read_artifact(db, row_id);
                if (!row.ok() || !*row)
                    return Error { "读取 Hub 待交付任务失败: " + (row.ok() ? std::string("Query returned no rows") : row.error()) };
                made.push_back(**row);
            }
            // Keeping the queue short is housekeeping: its failure does not undo the tick.
            auto capped = sqlite_try([&] {
                // With 203 completed rows the 3 oldest are dismissed, which takes them off the
                // list but leaves them in the table.
                db.exec("UPDATE hub_pending_artifacts SET status = 'dismissed' WHERE status = 'completed' AND id NOT IN "
                        "(SELECT id FROM hub_pending_artifacts WHERE status = 'completed' ORDER BY created_at DESC LIMIT 200)");
            });
            if (!capped.ok())
                log_warn(kTarget, "[hub] 清理 Hub 已完成交付记录失败: " + capped.error());
            return made;
        };
        // An exception from a step (the notifier, a bad row) rolls the tick back like an error.
        Result<json> result = Error { "" };
        try {
            result = tick();
        } catch (std::exception const& e) {
            result = Error { std::string("执行 Hub 调度失败: ") + e.what() };
        }
        // Rows are handed out after the commit has succeeded. If it fails, TRY returns that error
        // and no row is announced.
        if (result.ok())
            TRY(transaction.commit("提交 Hub 调度事务失败: "));
        return result;
    });
}

// Starts the scheduler thread. It keeps a reference to events, so the sink must outlive the
// thread, that is, until stop has joined it.
void CaldorHub::start(EventSink& events)
{
    std::lock_guard lock(m_stop_mutex);
    // A joinable thread means that the scheduler was already started, so a second call does
    // nothing.
    if (m_scheduler.joinable())
        return;
    m_scheduler = std::thread([this, &events] {
        for (;;) {
            // Nothing a tick throws may end the thread (and with it the process).
            try {
                // The first tick runs at once, before any wait. Events are sent after
                // run_due_tasks has returned, when the rows are committed and m_lock is free
                // again.
                auto rows = run_due_tasks();
                if (rows.ok()) {
                    for (auto const& row : *rows)
                        events.emit("caldor://hub-task-due", row);
                } else {
                    log_warn(kTarget, "[hub] " + rows.error());
                }
            } catch (std::exception const& e) {
                log_error(kTarget, std::string("[hub] scheduler: ") + e.what());
            } catch (...) {
                log_error(kTarget, "[hub] scheduler: unknown exception");
            }
            // The predicate is checked before sleeping too, so a stop requested during the tick
            // ends the loop without waiting out the interval.
            std::unique_lock wait(m_stop_mutex);
            if (m_stop_cv.wait_for(wait, scaled(std::chrono::seconds(60)), [this] { return m_stopping; }))
                return;
        }
    });
}

void CaldorHub::stop()
{
    {
        // The flag is set under the mutex that the waiting thread uses, so the change cannot fall
        // between its check and its sleep and be missed.
        std::lock_guard lock(m_stop_mutex);
        m_stopping = true;
    }
    m_stop_cv.notify_all();
    // The join happens after the lock is released, because the scheduler needs that mutex to wake
    // up and see the flag. A thread cannot join itself, so a stop called from the scheduler thread
    // just leaves the flag set.
    if (m_scheduler.joinable() && m_scheduler.get_id() != std::this_thread::get_id())
        m_scheduler.join();
}

} // namespace caldora
