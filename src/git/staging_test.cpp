/*
 * Checks staging, unstaging and committing through the named commands on real repositories. Each
 * test brings the index into a known state with the git helper, runs a command and reads the
 * result back through git_status, git_log or git_head_info. Refused calls are followed by a status
 * check where a partial change would matter.
 */
#include "git/git_test_repo.hpp"

#include "common/text.hpp"

namespace caldora::test {
namespace {

using Staging = GitRepoTest;

// Gives the index state of one path. "absent" means that the status does not list the path, which
// differs from "none", a listed path with nothing staged.
std::string index_of(json const& status, std::string const& path)
{
    for (auto const& entry : status) {
        if (entry["path"] == path)
            return entry["index"];
    }
    return "absent";
}

TEST_F(Staging, StageChosenPathsOrEverything)
{
    auto repo = committed_repo();
    write(repo / "a.txt", "changed\n");
    write(repo / "b.txt", "b\n");
    write(repo / " spaced.txt", "s\n");
    json const at = { { "repoPath", repo.string() } };

    // One path is absolute and the other starts with a blank; a.txt is changed but not named, so
    // it must stay unstaged.
    EXPECT_EQ(ok("git_stage", { { "repoPath", repo.string() }, { "paths", { (repo / "b.txt").string(), " spaced.txt" } } }),
        nullptr);
    auto status = ok("git_status", at);
    EXPECT_EQ(index_of(status, "b.txt"), "new") << "an absolute path inside the repository goes to git unchanged";
    EXPECT_EQ(index_of(status, " spaced.txt"), "new") << "blanks around a path are kept";
    EXPECT_EQ(index_of(status, "a.txt"), "none");

    EXPECT_EQ(ok("git_stage", { { "repoPath", repo.string() }, { "paths", json::array() } }), nullptr);
    EXPECT_EQ(index_of(ok("git_status", at), "a.txt"), "modified") << "no paths stages every change";

    // A removed file can be staged too, since -A records deletions.
    std::filesystem::remove(repo / "a.txt");
    EXPECT_EQ(ok("git_stage_all", at), nullptr);
    EXPECT_EQ(index_of(ok("git_status", at), "a.txt"), "deleted");

    EXPECT_TRUE(failure("git_stage", { { "repoPath", repo.string() }, { "paths", { "../outside.txt" } } })
                    .starts_with("stage 失败: fatal: "));
    EXPECT_TRUE(failure("git_stage_all", { { "repoPath", folder("plain").string() } }).starts_with("stage all 失败: fatal: "));
}

TEST_F(Staging, UnstageRefusesPathsBeforeRunningGit)
{
    auto repo = committed_repo();
    write(repo / "a.txt", "changed\n");
    write(repo / "src/b.txt", "b\n");
    // Everything is staged first, so that a refused call which still unstaged something would
    // show.
    git(repo, { "add", "." });
    json const at = { { "repoPath", repo.string() } };

    struct Case {
        std::vector<std::string> paths;
        std::string message;
    };
    // Three cases put a valid path first, to show that it is not unstaged before the bad one is
    // found. The folder name with an added "x" shares the repository's path as text but lies
    // outside it. A path with ".." is refused even where it would resolve to a file inside.
    std::vector<Case> const refused = {
        { { "a.txt", "/elsewhere/a.txt" }, "路径不在仓库目录内" },
        { { "a.txt", repo.string() + "x/a.txt" }, "路径不在仓库目录内" },
        { { "a.txt", "src/../a.txt" }, "路径不允许包含 .." },
        { { repo.string() + "/src/../a.txt" }, "路径不允许包含 .." },
    };
    for (auto const& c : refused) {
        EXPECT_EQ(failure("git_unstage", { { "repoPath", repo.string() }, { "paths", c.paths } }), c.message);
        EXPECT_EQ(index_of(ok("git_status", at), "a.txt"), "modified") << "nothing was unstaged";
    }

    // An empty list succeeds and does nothing here, unlike git_stage, where it means every change.
    EXPECT_EQ(ok("git_unstage", { { "repoPath", repo.string() }, { "paths", json::array() } }), nullptr);
    EXPECT_EQ(ok("git_unstage", { { "repoPath", repo.string() }, { "paths", { (repo / "src/b.txt").string(), "a.txt" } } }),
        nullptr);
    auto status = ok("git_status", at);
    EXPECT_EQ(index_of(status, "a.txt"), "none");
    EXPECT_EQ(index_of(status, "src/b.txt"), "none");
}

TEST_F(Staging, UnstageBeforeTheFirstCommit)
{
    auto repo = folder("fresh");
    git(repo, { "init", "-q" });
    write(repo / "a.txt", "a\n");
    write(repo / "dir/b.txt", "b\n");
    git(repo, { "add", "." });
    // Without a commit the reset fails and the index entries are removed instead; "dir" needs the
    // recursive form. Both files are then still listed with "none", so they remain on disk.
    EXPECT_EQ(ok("git_unstage", { { "repoPath", repo.string() }, { "paths", { "a.txt", "dir" } } }), nullptr);
    auto status = ok("git_status", { { "repoPath", repo.string() } });
    EXPECT_EQ(index_of(status, "a.txt"), "none");
    EXPECT_EQ(index_of(status, "dir/b.txt"), "none");
}

TEST_F(Staging, CommitMessagesAndAuthors)
{
    auto repo = committed_repo();
    json const at = { { "repoPath", repo.string() } };
    // Makes one commit and answers its id. A discarded author value leaves the argument out, while
    // null is passed on as null. The message is wrapped in ASCII and full-width blanks, which must
    // be gone from the log.
    auto commit = [&](std::string const& text, json author_name, json author_email) {
        write(repo / "a.txt", text);
        git(repo, { "add", "a.txt" });
        json args = { { "repoPath", repo.string() }, { "message", "  \t" + text + " \u3000\n" } };
        if (!author_name.is_discarded())
            args["authorName"] = author_name;
        if (!author_email.is_discarded())
            args["authorEmail"] = author_email;
        return ok("git_commit", args);
    };
    json const absent = json(json::value_t::discarded);

    struct Case {
        json name, email;
        std::string author_name, author_email;
    };
    // Just the first case has a usable name and email. The others lack one or both, or have a
    // blank email, and must fall back to the identity that the test repository uses.
    std::vector<Case> const cases = {
        { " Bo Writer ", " bo@example.test ", "Bo Writer", "bo@example.test" },
        { "Bo Writer", absent, "Ada Author", "ada@example.test" },
        { absent, "bo@example.test", "Ada Author", "ada@example.test" },
        { "Bo Writer", "  ", "Ada Author", "ada@example.test" },
        { nullptr, nullptr, "Ada Author", "ada@example.test" },
    };
    int n = 0;
    for (auto const& c : cases) {
        // The text differs in each round, from "change 1" to "change 5", so git always finds
        // something to commit.
        std::string const text = "change " + std::to_string(++n);
        auto oid = commit(text, c.name, c.email);
        EXPECT_EQ(oid, ok("git_head_info", at)["oid"]);
        auto head = ok("git_log", { { "repoPath", repo.string() }, { "limit", 1 } })[0];
        EXPECT_EQ(head["summary"], text) << "the message is trimmed";
        EXPECT_EQ(head["author_name"], c.author_name) << text;
        EXPECT_EQ(head["author_email"], c.author_email) << text;
    }

    EXPECT_EQ(failure("git_commit", { { "repoPath", repo.string() }, { "message", " \n\t\u3000" } }), "提交信息不能为空");
    // The last commit left nothing staged, so git itself refuses this one although the message is
    // valid.
    EXPECT_TRUE(failure("git_commit", { { "repoPath", repo.string() }, { "message", "nothing staged" } })
                    .starts_with("提交失败: "));
}

} // namespace
} // namespace caldora::test
