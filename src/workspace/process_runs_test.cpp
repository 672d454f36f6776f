#include "workspace/workspace_manager.hpp"

#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace caldora {
namespace {

namespace fs = std::filesystem;

bool process_gone(pid_t pid)
{
    // Gone, or a zombie waiting for init to collect it.
    if (::kill(pid, 0) != 0)
        return true;
    std::string const stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    auto const close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class RunsTest : public test::WorkspaceTest {
protected:
    // Commands run in a login shell; a home of our own keeps the machine's profile (which may
    // take seconds, or print) out of what the tests see.
    void SetUp() override
    {
        test::WorkspaceTest::SetUp();
        fs::create_directories(base / "home");
        home_env.set("HOME", (base / "home").string());
        // The system's programs first: a version-manager shim found earlier on PATH can take
        // seconds to start a Python.
        char const* path = std::getenv("PATH");
        home_env.set("PATH", std::string("/usr/bin:/bin") + (path ? ":" + std::string(path) : ""));
    }

    test::ScopedEnv home_env;
    json shell(std::string command, json extra = json::object())
    {
        extra["command"] = command;
        return call("workspace_run_shell", extra);
    }
    json python(std::string code, json extra = json::object())
    {
        extra["code"] = code;
        return call("workspace_run_python", extra);
    }
};

TEST_F(RunsTest, ExitStatusOutputAndWorkingFolder)
{
    open_project();
    json const ok = shell("pwd; echo err >&2");
    EXPECT_EQ(ok.dump(), R"({"success":true,"exitCode":0,"timedOut":false,"stdout":")" + root.string()
            + R"(\n","stderr":"err\n","truncated":false})");
    json const three = shell("echo out; exit 3");
    EXPECT_FALSE(three["success"].get<bool>());
    EXPECT_EQ(three["exitCode"], 3);
    EXPECT_EQ(three["stdout"], "out\n");
    json const killed = python("import os, signal; os.kill(os.getpid(), signal.SIGKILL)");
    EXPECT_FALSE(killed["success"].get<bool>());
    EXPECT_TRUE(killed["exitCode"].is_null());
    EXPECT_FALSE(killed["timedOut"].get<bool>());
    EXPECT_EQ(shell("")["exitCode"], 0);
    // Standard input is empty, so a program that reads it ends at once.
    EXPECT_EQ(python("import sys; print(len(sys.stdin.read()))")["stdout"], "0\n");
    EXPECT_EQ(python("import sys; sys.stdout.buffer.write(b'a\\xffb')")["stdout"], "a\xEF\xBF\xBD" "b");
}

TEST_F(RunsTest, CharacterLimitsPerStream)
{
    open_project();
    struct Case {
        std::string code;
        json max_chars;
        std::size_t out_bytes;
        std::size_t err_bytes;
        bool truncated;
    };
    std::vector<Case> const cases = {
        { "print('a'*1000, end='')", 0, 1000, 0, false },
        { "print('a'*1001, end='')", 0, 1000, 0, true },
        { "print('a'*12001, end='')", nullptr, 12000, 0, true },
        { "print('a'*70000, end='')", 100000, 60000, 0, true },
        { "import sys; print('o', end=''); sys.stderr.write('e'*1001)", 1000, 1, 1000, true },
        { "print('中'*1001, end='')", 1000, 3000, 0, true },
        // A flood is drained and bounded; the answer still comes.
        { "import sys\nfor _ in range(400): sys.stdout.write('x'*65536)", nullptr, 12000, 0, true },
    };
    for (auto const& c : cases) {
        json extra = json::object();
        if (!c.max_chars.is_null())
            extra["maxChars"] = c.max_chars;
        json const run = python(c.code, extra);
        EXPECT_EQ(run["stdout"].get<std::string>().size(), c.out_bytes) << c.code;
        EXPECT_EQ(run["stderr"].get<std::string>().size(), c.err_bytes) << c.code;
        EXPECT_EQ(run["truncated"], c.truncated) << c.code;
    }
}

TEST_F(RunsTest, TimeOutEndsTheWholeGroup)
{
    open_project();
    // A shell that reads no login profile: how long the machine's profile takes must not decide
    // whether the command gets to report its processes before the time-out.
    fs::path const quick_shell = base / "quick-shell";
    test::write_text(quick_shell, "#!/bin/sh\nshift\nexec /bin/bash --noprofile --norc -c \"$1\"\n");
    fs::permissions(quick_shell, fs::perms::owner_all);
    test::ScopedEnv env;
    env.set("SHELL", quick_shell.string());
    auto const started = std::chrono::steady_clock::now();
    json const run = shell("sleep 60 & echo $! > child.pid; echo $$ > shell.pid; echo early; wait", { { "timeoutSeconds", 3 } });
    EXPECT_EQ(run.dump(), R"({"success":false,"exitCode":null,"timedOut":true,"stdout":"","stderr":"命令执行超时","truncated":false})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << "the run ended long before its sleep";
    for (auto file : { "child.pid", "shell.pid" }) {
        ASSERT_TRUE(fs::exists(root / file)) << file;
        pid_t const pid = std::stoi(test::read_text(root / file));
        bool gone = false;
        for (int i = 0; i < 600 && !gone; ++i) {
            gone = process_gone(pid);
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(gone) << file;
    }
}

TEST_F(RunsTest, ShellChoiceAndStartFailures)
{
    open_project();
    // A NUL would cut the command short; it is refused and nothing runs.
    EXPECT_EQ(call_error("workspace_run_shell", { { "command", std::string("touch a.txt\0; touch b.txt", 25) } }), "IO 错误：nul byte found in provided data");
    EXPECT_EQ(call_error("workspace_run_python", { { "code", std::string("print(1)\0", 9) } }), "IO 错误：nul byte found in provided data");
    EXPECT_FALSE(fs::exists(root / "a.txt"));
    {
        test::ScopedEnv env;
        env.unset("SHELL");
        EXPECT_EQ(shell("echo $0")["stdout"], "/bin/bash\n");
    }
    {
        test::ScopedEnv env;
        env.set("SHELL", "");
        EXPECT_EQ(call_error("workspace_run_shell", { { "command", "true" } }).rfind("IO 错误：", 0), 0u);
    }
    {
        test::ScopedEnv env;
        env.set("PATH", (base / "empty-bin").string());
        EXPECT_EQ(call_error("workspace_run_python", { { "code", "print(1)" } }).rfind("IO 错误：", 0), 0u);
    }
}

} // namespace
} // namespace caldora
