#include "workspace/checkpoint_store.hpp"

#include "common/sqlite.hpp"
#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class WritesTest : public test::WorkspaceTest {
protected:
    json checkpoints(json args = json::object()) { return call("workspace_list_checkpoints", args); }
};

TEST_F(WritesTest, WriteOverwriteAndCheckpointRows)
{
    open_project();
    json const created = call("workspace_write_file", { { "relativePath", " notes/2024/today.md " }, { "content", "中文字" } });
    EXPECT_EQ(created.dump(), R"({"path":"notes/2024/today.md","absolutePath":")" + (root / "notes/2024/today.md").string()
            + R"(","bytesWritten":9})");
    EXPECT_TRUE(checkpoints().empty());

    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", " notes/2024/today.md " }, { "content", "v2" } }),
        "IO 错误：文件已存在： notes/2024/today.md ");
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", "notes" }, { "content", "x" }, { "overwrite", true } }),
        "IO 错误：目标路径是目录");
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", "../escape.md" }, { "content", "x" } }),
        "路径越界：../escape.md 不在项目目录内");
    EXPECT_EQ(read_text(root / "notes/2024/today.md"), "中文字");

    call("workspace_write_file", { { "relativePath", " notes/2024/today.md " }, { "content", "v2" }, { "overwrite", true } });
    EXPECT_EQ(read_text(root / "notes/2024/today.md"), "v2");
    json const rows = checkpoints();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["relativePath"], "notes/2024/today.md");
    EXPECT_EQ(rows[0]["operation"], "write_file");
    EXPECT_EQ(rows[0]["title"], " notes/2024/today.md ");
    EXPECT_EQ(rows[0]["content"], "中文字");
    EXPECT_EQ(rows[0]["bytes"], 9);
    EXPECT_TRUE(std::regex_match(rows[0]["createdAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    std::vector<std::string> keys;
    for (auto const& [key, value] : rows[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "relativePath", "operation", "title", "content", "bytes", "createdAt" }));

    // An empty file still gives a checkpoint; a binary one gives none but is replaced.
    write_text(root / "empty.md", "");
    write_text(root / "image.png", "\x89PNG\xff");
    call("workspace_write_file", { { "relativePath", "empty.md" }, { "content", "e" }, { "overwrite", true } });
    call("workspace_write_file", { { "relativePath", "image.png" }, { "content", "text" }, { "overwrite", true } });
    EXPECT_EQ(read_text(root / "image.png"), "text");
    json const all = checkpoints();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["relativePath"], "empty.md");
    EXPECT_EQ(all[0]["bytes"], 0);

    auto sent = events.take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].second.dump(), R"({"path":"notes/2024/today.md","kind":"created_or_modified"})");
}

TEST_F(WritesTest, ListFiltersAndLimits)
{
    open_project();
    write_text(root / "notes" / "a.md", "0");
    for (int i = 1; i <= 105; ++i)
        call("workspace_write_file", { { "relativePath", "notes/a.md" }, { "content", std::to_string(i) }, { "overwrite", true } });
    write_text(root / "b.md", "b");
    call("workspace_write_file", { { "relativePath", "b.md" }, { "content", "b2" }, { "overwrite", true } });

    std::vector<std::pair<json, std::size_t>> const cases = {
        { json::object(), 40 },
        { { { "limit", 0 } }, 1 },
        { { { "limit", 1000 } }, 100 },
        { { { "relativePath", "   " }, { "limit", 1000 } }, 100 },
        { { { "relativePath", " b.md " } }, 1 },
        { { { "relativePath", "./notes/a.md" } }, 0 },
        { { { "relativePath", "notes/a.md" }, { "limit", 3 } }, 3 },
    };
    for (auto const& [args, count] : cases)
        EXPECT_EQ(checkpoints(args).size(), count) << args.dump();
    json const newest = checkpoints({ { "relativePath", "notes/a.md" }, { "limit", 2 } });
    EXPECT_EQ(newest[0]["content"], "104");
    EXPECT_GT(newest[0]["id"].get<std::int64_t>(), newest[1]["id"].get<std::int64_t>());
}

TEST_F(WritesTest, StoreSchemaOnFirstUse)
{
    open_project();
    EXPECT_EQ(checkpoints(), json::array());
    auto db = open_sqlite(root / ".caldor" / "checkpoints.db", false);
    ASSERT_TRUE(db.ok());
    auto schema = sqlite_try([&] {
        std::vector<std::string> out;
        SQLite::Statement q(**db, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name");
        while (q.executeStep())
            out.push_back(q.getColumn(0).getString());
        SQLite::Statement mode(**db, "PRAGMA journal_mode");
        mode.executeStep();
        out.push_back(mode.getColumn(0).getString());
        return out;
    });
    ASSERT_TRUE(schema.ok()) << schema.error();
    EXPECT_EQ(*schema, (std::vector<std::string> { "checkpoints", "idx_checkpoints_path_created", "wal" }));
}

TEST_F(WritesTest, DeleteAndRestore)
{
    open_project();
    write_text(root / "doc.md", "original");
    write_text(root / "folder" / "inside.md", "in");
    call("workspace_delete_file", { { "relativePath", " doc.md " } });
    EXPECT_FALSE(fs::exists(root / "doc.md"));
    call("workspace_delete_file", { { "relativePath", "folder" } });
    EXPECT_FALSE(fs::exists(root / "folder"));
    EXPECT_EQ(call_error("workspace_delete_file", { { "relativePath", "ghost.md" } }), "IO 错误：No such file or directory");

    json rows = checkpoints();
    ASSERT_EQ(rows.size(), 1u); // nothing of the folder is kept
    EXPECT_EQ(rows[0]["operation"], "delete_file");
    EXPECT_EQ(rows[0]["title"], " doc.md ");
    auto sent = events.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second.dump(), R"({"path":" doc.md ","kind":"deleted"})");

    // Restoring a deleted file re-creates it without a new checkpoint.
    std::int64_t const id = rows[0]["id"];
    json const restored = call("workspace_restore_checkpoint", { { "id", id } });
    EXPECT_EQ(restored.dump(), R"({"path":"doc.md","absolutePath":")" + (root / "doc.md").string() + R"(","bytesWritten":8})");
    EXPECT_EQ(read_text(root / "doc.md"), "original");
    EXPECT_EQ(checkpoints().size(), 1u);

    // Restoring over a changed file keeps what it replaces, so the restore can be undone.
    call("workspace_write_file", { { "relativePath", "doc.md" }, { "content", "edited" }, { "overwrite", true } });
    call("workspace_restore_checkpoint", { { "id", id } });
    rows = checkpoints();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["operation"], "restore");
    EXPECT_EQ(rows[0]["title"], "doc.md");
    EXPECT_EQ(rows[0]["content"], "edited");
    EXPECT_EQ(call_error("workspace_restore_checkpoint", { { "id", 999 } }), "IO 错误：checkpoint 不存在");
    sent = events.take();
    EXPECT_EQ(sent.back().second.dump(), R"({"path":"doc.md","kind":"restored_from_checkpoint"})");
}

TEST_F(WritesTest, DeleteRefusesTheProjectItself)
{
    open_project();
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> const cases = {
        { "", "IO 错误：不能删除项目根目录" },
        { "  ", "IO 错误：不能删除项目根目录" },
        { ".", "IO 错误：不能删除项目根目录" },
        { root.string(), "IO 错误：不能删除项目根目录" },
        { "文章/..", "IO 错误：不能删除项目根目录" },
        { ".caldor", "IO 错误：不能删除项目文件夹 .caldor" },
        { "./.caldor/", "IO 错误：不能删除项目文件夹 .caldor" },
        { "..", "路径越界：.. 不在项目目录内" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(call_error("workspace_delete_file", { { "relativePath", c.path } }), c.error) << c.path;
    EXPECT_TRUE(fs::exists(root / ".caldor" / "project.json"));
    EXPECT_TRUE(events.take().empty());
}

TEST_F(WritesTest, LinksNeverLeadWritesOutOfTheRoot)
{
    open_project();
    fs::path const outside = base / "outside.txt";
    write_text(outside, "secret");
    fs::create_symlink(outside, root / "out_link.md");
    fs::create_symlink(base / "missing.txt", root / "dangling.md");
    write_text(root / "real.md", "real");
    fs::create_symlink(root / "real.md", root / "in_link.md");

    for (auto path : { "out_link.md", "dangling.md" })
        EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", path }, { "content", "pwned" }, { "overwrite", true } }),
            std::string("路径越界：") + path + " 不在项目目录内");
    EXPECT_EQ(read_text(outside), "secret");
    EXPECT_FALSE(fs::exists(base / "missing.txt"));
    EXPECT_TRUE(checkpoints().empty()); // the outside text never reaches the store

    // A link to a file inside the root writes that file.
    json const written = call("workspace_write_file", { { "relativePath", "in_link.md" }, { "content", "new" }, { "overwrite", true } });
    EXPECT_EQ(written["path"], "real.md");
    EXPECT_EQ(read_text(root / "real.md"), "new");

    // Deleting a link removes the link only.
    call("workspace_delete_file", { { "relativePath", "out_link.md" } });
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root / "out_link.md")));
    EXPECT_EQ(read_text(outside), "secret");
    call("workspace_delete_file", { { "relativePath", "dangling.md" } });
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root / "dangling.md")));
}

TEST_F(WritesTest, WritesAreAtomicAndKeepPermissions)
{
    open_project();
    write_text(root / "script.sh", "old");
    fs::permissions(root / "script.sh", fs::perms(0750));
    call("workspace_write_file", { { "relativePath", "script.sh" }, { "content", "new" }, { "overwrite", true } });
    EXPECT_EQ(fs::status(root / "script.sh").permissions(), fs::perms(0750));
    for (auto const& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(WritesTest, UnreadableFileStopsTheChange)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    open_project();
    write_text(root / "locked.md", "keep");
    fs::permissions(root / "locked.md", fs::perms::none);
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", "locked.md" }, { "content", "x" }, { "overwrite", true } })
                  .rfind("IO 错误：", 0),
        0u);
    EXPECT_EQ(call_error("workspace_delete_file", { { "relativePath", "locked.md" } }).rfind("IO 错误：", 0), 0u);
    fs::permissions(root / "locked.md", fs::perms::owner_read);
    EXPECT_EQ(read_text(root / "locked.md"), "keep");
}

} // namespace
} // namespace caldora
