/*
 * Exercises the hub through its JSON commands and, for ticks, mostly by calling it directly, with
 * a real hub.db in the test environment's data directory. Time comes from a hand-moved clock, so a
 * task falls due when a test advances the clock, and a tick then turns it into a queue row. Agent
 * rows wait to be claimed and then completed, failed or cancelled, while notification rows are
 * settled inside the tick by the notifier. Some tests open hub.db through a second connection to
 * set up states that would be slow to reach. Only the scheduler test runs the background thread.
 */
#include "hub/caldor_hub.hpp"
#include "hub/commands.hpp"

#include "support/fake_desktop.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <set>

using namespace caldora;

namespace {

// In milliseconds. Ids and due times are computed from the clock, so the tests can expect exact
// values.
constexpr std::int64_t kStart = 1800000000000; // a fixed instant

// Member order matters: the hub keeps a reference to the clock and its notifier captures the
// fixture, so both the clock and the notifier's state are declared before it and outlive it.
struct HubFixture : ::testing::Test {
    test::TestEnv env;
    ManualClock clock { kStart };
    std::vector<std::pair<std::string, std::string>> shown;
    // The notifier reads both flags at each call, so a test can change the outcome between two
    // ticks.
    bool notifications_work = true;
    bool notifier_throws = false;
    std::shared_ptr<CaldorHub> hub;
    test::FakeDesktop desktop;
    test::TestCommands commands;

    void SetUp() override
    {
        auto created = CaldorHub::create(env.data_dir(), clock, [this](std::string const& t, std::string const& b) -> Result<void> {
            // Recorded before either failure path, so `shown` lists attempts, not only successful
            // deliveries.
            shown.emplace_back(t, b);
            if (notifier_throws)
                throw std::runtime_error("notifier broke");
            if (!notifications_work)
                return Error { "发送系统通知失败：所有通知通道都不可用" };
            return {};
        });
        // A fatal failure here leaves SetUp and gtest skips the test body, so an error result is
        // not dereferenced.
        ASSERT_TRUE(created.ok()) << created.error();
        hub = *created;
        register_hub_commands(commands, hub, desktop);
    }
    Result<json> call(std::string const& name, json const& args = json::object()) { return commands.call(name, args); }
    // Dereferences the result, so it suits only registrations that must succeed; tests of refusals
    // use call() and look at the error. tick() has the same limit.
    json task(json fields) { return *call("hub_register_cron", { { "task", fields } }); }
    json tick() { return *hub->run_due_tasks(); }
};

} // namespace

TEST(HubDeliveryMode, NormalisationTable)
{
    // A recognised mode, trimmed and in any case, beats the text: "ARTIFACT" gives agent although
    // the title asks for a reminder. Auto, missing, empty and unknown modes fall back to keywords
    // in title and prompt, and to agent when none match.
    struct Case {
        std::optional<std::string> mode;
        char const* title;
        char const* prompt;
        char const* expected;
    } const cases[] = {
        { " NOTIFY ", "写报告", "整理周报", "notify" },
        { "Reminder", "", "", "notify" },
        { "ARTIFACT", "提醒我喝水", "", "agent" },
        { "delivery", "", "", "agent" },
        { "auto", "", "please REMIND me", "notify" },
        { std::nullopt, "系统通知", "x", "notify" },
        { "", "写文章", "总结今天的新闻", "agent" },
        { "weird", "", "别忘了开会", "notify" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_delivery_mode(c.mode, c.title, c.prompt), c.expected) << c.title << c.prompt;
}

TEST_F(HubFixture, RegistrationTable)
{
    auto t = task({ { "title", "  日报 " }, { "prompt", " 写日报 " } });
    EXPECT_EQ(t["title"], "日报");
    EXPECT_EQ(t["prompt"], "写日报");
    // No interval was given, so the default of 60 minutes applies, and the first run is 60 × 60000
    // = 3600000 ms after registration.
    EXPECT_EQ(t["intervalMinutes"], 60);
    EXPECT_EQ(t["id"], "hub_task_" + std::to_string(kStart));
    EXPECT_EQ(t["nextRunAt"], kStart + 3600000);
    EXPECT_TRUE(t["cron"].is_null());
    EXPECT_TRUE(t["lastRunAt"].is_null());
    EXPECT_EQ(t["deliveryMode"], "agent");
    // The clock has not moved since the first task, so a purely time-based id would collide. The
    // zero interval is raised to 1 minute rather than refused.
    auto second = task({ { "title", "b" }, { "prompt", "p" }, { "intervalMinutes", 0 } });
    EXPECT_NE(second["id"], t["id"]) << "two tasks made in one millisecond keep distinct ids";
    EXPECT_EQ(second["intervalMinutes"], 1);

    EXPECT_EQ(call("hub_register_cron", { { "task", { { "title", " " }, { "prompt", "p" } } } }).error(), "Hub 任务标题不能为空");
    EXPECT_EQ(call("hub_register_cron", { { "task", { { "title", "t" }, { "prompt", "" } } } }).error(), "Hub 任务 prompt 不能为空");
    // Full-width and no-break spaces are blanks like any other.
    EXPECT_EQ(call("hub_register_cron", { { "task", { { "title", "\u3000\u00a0" }, { "prompt", "p" } } } }).error(), "Hub 任务标题不能为空");
    EXPECT_EQ(call("hub_register_cron", { { "task", { { "title", "t" }, { "prompt", "\u2003" } } } }).error(), "Hub 任务 prompt 不能为空");
    auto wide = task({ { "title", "\u3000周报\u3000" }, { "prompt", "写" }, { "cron", "\u3000" } });
    EXPECT_EQ(wide["title"], "周报");
    EXPECT_TRUE(wide["cron"].is_null()) << "a blank cron is no cron";
    // Removed again so that the count at the end sees just the first two tasks.
    EXPECT_TRUE(call("hub_delete_cron_task", { { "id", wide["id"] } }).ok());
    // An absent title fails while the arguments are decoded, with a different message from the
    // hub's own check for a blank one. A negative interval is refused too, where zero was raised
    // to 1.
    EXPECT_EQ(call("hub_register_cron", { { "task", { { "prompt", "p" } } } }).error(), "invalid args `task` for command `hub_register_cron`: missing field `title`");
    EXPECT_FALSE(call("hub_register_cron", { { "task", { { "title", "t" }, { "prompt", "p" }, { "intervalMinutes", -1 } } } }).ok());

    // Moves time on, so that an equal createdAt proves the old value was kept and not written
    // afresh.
    clock.advance(5000);
    // Registering under an existing id replaces that task instead of adding one. With no delivery
    // mode given, the new prompt's "提醒我" selects notify.
    auto replaced = task({ { "id", t["id"] }, { "title", "新" }, { "prompt", "提醒我" }, { "cron", " 0 9 * * * " } });
    EXPECT_EQ(replaced["createdAt"], t["createdAt"]);
    EXPECT_EQ(replaced["cron"], "0 9 * * *");
    EXPECT_EQ(replaced["deliveryMode"], "notify");
    auto list = call("hub_list_cron_tasks");
    EXPECT_EQ(list->size(), 2u);
}

TEST_F(HubFixture, QueueLifecycleAndFailureCounting)
{
    auto t = task({ { "title", "写作" }, { "prompt", "写一篇文章" }, { "intervalMinutes", 60 } });
    // Lands exactly on nextRunAt, which shows that a task is due at that instant and not only
    // after it.
    clock.advance(3600000);
    auto rows = tick();
    ASSERT_EQ(rows.size(), 1u);
    auto row = rows[0];
    EXPECT_EQ(row["status"], "pending_delivery");
    EXPECT_EQ(row["id"], "pending_artifact_" + std::to_string(clock.now_ms()));
    auto id = row["id"].get<std::string>();

    auto claimed = call("hub_claim_pending_artifact", { { "id", id } });
    EXPECT_EQ((*claimed)["status"], "running");
    // A row that is no longer pending yields null, not an error, so a caller who loses the race
    // can simply move on.
    EXPECT_TRUE(call("hub_claim_pending_artifact", { { "id", id } })->is_null()) << "only one caller gets a row";
    // The empty title falls back to the row's own, and a null summary is accepted.
    auto done = call("hub_complete_pending_artifact", { { "input", { { "id", id }, { "title", "" }, { "content", "正文" }, { "summary", nullptr } } } });
    EXPECT_EQ((*done)["status"], "completed");
    EXPECT_EQ((*done)["title"], "写作");
    EXPECT_EQ((*done)["content"], "正文");
    EXPECT_EQ(call("hub_cancel_pending_artifact", { { "id", id } }).error(), "Hub 交付任务不存在或当前状态不可取消");

    // Ten failures in a row disable the task at once.
    for (int i = 0; i < 10; ++i) {
        // The delay in force must fit within these 64 hours for each tick to find the task due, so
        // back-off has to be bounded: doubling without limit would give 1 + 2^8 = 257 hours at
        // eight failures.
        clock.advance(3600000 * 64);
        auto r = tick();
        ASSERT_EQ(r.size(), 1u) << i;
        auto failed = call("hub_fail_pending_artifact", { { "input", { { "id", r[0]["id"] }, { "error", "boom" } } } });
        EXPECT_EQ((*failed)["status"], "failed");
    }
    auto listed = call("hub_list_cron_tasks");
    EXPECT_EQ((*listed)[0]["consecutiveFailures"], 10);
    EXPECT_EQ((*listed)[0]["enabled"], false);
    EXPECT_EQ((*listed)[0]["lastError"], "boom");

    // Cancelling does not count; re-registering resets the count.
    auto re = task({ { "id", t["id"] }, { "title", "写作" }, { "prompt", "写一篇文章" } });
    EXPECT_EQ(re["consecutiveFailures"], 0);
    // The ten failures had disabled the task; the tick below gets a row because registering also
    // enabled it again.
    clock.advance(3600000);
    auto r = tick();
    auto cancelled = call("hub_cancel_pending_artifact", { { "id", r[0]["id"] } });
    EXPECT_EQ((*cancelled)["error"], "用户已取消任务");
    EXPECT_EQ((*call("hub_list_cron_tasks"))[0]["consecutiveFailures"], 0);

    // Dismissing an unknown id succeeds quietly, whereas deleting an unknown task, tried below, is
    // an error.
    EXPECT_TRUE(call("hub_dismiss_pending_artifact", { { "id", "nothing" } })->is_null());
    EXPECT_GE(*call("hub_clear_completed_artifacts"), 1);
    EXPECT_TRUE(call("hub_delete_cron_task", { { "id", t["id"] } })->is_null());
    EXPECT_EQ(call("hub_delete_cron_task", { { "id", t["id"] } }).error(), "Hub 任务不存在");
    EXPECT_EQ(call("hub_get_pending_artifacts")->size(), 0u);
}

TEST_F(HubFixture, TickTakesTwentyAndBacksOff)
{
    for (int i = 0; i < 25; ++i) {
        // Gives each task its own due time, 1 ms apart. The 120000 ms step further down then makes
        // all 25 due, as each has a 1-minute interval.
        clock.advance(1);
        task({ { "id", "t" + std::to_string(i) }, { "title", "任务" }, { "prompt", "写" }, { "intervalMinutes", 1 } });
    }
    clock.advance(120000);
    auto rows = tick();
    ASSERT_EQ(rows.size(), 20u);
    std::set<std::string> ids;
    for (auto const& r : rows)
        ids.insert(r["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 20u) << "rows made in one millisecond keep distinct ids";
    // The clock stands still, so these are the 5 left over; the first 20 already have a next run
    // in the future.
    EXPECT_EQ(tick().size(), 5u);

    // Back-off: interval 60, three failures → next = now + 60 min + 60 min × 2^3.
    auto t = task({ { "id", "back" }, { "title", "b" }, { "prompt", "p" } });
    // A second connection sets the failure count and due time directly, which saves playing
    // through real failures.
    SQLite::Database db((env.data_dir() / "hub.db").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE hub_tasks SET consecutive_failures = 3, next_run_at = 0 WHERE id = 'back'");
    clock.advance(1000);
    auto now = clock.now_ms();
    (void)tick();
    // toggle_task returns the task, which makes it a handy way to read nextRunAt. 60 min × 8 is
    // 28800000 ms on top of the plain hour. It also disables the task, so the next update has to
    // set enabled back to 1.
    EXPECT_EQ((*hub->toggle_task("back", false))["nextRunAt"], now + 3600000 + 28800000);

    // Ten failures: the next due tick disables the task without a row.
    db.exec("UPDATE hub_tasks SET consecutive_failures = 10, enabled = 1, next_run_at = 0 WHERE id = 'back'");
    auto r = tick();
    for (auto const& row : r)
        EXPECT_NE(row["taskId"], "back");
    // Enabling by toggle keeps the failure count, unlike registering again, which resets it.
    EXPECT_EQ((*hub->toggle_task("back", true))["consecutiveFailures"], 10);
}

TEST_F(HubFixture, NotifyTasksStaleClaimsOneShotAndPruning)
{
    task({ { "id", "n" }, { "title", "喝水" }, { "prompt", " 起来喝水 " }, { "deliveryMode", "notify" }, { "oneShot", true } });
    clock.advance(3600000);
    auto rows = tick();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "completed");
    EXPECT_EQ(rows[0]["content"], "已发送系统通知：喝水");
    EXPECT_EQ(rows[0]["summary"], "起来喝水");
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>> { { "喝水", "起来喝水" } }));
    auto list = call("hub_list_cron_tasks");
    EXPECT_EQ((*list)[0]["enabled"], false) << "one-shot tasks disable themselves";
    // The next run still moves forward for a one-shot task, although it is now disabled.
    EXPECT_GT((*list)[0]["nextRunAt"].get<std::int64_t>(), clock.now_ms());

    notifications_work = false;
    // No delivery mode is given; the word "提醒" in the title alone makes this a notification task.
    task({ { "id", "n2" }, { "title", "提醒" }, { "prompt", "x" } });
    clock.advance(3600000);
    rows = tick();
    ASSERT_EQ(rows.size(), 1u);
    // A notifier that returns an error fails its row, but the tick itself succeeds. One that
    // throws undoes the whole tick, as a later test shows.
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_EQ(rows[0]["error"], "发送系统通知失败：所有通知通道都不可用");

    // A claim 30 minutes old fails; 29 minutes old stays.
    task({ { "id", "a" }, { "title", "写" }, { "prompt", "写" } });
    clock.advance(3600000);
    rows = tick();
    std::string agent_row;
    // Picked by task id because the notification task may have a row in the same tick.
    for (auto const& r : rows)
        if (r["taskId"] == "a")
            agent_row = r["id"];
    ASSERT_FALSE(agent_row.empty());
    ASSERT_FALSE(call("hub_claim_pending_artifact", { { "id", agent_row } })->is_null());
    clock.advance(29 * 60000);
    (void)tick();
    EXPECT_EQ((*hub->claim_pending_artifact(agent_row)).is_null(), true) << "still running";
    // Brings the claim to exactly 30 minutes, so the limit is inclusive. It is the tick that
    // expires the claim, not the passing of time alone.
    clock.advance(60000);
    (void)tick();
    auto pending = call("hub_get_pending_artifacts");
    bool found = false;
    for (auto const& p : *pending) {
        if (p["id"] == agent_row) {
            found = true;
            EXPECT_EQ(p["status"], "failed");
            EXPECT_EQ(p["error"], "任务运行超过 30 分钟，已自动标记失败");
        }
    }
    // Without this the loop would pass silently if the row were missing from the list.
    EXPECT_TRUE(found);

    // 205 completed rows: the 5 oldest are dismissed at the end of a tick.
    SQLite::Database db((env.data_dir() / "hub.db").string(), SQLite::OPEN_READWRITE);
    // Clears the rows of the earlier steps, so the 205 inserted here are the whole queue.
    db.exec("DELETE FROM hub_pending_artifacts");
    // created_at equals i, so c0 to c4 are the oldest and 205 − 5 = 200 rows stay visible.
    for (int i = 0; i < 205; ++i)
        db.exec("INSERT INTO hub_pending_artifacts (id, task_id, title, prompt, status, created_at, updated_at) VALUES ('c" + std::to_string(i)
            + "', 'x', 't', 'p', 'completed', " + std::to_string(i) + ", 0)");
    (void)tick();
    auto visible = call("hub_get_pending_artifacts");
    EXPECT_EQ(visible->size(), 200u);
    for (auto const& p : *visible)
        EXPECT_NE(p["id"], "c0");
}

TEST_F(HubFixture, AThrowingStepRollsTheTickBackAndTheSchedulerLivesOn)
{
    task({ { "id", "n" }, { "title", "喝水" }, { "prompt", "起来" }, { "deliveryMode", "notify" } });
    clock.advance(3600000);
    notifier_throws = true;
    // Called directly because tick() would dereference the error.
    auto failed = hub->run_due_tasks();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "执行 Hub 调度失败: notifier broke");
    notifier_throws = false;
    auto rows = tick();
    ASSERT_EQ(rows.size(), 1u) << "the thrown tick was rolled back, so the task is still due";
    EXPECT_EQ(rows[0]["status"], "completed");

}

TEST(HubScheduler, SurvivesAThrowingTick)
{
    test::TestEnv env(json { { "timeScale", 0.001 } });
    ManualClock clock { kStart };
    // Atomic because the scheduler's thread runs the notifier while the count is read on the
    // test's thread.
    std::atomic<int> calls = 0;
    auto created = CaldorHub::create(env.data_dir(), clock, [&](std::string const&, std::string const&) -> Result<void> {
        // fetch_add returns the value before the increment, so just the first call throws.
        if (calls.fetch_add(1) == 0)
            throw std::runtime_error("notifier broke");
        return {};
    });
    ASSERT_TRUE(created.ok()) << created.error();
    auto hub = *created;
    CronTaskInput input;
    input.title = "喝水";
    input.prompt = "起来";
    input.delivery_mode = "notify";
    ASSERT_TRUE(hub->register_task(input).ok());
    // Makes the task due before the scheduler starts, so its very first tick reaches the throwing
    // notifier.
    clock.advance(3600000);
    // emit arrives on the scheduler's thread, so the mutex guards the payloads and the condition
    // variable wakes the waiting test.
    struct Sink : EventSink {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<json> due;
        void emit(std::string const&, json const& payload) override
        {
            std::lock_guard lock(mutex);
            due.push_back(payload);
            changed.notify_all();
        }
    } sink;
    hub->start(sink);
    {
        // The enclosing block releases this lock before stop(); otherwise a scheduler waiting in
        // emit could not finish its tick.
        std::unique_lock lock(sink.mutex);
        // The first tick emits nothing usable, so the payload comes from a later one; 120 seconds
        // leaves room for even a full minute's pause between ticks.
        ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(120), [&] { return !sink.due.empty(); }));
        EXPECT_EQ(sink.due[0]["status"], "completed");
    }
    // The sink is declared after the hub and so destroyed before it; the scheduler must have
    // stopped by then, or it could emit into a dead object.
    hub->stop();
    EXPECT_GE(calls.load(), 2) << "the first tick threw and a later one ran";
}

TEST(HubStore, LegacySchemaIsMigratedAndBadFilesReported)
{
    test::TestEnv env;
    std::filesystem::create_directories(env.data_dir());
    {
        // An older layout: tasks have no one-shot or delivery columns, and queue rows have no
        // summary. The block closes this connection before the hub opens the file.
        SQLite::Database db((env.data_dir() / "hub.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE hub_tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, prompt TEXT NOT NULL, cron TEXT, interval_minutes INTEGER NOT NULL,"
                " enabled INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, last_run_at INTEGER,"
                " next_run_at INTEGER NOT NULL, consecutive_failures INTEGER NOT NULL DEFAULT 0, last_error TEXT)");
        db.exec("CREATE TABLE hub_pending_artifacts (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, title TEXT NOT NULL, prompt TEXT NOT NULL,"
                " content TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'pending_delivery', created_at INTEGER NOT NULL,"
                " updated_at INTEGER NOT NULL, claimed_at INTEGER, completed_at INTEGER, error TEXT)");
        // "Remind me" in the prompt is what later yields notify, since the old table stores no
        // delivery mode.
        db.exec("INSERT INTO hub_tasks (id, title, prompt, interval_minutes, created_at, updated_at, next_run_at) VALUES ('old', '每日', 'Remind me to stretch', 30, 1, 1, 1)");
    }
    ManualClock clock(kStart);
    // An empty notifier is enough here, as no tick runs.
    auto hub = CaldorHub::create(env.data_dir(), clock, nullptr);
    ASSERT_TRUE(hub.ok()) << hub.error();
    auto tasks = (*hub)->list_tasks();
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ((*tasks)[0]["oneShot"], false);
    EXPECT_EQ((*tasks)[0]["deliveryMode"], "notify");
    ASSERT_TRUE(CaldorHub::create(env.data_dir(), clock, nullptr).ok()) << "a second start changes nothing";

    test::TestEnv broken;
    // A directory in place of the database file makes opening fail on purpose.
    std::filesystem::create_directories(broken.data_dir() / "hub.db");
    auto refused = CaldorHub::create(broken.data_dir(), clock, nullptr);
    ASSERT_FALSE(refused.ok());
    // rfind with position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ(refused.error().rfind("打开 Hub 数据库失败: ", 0), 0u) << refused.error();
}

TEST(HubNotifications, TheCommandTrimsAndShowsThroughTheDesktop)
{
    test::FakeDesktop desktop;
    test::TestCommands commands;
    // Passing no hub works because sending a notification needs only the desktop.
    register_hub_commands(commands, nullptr, desktop);
    EXPECT_EQ(commands.call("hub_send_notification", { { "title", "  " } }).error(), "通知标题不能为空");
    // A blank title is refused before the desktop is reached.
    EXPECT_TRUE(desktop.notified.empty());
    EXPECT_TRUE(commands.call("hub_send_notification", { { "title", " 交稿 " }, { "body", nullptr } })->is_null());
    EXPECT_TRUE(commands.call("hub_send_notification", { { "title", "t" }, { "body", " b\n" } })->is_null());
    std::vector<std::pair<std::string, std::string>> const shown { { "交稿", "" }, { "t", "b" } };
    EXPECT_EQ(desktop.notified, shown);
    // The desktop's error text must reach the caller unchanged.
    desktop.error = "发送系统通知失败：所有通知通道都不可用";
    EXPECT_EQ(commands.call("hub_send_notification", { { "title", "t" } }).error(), "发送系统通知失败：所有通知通道都不可用");
}
