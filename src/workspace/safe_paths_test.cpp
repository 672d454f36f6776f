/*
 * Drives the path helpers through tables of input and expected result, and covers white-space
 * trimming as well. The fixture builds a real folder tree with symbolic links, because the two
 * resolver tests depend on what exists on disk and where links lead. In their tables "!" means the
 * path must be refused, and the exact error text is then checked too; otherwise the result must
 * equal the root joined with the expected part. The remaining tests need no fixture: they compare
 * plain values, and the one for unique names fills its own temporary folder.
 */
#include "workspace/safe_paths.hpp"

#include "support/test_env.hpp"
#include "workspace/test_fixture.hpp"
#include "common/unicode_text.hpp"

#include <gtest/gtest.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;

class SafePathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Canonical, so the expected paths built from it equal the resolved ones even when the
        // temporary folder is itself reached through a link.
        base = fs::canonical(tmp.path());
        root = base / "proj";
        outside = base / "outside";
        test::write_text(root / "file.txt", "x");
        test::write_text(root / "sub" / "inner.txt", "y");
        test::write_text(base / "projx" / "secret.txt", "s"); // shares the root's prefix
        test::write_text(outside / "data.txt", "d");
        // One folder link leaves the root and the next stays inside, so the tables show that the
        // target decides, not the link.
        fs::create_directory_symlink(outside, root / "link_out");
        fs::create_directory_symlink(root / "sub", root / "link_in");
        fs::create_symlink(outside / "data.txt", root / "file_out");
        fs::create_symlink("/nonexistent/target", root / "dangling");
    }

    test::TempDir tmp;
    fs::path base, root, outside;
};

struct Case {
    std::string text;
    std::string expected; // path relative to the root, or "!" for out of root
};

TEST_F(SafePathsTest, ResolveInsideRootTraversalTable)
{
    // A missing path is accepted only when plainly named: "new/deeper.txt" passes, while
    // "sub/../new.txt" and a missing absolute path are refused. An existing file may be reached
    // through "..". The explicit length 3 keeps the NUL byte in the last text.
    std::vector<Case> const cases = {
        { "", "" },
        { "   ", "" },
        { "file.txt", "file.txt" },
        { "\u3000file.txt\u00a0", "file.txt" },
        { "./file.txt", "file.txt" },
        { "sub/../file.txt", "file.txt" },
        { "sub/../new.txt", "!" },
        { "../projx/secret.txt", "!" },
        { "../projx", "!" },
        { (base / "proj" / "file.txt").string(), "file.txt" },
        { (base / "proj" / "missing.txt").string(), "!" },
        { "/etc/passwd", "!" },
        { "link_out/data.txt", "!" },
        { "file_out", "!" },
        { "link_in/inner.txt", "sub/inner.txt" },
        { "new/deeper.txt", "new/deeper.txt" },
        { "dangling", "dangling" },
        { std::string("a\0b", 3), "!" },
    };
    for (auto const& c : cases) {
        auto resolved = resolve_inside_root(root, c.text);
        if (c.expected == "!") {
            // The streamed part is evaluated only when the assertion fails, that is when a path
            // does exist to print.
            ASSERT_FALSE(resolved.ok()) << c.text << " -> " << resolved->string();
            EXPECT_EQ(resolved.error(), "路径越界：" + unicode::trim_unicode(c.text) + " 不在项目目录内");
        } else {
            ASSERT_TRUE(resolved.ok()) << c.text << ": " << resolved.error();
            // Joining the root with "" would add a trailing separator, and "/a/b/" does not
            // compare equal to "/a/b"; hence the separate case.
            EXPECT_EQ(*resolved, c.expected.empty() ? root : root / c.expected) << c.text;
        }
    }
}

TEST_F(SafePathsTest, ResolveWritePathTable)
{
    // Stricter than the table above: a write needs a final name, so "" and "." are refused, and
    // "sub/../x.md" is refused although it would land in the root. Missing parents are fine, and a
    // link inside the root comes back as its target, "sub/x.md".
    std::vector<Case> const cases = {
        { "", "!" },
        { "  ", "!" },
        { ".", "!" },
        { "notes/2024/today.md", "notes/2024/today.md" },
        { "sub/./x.md", "sub/x.md" },
        { "../x.md", "!" },
        { "sub/../x.md", "!" },
        { "/etc/x.md", "!" },
        { (root / "new.md").string(), "new.md" },
        { (root / ".." / "projx" / "a.md").string(), "!" },
        { (base / "projx" / "a.md").string(), "!" },
        { "link_out/x.md", "!" },
        { "link_out/deep/x.md", "!" },
        { "link_in/x.md", "sub/x.md" },
        { std::string("a\0b", 3), "!" },
    };
    for (auto const& c : cases) {
        auto resolved = resolve_write_path(root, c.text);
        if (c.expected == "!") {
            ASSERT_FALSE(resolved.ok()) << c.text << " -> " << resolved->string();
            // The message quotes the trimmed text, so for "  " nothing stands between the colon
            // and the rest.
            EXPECT_EQ(resolved.error(), "路径越界：" + unicode::trim_unicode(c.text) + " 不在项目目录内");
        } else {
            ASSERT_TRUE(resolved.ok()) << c.text << ": " << resolved.error();
            EXPECT_EQ(*resolved, root / c.expected) << c.text;
        }
    }
}

TEST(PathText, RelativeFromRootAndInside)
{
    fs::path const root = "/a/b";
    EXPECT_EQ(relative_from_root(root, "/a/b"), "");
    EXPECT_EQ(relative_from_root(root, "/a/b/c/d.md"), "c/d.md");
    // "/a/bc" shares characters with "/a/b" but not a component, so the whole path comes back.
    EXPECT_EQ(relative_from_root(root, "/a/bc/d.md"), "/a/bc/d.md");
    EXPECT_EQ(relative_from_root(root, "/a/b/x\\y"), "x/y");
    // Byte 0xFF cannot occur in UTF-8; it is shown as U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(relative_from_root(root, fs::path("/a/b/\xff.md")), "\xEF\xBF\xBD.md");
    EXPECT_TRUE(path_inside("/a/b", "/a/b"));
    EXPECT_FALSE(path_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(path_inside("/a", "/a/b"));
}

TEST(PathText, SanitizeFilename)
{
    // Each refused character becomes its own "_", so six give six. Inner tabs stay, and ".." is
    // returned unchanged.
    std::vector<std::pair<std::string, std::string>> const cases = {
        { "a/b:c?.md", "a_b_c_.md" },
        { "\"*<>|\\", "______" },
        { "   ", "Untitled" },
        { "", "Untitled" },
        { " \u3000报告.md ", "报告.md" },
        { "..", ".." },
        { "tab\there", "tab\there" },
    };
    for (auto const& [in, out] : cases)
        EXPECT_EQ(sanitize_filename(in), out) << in;
}

TEST(PathText, TrimWhiteSpace)
{
    EXPECT_EQ(unicode::trim_unicode("\u2003 a b \u3000\n"), "a b");
    EXPECT_EQ(unicode::trim_unicode("\u200b"), "\u200b"); // zero-width space is not White_Space
    EXPECT_EQ(unicode::trim_unicode(""), "");
}

TEST(PathText, UniqueChildPath)
{
    test::TempDir tmp;
    fs::path const dir = tmp.path();
    // With both report.pdf and report-1.pdf present, the search for a free name has to go on to
    // report-2.pdf.
    for (auto name : { "report.pdf", "report-1.pdf", ".env", "noext", "a." })
        test::write_text(dir / name, "");
    // A link without a target still occupies its name, so a check that follows links would wrongly
    // find it free.
    fs::create_symlink("/nonexistent", dir / "dangling.md");
    // The number goes before the extension. ".env" counts as a name without one and gives
    // ".env-1"; "a." loses its dot; ".." cannot name a file and falls back to "attachment".
    std::vector<std::pair<std::string, std::string>> const cases = {
        { "fresh.md", "fresh.md" },
        { "report.pdf", "report-2.pdf" },
        { ".env", ".env-1" },
        { "noext", "noext-1" },
        { "a.", "a-1" },
        { "dangling.md", "dangling-1.md" },
        { "..", "attachment-1" },
    };
    for (auto const& [name, expected] : cases)
        EXPECT_EQ(unique_child_path(dir, name), dir / expected) << name;
}

} // namespace
} // namespace caldora
