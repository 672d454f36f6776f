// A NUL in a path, name or address reaches git's argument list cut short, so git would act on
// what comes before it; every command refuses it instead and leaves the repository as it was.
#include "git/git_test_repo.hpp"

#include "common/text.hpp"

namespace caldora::test {
namespace {

using NulArguments = GitRepoTest;

// The NUL is built by count because a "\0" literal converted to a string would end at once and add
// nothing.
std::string with_nul(std::string const& head, std::string const& tail) { return head + std::string(1, '\0') + tail; }

TEST_F(NulArguments, EveryCommandRefusesAndChangesNothing)
{
    auto repo = committed_repo();
    write(repo / "b.txt", "two\n");
    // If "fresh", NUL, "/inner" were cut at the NUL, git init would run in this folder and leave a
    // .git behind.
    auto fresh = folder("fresh");
    std::string const at = repo.string();
    std::string const before_branches = git(repo, { "branch", "--list" });

    struct Case {
        char const* command;
        json args;
    };
    // The part before each NUL is usable by itself, such as a valid branch name, the existing
    // b.txt or the real repository path. A cut value would therefore succeed quietly instead of
    // failing for another reason.
    Case const cases[] = {
        { "git_branch_create", { { "repoPath", at }, { "name", with_nul("nul-cut", "-x") } } },
        { "git_branch_rename_current", { { "repoPath", at }, { "newName", with_nul("renamed", "-x") } } },
        { "git_remote_set_url", { { "repoPath", at }, { "url", with_nul("/srv/cut.git", "x") } } },
        { "git_remote_set_url", { { "repoPath", at }, { "name", with_nul("up", "x") }, { "url", "/srv/whole.git" } } },
        { "git_stage", { { "repoPath", at }, { "paths", json::array({ with_nul("b.txt", "x") }) } } },
        { "git_init", { { "repoPath", with_nul(fresh.string(), "/inner") } } },
        { "git_status", { { "repoPath", with_nul(at, "/x") } } },
        { "git_log", { { "repoPath", with_nul(at, "/x") } } },
        { "git_commit", { { "repoPath", at }, { "message", with_nul("cut", " message") } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure(c.command, c.args), kNulByteMessage) << c.command << " " << c.args.dump();

    // These checks mirror the cases: no new branch, no rename, no remote, nothing staged, still
    // one commit and no repository in fresh. They catch a command that reports the refusal after
    // git has already acted.
    EXPECT_EQ(git(repo, { "branch", "--list" }), before_branches);
    EXPECT_EQ(trim(git(repo, { "rev-parse", "--abbrev-ref", "HEAD" })), "main");
    EXPECT_EQ(git(repo, { "remote" }), "");
    EXPECT_EQ(git(repo, { "diff", "--cached", "--name-only" }), "");
    EXPECT_EQ(trim(git(repo, { "rev-list", "--count", "HEAD" })), "1");
    EXPECT_FALSE(std::filesystem::exists(fresh / ".git"));
}

} // namespace
} // namespace caldora::test
