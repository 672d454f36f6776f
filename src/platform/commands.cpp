/*
 * Connects named commands to the calendar store, the notes store and the desktop. Handlers for
 * calendars and notes build their store on each call from the application's data directory, pull
 * typed arguments out of CommandArgs and pass on the store's result or error. Nothing is cached
 * between calls, so what persists is what the stores keep on disk.
 */
#include "platform/commands.hpp"

#include "common/paths.hpp"
#include "platform/calendar_store.hpp"
#include "platform/notes_store.hpp"

namespace caldora {

namespace {

// Building the store only records the path; the database is opened by the method called on it. If
// the data directory can't be determined, TRY returns that error as the command's own.
Result<CalendarStore> calendar()
{
    auto dir = TRY(app_data_dir());
    return CalendarStore(dir / "calendar.db");
}

Result<NotesStore> notes()
{
    auto dir = TRY(app_data_dir());
    return NotesStore(dir / "notes");
}

} // namespace

void register_platform_commands(CommandRegistry& registry, Desktop& desktop)
{
    registry.bind("mac_calendar_authorization_status", [](CommandArgs const&) -> Result<json> { return TRY(calendar()).authorization_status(); });
    registry.bind("mac_calendar_request_access", [](CommandArgs const&) -> Result<json> { return TRY(calendar()).request_access(); });
    registry.bind("mac_calendar_events", [](CommandArgs const& a) -> Result<json> { return TRY(calendar()).events(a.number("startTs"), a.number("endTs")); });
    registry.bind("mac_calendar_save_event", [](CommandArgs const& a) -> Result<json> {
        return TRY(calendar()).save_event(a.string("title"), a.number("startTs"), a.number("endTs"), a.boolean("allDay"), a.opt_string("location"), a.opt_string("notes"));
    });
    registry.bind("mac_calendar_save_reminder", [](CommandArgs const& a) -> Result<json> {
        return TRY(calendar()).save_reminder(a.opt_string("reminderId"), a.string("title"), a.string("dueDate"), a.boolean("completed"));
    });
    registry.bind("mac_calendar_delete_reminder", [](CommandArgs const& a) -> Result<json> {
        // The inner TRY unwraps the store and the outer one passes on a failed delete. Success
        // carries no value, so the command answers null.
        TRY(TRY(calendar()).delete_reminder(a.string("reminderId")));
        return json(nullptr);
    });
    registry.bind("mac_notes_create", [](CommandArgs const& a) -> Result<json> { return TRY(notes()).create(a.string("title"), a.string("body")); });
    registry.bind("mac_notes_search", [](CommandArgs const& a) -> Result<json> { return TRY(notes()).search(a.string("query"), a.opt_u64("limit")); });
    // The handler holds a reference, so the desktop has to outlive the registry's use of this
    // command.
    registry.bind("share_text", [&desktop](CommandArgs const& a) -> Result<json> {
        desktop.share_text(a.string("text"));
        return json(nullptr);
    });
}

} // namespace caldora
