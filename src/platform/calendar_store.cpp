/*
 * Keeps events, reminders, calendars and two access states in one SQLite file and returns them as
 * JSON. Each CalendarStore method passes a lambda to with_db, which takes a process-wide lock,
 * opens the file, makes sure the tables exist and turns exceptions into an Error. Methods that
 * read or change records check the stored access state first and their arguments second, so a
 * caller without access gets an authorization error even if its arguments are bad too. No
 * connection outlives a call.
 */
#include "platform/calendar_store.hpp"

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::mac_calendar";
// The one state that opens reads and writes; writeOnly (4) is refused even when saving an event.
// request_access writes the same number as a literal in its SQL, so the two must stay in step.
constexpr int kFullAccess = 3;

// Runs on every open, so each statement has to be harmless when repeated: existing tables and rows
// are left as they are. In authorization, entity 0 holds the state for events and entity 1 the
// state for reminders, both starting at 0. save_event refers to the id 'local-calendar' directly.
constexpr char const* kSchema =
    "CREATE TABLE IF NOT EXISTS authorization (entity INTEGER PRIMARY KEY, status INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS calendars (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT NOT NULL, source TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, calendar_id TEXT NOT NULL, title TEXT NOT NULL, start_ms REAL NOT NULL,"
    " end_ms REAL NOT NULL, all_day INTEGER NOT NULL, location TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '');\n"
    "CREATE TABLE IF NOT EXISTS reminders (id TEXT PRIMARY KEY, calendar_id TEXT NOT NULL, title TEXT NOT NULL, due_ms REAL NOT NULL,"
    " completed INTEGER NOT NULL, completed_ms REAL NOT NULL DEFAULT 0, location TEXT NOT NULL DEFAULT '');\n"
    "INSERT OR IGNORE INTO authorization (entity, status) VALUES (0, 0), (1, 0);\n"
    "INSERT OR IGNORE INTO calendars (id, kind, title, source, is_default) VALUES"
    " ('local-calendar', 'event', '日历', '本机', 1), ('local-reminders', 'reminder', '提醒事项', '本机', 1);\n";

// Lives outside the class so that separate CalendarStore objects on the same file still take
// turns.
std::mutex g_store_mutex;

std::string status_name(int raw)
{
    switch (raw) {
    case 0: return "notDetermined";
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "fullAccess";
    case 4: return "writeOnly";
    default: return "unknown";
    }
}

// The counter keeps ids apart when two are made in the same millisecond, such as
// "event-1700000000000-0" and "event-1700000000000-1". It restarts at 0 with the process, and the
// timestamp then separates new ids from old ones.
std::string make_item_id(char const* prefix)
{
    static std::atomic<int> counter { 0 };
    return std::string(prefix) + "-" + std::to_string(system_clock().now_ms()) + "-" + std::to_string(counter++);
}

// Runs work on a freshly opened database and returns its result. The return type is whatever work
// returns, so work must return a Result that an Error can convert to. The lock is held until work
// finishes and is not recursive: calling another CalendarStore method from inside work would
// deadlock.
template<class F>
auto with_db(std::filesystem::path const& path, F&& work) -> decltype(work(std::declval<SQLite::Database&>()))
{
    std::lock_guard lock(g_store_mutex);
    try {
        std::error_code ec;
        // The error code overload does not throw for a directory that can't be made; opening the
        // database then fails and the catch below reports it.
        std::filesystem::create_directories(path.parent_path(), ec);
        // The last argument lets SQLite wait up to 5000 ms for a lock held by another connection,
        // which the mutex can't cover across processes.
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
        db.exec(kSchema);
        return work(db);
    } catch (std::exception const& e) {
        return Error { std::string("系统日历访问对象状态异常: ") + e.what() };
    }
}

int raw_status(SQLite::Database& db, int entity)
{
    SQLite::Statement q(db, "SELECT status FROM authorization WHERE entity = ?1");
    q.bind(1, entity);
    // A missing row counts as 0, the same as notDetermined.
    return q.executeStep() ? q.getColumn(0).getInt() : 0;
}

json snapshot(SQLite::Database& db)
{
    int const events = raw_status(db, 0);
    int const reminders = raw_status(db, 1);
    return json {
        { "status", status_name(events) },
        { "rawStatus", events },
        { "canReadEvents", events == kFullAccess },
        { "reminderStatus", status_name(reminders) },
        { "reminderRawStatus", reminders },
        { "canReadReminders", reminders == kFullAccess },
    };
}

// JSON has no way to write NaN or infinity, so those become null.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Trimming only decides whether the title is blank; a title with text is returned with its spaces
// intact.
std::string title_or_default(std::string const& title, char const* fallback) { return trim(title).empty() ? fallback : title; }

// Turns a calendar date into milliseconds since the epoch at local midnight. For 2026-5-2 the
// fields are tm_year 126, tm_mon 4 and tm_mday 2; tm_isdst of -1 makes mktime work out whether
// summer time applies on that day.
double local_midnight_ms(int y, int m, int d)
{
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000.0;
}

// The application's reminders list, found by its trimmed title or created beside the default one.
std::string caldora_list(SQLite::Database& db)
{
    // Titles are compared here rather than in SQL so that trim applies, and rowid order makes the
    // earliest matching list win if there are several.
    SQLite::Statement q(db, "SELECT id, title FROM calendars WHERE kind = 'reminder' ORDER BY rowid");
    while (q.executeStep()) {
        if (trim(q.getColumn(1).getString()) == "Caldora")
            return q.getColumn(0).getString();
    }
    auto id = make_item_id("caldora-list");
    SQLite::Statement insert(db, "INSERT INTO calendars (id, kind, title, source) VALUES (?1, 'reminder', 'Caldora', '本机')");
    insert.bind(1, id);
    insert.exec();
    return id;
}

} // namespace

// Splits on '-', checks each part as a plain number, then checks the three together against the
// calendar. "2026-5-2" gives {2026, 5, 2}, while "2026-02-31" fails because February 2026 has 28
// days. Surrounding spaces are not trimmed and cause a rejection.
std::optional<std::tuple<int, int, int>> parse_due_date(std::string_view text)
{
    auto parts = split(text, '-');
    if (parts.size() != 3)
        return std::nullopt;
    long long values[3];
    for (int i = 0; i < 3; ++i) {
        std::string_view p = parts[i];
        if (!p.empty() && p.front() == '+')
            p.remove_prefix(1);
        // At most 18 digits always fit in a long long, so stoll below can't overflow, and the
        // digit test means it can't meet text it is unable to convert.
        if (p.empty() || p.size() > 18 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        values[i] = std::stoll(std::string(p));
    }
    auto const [y, m, d] = std::tuple { values[0], values[1], values[2] };
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return std::nullopt;
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int max_day = days[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > max_day)
        return std::nullopt;
    return std::tuple { static_cast<int>(y), static_cast<int>(m), static_cast<int>(d) };
}

Result<json> CalendarStore::authorization_status()
{
    return with_db(m_path, [](SQLite::Database& db) -> Result<json> { return snapshot(db); });
}

Result<json> CalendarStore::request_access()
{
    // The local store asks nobody: the request itself grants access to the application's own data.
    return with_db(m_path, [](SQLite::Database& db) -> Result<json> {
        // Only entities still at 0 move to full access, so a stored restricted, denied or
        // writeOnly state survives the request.
        db.exec("UPDATE authorization SET status = 3 WHERE status = 0");
        return snapshot(db);
    });
}

Result<json> CalendarStore::events(double start_ts, double end_ts)
{
    return with_db(m_path, [&](SQLite::Database& db) -> Result<json> {
        auto auth = snapshot(db);
        bool const can_events = auth["canReadEvents"].get<bool>();
        bool const can_reminders = auth["canReadReminders"].get<bool>();
        // Either permission is enough to continue; the kind without access is then left out of the
        // result instead of failing the whole call.
        if (!can_events && !can_reminders) {
            log_warn(kTarget, "[mac_calendar] events blocked by event_status=" + auth["status"].get<std::string>() + " reminder_status="
                    + auth["reminderStatus"].get<std::string>());
            return Error { "calendar_not_authorized:" + auth["status"].get<std::string>() + ":" + auth["reminderStatus"].get<std::string>() };
        }
        // The comparison is negated as a whole, and an empty range (start equal to end) is refused
        // like a reversed one.
        if (!std::isfinite(start_ts) || !std::isfinite(end_ts) || !(start_ts < end_ts))
            return Error { "无效的日历查询时间范围" };
        std::vector<json> items;
        // Fills in the calendar fields of an item. An id with no row in calendars gives empty
        // strings, so the item still appears in the list.
        auto calendar_info = [&](std::string const& calendar_id, json& item) {
            SQLite::Statement c(db, "SELECT title, source FROM calendars WHERE id = ?1");
            c.bind(1, calendar_id);
            bool found = c.executeStep();
            item["calendarId"] = found ? calendar_id : "";
            item["calendarTitle"] = found ? c.getColumn(0).getString() : "";
            item["sourceTitle"] = found ? c.getColumn(1).getString() : "";
        };
        if (can_reminders) {
            // Open reminders are matched by due time and completed ones by completion time, with
            // both ends of the range included.
            SQLite::Statement r(db,
                "SELECT id, calendar_id, title, due_ms, completed, completed_ms, location FROM reminders "
                "WHERE (completed = 0 AND due_ms >= ?1 AND due_ms <= ?2) OR (completed = 1 AND completed_ms >= ?1 AND completed_ms <= ?2) ORDER BY rowid");
            r.bind(1, start_ts);
            r.bind(2, end_ts);
            while (r.executeStep()) {
                // The due time is preferred and the completion time is the fallback; a row where
                // neither is positive is skipped.
                double const stamp = r.getColumn(3).getDouble() > 0 ? r.getColumn(3).getDouble() : r.getColumn(5).getDouble();
                if (!(stamp > 0))
                    continue;
                json item = { { "id", r.getColumn(0).getString() }, { "kind", "reminder" },
                    { "title", title_or_default(r.getColumn(2).getString(), "无标题提醒事项") } };
                calendar_info(r.getColumn(1).getString(), item);
                item["startTs"] = number_or_null(stamp);
                item["endTs"] = number_or_null(stamp);
                // A reminder holds a date without a time of day, so it is shown as an all-day item
                // whose start and end are equal.
                item["allDay"] = true;
                item["completed"] = r.getColumn(4).getInt() != 0;
                item["location"] = r.getColumn(6).getString();
                items.push_back(std::move(item));
            }
        } else {
            log_warn(kTarget, "[mac_calendar] reminders blocked by status=" + auth["reminderStatus"].get<std::string>());
        }
        if (can_events) {
            // Picks events that overlap the range rather than those lying inside it. For 100 to
            // 200, an event from 199 to 300 is included, while one from 50 to 100 only touches the
            // edge and is not.
            SQLite::Statement e(db, "SELECT id, calendar_id, title, start_ms, end_ms, all_day, location FROM events WHERE start_ms < ?2 AND end_ms > ?1 ORDER BY rowid");
            e.bind(1, start_ts);
            e.bind(2, end_ts);
            while (e.executeStep()) {
                json item = { { "id", e.getColumn(0).getString() }, { "kind", "event" },
                    { "title", title_or_default(e.getColumn(2).getString(), "无标题日程") } };
                calendar_info(e.getColumn(1).getString(), item);
                item["startTs"] = number_or_null(e.getColumn(3).getDouble());
                item["endTs"] = number_or_null(e.getColumn(4).getDouble());
                item["allDay"] = e.getColumn(5).getInt() != 0;
                item["completed"] = false;
                item["location"] = e.getColumn(6).getString();
                items.push_back(std::move(item));
            }
        }
        // Reminders were added before events, and a stable sort keeps that order when two items
        // start at the same time.
        std::stable_sort(items.begin(), items.end(), [](json const& a, json const& b) {
            return a["startTs"].is_number() && b["startTs"].is_number() && a["startTs"].get<double>() < b["startTs"].get<double>();
        });
        return json(items);
    });
}

Result<json> CalendarStore::save_event(std::string const& title, double start_ts, double end_ts, bool all_day,
    std::optional<std::string> const& location, std::optional<std::string> const& notes)
{
    return with_db(m_path, [&](SQLite::Database& db) -> Result<json> {
        int const status = raw_status(db, 0);
        if (status != kFullAccess)
            return Error { "calendar_not_authorized:" + status_name(status) };
        auto const t = trim(title);
        if (t.empty())
            return Error { "日程标题不能为空" };
        if (!std::isfinite(start_ts) || !std::isfinite(end_ts) || !(start_ts < end_ts))
            return Error { "日程时间范围无效" };
        auto id = make_item_id("event");
        SQLite::Statement i(db, "INSERT INTO events (id, calendar_id, title, start_ms, end_ms, all_day, location, notes) VALUES (?1, 'local-calendar', ?2, ?3, ?4, ?5, ?6, ?7)");
        i.bind(1, id);
        i.bind(2, t);
        i.bind(3, start_ts);
        i.bind(4, end_ts);
        i.bind(5, all_day ? 1 : 0);
        // Absent and blank text are both stored as an empty string, since the location and notes
        // columns are NOT NULL.
        i.bind(6, location && !trim(*location).empty() ? trim(*location) : "");
        i.bind(7, notes && !trim(*notes).empty() ? trim(*notes) : "");
        i.exec();
        return json { { "id", id } };
    });
}

Result<json> CalendarStore::save_reminder(std::optional<std::string> const& reminder_id, std::string const& title, std::string const& due_date, bool completed)
{
    return with_db(m_path, [&](SQLite::Database& db) -> Result<json> {
        int const status = raw_status(db, 1);
        if (status != kFullAccess)
            return Error { "reminder_not_authorized:" + status_name(status) };
        auto const t = trim(title);
        if (t.empty())
            return Error { "提醒事项标题不能为空" };
        // Stays empty when no id was given or the given one matches no row; both cases lead to an
        // insert under a newly made id, and the caller's unknown id is not adopted.
        std::string id;
        if (reminder_id && !trim(*reminder_id).empty()) {
            SQLite::Statement q(db, "SELECT id FROM reminders WHERE id = ?1");
            q.bind(1, trim(*reminder_id));
            if (q.executeStep())
                id = q.getColumn(0).getString();
        }
        auto const list = caldora_list(db);
        auto date = parse_due_date(due_date);
        if (!date)
            return Error { "提醒事项日期格式无效，需为 YYYY-MM-DD" };
        auto const [y, m, d] = *date;
        double const due = local_midnight_ms(y, m, d);
        // Taken from the clock on each save, so saving a completed reminder again renews its
        // completion time, and reopening it resets the time to 0.
        double const completed_ms = completed ? static_cast<double>(system_clock().now_ms()) : 0.0;
        if (id.empty()) {
            id = make_item_id("reminder");
            SQLite::Statement i(db, "INSERT INTO reminders (id, calendar_id, title, due_ms, completed, completed_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            i.bind(1, id);
            i.bind(2, list);
            i.bind(3, t);
            i.bind(4, due);
            i.bind(5, completed ? 1 : 0);
            i.bind(6, completed_ms);
            i.exec();
        } else {
            // Also moves the reminder into the Caldora list, whichever list it was in. Its
            // location column is not touched.
            SQLite::Statement u(db, "UPDATE reminders SET calendar_id = ?1, title = ?2, due_ms = ?3, completed = ?4, completed_ms = ?5 WHERE id = ?6");
            u.bind(1, list);
            u.bind(2, t);
            u.bind(3, due);
            u.bind(4, completed ? 1 : 0);
            u.bind(5, completed_ms);
            u.bind(6, id);
            u.exec();
        }
        return json { { "id", id } };
    });
}

Result<void> CalendarStore::delete_reminder(std::string const& reminder_id)
{
    return with_db(m_path, [&](SQLite::Database& db) -> Result<void> {
        int const status = raw_status(db, 1);
        if (status != kFullAccess)
            return Error { "reminder_not_authorized:" + status_name(status) };
        auto const id = trim(reminder_id);
        // A blank id succeeds without touching the table. An id that matches nothing succeeds as
        // well, because the number of deleted rows is not checked.
        if (id.empty())
            return {};
        SQLite::Statement d(db, "DELETE FROM reminders WHERE id = ?1");
        d.bind(1, id);
        d.exec();
        return {};
    });
}

} // namespace caldora
