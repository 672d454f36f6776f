/*
 * Exercises run_process and spawn_detached with real system programs. The tests start small
 * commands and compare the exit state and captured text, or look for a marker file to learn
 * whether something ran.
 */
#include "common/process.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>

using namespace caldora;

TEST(Process, ExitCodesSignalsInputAndDirectory)
{
    test::TempDir dir;
    // pwd shows the folder, cat copies the input and ends only once standard input is closed, and
    // code 3 shows that the shell got to its last command.
    auto r = run_process({ .argv = { "sh", "-c", "pwd; cat; echo err >&2; exit 3" }, .cwd = dir.path(), .input = "fed" });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, dir.path().string() + "\nfed");
    EXPECT_EQ(r->err, "err\n");

    // $$ is the shell's own pid, so the child itself dies by the signal.
    r = run_process({ .argv = { "sh", "-c", "kill -9 $$" } });
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->exit_code.has_value());
    EXPECT_EQ(r->signal, SIGKILL);

    r = run_process({ .argv = { "cat" } }); // standard input is /dev/null: ends at once
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);

    auto missing = run_process({ .argv = { "caldora-no-such-program" } });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Process, TimeOutKillsTheWholeGroup)
{
    test::TempDir dir;
    auto marker = dir.path() / "survivor";
    // The background subshell stays in the shell's process group and would create the marker after
    // 3 seconds; killing only the shell would leave it running.
    auto r = run_process({ .argv = { "sh", "-c", "(sleep 3; touch '" + marker.string() + "') & sleep 60" },
        .timeout = std::chrono::milliseconds(300) });
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);
    // Outlasts the subshell's 3 seconds, so a survivor would have left its marker by now.
    sleep(4);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a child of the timed-out program survived";
}

TEST(Process, OutputIsCappedButDrained)
{
    // The output is far more than a pipe holds. If reading stopped at the cap with the pipe still
    // open, the pipeline would block and the echo would never come.
    auto r = run_process({ .argv = { "sh", "-c", "head -c 5000000 /dev/zero | tr '\\0' a; echo done >&2" }, .max_output_bytes = 100 });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, std::string(100, 'a'));
    EXPECT_TRUE(r->out_truncated);
    EXPECT_EQ(r->err, "done\n");
}

TEST(Process, EnvironmentIsControlled)
{
    auto r = run_process({ .argv = { "/usr/bin/env" }, .clear_env = true, .env = { { "ONLY", "this" } } });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "ONLY=this\n");
}

TEST(Process, ValuesHoldingANulAreRefusedBeforeAnythingStarts)
{
    test::TempDir dir;
    auto const marker = dir.path() / "ran";
    std::string const touch = "touch '" + marker.string() + "'";
    // The explicit length of 8 (3 + 1 + 4) keeps the part after the NUL; without it the string
    // would end at "cut".
    std::string const nul("cut\0tail", 8);
    // The NUL moves from case to case: an extra argument, the script, the folder, a variable's
    // value, its name, and a name to remove.
    ProcessOptions const cases[] = {
        { .argv = { "sh", "-c", touch, nul } },
        { .argv = { "sh", "-c", touch + std::string(1, '\0') + "; rm -rf x" } },
        { .argv = { "sh", "-c", touch }, .cwd = dir.path().string() + std::string(1, '\0') + "/inner" },
        { .argv = { "sh", "-c", touch }, .env = { { "VALUE", nul } } },
        { .argv = { "sh", "-c", touch }, .env = { { nul, "x" } } },
        { .argv = { "sh", "-c", touch }, .env_unset = { nul } },
    };
    for (auto const& options : cases) {
        auto r = run_process(options);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kNulByteMessage);
    }
    auto detached = spawn_detached({ "sh", "-c", touch, nul });
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error(), kNulByteMessage);
    detached = spawn_detached({ "sh", "-c", touch }, dir.path().string() + std::string(1, '\0') + "/inner");
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error(), kNulByteMessage);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The same program with whole values runs.
    ASSERT_TRUE(run_process({ .argv = { "sh", "-c", touch } }).ok());
    // Shows that the command itself works, so the missing marker above comes from the refusal.
    EXPECT_TRUE(std::filesystem::exists(marker));
}
