/*
 * Exercises the calendar, notes and sharing commands through the command registry, as a caller
 * would, instead of calling the stores directly. The fixture registers the real handlers against a
 * fake desktop shell, and the tests compare returned JSON and exact error texts. Tests that need
 * calendar data must request access first, because the store starts out unauthorized.
 */
#include "platform/calendar_store.hpp"
#include "platform/commands.hpp"
#include "platform/linux/linux_desktop.hpp"

#include "support/fake_desktop.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <ctime>

using namespace caldora;

namespace {

// Member order matters: desktop is built on shell, and the handlers in commands refer to desktop.
// Members are destroyed in reverse, so the handlers go before the things they use.
struct Integrations : ::testing::Test {
    test::TestEnv env;
    test::FakeDesktopShell shell;
    LinuxDesktop desktop { shell };
    test::TestCommands commands;
    Integrations() { register_platform_commands(commands, desktop); }
    Result<json> call(std::string const& name, json const& args = json::object()) { return commands.call(name, args); }
};

// Local time in milliseconds, computed the same way as the store's due dates so that the two can
// be compared for equality in any time zone.
double local_ms(int y, int m, int d, int h = 0)
{
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000.0;
}

} // namespace

TEST_F(Integrations, AuthorizationFlowIsKept)
{
    auto status = call("mac_calendar_authorization_status");
    // Comparing the dumped text pins down the order of the keys as well as their values.
    EXPECT_EQ(status->dump(), R"({"status":"notDetermined","rawStatus":0,"canReadEvents":false,"reminderStatus":"notDetermined","reminderRawStatus":0,"canReadReminders":false})");
    // The range and the arguments in these three calls are valid, so the missing authorization is
    // the only reason to fail.
    EXPECT_EQ(call("mac_calendar_events", { { "startTs", 0 }, { "endTs", 1 } }).error(), "calendar_not_authorized:notDetermined:notDetermined");
    EXPECT_EQ(call("mac_calendar_save_event", { { "title", "t" }, { "startTs", 0 }, { "endTs", 1 }, { "allDay", false } }).error(), "calendar_not_authorized:notDetermined");
    EXPECT_EQ(call("mac_calendar_save_reminder", { { "title", "t" }, { "dueDate", "2026-01-01" }, { "completed", false } }).error(), "reminder_not_authorized:notDetermined");
    auto granted = call("mac_calendar_request_access");
    EXPECT_EQ((*granted)["status"], "fullAccess");
    EXPECT_EQ((*granted)["canReadReminders"], true);
    // Kept across restarts: the store is a file.
    test::TestCommands again;
    // A second registry shares no calendar state with the first, so the 3 read back below must
    // come from the file.
    register_platform_commands(again, desktop);
    EXPECT_EQ((*again.call("mac_calendar_authorization_status", json::object()))["rawStatus"], 3);
}

TEST_F(Integrations, EventsAndRemindersInARange)
{
    ASSERT_TRUE(call("mac_calendar_request_access").ok());
    // The padded title and the blank location check trimming on the way in; both are read back
    // below.
    auto event = call("mac_calendar_save_event", { { "title", " 发布会 " }, { "startTs", local_ms(2026, 5, 2, 10) }, { "endTs", local_ms(2026, 5, 2, 11) },
        { "allDay", false }, { "location", "  " }, { "notes", nullptr } });
    ASSERT_TRUE(event.ok()) << event.error();
    // The month and day are unpadded on purpose. The due time becomes midnight on 2 May, ten hours
    // before the event, which is why the reminder comes first in the list.
    auto reminder = call("mac_calendar_save_reminder", { { "title", "交稿" }, { "dueDate", "2026-5-2" }, { "completed", false } });
    ASSERT_TRUE(reminder.ok()) << reminder.error();
    auto list = call("mac_calendar_events", { { "startTs", local_ms(2026, 5, 1) }, { "endTs", local_ms(2026, 5, 3) } });
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["kind"], "reminder");
    EXPECT_EQ((*list)[0]["calendarTitle"], "Caldora");
    EXPECT_EQ((*list)[0]["startTs"], local_ms(2026, 5, 2));
    EXPECT_EQ((*list)[1]["title"], "发布会");
    EXPECT_EQ((*list)[1]["location"], "");

    // In turn: a last part with non-digits, the wrong separator, month 13, year 0, a leading
    // space, and a day past the end of February.
    for (auto bad : { "2024-01-05T10:00", "2024/01/05", "2024-13-01", "0-01-01", " 2024-01-05", "2026-02-31" })
        EXPECT_EQ(call("mac_calendar_save_reminder", { { "title", "x" }, { "dueDate", bad }, { "completed", false } }).error(), "提醒事项日期格式无效，需为 YYYY-MM-DD") << bad;
    EXPECT_EQ(call("mac_calendar_save_event", { { "title", "x" }, { "startTs", 5 }, { "endTs", 5 }, { "allDay", true } }).error(), "日程时间范围无效");
    EXPECT_EQ(call("mac_calendar_events", { { "startTs", 5 }, { "endTs", 5 } }).error(), "无效的日历查询时间范围");

    // Updating an unknown id creates a new reminder; completing moves it to its completion time.
    auto other = call("mac_calendar_save_reminder", { { "reminderId", "nope" }, { "title", "x" }, { "dueDate", "2026-05-02" }, { "completed", false } });
    EXPECT_NE((*other)["id"], "nope");
    EXPECT_TRUE(call("mac_calendar_delete_reminder", { { "reminderId", (*other)["id"] } })->is_null());
    EXPECT_TRUE(call("mac_calendar_delete_reminder", { { "reminderId", "  " } })->is_null());
    // Back to two items: the extra reminder is gone, the blank id deleted nothing, and the
    // rejected saves above left no records in the range.
    EXPECT_EQ(call("mac_calendar_events", { { "startTs", local_ms(2026, 5, 1) }, { "endTs", local_ms(2026, 5, 3) } })->size(), 2u);
}

TEST_F(Integrations, NotesAndShare)
{
    EXPECT_EQ(call("mac_notes_create", { { "title", "  " }, { "body", "x" } }).error(), "备忘录标题不能为空");
    auto a = call("mac_notes_create", { { "title", " 选题 \"A\" " }, { "body", "关于 Rust 的文章" } });
    ASSERT_TRUE(a.ok());
    EXPECT_EQ((*a)["title"], "选题 \"A\"");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(call("mac_notes_create", { { "title", "n" + std::to_string(i) }, { "body", "" } }).ok());
    // The lower-case query has to find "Rust" in the body, so the match ignores case and isn't
    // limited to titles.
    auto found = call("mac_notes_search", { { "query", "rust" } });
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]["id"], (*a)["id"]);
    // A limit of 0 still yields one note, whereas leaving the limit out returns all four: the
    // first note and the three from the loop.
    EXPECT_EQ(call("mac_notes_search", { { "query", "" }, { "limit", 0 } })->size(), 1u);
    EXPECT_EQ(call("mac_notes_search", { { "query", "" } })->size(), 4u);

    // The text goes to the shell's share menu as it is.
    EXPECT_TRUE(call("share_text", { { "text", " hello\n" } })->is_null());
    EXPECT_EQ(shell.shared, std::vector<std::string> { " hello\n" });
}
