/*
 * Starts a fake terminal script through open_system_terminal and checks the working directory and
 * argument count it records. The launch is detached, so the result is picked up by waiting for the
 * log file to appear.
 */
#include "platform/linux/terminal_emulator.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace caldora::test {
namespace {

// A terminal emulator stand-in that writes the folder it was started in.
class SystemTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = env.root() / "bin";
        std::filesystem::create_directories(bin);
        log = env.root() / "started-in.txt";
        env.env().set("FAKE_TERMINAL_LOG", log.string());
        // A TERMINAL set on the machine running the test would otherwise win over the fake one.
        // The system folders stay on PATH because the script calls mv.
        env.env().unset("TERMINAL");
        env.env().set("PATH", bin.string() + ":/usr/bin:/bin");
    }

    void install(std::filesystem::path const& path)
    {
        // Writes to a temporary name and renames it at the end, so the waiting test never reads a
        // half-written log.
        std::ofstream(path) << "#!/bin/sh\npwd > \"$FAKE_TERMINAL_LOG.tmp\"\nprintf '%s' \"$#\" >> \"$FAKE_TERMINAL_LOG.tmp\"\n"
                               "mv \"$FAKE_TERMINAL_LOG.tmp\" \"$FAKE_TERMINAL_LOG\"\n";
        ::chmod(path.c_str(), 0755);
    }

    // The folder the fake terminal recorded, and how many arguments it got.
    std::string started_in()
    {
        // Waits up to about 30 seconds. The log is removed after reading, so the next call waits
        // for a new start.
        for (int i = 0; i < 600 && !std::filesystem::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::filesystem::remove(log);
        return text;
    }

    TestEnv env;
    std::filesystem::path bin;
    std::filesystem::path log;
};

TEST_F(SystemTerminal, OpensInTheFolderWithoutAShell)
{
    install(bin / "x-terminal-emulator");
    // Quotes, a backslash, a dollar sign, a backtick, a space and a semicolon would each change
    // meaning if a shell read the path.
    auto folder = env.root() / "a'b\"c\\d$e`f g;h";
    std::filesystem::create_directories(folder);
    auto result = open_system_terminal("  " + folder.string() + "\n");
    ASSERT_TRUE(result.ok()) << result.error();
    // The path and newline come from pwd, and the 0 shows that the terminal got no arguments.
    EXPECT_EQ(started_in(), folder.string() + "\n0");

    // The space in this path checks that $TERMINAL is used whole as the program and not split into
    // words.
    auto chosen = env.root() / "my terminal";
    install(chosen);
    env.env().set("TERMINAL", chosen.string());
    ASSERT_TRUE(open_system_terminal(env.root().string()).ok());
    EXPECT_EQ(started_in(), env.root().string() + "\n0") << "$TERMINAL comes first";
}

TEST_F(SystemTerminal, Errors)
{
    EXPECT_EQ(open_system_terminal(" \t").error(), "目录不能为空");
    install(bin / "x-terminal-emulator");
    // A terminal is installed by now, so the error can only come from the folder.
    EXPECT_EQ(open_system_terminal((env.root() / "missing").string()).error(),
        "启动系统终端失败: 目录不存在或不是文件夹");
    // Neither PATH nor the unset TERMINAL leads to a program now.
    env.env().set("PATH", (env.root() / "nothing").string());
    EXPECT_EQ(open_system_terminal(env.root().string()).error(),
        "启动系统终端失败: 未找到终端程序（可设置环境变量 TERMINAL）");
}

} // namespace
} // namespace caldora::test
