/*
 * Drives the setup commands by name against real git repositories in temporary folders and checks
 * both the answers and what git has stored. The ok helper is used where a command must succeed and
 * failure where its error text matters, while the git helper prepares state and reads it back
 * independently. The remote is a bare local repository, except in the last test, where a fake HTTP
 * server plays it. Error prefixes are compared because they tell which step refused.
 */
#include "git/git_test_repo.hpp"

#include "common/text.hpp"
#include "support/fake_server.hpp"

namespace caldora::test {
namespace {

using RepositorySetup = GitRepoTest;

TEST_F(RepositorySetup, InitAndReinit)
{
    auto dir = folder("project");
    EXPECT_EQ(ok("git_init", { { "repoPath", dir.string() } }), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".git"));
    // git accepts init on an existing repository, so the second call must give the same null
    // answer.
    EXPECT_EQ(ok("git_init", { { "repoPath", dir.string() } }), nullptr);
    EXPECT_TRUE(failure("git_init", { { "repoPath", (env.root() / "missing").string() } }).starts_with("初始化仓库失败: fatal: "));
}

TEST_F(RepositorySetup, RemotesAreReadAddedAndChanged)
{
    auto repo = committed_repo();
    // A discarded value leaves the "name" argument out altogether, while null is sent as null; the
    // test needs both forms to check the default.
    auto get = [&](json name) {
        json args = { { "repoPath", repo.string() } };
        if (!name.is_discarded())
            args["name"] = name;
        return ok("git_remote_get_url", args);
    };
    json const absent = json(json::value_t::discarded);
    EXPECT_EQ(get(absent), nullptr);

    // No remote exists yet, so this takes the "add" path. The call with a null name further down
    // finds "/srv/one.git" and takes "set-url" instead. Reading "origin" explicitly shows which
    // name the default stands for.
    EXPECT_EQ(ok("git_remote_set_url", { { "repoPath", repo.string() }, { "url", "/srv/one.git" } }), nullptr);
    EXPECT_EQ(get(absent), "/srv/one.git");
    EXPECT_EQ(get("origin"), "/srv/one.git");
    EXPECT_EQ(ok("git_remote_set_url", { { "repoPath", repo.string() }, { "name", nullptr }, { "url", "/srv/two.git" } }),
        nullptr);
    EXPECT_EQ(get(nullptr), "/srv/two.git");

    // A name that looks like an option is only ever a name.
    EXPECT_EQ(ok("git_remote_set_url", { { "repoPath", repo.string() }, { "name", "-v" }, { "url", "--upload-pack=x" } }),
        nullptr);
    EXPECT_EQ(get("-v"), "--upload-pack=x");
    // Reading git's configuration directly proves that "-v" was stored as a remote name and the
    // URL unchanged, without relying on the command under test.
    EXPECT_EQ(trim(git(repo, { "config", "remote.-v.url" })), "--upload-pack=x");

    // The prefix shows the step that refused: the empty name gets through the lookup and fails
    // when the remote is configured. In the plain folder below, the lookup itself fails, so its
    // prefix appears even for the set command.
    EXPECT_TRUE(failure("git_remote_set_url", { { "repoPath", repo.string() }, { "name", "" }, { "url", "/x" } })
                    .starts_with("配置远程失败: "));
    auto plain = folder("plain").string();
    EXPECT_TRUE(failure("git_remote_get_url", { { "repoPath", plain } }).starts_with("读取远程地址失败: fatal: not a git repository"));
    EXPECT_TRUE(failure("git_remote_set_url", { { "repoPath", plain }, { "url", "/x" } }).starts_with("读取远程地址失败: "));
}

TEST_F(RepositorySetup, RenameCurrentBranch)
{
    auto repo = committed_repo();
    // The target name is taken on purpose, since a plain rename would be refused here.
    git(repo, { "branch", "taken" });
    json const at = { { "repoPath", repo.string() } };
    // The name has an ASCII space before it and a full-width space after it, and both must go. The
    // answer is empty because git prints nothing on success.
    EXPECT_EQ(ok("git_branch_rename_current", { { "repoPath", repo.string() }, { "newName", " taken\u3000" } }), "");
    EXPECT_EQ(ok("git_head_info", at)["branch"], "taken") << "an existing branch of the name is replaced";
    EXPECT_EQ(failure("git_branch_rename_current", { { "repoPath", repo.string() }, { "newName", "  " } }), "分支名不能为空");
    // "-d" must reach git as a name. Read as an option it would ask for a deletion; here git
    // rejects the name and the branch stays "taken".
    std::string const dash = failure("git_branch_rename_current", { { "repoPath", repo.string() }, { "newName", "-d" } });
    EXPECT_TRUE(dash.starts_with("重命名分支失败: ")) << dash;
    EXPECT_NE(dash.find("'-d' is not a valid branch name"), std::string::npos) << dash;
    EXPECT_EQ(ok("git_head_info", at)["branch"], "taken");
}

TEST_F(RepositorySetup, CreateBranchSwitchesToItAndKeepsChanges)
{
    auto repo = committed_repo();
    json const at = { { "repoPath", repo.string() } };
    std::string const before = ok("git_head_info", at)["branch"];
    // The file is not added, so it exists only in the working tree and would be missed if the
    // switch cleaned up.
    write(repo / "draft.md", "unsaved work\n");
    ok("git_branch_create", { { "repoPath", repo.string() }, { "name", " feature/新稿 " } });
    EXPECT_EQ(ok("git_head_info", at)["branch"], "feature/新稿");
    EXPECT_TRUE(std::filesystem::exists(repo / "draft.md")) << "uncommitted work comes along";
    // The old branch and the new HEAD must name the same commit, as creating a branch adds none.
    EXPECT_EQ(trim(git(repo, { "rev-parse", before })), trim(git(repo, { "rev-parse", "HEAD" })));

    struct Case {
        std::string name;
        std::string message_part;
    };
    // The existing branch and the three malformed names all pass the emptiness check, so the
    // refusal has to come from git, with its own wording after the prefix.
    for (Case const& c : std::vector<Case> {
             { before, "already exists" },
             { "-d", "not a valid branch name" },
             { "--orphan", "not a valid branch name" },
             { "a..b", "not a valid branch name" },
         }) {
        std::string const message = failure("git_branch_create", { { "repoPath", repo.string() }, { "name", c.name } });
        EXPECT_TRUE(message.starts_with("创建分支失败: ")) << message;
        EXPECT_NE(message.find(c.message_part), std::string::npos) << c.name << ": " << message;
    }
    EXPECT_EQ(failure("git_branch_create", { { "repoPath", repo.string() }, { "name", " \t" } }), "分支名不能为空");
    EXPECT_EQ(ok("git_head_info", at)["branch"], "feature/新稿") << "failed attempts leave the branch alone";
    EXPECT_TRUE(failure("git_branch_create", { { "repoPath", folder("plain").string() }, { "name", "x" } })
                    .starts_with("创建分支失败: fatal: not a git repository"));
}

TEST_F(RepositorySetup, PushWithUpstreamThenPullFromASecondClone)
{
    auto remote = folder("remote.git");
    // A bare repository has no checked-out branch, so git accepts pushes to its main branch.
    git(remote, { "init", "-q", "--bare" });
    auto repo = committed_repo();
    ok("git_remote_set_url", { { "repoPath", repo.string() }, { "url", remote.string() } });

    // Neither the remote nor the upstream flag is given, so this covers the defaults, and the
    // blanks around "main" cover the trimming.
    std::string const pushed = ok("git_push", { { "repoPath", repo.string() }, { "branch", " main " } });
    EXPECT_NE(pushed.find("main -> main"), std::string::npos) << pushed;
    EXPECT_EQ(trim(git(repo, { "config", "branch.main.remote" })), "origin") << "upstream set by default";
    EXPECT_EQ(trim(git(remote, { "rev-parse", "main" })), trim(git(repo, { "rev-parse", "HEAD" })));

    // Without upstream: a second branch is pushed but not tracked.
    git(repo, { "branch", "extra" });
    ok("git_push", { { "repoPath", repo.string() }, { "branch", "extra" }, { "setUpstream", false } });
    ProcessOptions tracked;
    tracked.argv = { "git", "-C", repo.string(), "config", "branch.extra.remote" };
    // "git config" exits with 1 when a key is not set, which shows that "extra" has no upstream.
    EXPECT_EQ(run_process(tracked)->exit_code, 1);

    // A second clone adds a commit; the first pulls it (rebasing by default, also over a local commit).
    auto clone_parent = folder("clones");
    git(clone_parent, { "clone", "-q", remote.string(), "second" });
    auto second = clone_parent / "second";
    write(second / "from-second.txt", "hello\n");
    git(second, { "add", "." });
    git(second, { "commit", "-q", "-m", "from second" });
    git(second, { "push", "-q", "origin", "main" });
    // The remote already has "from second" when this commit is made, so the two histories diverge
    // and the pull cannot simply fast-forward.
    write(repo / "local.txt", "local\n");
    git(repo, { "add", "." });
    git(repo, { "commit", "-q", "-m", "local" });

    ok("git_pull", { { "repoPath", repo.string() }, { "branch", "main" } });
    EXPECT_TRUE(std::filesystem::exists(repo / "from-second.txt"));
    auto log = ok("git_log", { { "repoPath", repo.string() } });
    // The commits are at least the first one, "from second" and "local". The log starts with the
    // newest, so the rebased "local" stands at index 0 with a single parent.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0]["summary"], "local");
    EXPECT_EQ(log[0]["parents"].size(), 1u) << "rebased, not merged";

    // "local" has not been pushed, so another commit from the second clone makes the histories
    // diverge again.
    write(second / "more.txt", "more\n");
    git(second, { "add", "." });
    git(second, { "commit", "-q", "-m", "more" });
    git(second, { "push", "-q", "origin", "main" });
    // The setting makes a pull without "--rebase" merge, whatever the machine's own configuration
    // says; the merge commit then has two parents.
    git(repo, { "config", "pull.rebase", "false" });
    ok("git_pull", { { "repoPath", repo.string() }, { "branch", "main" }, { "rebase", false } });
    EXPECT_EQ(ok("git_log", { { "repoPath", repo.string() }, { "limit", 1 } })[0]["parents"].size(), 2u)
        << "without rebase the pull merges";

    EXPECT_EQ(failure("git_pull", { { "repoPath", repo.string() }, { "branch", "\t " } }), "拉取分支不能为空");
    EXPECT_TRUE(failure("git_pull", { { "repoPath", repo.string() }, { "remote", "nowhere" }, { "branch", "main" } })
                    .starts_with("拉取失败: "));
}

TEST_F(RepositorySetup, PushFailures)
{
    auto remote = folder("remote.git");
    git(remote, { "init", "-q", "--bare" });
    // This repository has no commit, so no branch name can match anything to push.
    auto empty = folder("empty");
    git(empty, { "init", "-q" });
    git(empty, { "remote", "add", "origin", remote.string() });

    std::string const advice = "。通常是本地没有该分支/还没有任何提交。请确认当前分支名（常见是 master）或先创建/改名为 main。";
    // "-f" and "--all" would change the push if read as options. After the marker they are looked
    // up as branches, and the error quotes them as such.
    for (std::string const branch : { "main", "-f", "--all" }) {
        std::string const message = failure("git_push", { { "repoPath", empty.string() }, { "branch", branch } });
        EXPECT_TRUE(message.starts_with("推送失败: ")) << message;
        EXPECT_TRUE(message.ends_with(advice)) << "a branch name is never an option: " << message;
        EXPECT_NE(message.find("src refspec " + branch + " does not match any"), std::string::npos) << message;
    }
    EXPECT_EQ(failure("git_push", { { "repoPath", empty.string() }, { "branch", " " } }), "推送分支不能为空");
    // An unknown remote fails with other text, so the advice about a missing branch must not be
    // added.
    std::string const other
        = failure("git_push", { { "repoPath", committed_repo().string() }, { "remote", "missing" }, { "branch", "main" } });
    EXPECT_TRUE(other.starts_with("推送失败: ")) << other;
    EXPECT_FALSE(other.ends_with(advice)) << other;
}

TEST_F(RepositorySetup, RemoteAskingForCredentialsIsRefusedAtOnce)
{
    FakeServer server;
    // Each request gets 401 with a Basic challenge, which makes git look for a user name.
    server.fallback([](FakeRequest const&) {
        FakeResponse response;
        response.status = 401;
        response.headers = { { "WWW-Authenticate", "Basic realm=\"git\"" } };
        response.body = "auth needed";
        return response;
    });
    auto repo = committed_repo();
    ok("git_remote_set_url", { { "repoPath", repo.string() }, { "url", server.origin() + "/repo.git" } });
    std::string const message = failure("git_push", { { "repoPath", repo.string() }, { "branch", "main" } });
    EXPECT_TRUE(message.starts_with("推送失败: ")) << message;
    EXPECT_NE(message.find("could not read Username"), std::string::npos) << message;
    // Without at least one recorded request the loop below would pass without checking anything.
    ASSERT_GE(server.request_count(), 1u);
    for (auto const& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "") << "no made-up credentials are sent";
}

} // namespace
} // namespace caldora::test
