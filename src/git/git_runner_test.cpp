/*
 * Checks the white-space helpers, the repository-relative path maker and the git runner without
 * needing a repository. The runner tests put a shell script named git first on PATH; it logs the
 * arguments and prompt settings it receives, then picks its output and exit code from the
 * subcommand or the last argument. A test thus chooses a behaviour by what it passes, calls the
 * runner or a bound command, and reads the logs back from the script's folder.
 */
#include "git/git_runner.hpp"
#include "git/git_test_repo.hpp"
#include "git/white_space.hpp"

#include <sys/stat.h>

#include <chrono>

namespace caldora::test {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        std::string text, trimmed;
    };
    // Malformed bytes must survive trimming untouched. A lenient decoder would turn C0 A0 into
    // 0x20, a plain space, and wrongly strip it; in the \xff case the spaces sit inside the bad
    // bytes, so neither end has a blank to trim.
    std::vector<Case> const cases = {
        { " \t\r\n abc \n", "abc" },
        { "\u3000分支\u00a0", "分支" },
        { "\u2003a b\u205f\u2029", "a b" },
        { "\u200bzero-width\u200b", "\u200bzero-width\u200b" }, // not White_Space
        { "\xff bad \xff", "\xff bad \xff" },
        { "\xc0\xa0x", "\xc0\xa0x" },                           // overlong, not a blank
        { "  ", "" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    // The carriage return of a CRLF line end is dropped along with the line feed.
    EXPECT_EQ(first_line("one\r\ntwo"), "one");
    EXPECT_EQ(first_line("only"), "only");
    EXPECT_EQ(split_white_space(" p1\u3000 p2\n"), (std::vector<std::string_view> { "p1", "p2" }));
}

TEST(GitRelativePath, InsideTheRepositoryOnly)
{
    struct Case {
        std::string repo, path;
        std::string expected; // or the message
        bool ok;
    };
    // "/work/repository" shares the text prefix "/work/repo" but not the second component, so a
    // plain prefix test would wrongly accept it. "/work/repo/src/../../etc" passes the component
    // comparison, leaves "src/../../etc", and is then refused for its "..". "..a" and "b.." are
    // ordinary names because a whole component has to equal "..".
    std::vector<Case> const cases = {
        { "/work/repo", "/work/repo/src/a.md", "src/a.md", true },
        { "/work/repo/", "/work/repo//src/./a.md", "src/a.md", true },
        { "/work/repo", "/work/repo", "", true },
        { "/work/repo", "/work/other/a.md", "路径不在仓库目录内", false },
        { "/work/repo", "/work/repository/a.md", "路径不在仓库目录内", false },
        { "relative/repo", "/relative/repo/a.md", "路径不在仓库目录内", false },
        { "/work/repo", "src/a.md", "src/a.md", true },
        { "/work/repo", "./a", "./a", true },
        { "/work/repo", " a ", " a ", true },
        { "/work/repo", "src/../a.md", "路径不允许包含 ..", false },
        { "/work/repo", "/work/repo/src/../../etc", "路径不允许包含 ..", false },
        { "/work/repo", "..", "路径不允许包含 ..", false },
        { "/work/repo", "..a/b..", "..a/b..", true },
    };
    for (auto const& c : cases) {
        auto result = git_to_rel_path_cli(c.repo, c.path);
        // Stops the test on a mismatch, since the next line reads either the value or the error
        // depending on c.ok.
        ASSERT_EQ(result.ok(), c.ok) << c.repo << " | " << c.path;
        EXPECT_EQ(c.ok ? *result : result.error(), c.expected) << c.repo << " | " << c.path;
    }
}

// A stand-in for git on PATH that records how it was called and acts by its last argument.
class FakeGit : public GitRepoTest {
protected:
    // The base set-up has to run first: it binds the commands and prepares the environment whose
    // PATH is replaced here.
    void SetUp() override
    {
        GitRepoTest::SetUp();
        bin = folder("bin");
        // The runner puts four arguments before the caller's own (-C, the path, -c, the setting),
        // so $5 is the git subcommand. The empty for loop leaves the final argument in $last. The
        // rm branch keeps its own log, rm.txt, because argv.txt is overwritten by each call. An
        // unmatched call falls through and exits 0 with no output.
        write(bin / "git",
            "#!/bin/sh\n"
            "here=$(dirname \"$0\")\n"
            "printf '%s\\n' \"$@\" > \"$here/argv.txt\"\n"
            "printf '%s|%s\\n' \"$GIT_TERMINAL_PROMPT\" \"$GIT_ASKPASS\" > \"$here/env.txt\"\n"
            "for last; do :; done\n"
            "case \"$5\" in\n"
            "  reset) echo \"fatal: ambiguous argument 'HEAD': unknown revision\" >&2; exit 128;;\n"
            "  rm) printf '%s\\n' \"$@\" > \"$here/rm.txt\"\n"
            "      [ \"$last\" = fails ] && { echo \"fatal: pathspec 'fails' did not match any files\" >&2; exit 128; }\n"
            "      exit 0;;\n"
            "esac\n"
            "case \"$last\" in\n"
            "  both) printf 'out line  \\n\\n'; printf 'err line\\t\\n' >&2; exit 3;;\n"
            "  errors) printf 'only err\\n' >&2; exit 0;;\n"
            "  origin) printf \"错误：没有此远程 'origin'\\n\" >&2; exit 2;;\n"
            "  stall) exec sleep 60;;\n"
            "esac\n");
        ::chmod((bin / "git").c_str(), 0755);
        // The script's folder comes first so that it shadows the real git; the system folders stay
        // because the script itself needs dirname and sleep.
        env.env().set("PATH", bin.string() + ":/usr/bin:/bin");
    }

    // Returns the whole file, line ends included; a log that was not written reads as an empty
    // string.
    std::string read(std::string const& name)
    {
        std::ifstream in(bin / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path bin;
};

TEST_F(FakeGit, ArgumentsEnvironmentAndJoinedOutput)
{
    // "both" prints to the two streams and exits 3: the runner still returns a value, with success
    // false. Trailing blanks are trimmed from each stream before they are joined by one line feed.
    // "-- x" arriving as a single line in argv.txt shows that no shell split it.
    auto run = git_run_cli_output("/some repo", { "status", "-- x", "both" });
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_FALSE(run->success);
    EXPECT_EQ(run->output, "out line\nerr line");
    EXPECT_EQ(read("argv.txt"), "-C\n/some repo\n-c\ncore.quotepath=false\nstatus\n-- x\nboth\n");

    std::string const environment = read("env.txt");
    ASSERT_TRUE(environment.starts_with("0|/")) << environment;
    // Drops the leading "0|" and the final line feed, three characters in all, which leaves the
    // path of the askpass program.
    std::string const askpass = environment.substr(2, environment.size() - 3);
    ProcessOptions ask;
    ask.argv = { askpass, "Username for 'https://example.test': " };
    auto asked = run_process(ask);
    ASSERT_TRUE(asked.ok());
    EXPECT_NE(asked->exit_code, 0) << "the credential prompt fails instead of answering";
    EXPECT_EQ(asked->out, "");

    // Text on standard error alone becomes the output and does not make an exit code of 0 a
    // failure.
    auto errors_only = git_run_cli_output("/r", { "errors" });
    ASSERT_TRUE(errors_only.ok());
    EXPECT_TRUE(errors_only->success);
    EXPECT_EQ(errors_only->output, "only err");
}

TEST_F(FakeGit, MissingRemoteInChineseIsNoFailure)
{
    // The script's origin branch exits 2 with a translated message, so the null answer cannot
    // depend on English wording.
    EXPECT_EQ(ok("git_remote_get_url", { { "repoPath", "/r" } }), nullptr);
}

TEST_F(FakeGit, UnstageWithoutHeadTakesPathsOutOfTheIndex)
{
    // The script refuses reset as git does when HEAD has no commit, which leads the command to rm
    // --cached. The absolute "/r/a b" arrives there as "a b", relative to the repository, and "--"
    // keeps paths from being read as options.
    EXPECT_EQ(ok("git_unstage", { { "repoPath", "/r" }, { "paths", { "/r/a b", "d/c" } } }), nullptr);
    EXPECT_EQ(read("rm.txt"), "-C\n/r\n-c\ncore.quotepath=false\nrm\n--cached\n-r\n--\na b\nd/c\n");
    EXPECT_EQ(failure("git_unstage", { { "repoPath", "/r" }, { "paths", { "fails" } } }),
        "unstage 失败: fatal: pathspec 'fails' did not match any files");
}

TEST_F(FakeGit, StalledGitIsStoppedWithAMessage)
{
    // Shrinks the runner's time limit so that the test need not wait out the full one.
    env.set_rig({ { "timeScale", 0.02 } });
    auto const start = std::chrono::steady_clock::now();
    std::string const message = failure("git_push", { { "repoPath", "/r" }, { "branch", "stall" } });
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(message.starts_with("执行 git 失败: ")) << message;
    EXPECT_NE(message.find("已终止"), std::string::npos) << message;
    // The script would sleep for 60 seconds, so finishing in under 30 shows that it was stopped
    // rather than waited for.
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(FakeGit, MissingGitIsNamed)
{
    // With a single empty folder as PATH the lookup finds no git, and the message comes back
    // without a command's own prefix.
    env.env().set("PATH", folder("empty-bin").string());
    EXPECT_EQ(failure("git_status", { { "repoPath", "/r" } }), kGitMissingMessage);
    EXPECT_EQ(failure("git_push", { { "repoPath", "/r" }, { "branch", "main" } }), kGitMissingMessage);
}

} // namespace
} // namespace caldora::test
