#pragma once
// Calendars and reminders on Linux: a local store (calendar.db in the data directory) that keeps
// the records, the application's own reminders list "Caldora" and the authorization states the
// frontend expects, so the calendar commands behave as they do against a system calendar.

#include "common/json.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace caldora {

class CalendarStore {
public:
    explicit CalendarStore(std::filesystem::path db_path) : m_path(std::move(db_path)) { }

    Result<json> authorization_status();
    Result<json> request_access();
    Result<json> events(double start_ts, double end_ts);
    Result<json> save_event(std::string const& title, double start_ts, double end_ts, bool all_day,
        std::optional<std::string> const& location, std::optional<std::string> const& notes);
    Result<json> save_reminder(std::optional<std::string> const& reminder_id, std::string const& title, std::string const& due_date, bool completed);
    Result<void> delete_reminder(std::string const& reminder_id);

private:
    std::filesystem::path m_path;
};

// "YYYY-MM-DD" (parts may be unpadded) as a real calendar date; nullopt when it is none.
std::optional<std::tuple<int, int, int>> parse_due_date(std::string_view text);

} // namespace caldora
