/*
 * Drives LinuxDesktop::notify through its channels with a fake shell, a bus address that leads
 * nowhere and a notify-send script that logs its arguments. The shell's error text switches that
 * channel off and on, and PATH decides whether the script can be found.
 */
#include "platform/linux/linux_desktop.hpp"

#include "support/fake_desktop.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace caldora;

TEST(LinuxDesktopNotifications, ChannelsFallBackToNotifySendAndReportWhenAllFail)
{
    test::TestEnv env;
    auto bin = env.root() / "bin";
    std::filesystem::create_directories(bin);
    auto log = env.root() / "notify.log";
    {
        std::ofstream script(bin / "notify-send");
        // Appends one line per argument, so the log shows where each argument begins and that
        // $HOME was not expanded.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
    }
    ::chmod((bin / "notify-send").c_str(), 0755);
    env.env().set("PATH", bin.string() + ":/usr/bin:/bin");
    env.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    test::FakeDesktopShell shell;
    LinuxDesktop desktop(shell);

    shell.notification_error = "no window";
    ASSERT_TRUE(desktop.notify("标题 \"q\"", "正文 $HOME").ok());
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "--app-name=Caldora\n--\n标题 \"q\"\n正文 $HOME\n");

    shell.notification_error.clear();
    // The old log is removed so that its existence afterwards can only mean a new notify-send run.
    std::filesystem::remove(log);
    EXPECT_TRUE(desktop.notify("t", "b").ok());
    EXPECT_FALSE(std::filesystem::exists(log)) << "the shell channel comes before notify-send";
    std::vector<std::pair<std::string, std::string>> const asked { { "标题 \"q\"", "正文 $HOME" }, { "t", "b" } };
    EXPECT_EQ(shell.notified, asked) << "the shell is asked first, with the texts unchanged";

    shell.notification_error = "no window";
    // This folder is never created, so notify-send is not found and the last channel fails as
    // well.
    env.env().set("PATH", (env.root() / "empty").string());
    auto failed = desktop.notify("t", "b");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "发送系统通知失败：所有通知通道都不可用");
}
