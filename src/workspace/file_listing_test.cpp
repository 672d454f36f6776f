/*
 * Runs the listing and reading commands against a real project folder and checks their JSON
 * answers and exact error texts. The fixture opens the project and routes calls by command name,
 * so argument defaults and clamps are tested together with the manager. One test calls
 * truncate_chars directly with a table of short texts. Where the outcome depends on the order in
 * which the file system returns entries, the checks use bounds instead of exact counts.
 */
#include "workspace/workspace_manager.hpp"

#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;
using test::write_text;

class ListingTest : public test::WorkspaceTest {
protected:
    // Reduces a listing to its names in the order received, so sorting and skipping can be
    // compared in one step.
    std::vector<std::string> names(json const& entries)
    {
        std::vector<std::string> out;
        for (auto const& e : entries)
            out.push_back(e["name"]);
        return out;
    }
};

TEST_F(ListingTest, OrderSkipsAndRecordShape)
{
    open_project();
    // Mixes upper and lower case, digits and dot names. ".Caldor" must stay hidden because the
    // exception for ".caldor" is case-sensitive.
    for (auto name : { "B.md", "a.md", "b10.md", "b2.md", "alpha.md", ".DS_Store", ".git/config", ".Caldor/x" })
        write_text(root / name, "12345");
    fs::create_directories(root / "Zeta" / "inner");
    write_text(root / "Zeta" / "z.txt", "z");
    write_text(root / "Zeta" / ".hidden", "h");
    fs::create_directories(root / "empty");
    // A link to a folder that has content, to show that listing does not enter it.
    fs::create_directory_symlink(root / "Zeta", root / "zlink");

    json const listing = call("workspace_list_files");
    // Folders first, then files, both in byte order: "Zeta" precedes "empty" because capitals have
    // smaller bytes, the Chinese names follow ASCII, and "b10.md" precedes "b2.md" because '1' is
    // less than '2'.
    EXPECT_EQ(names(listing), (std::vector<std::string> { ".caldor", "Zeta", "empty", "排版记录", "文章", "素材", "B.md",
                                  "a.md", "alpha.md", "b10.md", "b2.md", "zlink" }));
    json const zeta = listing[1];
    // Pins the key order and the nulls. With the default depth of 2, Zeta is opened but inner is
    // not, so its children are null; .hidden is absent.
    EXPECT_EQ(zeta.dump(), R"({"path":"Zeta","name":"Zeta","isDirectory":true,"size":null,"children":[)"
                           R"({"path":"Zeta/inner","name":"inner","isDirectory":true,"size":null,"children":null},)"
                           R"({"path":"Zeta/z.txt","name":"z.txt","isDirectory":false,"size":1,"children":null}]})");
    // An empty folder that was opened gives [], which differs from the null of a folder not
    // opened.
    EXPECT_EQ(listing[2]["children"], json::array());
    json const link = listing.back();
    EXPECT_FALSE(link["isDirectory"].get<bool>());
    EXPECT_TRUE(link["children"].is_null());
    // The size of a link is the length of the path stored in it.
    EXPECT_EQ(link["size"], fs::read_symlink(root / "zlink").string().size());

    // A subfolder's entries keep root-relative paths; a file is not a folder.
    json const sub = call("workspace_list_files", { { "relativePath", "Zeta" }, { "maxDepth", 1 } });
    EXPECT_EQ(sub[0]["path"], "Zeta/inner");
    EXPECT_EQ(sub[1]["path"], "Zeta/z.txt");
    // A path of blanks is trimmed to nothing and means the root.
    EXPECT_EQ(names(call("workspace_list_files", { { "relativePath", "   " } })), names(listing));
    EXPECT_EQ(call_error("workspace_list_files", { { "relativePath", "a.md" } }), "IO 错误：目标路径不是目录");
    EXPECT_EQ(call_error("workspace_list_files", { { "relativePath", "../" } }), "路径越界：../ 不在项目目录内");
}

TEST_F(ListingTest, BudgetsAndDepthClamps)
{
    open_project();
    // Leaves .caldor, d1 and many as the visible root entries, which the expected counts below
    // rely on.
    for (auto d : { "文章", "素材", "排版记录" })
        fs::remove(root / d);
    // More than the upper clamp of 300, so the budget and not the folder decides how many are
    // listed.
    for (int i = 0; i < 320; ++i)
        write_text(root / "many" / ("f" + std::to_string(i)), "");
    // Six nested folders, one more than the deepest listing allowed.
    write_text(root / "d1" / "d2" / "d3" / "d4" / "d5" / "d6" / "f", "");

    struct Case {
        json args;
        std::size_t top;
        std::size_t many;
    };
    // Root holds .caldor, d1, many: the budget is per level, reduced by what the level already holds.
    std::vector<Case> const cases = {
        { json::object(), 3, 120 },
        { { { "maxEntries", 0 } }, 1, 1 },
        { { { "maxEntries", 1000 } }, 3, 300 },
        { { { "maxEntries", 2 } }, 2, 2 },
    };
    for (auto const& c : cases) {
        json const listing = call("workspace_list_files", c.args);
        EXPECT_EQ(listing.size(), c.top) << c.args.dump();
        // An upper bound, because readdir order decides how many root entries were stored before
        // "many": by default it may hold 120, 119 or 118. With a budget of 1 or 2 it may be
        // missing, and then nothing is checked.
        for (auto const& e : listing)
            if (e["name"] == "many")
                EXPECT_LE(e["children"].size(), c.many) << c.args.dump();
    }
    json const full = call("workspace_list_files", { { "maxEntries", 300 } });
    // At most two entries can precede "many" at the root, so at least 300 - 2 = 298 of its files
    // must appear.
    for (auto const& e : full)
        if (e["name"] == "many")
            EXPECT_GE(e["children"].size(), 298u);

    // Follows the chain of folders starting with "d" and counts the levels listed. With maxDepth 2
    // it finds d1, then d2 whose children are null, and returns 2.
    auto depth_of = [](json const& entries) {
        std::size_t depth = 0;
        json const* level = &entries;
        for (;;) {
            json const* next = nullptr;
            for (auto const& e : *level)
                if (e["name"].get<std::string>().starts_with("d") && e["isDirectory"].get<bool>())
                    next = &e["children"];
            if (!next)
                return depth + 1;
            ++depth;
            if (next->is_null())
                return depth;
            level = next;
        }
    };
    // Pairs of requested depth and expected levels: 0 is raised to 1 and 9 lowered to 5.
    std::vector<std::pair<int, std::size_t>> const depths = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 5, 5 }, { 9, 5 } };
    for (auto const& [asked, levels] : depths)
        EXPECT_EQ(depth_of(call("workspace_list_files", { { "maxDepth", asked } })), levels) << asked;
}

TEST(TruncateChars, Table)
{
    struct Case {
        std::string text;
        std::uint64_t limit;
        std::string out;
        bool cut;
    };
    // Limit 0 cuts "abc" but not the empty text, which has nothing to lose. The multi-byte rows
    // show that a character is kept or dropped whole.
    std::vector<Case> const cases = {
        { "", 0, "", false },
        { "abc", 0, "", true },
        { "abc", 3, "abc", false },
        { "abcd", 3, "abc", true },
        { "中文字", 2, "中文", true },
        { "😀a", 1, "😀", true },
    };
    for (auto const& c : cases) {
        auto [out, cut] = truncate_chars(c.text, c.limit);
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_EQ(cut, c.cut) << c.text;
    }
}

TEST_F(ListingTest, ReadingLimitsAndRefusals)
{
    open_project();
    write_text(root / "long.txt", std::string(70000, 'a'));
    std::string cjk;
    // 20000 characters of 3 bytes make 60000 bytes. The default of 16000 characters must then
    // return 48000 bytes, which proves that the limit does not count bytes.
    for (int i = 0; i < 20000; ++i)
        cjk += "中";
    write_text(root / "cjk.txt", cjk);
    // Exactly as long as the lower clamp, so a text that just fits must not be marked as
    // truncated.
    write_text(root / "exact.txt", std::string(1000, 'b'));
    // The byte 0xff cannot occur in UTF-8.
    write_text(root / "bad.bin", "ok\xff");

    // chars_bytes is the expected byte length of the returned content, and size that of the whole
    // file. A null max_chars leaves the argument out, so the default applies.
    struct Case {
        std::string path;
        json max_chars;
        std::size_t chars_bytes;
        std::uint64_t size;
        bool truncated;
    };
    std::vector<Case> const cases = {
        { "long.txt", nullptr, 16000, 70000, true },
        { "long.txt", 10, 1000, 70000, true },
        { "long.txt", 100000, 60000, 70000, true },
        { "exact.txt", 1000, 1000, 1000, false },
        { "cjk.txt", nullptr, 48000, 60000, true },
    };
    for (auto const& c : cases) {
        json args = { { "relativePath", c.path } };
        if (!c.max_chars.is_null())
            args["maxChars"] = c.max_chars;
        json const content = call("workspace_read_file", args);
        EXPECT_EQ(content["path"], c.path);
        EXPECT_EQ(content["content"].get<std::string>().size(), c.chars_bytes) << c.path;
        EXPECT_EQ(content["size"], c.size) << c.path;
        EXPECT_EQ(content["truncated"], c.truncated) << c.path;
    }
    EXPECT_EQ(call_error("workspace_read_file", { { "relativePath", "bad.bin" } }), "IO 错误：stream did not contain valid UTF-8");
    EXPECT_EQ(call_error("workspace_read_file", { { "relativePath", "文章" } }), "IO 错误：目标路径是目录");
    EXPECT_EQ(call_error("workspace_read_file", { { "relativePath", "nope.txt" } }), "IO 错误：No such file or directory");
    EXPECT_EQ(call_error("workspace_read_file", { { "relativePath", "/etc/hostname" } }), "路径越界：/etc/hostname 不在项目目录内");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    // No writer has the pipe open, so a blocking open would hang the test instead of returning
    // this error.
    EXPECT_EQ(call_error("workspace_read_file", { { "relativePath", "pipe" } }), "IO 错误：目标路径不是普通文件");
}

} // namespace
} // namespace caldora
