/*
 * Exercises the read-only queries in two ways: through the bound commands on repositories shaped
 * by the real git, and by feeding hand-written text to the status and log parsers. The repository
 * tests cover what git really prints, including conflicts, renames and unborn branches. The parser
 * tests cover records that are awkward to produce, such as truncated fields and malformed bytes.
 */
#include "git/git_test_repo.hpp"
#include "git/repository_queries.hpp"

#include <map>
#include "common/text.hpp"

namespace caldora::test {
namespace {

using Queries = GitRepoTest;

// Entries with the same path collapse into one here, so a caller that must notice duplicates has
// to compare the array's size as well.
std::map<std::string, json> by_path(json const& entries)
{
    std::map<std::string, json> map;
    for (auto const& entry : entries)
        map[entry["path"].get<std::string>()] = entry;
    return map;
}

TEST_F(Queries, StatusOfEveryKindOfChange)
{
    auto repo = committed_repo();
    // Committed before the ignored files exist, so the file itself does not show up in the status.
    write(repo / ".gitignore", "build/\n*.log\n");
    write(repo / "c.txt", "base\n");
    write(repo / "old.txt", "to be renamed\n");
    git(repo, { "add", "." });
    git(repo, { "commit", "-q", "-m", "second" });

    // A conflict on c.txt.
    git(repo, { "checkout", "-q", "-b", "other" });
    // Both branches change the same line of c.txt from "base", which is what makes the later merge
    // stop.
    write(repo / "c.txt", "theirs\n");
    git(repo, { "commit", "-q", "-am", "theirs" });
    git(repo, { "checkout", "-q", "main" });
    write(repo / "c.txt", "ours\n");
    git(repo, { "commit", "-q", "-am", "ours" });
    // Run directly and not through the git helper, which expects exit code 0: a merge that hits a
    // conflict exits with 1. The assertion checks just that the process ran.
    ProcessOptions merge;
    merge.argv = { "git", "-C", repo.string(), "merge", "-q", "other" };
    ASSERT_TRUE(run_process(merge).ok());

    write(repo / "a.txt", "changed\n");                  // modified in the working tree
    write(repo / "new.txt", "new\n");                    // staged new
    // Adds this one file by name; adding everything would mark c.txt as resolved and lose the
    // conflict.
    git(repo, { "add", "new.txt" });
    // The content is unchanged, so git reports a rename. A parser that split on " -> " would break
    // this name in two.
    git(repo, { "mv", "old.txt", "renamed -> new.txt" }); // staged rename to a name with " -> "
    write(repo / "dir/u.txt", "u\n");                    // untracked, inside a folder
    write(repo / "中文 名.md", "x\n");                   // non-ASCII, not quoted
    // Without -z git would quote and escape such a name; the entry must carry it byte for byte.
    write(repo / "we\"ird\\na\tme\n.txt", "x\n");        // quote, backslash, tab, line feed
    write(repo / "build/x.o", "o\n");                    // ignored
    write(repo / "debug.log", "o\n");                    // ignored

    auto entries = ok("git_status", { { "repoPath", repo.string() } });
    ASSERT_TRUE(entries.is_array());
    for (auto const& entry : entries) {
        std::vector<std::string> keys;
        for (auto const& item : entry.items())
            keys.push_back(item.key());
        // Comparing a list, not a set, also pins the order of the keys.
        EXPECT_EQ(keys, (std::vector<std::string> { "path", "index", "worktree", "conflicted", "ignored" }));
    }
    auto const map = by_path(entries);
    struct Row {
        std::string path, index, worktree;
        bool conflicted, ignored;
    };
    // c.txt has the letters UU, which map to "none" twice, leaving the flag as its sole sign. The
    // pattern "build/" matches the folder, so git lists "build/" and not the file inside, whereas
    // the untracked dir/u.txt is listed by its file.
    std::vector<Row> const expected = {
        { "a.txt", "none", "modified", false, false },
        { "new.txt", "new", "none", false, false },
        { "renamed -> new.txt", "renamed", "none", false, false },
        { "c.txt", "none", "none", true, false },
        { "dir/u.txt", "none", "new", false, false },
        { "中文 名.md", "none", "new", false, false },
        { "we\"ird\\na\tme\n.txt", "none", "new", false, false },
        { "build/", "none", "none", false, true },
        { "debug.log", "none", "none", false, true },
    };
    for (auto const& row : expected) {
        auto found = map.find(row.path);
        // Must stop the test on a miss, because the lines below dereference the iterator.
        ASSERT_NE(found, map.end()) << row.path << " missing in " << entries.dump();
        EXPECT_EQ(found->second["index"], row.index) << row.path;
        EXPECT_EQ(found->second["worktree"], row.worktree) << row.path;
        EXPECT_EQ(found->second["conflicted"], row.conflicted) << row.path;
        EXPECT_EQ(found->second["ignored"], row.ignored) << row.path;
    }
    EXPECT_EQ(map.count("old.txt"), 0u) << "the original name of a rename is no entry";
    // Together with the lookups above, equal sizes rule out extra and repeated entries.
    EXPECT_EQ(entries.size(), expected.size()) << entries.dump();
}

TEST_F(Queries, PorcelainRecordsParsed)
{
    struct Case {
        std::string raw;
        json expected;
    };
    auto entry = [](char const* path, char const* index, char const* worktree, bool conflicted, bool ignored) {
        return json { { "path", path }, { "index", index }, { "worktree", worktree }, { "conflicted", conflicted },
            { "ignored", ignored } };
    };
    using namespace std::string_literals;
    std::vector<Case> const cases = {
        { " M a.txt\0"s, json::array({ entry("a.txt", "none", "modified", false, false) }) },
        { "M  a.txt\0"s, json::array({ entry("a.txt", "modified", "none", false, false) }) },
        { "R  new.txt\0old.txt\0?? z\0"s,
            json::array({ entry("new.txt", "renamed", "none", false, false), entry("z", "none", "new", false, false) }) },
        { "C  b.txt\0a.txt\0"s, json::array({ entry("b.txt", "typechange", "none", false, false) }) },
        { " T t\0"s, json::array({ entry("t", "none", "typechange", false, false) }) },
        { "UU a\0AA b\0DD c\0AU d\0UD e\0"s,
            json::array({ entry("a", "none", "none", true, false), entry("b", "new", "new", true, false),
                entry("c", "deleted", "deleted", true, false), entry("d", "new", "none", true, false),
                entry("e", "none", "deleted", true, false) }) },
        { "!! build/x.o\0"s, json::array({ entry("build/x.o", "none", "none", false, true) }) },
        { "?? \0M\0\0 D  lead space\0"s, json::array({ entry(" lead space", "none", "deleted", false, false) }) },
        { "?? bad\xff.txt\0"s, json::array({ entry("bad\xef\xbf\xbd.txt", "none", "new", false, false) }) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_porcelain_status(c.raw), c.expected) << c.raw;
}

TEST_F(Queries, HeadInfoUnbornCommittedDetachedAndNoRepository)
{
    auto repo = folder("repo");
    git(repo, { "init", "-q" });
    // Three different situations share this answer: no commit yet, a plain folder and a path that
    // does not exist. A caller cannot tell them apart by it.
    json const none = { { "branch", nullptr }, { "oid", nullptr }, { "detached", false } };
    EXPECT_EQ(ok("git_head_info", { { "repoPath", repo.string() } }), none);
    EXPECT_EQ(ok("git_head_info", { { "repoPath", folder("plain").string() } }), none);
    EXPECT_EQ(ok("git_head_info", { { "repoPath", (env.root() / "missing").string() } }), none);

    write(repo / "a.txt", "a\n");
    git(repo, { "add", "a.txt" });
    git(repo, { "commit", "-q", "-m", "first" });
    // The helper returns git's output with its line feed, which the command's oid does not have.
    std::string const oid(trim(git(repo, { "rev-parse", "HEAD" })));
    EXPECT_EQ(ok("git_head_info", { { "repoPath", repo.string() } }),
        (json { { "branch", "main" }, { "oid", oid }, { "detached", false } }));

    // Detaching keeps the same commit, so the oid stays while the branch turns null.
    git(repo, { "checkout", "-q", "--detach" });
    EXPECT_EQ(ok("git_head_info", { { "repoPath", repo.string() } }),
        (json { { "branch", nullptr }, { "oid", oid }, { "detached", true } }));
}

TEST_F(Queries, LogEntriesNewestFirstWithParents)
{
    auto repo = committed_repo();
    std::string const root(trim(git(repo, { "rev-parse", "HEAD" })));
    // Side and main each gain a commit after the root, so the merge has two parents and the
    // history four commits in total.
    git(repo, { "checkout", "-q", "-b", "side" });
    write(repo / "s.txt", "s\n");
    git(repo, { "add", "s.txt" });
    git(repo, { "commit", "-q", "-m", "side work" });
    std::string const side(trim(git(repo, { "rev-parse", "HEAD" })));
    git(repo, { "checkout", "-q", "main" });
    write(repo / "m.txt", "m\n");
    git(repo, { "add", "m.txt" });
    git(repo, { "commit", "-q", "-m", "主线 改动" });
    std::string const main_tip(trim(git(repo, { "rev-parse", "HEAD" })));
    git(repo, { "merge", "-q", "--no-ff", "-m", "merge side", "side" });
    std::string const merge(trim(git(repo, { "rev-parse", "HEAD" })));

    auto log = ok("git_log", { { "repoPath", repo.string() } });
    ASSERT_EQ(log.size(), 4u) << log.dump();
    // The commit that was checked out when merging is the first parent, so main_tip comes before
    // side. The time is the fixed author date from the fixture.
    EXPECT_EQ(log[0], (json { { "oid", merge }, { "summary", "merge side" }, { "author_name", "Ada Author" },
                          { "author_email", "ada@example.test" }, { "time_seconds", 1700000000 },
                          { "parents", { main_tip, side } } }));
    // In alphabetical order "author_email" would come first, so this shows that insertion order is
    // kept.
    EXPECT_EQ(log[0].begin().key(), "oid");
    // The two middle commits carry the same timestamp and their relative order is left unchecked;
    // the root has to come last, with an empty parents array.
    EXPECT_EQ(log.back()["oid"], root);
    EXPECT_EQ(log.back()["parents"], json::array());
    EXPECT_EQ(log.back()["summary"], "first");

    EXPECT_EQ(ok("git_log", { { "repoPath", repo.string() }, { "limit", 1 } }).size(), 1u);
    // A limit of 0 is raised to 1, and 1000 is lowered to 200, which still covers all four
    // commits.
    EXPECT_EQ(ok("git_log", { { "repoPath", repo.string() }, { "limit", 0 } }).size(), 1u);
    EXPECT_EQ(ok("git_log", { { "repoPath", repo.string() }, { "limit", 1000 } }).size(), 4u);

    auto empty = folder("empty");
    git(empty, { "init", "-q" });
    // No commits is an empty array, while a folder that is no repository is an error, unlike in
    // the HEAD query.
    EXPECT_EQ(ok("git_log", { { "repoPath", empty.string() } }), json::array());
    EXPECT_TRUE(failure("git_log", { { "repoPath", folder("plain").string() } }).starts_with("读取提交历史失败: fatal: not a git repository"));
}

TEST_F(Queries, LogRecordsParsed)
{
    // The literals are split before "e@x" and "extra" because a hex escape swallows any hex digits
    // that follow: \x1fe would be read as one number. The first record has a bad time and no
    // parents, the second carries a seventh field that is ignored, and the third has two fields
    // and is skipped.
    std::string const raw = "abc\x1fN\x1f" "e@x\x1fnot-a-number\x1f\x1fsubject\x1e\n"
                            "def\x1fN\x1f" "e@x\x1f-5\x1fp1  p2\x1fs2\x1f" "extra\x1e\n"
                            "short\x1frecord\x1e\n";
    auto entries = parse_log_records(raw);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["time_seconds"], 0);
    EXPECT_EQ(entries[0]["parents"], json::array());
    EXPECT_EQ(entries[1]["time_seconds"], -5);
    EXPECT_EQ(entries[1]["parents"], (json { "p1", "p2" }));
    EXPECT_EQ(entries[1]["summary"], "s2");
}

TEST_F(Queries, DiffCachedSummaryAndCut)
{
    auto repo = committed_repo();
    // With nothing staged both headings remain, each followed by an empty body.
    EXPECT_EQ(ok("git_diff_cached", { { "repoPath", repo.string() } }), "[name-status]\n\n\n[stat]\n");
    EXPECT_EQ(ok("git_diff_cached", { { "repoPath", repo.string() }, { "maxChars", 0 } }), "");

    write(repo / "a.txt", "two\n");
    write(repo / "文章.md", "正文\n");
    git(repo, { "add", "." });
    std::string const full = ok("git_diff_cached", { { "repoPath", repo.string() } });
    // The Chinese file name appears unescaped because the runner sets core.quotepath=false.
    EXPECT_TRUE(full.starts_with("[name-status]\nM\ta.txt\nA\t文章.md\n\n[stat]\n")) << full;
    EXPECT_NE(full.find("2 files changed"), std::string::npos) << full;

    std::string const cut = ok("git_diff_cached", { { "repoPath", repo.string() }, { "maxChars", 30 } });
    std::string const marker = "\n...(已截断)";
    ASSERT_TRUE(cut.ends_with(marker)) << cut;
    // Takes the marker off first, since it is not counted in the limit.
    std::string const kept = cut.substr(0, cut.size() - marker.size());
    EXPECT_EQ(utf8_char_count(kept), 30u);
    EXPECT_TRUE(full.starts_with(kept));
    EXPECT_NE(kept.find("文章"), std::string::npos) << "the cut counts characters, not bytes";

    // The name-status run comes first, so its message is the one reported and not the one for the
    // statistics.
    EXPECT_TRUE(failure("git_diff_cached", { { "repoPath", folder("plain").string() } }).starts_with("读取暂存区 diff 失败: "));
    EXPECT_TRUE(failure("git_status", { { "repoPath", folder("plain").string() } }).starts_with("读取状态失败: "));
}

} // namespace
} // namespace caldora::test
