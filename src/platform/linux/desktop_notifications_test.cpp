/*
 * Runs the notification code against a real dbus-daemon on a private socket and a Python service
 * that records what it receives as JSON lines. The fixture starts both processes and waits until
 * the service owns its bus name. The single test then sends, closes and watches a notification,
 * and finally goes through LinuxDesktop to check which channel is used.
 */
#include "platform/linux/desktop_notifications.hpp"
#include "platform/linux/linux_desktop.hpp"

#include "support/fake_desktop.hpp"
#include "support/test_env.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawn, so the children start with the bus address that SetUp has set.
extern char** environ;

using namespace caldora;

namespace {

namespace fs = std::filesystem;

// Returns the child's pid, or -1 if it could not be started. The program needs a full path because
// posix_spawn does not search PATH. The argv entries point into args, which outlives the call.
pid_t start(std::vector<std::string> const& args)
{
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Their chatter ("ready", warnings about limits) is not the test's output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int const failed = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return failed == 0 ? pid : -1;
}

// The guard matters: kill with -1 would signal every process the user may signal, and 0 the whole
// process group. Waiting afterwards reaps the child.
void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Waits for a state, not for a time: each try is cheap, and a loaded machine only takes more of them.
template<class Check>
bool wait_until(Check check)
{
    // 1200 tries with 50 ms between them give about 60 seconds before giving up.
    for (int i = 0; i < 1200; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Lines that do not parse are skipped and a missing file gives an empty list, so the file can be
// read at any moment.
std::vector<json> records(fs::path const& file)
{
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (auto parsed = parse_json(line); parsed.ok())
            out.push_back(*parsed);
    return out;
}

// A private session bus with the recording stand-in of the desktop's notification service. The
// process keeps its first session bus connection for good, so one test uses it.
class NotificationService : public ::testing::Test {
protected:
    // The order matters: the address is set before the service starts and before this process
    // first connects, and the socket must exist before either can use it.
    void SetUp() override
    {
        char const* source = std::getenv("CALDORA_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        auto const socket = env.root() / "bus";
        env.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
        daemon = start({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string() });
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(wait_until([&] { return fs::exists(socket); })) << "the bus did not start";
        service = start({ "/usr/bin/python3", (fs::path(source) / "tests/e2e/fake_notifications.py").string(), record.string() });
        ASSERT_GT(service, 0);
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(bus, nullptr) << (error ? error->message : "");
        // The bus goes away at the end of the test; the test program must not go with it.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        // A running process may not have claimed its name yet, so the bus is asked until the name
        // has an owner. A failed call counts as "not yet".
        ASSERT_TRUE(wait_until([&] {
            GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            gboolean has = FALSE;
            if (owned) {
                g_variant_get(owned, "(b)", &has);
                g_variant_unref(owned);
            }
            return has == TRUE;
        })) << "the notification service did not start";
    }
    // GoogleTest also runs this after a failed SetUp; the -1 pids and the null bus then make each
    // step do nothing. The service stops before the bus it is connected to.
    void TearDown() override
    {
        stop(service);
        stop(daemon);
        if (bus)
            g_object_unref(bus);
    }

    // Must stay above record, whose initializer calls env.root().
    test::TestEnv env;
    fs::path record = env.root() / "notifications.jsonl";
    pid_t daemon = -1;
    pid_t service = -1;
    GDBusConnection* bus = nullptr;
};

} // namespace

TEST_F(NotificationService, NotifyCarriesEveryFieldCloseIsSignalledAndTheShellComesFirst)
{
    auto id = send_desktop_notification({ .app_name = "Caldora", .icon = "com.caldora.app", .desktop_entry = "com.caldora.app",
                                            .title = "标题 \"q\" $HOME", .body = "第一行\n<b>二</b>" },
        std::chrono::milliseconds(30000));
    ASSERT_TRUE(id.ok()) << id.error();
    // Read without waiting, so the service has to write its line before it answers the call.
    auto sent = records(record);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), json({ { "id", *id }, { "app", "Caldora" }, { "icon", "com.caldora.app" }, { "entry", "com.caldora.app" },
                                  { "summary", "标题 \"q\" $HOME" }, { "body", "第一行\n<b>二</b>" } })
                                  .dump());

    std::vector<std::uint32_t> closed;
    // Subscribed before the close request, or the signal could pass unseen.
    ASSERT_TRUE(watch_desktop_notifications_closed([&](std::uint32_t which) { closed.push_back(which); }));
    close_desktop_notification(*id);
    ASSERT_TRUE(wait_until([&] {
        // Signals are delivered only while this thread's main context runs; FALSE keeps an
        // iteration from blocking when nothing is pending.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        return !closed.empty();
    }));
    EXPECT_EQ(closed, std::vector<std::uint32_t> { *id });

    // The desktop asks the shell first; without it, it goes to the service itself.
    test::FakeDesktopShell shell;
    LinuxDesktop desktop(shell);
    ASSERT_TRUE(desktop.notify("t", "b").ok());
    EXPECT_EQ(records(record).size(), 1u) << "the shell's channel comes first";
    // With an error text set, the fake shell refuses, so notify moves on to D-Bus and the record
    // grows from one line to two.
    shell.notification_error = "no window";
    ASSERT_TRUE(desktop.notify("交稿", "").ok());
    sent = records(record);
    ASSERT_EQ(sent.size(), 2u);
    // LinuxDesktop passes the application identifier as the app name, unlike the direct send
    // above, which chose "Caldora".
    EXPECT_EQ(sent[1]["app"], "com.caldora.app");
    EXPECT_EQ(sent[1]["summary"], "交稿");
    EXPECT_EQ(sent[1]["body"], "");
}
