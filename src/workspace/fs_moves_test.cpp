/*
 * Drives the move commands by name through call and call_error, checking the returned value, the
 * exact message and what is left on disk, and calls the name pickers and the copy fallback
 * directly. Each MovesTest case gets a home folder under base with HOME pointing at it, which is
 * the range moves are held to when the arguments name no scope. Moves on one file system, the
 * copy-then-remove path and a real move to /dev/shm are tested apart. Later steps in a test often
 * use files left by earlier ones, so the order of statements matters.
 */
#include "workspace/fs_moves.hpp"

#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Numbering starts at 2 and takes the first free number. For files it goes before the last
// extension, so archive.tar.gz becomes "archive.tar (2).gz"; a leading dot (.env) or a trailing
// one (notes.) starts no extension. Folder names are never split, which is why my.data gives two
// different results.
TEST(UniqueNames, Table)
{
    std::set<std::string> const taken = { "report.md", "report (2).md", "archive.tar.gz", ".env", "notes.", "my.data", "dir",
        "dir (2)", "dir (3)" };
    std::vector<std::tuple<std::string, bool, std::string>> const cases = {
        { "fresh.md", false, "fresh.md" },
        { "report.md", false, "report (3).md" },
        { "archive.tar.gz", false, "archive.tar (2).gz" },
        { ".env", false, ".env (2)" },
        { "notes.", false, "notes. (2)" },
        { "my.data", false, "my (2).data" },
        { "my.data", true, "my.data (2)" },
        { "dir", true, "dir (4)" },
    };
    for (auto const& [wanted, is_dir, expected] : cases)
        EXPECT_EQ(is_dir ? ensure_unique_dir_name(taken, wanted) : ensure_unique_file_name(taken, wanted), expected) << wanted;
}

class MovesTest : public test::WorkspaceTest {
protected:
    // The base SetUp must come first, because home is built under base. HOME is set before any
    // command runs, since the commands take their default range from it.
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        home = base / "home";
        fs::create_directories(home);
        env.set("HOME", home.string());
    }
    // Absolute path text for an entry under home. An empty rel gives home with a trailing slash,
    // because appending an empty path adds only the separator.
    std::string h(std::string rel) { return (home / rel).string(); }

    test::ScopedEnv env;
    fs::path home;
};

TEST_F(MovesTest, MovePathChecks)
{
    write_text(home / "a.md", "A");
    write_text(home / "b.md", "B");
    fs::create_directories(home / "dir" / "sub");
    write_text(base / "outside.md", "O");
    fs::create_symlink(base / "outside.md", home / "link_out.md");
    // gone.md is never created, so this link exists but leads nowhere; as a source it must be
    // reported as missing.
    fs::create_symlink(home / "gone.md", home / "dangling.md");
    struct Case {
        json args;
        std::string error;
    };
    // The rows also pin which check wins. The destination "/" lies outside home, yet the answer is
    // that it exists, so existence is reported before range. A link inside home to a file outside
    // counts as outside. A scope may narrow the range but not widen it: "/" is refused with home
    // in the message, while a narrower or missing scope is named itself. The last row passes every
    // check and fails in the rename, which cannot put a folder inside itself.
    std::vector<Case> const cases = {
        { { { "src", "  " }, { "dest", h("x") } }, "路径不能为空" },
        { { { "src", h("nope.md") }, { "dest", h("x") } }, "源路径不存在" },
        { { { "src", h("dangling.md") }, { "dest", h("x") } }, "源路径不存在" },
        { { { "src", h("a.md") }, { "dest", h("b.md") } }, "目标路径已存在" },
        { { { "src", h("a.md") }, { "dest", h("missing/x.md") } }, "目标目录不存在或不是文件夹" },
        { { { "src", h("a.md") }, { "dest", "/" } }, "目标路径已存在" },
        { { { "src", (base / "outside.md").string() }, { "dest", h("o.md") } }, "仅允许移动根目录范围内的文件或文件夹: " + home.string() },
        { { { "src", h("link_out.md") }, { "dest", h("o.md") } }, "仅允许移动根目录范围内的文件或文件夹: " + home.string() },
        { { { "src", h("a.md") }, { "dest", (base / "x.md").string() } }, "仅允许移动根目录范围内的文件或文件夹: " + home.string() },
        { { { "src", h("a.md") }, { "dest", h("x.md") }, { "scope", "/" } }, "仅允许移动根目录范围内的文件或文件夹: " + home.string() },
        { { { "src", h("a.md") }, { "dest", h("x.md") }, { "scope", h("dir") } }, "仅允许移动根目录范围内的文件或文件夹: " + h("dir") },
        { { { "src", h("a.md") }, { "dest", h("x.md") }, { "scope", h("missing") } }, "仅允许移动根目录范围内的文件或文件夹: " + h("missing") },
        { { { "src", h("dir") }, { "dest", h("dir/sub/dir") } }, "移动失败: Invalid argument" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(call_error("fs_move_path", c.args), c.error) << c.args.dump();
    // After all the refusals the source is still in place, and the successful move below needs it.
    EXPECT_EQ(read_text(home / "a.md"), "A");

    // Blanks around src are trimmed and a blank scope counts as none given, so home applies.
    // Success answers null.
    EXPECT_EQ(call("fs_move_path", { { "src", " " + h("a.md") + " " }, { "dest", h("dir/moved.md") }, { "scope", "  " } }), json(nullptr));
    EXPECT_EQ(read_text(home / "dir" / "moved.md"), "A");
    EXPECT_FALSE(fs::exists(home / "a.md"));
    // On one file system a link moves as a link.
    fs::create_symlink(home / "b.md", home / "link_in.md");
    // The scope here is home with a trailing slash, which must be accepted like home itself.
    call("fs_move_path", { { "src", h("link_in.md") }, { "dest", h("dir/l.md") }, { "scope", h("") } });
    // symlink_status looks at the entry itself; fs::status would follow the link to b.md and
    // report a regular file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home / "dir" / "l.md")));
}

TEST_F(MovesTest, MoveIntoFolderPicksAFreeName)
{
    write_text(home / "report.md", "new");
    write_text(home / "box" / "report.md", "old");
    write_text(home / "box" / "report (2).md", "old2");
    fs::create_directories(home / "folder" / "child");
    fs::create_directories(home / "box" / "folder");

    // box already holds report.md and "report (2).md", so the first free number is 3. The next
    // move, of box/report.md into box itself, finds its own name and 2 and 3 taken, and gets 4.
    json const moved = call("fs_move_entry_to_dir", { { "src", h("report.md") }, { "destDir", h("box") }, { "isDirectory", false } });
    EXPECT_EQ(moved, h("box/report (3).md"));
    EXPECT_EQ(read_text(home / "box" / "report (3).md"), "new");
    // Into its own folder: a second name beside itself.
    EXPECT_EQ(call("fs_move_entry_to_dir", { { "src", h("box/report.md") }, { "destDir", h("box") }, { "isDirectory", false } }),
        h("box/report (4).md"));
    // box has an empty folder of the same name. The moved one is not merged into it but gets its
    // own number, and its child comes along.
    EXPECT_EQ(call("fs_move_entry_to_dir", { { "src", h("folder") }, { "destDir", h("box") }, { "isDirectory", true } }),
        h("box/folder (2)"));
    EXPECT_TRUE(fs::is_directory(home / "box" / "folder (2)" / "child"));

    fs::create_directories(home / "tree" / "inner");
    // The same move into its own subfolder is tried with both kinds: isDirectory true is caught by
    // an explicit check, while false passes that check and fails in the rename with the system's
    // message.
    EXPECT_EQ(call_error("fs_move_entry_to_dir", { { "src", h("tree") }, { "destDir", h("tree/inner") }, { "isDirectory", true } }),
        "不能将文件夹移动到其自身或子目录");
    EXPECT_EQ(call_error("fs_move_entry_to_dir", { { "src", h("tree") }, { "destDir", h("tree/inner") }, { "isDirectory", false } }),
        "移动失败: Invalid argument");
    EXPECT_EQ(call_error("fs_move_entry_to_dir", { { "src", h("tree") }, { "destDir", h("nope") }, { "isDirectory", true } }),
        "目标目录不存在或不是文件夹");
    // The last part of this path is "..", which gives no name to use in the destination folder.
    EXPECT_EQ(call_error("fs_move_entry_to_dir", { { "src", h("tree/..") }, { "destDir", h("box") }, { "isDirectory", false } }),
        "无法解析文件名");
    // Kept last, because without HOME the command has no range to check against and refuses even
    // this otherwise valid move.
    env.unset("HOME");
    EXPECT_EQ(call_error("fs_move_entry_to_dir", { { "src", h("tree") }, { "destDir", h("box") }, { "isDirectory", true } }),
        "无法获取用户主目录");
}

// The copy path: used when the rename meets another file system.
TEST_F(MovesTest, CopyThenRemove)
{
    write_text(home / "src" / "a.txt", "A");
    write_text(home / "src" / "deep" / "b.txt", "B");
    // 0604 is a mode that a usual umask would not produce for a new file, so finding it on the
    // copy shows that permissions were carried over.
    fs::permissions(home / "src" / "a.txt", fs::perms(0604));
    ASSERT_TRUE(fs_copy_then_remove(home / "src", home / "dst").ok());
    EXPECT_FALSE(fs::exists(home / "src"));
    EXPECT_EQ(read_text(home / "dst" / "deep" / "b.txt"), "B");
    EXPECT_EQ(fs::status(home / "dst" / "a.txt").permissions(), fs::perms(0604));

    write_text(home / "f.txt", "F");
    ASSERT_TRUE(fs_copy_then_remove(home / "f.txt", home / "g.txt").ok());
    EXPECT_EQ(read_text(home / "g.txt"), "F");
    EXPECT_FALSE(fs::exists(home / "f.txt"));

    write_text(home / "withlink" / "x.txt", "X");
    fs::create_symlink("x.txt", home / "withlink" / "y");
    // One link anywhere in the tree refuses the whole move, and the source must not be removed
    // after a failed copy.
    auto refused = fs_copy_then_remove(home / "withlink", home / "copy");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "暂不支持移动符号链接");
    EXPECT_TRUE(fs::exists(home / "withlink" / "x.txt")); // the source stays
    EXPECT_EQ(fs_copy_then_remove(home / "withlink" / "y", home / "z").error(), "暂不支持移动符号链接");
    // g.txt is left from the single-file move above; a folder copy must not replace an existing
    // entry.
    EXPECT_EQ(fs_copy_dir_recursive(home / "dst", home / "g.txt").error(), "目标路径已存在");
    // A fifo is neither file, folder nor link, so it stands for the kinds of entry that cannot be
    // copied.
    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(fs_copy_then_remove(home / "fifo", home / "fifo2").error(), "不支持移动该类型的文件系统条目");
}

TEST_F(MovesTest, CrossFileSystemMove)
{
    // /dev/shm is a tmpfs on most Linux systems; without a second file system the copy path above
    // covers the fallback.
    struct stat shm {}, tmp_stat {};
    // Differing st_dev values are what make a rename between the two places fail, and so bring the
    // copy path into use.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(base.c_str(), &tmp_stat) != 0 || shm.st_dev == tmp_stat.st_dev
        || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path const other = fs::path("/dev/shm") / ("caldora-move-" + std::to_string(::getpid()));
    fs::create_directories(other);
    // The target lies outside home, so the range is widened to the whole tree by making "/" the
    // home folder; a scope argument could not do this.
    env.set("HOME", "/");
    write_text(home / "dir" / "a.txt", "A");
    json const moved = call("fs_move_entry_to_dir", { { "src", h("dir") }, { "destDir", other.string() }, { "isDirectory", true } });
    EXPECT_EQ(moved, (other / "dir").string());
    EXPECT_EQ(read_text(other / "dir" / "a.txt"), "A");
    EXPECT_FALSE(fs::exists(home / "dir"));
    fs::create_symlink("a.txt", other / "dir" / "l");
    // Unlike the move of a link within one file system, a link that would have to be copied is
    // refused.
    EXPECT_EQ(call_error("fs_move_path", { { "src", (other / "dir" / "l").string() }, { "dest", h("l") } }), "暂不支持移动符号链接");
    // This folder lies outside base, so the test removes it itself.
    fs::remove_all(other);
}

// Showing an item in the file manager is the desktop's: the path and the kind go to it as given,
// and its refusal comes back.
TEST_F(MovesTest, RevealAsksTheDesktop)
{
    EXPECT_TRUE(call("reveal_in_file_system", { { "path", " a.md " }, { "isDirectory", false } }).is_null());
    EXPECT_TRUE(call("reveal_in_file_system", { { "path", base.string() }, { "isDirectory", true } }).is_null());
    std::vector<std::pair<std::string, bool>> const asked { { " a.md ", false }, { base.string(), true } };
    // Compared in call order. The blanks around a.md must still be there, unlike in fs_move_path,
    // which trims src.
    EXPECT_EQ(desktop.revealed, asked);
    desktop.error = "路径不能为空";
    EXPECT_EQ(call_error("reveal_in_file_system", { { "path", "" }, { "isDirectory", false } }), "路径不能为空");
}

} // namespace
} // namespace caldora
