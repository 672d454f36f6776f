/*
 * Drives the workspace write, delete, list and restore commands against a real folder and compares
 * answers, error texts, stored rows and sent events word for word. A test normally calls
 * open_project first, then changes files under root, either through the commands or behind their
 * back with write_text. An overwrite, a delete or a restore over an existing file first puts the
 * old text into .caldor/checkpoints.db, and the list command reads it back newest first. The later
 * tests add links, file modes, threads and leftover temporary files, where the result depends on
 * the order of steps inside a save.
 */
#include "workspace/checkpoint_store.hpp"
#include "workspace/file_io.hpp"

#include "common/sqlite.hpp"
#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class WritesTest : public test::WorkspaceTest {
protected:
    // With no arguments the command falls back to its own limit of 40 rows, so a test that needs
    // an exact larger count must pass a limit.
    json checkpoints(json args = json::object()) { return call("workspace_list_checkpoints", args); }
};

TEST_F(WritesTest, WriteOverwriteAndCheckpointRows)
{
    open_project();
    // The blanks around the path are trimmed before use. bytesWritten counts UTF-8 bytes, not
    // characters: three characters of three bytes each give 9.
    json const created = call("workspace_write_file", { { "relativePath", " notes/2024/today.md " }, { "content", "中文字" } });
    EXPECT_EQ(created.dump(), R"({"path":"notes/2024/today.md","absolutePath":")" + (root / "notes/2024/today.md").string()
            + R"(","bytesWritten":9})");
    // A checkpoint holds text that was replaced or deleted, and a new file replaces nothing.
    EXPECT_TRUE(checkpoints().empty());

    // The path in this error is the argument as sent, blanks included, while the answer of a
    // successful write shows the trimmed one.
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", " notes/2024/today.md " }, { "content", "v2" } }),
        "IO 错误：文件已存在： notes/2024/today.md ");
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", "notes" }, { "content", "x" }, { "overwrite", true } }),
        "IO 错误：目标路径是目录");
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", "../escape.md" }, { "content", "x" } }),
        "路径越界：../escape.md 不在项目目录内");
    // None of the three refused calls may have touched the first text.
    EXPECT_EQ(read_text(root / "notes/2024/today.md"), "中文字");

    call("workspace_write_file", { { "relativePath", " notes/2024/today.md " }, { "content", "v2" }, { "overwrite", true } });
    EXPECT_EQ(read_text(root / "notes/2024/today.md"), "v2");
    json const rows = checkpoints();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["relativePath"], "notes/2024/today.md");
    EXPECT_EQ(rows[0]["operation"], "write_file");
    // The title keeps the raw argument, but relativePath is the trimmed form that the list filter
    // is matched against.
    EXPECT_EQ(rows[0]["title"], " notes/2024/today.md ");
    EXPECT_EQ(rows[0]["content"], "中文字");
    // The size belongs to the stored old text (9 bytes), not to the "v2" that replaced it (2
    // bytes).
    EXPECT_EQ(rows[0]["bytes"], 9);
    EXPECT_TRUE(std::regex_match(rows[0]["createdAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    std::vector<std::string> keys;
    for (auto const& [key, value] : rows[0].items())
        keys.push_back(key);
    // Comparing vectors also fixes the key order, which callers see in the dumped text; a json
    // type that sorts its keys would put "bytes" first and fail here.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "relativePath", "operation", "title", "content", "bytes", "createdAt" }));

    // An empty file still gives a checkpoint; a binary one gives none but is replaced.
    write_text(root / "empty.md", "");
    // These bytes are not valid UTF-8, since 0x89 cannot start a character, so the old content
    // cannot be kept as text.
    write_text(root / "image.png", "\x89PNG\xff");
    call("workspace_write_file", { { "relativePath", "empty.md" }, { "content", "e" }, { "overwrite", true } });
    call("workspace_write_file", { { "relativePath", "image.png" }, { "content", "text" }, { "overwrite", true } });
    EXPECT_EQ(read_text(root / "image.png"), "text");
    json const all = checkpoints();
    // The two rows are today.md and empty.md; image.png adds none although its overwrite
    // succeeded.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["relativePath"], "empty.md");
    EXPECT_EQ(all[0]["bytes"], 0);

    auto sent = events.take();
    // One event for each of the four successful writes: the create and three overwrites. The
    // refused calls send nothing.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].second.dump(), R"({"path":"notes/2024/today.md","kind":"created_or_modified"})");
}

TEST_F(WritesTest, ListFiltersAndLimits)
{
    open_project();
    write_text(root / "notes" / "a.md", "0");
    // Write number i stores the text of write i-1, so the 105 rows hold "0" to "104" while the
    // file ends at "105". More than 100 rows are needed to make the upper limit visible.
    for (int i = 1; i <= 105; ++i)
        call("workspace_write_file", { { "relativePath", "notes/a.md" }, { "content", std::to_string(i) }, { "overwrite", true } });
    write_text(root / "b.md", "b");
    call("workspace_write_file", { { "relativePath", "b.md" }, { "content", "b2" }, { "overwrite", true } });

    // The limit is clamped to 1..100, so 0 gives one row and 1000 gives 100. A blank path means no
    // filter, and " b.md " is trimmed. The filter then compares plain text: "./notes/a.md" names
    // the same file but matches no stored path.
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
    // Rows written within one second share the same createdAt text, so the falling id is what
    // shows the order here.
    EXPECT_GT(newest[0]["id"].get<std::int64_t>(), newest[1]["id"].get<std::int64_t>());
}

TEST_F(WritesTest, StoreSchemaOnFirstUse)
{
    open_project();
    // Listing an untouched project gives an empty array, not an error, and leaves a store on disk
    // that the second connection below can open.
    EXPECT_EQ(checkpoints(), json::array());
    auto db = open_sqlite(root / ".caldor" / "checkpoints.db", false);
    ASSERT_TRUE(db.ok());
    auto schema = sqlite_try([&] {
        std::vector<std::string> out;
        // SQLite's internal tables and automatic indexes start with "sqlite_" and are left out, so
        // the comparison sees just what the store declares.
        SQLite::Statement q(**db, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name");
        while (q.executeStep())
            out.push_back(q.getColumn(0).getString());
        // WAL mode is recorded in the database file itself, which is why a separate connection can
        // observe it.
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
    // A folder goes with its contents, and inside.md gets no checkpoint, so this delete cannot be
    // undone through the store.
    call("workspace_delete_file", { { "relativePath", "folder" } });
    EXPECT_FALSE(fs::exists(root / "folder"));
    EXPECT_EQ(call_error("workspace_delete_file", { { "relativePath", "ghost.md" } }), "IO 错误：No such file or directory");

    json rows = checkpoints();
    ASSERT_EQ(rows.size(), 1u); // nothing of the folder is kept
    EXPECT_EQ(rows[0]["operation"], "delete_file");
    EXPECT_EQ(rows[0]["title"], " doc.md ");
    auto sent = events.take();
    ASSERT_EQ(sent.size(), 2u);
    // Delete events carry the path as sent, blanks included, unlike the event of a write, which
    // carries the cleaned path.
    EXPECT_EQ(sent[0].second.dump(), R"({"path":" doc.md ","kind":"deleted"})");

    // Restoring a deleted file re-creates it without a new checkpoint.
    std::int64_t const id = rows[0]["id"];
    // The path was free, so nothing was replaced and the count below stays at 1. The 8 bytes are
    // those of "original".
    json const restored = call("workspace_restore_checkpoint", { { "id", id } });
    EXPECT_EQ(restored.dump(), R"({"path":"doc.md","absolutePath":")" + (root / "doc.md").string() + R"(","bytesWritten":8})");
    EXPECT_EQ(read_text(root / "doc.md"), "original");
    EXPECT_EQ(checkpoints().size(), 1u);

    // Restoring over a changed file keeps what it replaces, so the restore can be undone.
    call("workspace_write_file", { { "relativePath", "doc.md" }, { "content", "edited" }, { "overwrite", true } });
    // The same id is used a second time: restoring does not use up the checkpoint.
    call("workspace_restore_checkpoint", { { "id", id } });
    rows = checkpoints();
    // Oldest to newest, the rows hold "original" from the delete, "original" from the overwrite
    // and "edited" from this restore.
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
    // The check must look at where the path leads, not at its spelling: an empty path, ".", the
    // absolute root and "文章/.." all end at the root. A path that leaves the project gets the
    // out-of-bounds error instead of the root error.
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
    // A refused delete must not tell listeners that something changed.
    EXPECT_TRUE(events.take().empty());
}

TEST_F(WritesTest, LinksNeverLeadWritesOutOfTheRoot)
{
    open_project();
    fs::path const outside = base / "outside.txt";
    write_text(outside, "secret");
    fs::create_symlink(outside, root / "out_link.md");
    // The target does not exist, so a check that only resolves existing files would miss it, and
    // the write would then create a file outside the root.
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
    // The answer names the file that was really written, not the link used to reach it.
    EXPECT_EQ(written["path"], "real.md");
    EXPECT_EQ(read_text(root / "real.md"), "new");

    // Deleting a link removes the link only.
    call("workspace_delete_file", { { "relativePath", "out_link.md" } });
    // symlink_status looks at the link itself. Following it would examine the target, and for
    // dangling.md that would report nothing there even if the link had survived.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root / "out_link.md")));
    EXPECT_EQ(read_text(outside), "secret");
    call("workspace_delete_file", { { "relativePath", "dangling.md" } });
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root / "dangling.md")));
}

TEST_F(WritesTest, WritesAreAtomicAndKeepPermissions)
{
    open_project();
    write_text(root / "script.sh", "old");
    // 0750 differs from the mode a new file normally gets, so it survives only if the save carries
    // the old mode over to the replacement.
    fs::permissions(root / "script.sh", fs::perms(0750));
    call("workspace_write_file", { { "relativePath", "script.sh" }, { "content", "new" }, { "overwrite", true } });
    EXPECT_EQ(fs::status(root / "script.sh").permissions(), fs::perms(0750));
    // A finished save must leave no temporary file beside its target, which lies directly in the
    // root.
    for (auto const& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(WritesTest, UnreadableFileStopsTheChange)
{
    // Permission bits do not stop root from reading, so the refusal below could not be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    open_project();
    write_text(root / "locked.md", "keep");
    fs::permissions(root / "locked.md", fs::perms::none);
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(call_error("workspace_write_file", { { "relativePath", "locked.md" }, { "content", "x" }, { "overwrite", true } })
                  .rfind("IO 错误：", 0),
        0u);
    // Removing a name needs rights on the folder, not on the file, so the system alone would allow
    // this delete. It has to stop because the old text cannot be read for a checkpoint.
    EXPECT_EQ(call_error("workspace_delete_file", { { "relativePath", "locked.md" } }).rfind("IO 错误：", 0), 0u);
    fs::permissions(root / "locked.md", fs::perms::owner_read);
    EXPECT_EQ(read_text(root / "locked.md"), "keep");
}


TEST_F(WritesTest, ParallelCreatesOfOneNewPathTellOneWriterCreated)
{
    open_project();
    for (int round = 0; round < 10; ++round) {
        std::string const name = "new-" + std::to_string(round) + ".md";
        // Each thread writes just its own slot, and the slots are read after the joins, so the
        // vector needs no lock.
        std::vector<std::optional<std::string>> errors(16);
        std::vector<std::thread> writers;
        // i is copied because the loop changes it while the threads run; the captured references
        // stay valid because the joins come before the end of the round.
        for (int i = 0; i < 16; ++i)
            writers.emplace_back([&, i] {
                auto result = commands.call("workspace_write_file", { { "relativePath", name }, { "content", "writer " + std::to_string(i) } });
                errors[i] = result.ok() ? std::nullopt : std::optional<std::string>(result.error());
            });
        for (auto& w : writers)
            w.join();
        std::vector<int> created;
        for (int i = 0; i < 16; ++i) {
            // A loser must see the same "already exists" text whether it failed at the early check
            // or at the final step, when another writer had just taken the name.
            if (!errors[i])
                created.push_back(i);
            else
                EXPECT_EQ(*errors[i], "IO 错误：文件已存在：" + name);
        }
        // Stops here if the count is wrong, since created[0] is read next. The file must hold the
        // text of the one writer that was told it succeeded.
        ASSERT_EQ(created.size(), 1u) << "round " << round;
        EXPECT_EQ(read_text(root / name), "writer " + std::to_string(created[0]));
    }
    // Creating never replaces, even when the name appears after the check.
    write_text(root / "taken.md", "first");
    // An occupied name is reported as false, not as an error. value_or(true) turns a real error
    // into true, so that would fail the test as well.
    EXPECT_EQ(create_file_atomic(root / "taken.md", "second").value_or(true), false);
    EXPECT_EQ(read_text(root / "taken.md"), "first");
    for (auto const& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(WritesTest, ParallelOverwritesKeepEveryAcknowledgedText)
{
    open_project();
    write_text(root / "shared.md", "start");
    std::mutex mutex;
    std::vector<std::string> acknowledged { "start" };
    std::vector<std::thread> writers;
    for (int i = 0; i < 16; ++i)
        writers.emplace_back([&, i] {
            for (int k = 0; k < 10; ++k) {
                std::string const text = "writer " + std::to_string(i) + " save " + std::to_string(k);
                if (commands.call("workspace_write_file", { { "relativePath", "shared.md" }, { "content", text }, { "overwrite", true } }).ok()) {
                    // The lock covers the list alone; the write runs outside it so that the saves
                    // really overlap.
                    std::lock_guard lock(mutex);
                    acknowledged.push_back(text);
                }
            }
        });
    for (auto& w : writers)
        w.join();
    // 16 writers times 10 saves plus the starting text make 161, so no save may be refused just
    // because others are running.
    ASSERT_EQ(acknowledged.size(), 161u);

    // Each acknowledged text must be either the current content or in a checkpoint. If two saves
    // read the same old text before replacing it, the text of the first to finish would be in
    // neither place.
    std::set<std::string> kept { read_text(root / "shared.md") };
    SQLite::Database db((root / ".caldor" / "checkpoints.db").string());
    // Read straight from the database because the list command returns at most 100 rows and 160
    // are expected.
    SQLite::Statement rows(db, "SELECT content FROM checkpoints WHERE relative_path = 'shared.md'");
    while (rows.executeStep())
        kept.insert(rows.getColumn(0).getString());
    for (auto const& text : acknowledged)
        EXPECT_TRUE(kept.contains(text)) << text;
}

TEST_F(WritesTest, TheProjectRecordsAreRefused)
{
    open_project();
    call("workspace_write_file", { { "relativePath", "a.md" }, { "content", "one" } });
    // Leaves one checkpoint for a.md, which the last check uses to prove that the store was not
    // emptied or replaced.
    call("workspace_write_file", { { "relativePath", "a.md" }, { "content", "two" }, { "overwrite", true } });
    // A second way into the records whose spelling does not contain ".caldor", so comparing the
    // argument's text would not be enough.
    fs::create_directory_symlink(root / ".caldor", root / "records");
    std::string const project_file = read_text(root / ".caldor" / "project.json");

    struct Case {
        char const* command;
        json args;
        std::string shown;
    } const cases[] = {
        { "workspace_write_file", { { "relativePath", ".caldor/checkpoints.db" }, { "content", "" }, { "overwrite", true } }, ".caldor/checkpoints.db" },
        { "workspace_write_file", { { "relativePath", ".caldor/new.md" }, { "content", "x" } }, ".caldor/new.md" },
        { "workspace_write_file", { { "relativePath", "records/project.json" }, { "content", "{}" }, { "overwrite", true } }, "records/project.json" },
        { "workspace_write_file", { { "relativePath", (root / ".caldor/artifacts/index.json").string() }, { "content", "[]" }, { "overwrite", true } },
            (root / ".caldor/artifacts/index.json").string() },
        { "workspace_delete_file", { { "relativePath", ".caldor/project.json" } }, ".caldor/project.json" },
        { "workspace_delete_file", { { "relativePath", "records/checkpoints.db" } }, "records/checkpoints.db" },
        { "workspace_delete_file", { { "relativePath", ".caldor/artifacts" } }, ".caldor/artifacts" },
    };
    // The error repeats the path as sent, even when it went through the link or was absolute.
    for (auto const& c : cases)
        EXPECT_EQ(call_error(c.command, c.args), "IO 错误：不能通过文件命令修改项目记录 .caldor：" + c.shown) << c.args.dump();

    // A restore point that names a record is not written back either.
    {
        // The row is inserted with SQL because the commands refuse to touch this path and so
        // cannot produce it. The block closes this connection before the next command runs.
        SQLite::Database db((root / ".caldor" / "checkpoints.db").string(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO checkpoints (relative_path, operation, title, content) VALUES ('.caldor/project.json', 'write_file', NULL, 'planted')");
    }
    auto const planted = checkpoints({ { "relativePath", ".caldor/project.json" } });
    ASSERT_EQ(planted.size(), 1u);
    EXPECT_EQ(call_error("workspace_restore_checkpoint", { { "id", planted[0]["id"] } }),
        "IO 错误：不能通过文件命令修改项目记录 .caldor：.caldor/project.json");

    EXPECT_EQ(read_text(root / ".caldor" / "project.json"), project_file);
    EXPECT_TRUE(fs::exists(root / ".caldor" / "artifacts" / "index.json"));
    // One row, from the overwrite of "one": the refused write of empty content to checkpoints.db
    // left the store alone.
    EXPECT_EQ(checkpoints({ { "relativePath", "a.md" } }).size(), 1u) << "the restore points are still there";
}

TEST_F(WritesTest, OpeningRemovesTemporaryFilesOfInterruptedSaves)
{
    // A child that has exited and been waited for leaves a process id that belongs to no running
    // process, as after a crashed save.
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::string const dead = std::to_string(gone), alive = std::to_string(::getpid());
    // The first four are leftovers and must go, including one with a plain suffix in place of a
    // process id and counter. The others stay: the id of this running process may belong to a save
    // in progress, e.md lacks the leading dot, "notapid" has the wrong form and g.md is an
    // ordinary file.
    for (std::string const& name : std::vector<std::string> { ".a.md.tmp-" + dead + "-0", "sub/deeper/.b.md.tmp-" + dead + "-3", ".caldor/.project.json.tmp-" + dead + "-1",
             "sub/.c.md.tmp-0123456789ab", ".d.md.tmp-" + alive + "-2", "e.md.tmp-" + dead + "-0", ".f.md.tmp-notapid", "sub/g.md" })
        write_text(root / name, "secret");
    // The name fits a leftover of the dead process, but the entry is a link, so both it and its
    // target must stay.
    fs::create_symlink(base / "outside", root / (".h.md.tmp-" + dead + "-0"));
    write_text(base / "outside", "outside");
    // Called after the files are in place, since the cleaning happens while the project opens.
    open_project();

    std::vector<std::string> left;
    for (auto const& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory() || entry.is_symlink())
            left.push_back(entry.path().lexically_relative(root).string());
    // Drops the records that opening creates, but keeps temporary names inside .caldor in the list
    // so that a missed one would still fail the comparison.
    std::erase_if(left, [](auto const& name) { return name.starts_with(".caldor/") && name.find(".tmp-") == std::string::npos; });
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string> { ".d.md.tmp-" + alive + "-2", ".f.md.tmp-notapid", ".h.md.tmp-" + dead + "-0",
                        "e.md.tmp-" + dead + "-0", "sub/g.md" }));
    EXPECT_EQ(read_text(base / "outside"), "outside");
}

} // namespace
} // namespace caldora
