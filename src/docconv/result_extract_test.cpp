/*
 * Checks the extraction helpers without a network: the searches through JSON answers, the
 * rewriting of image links, and the extraction from archives built in memory by make_zip. Most
 * checks are tables of input and expected output, and each failure prints the row's input or
 * expected error. The archive test relies on the behaviour covered by the first two, since it
 * combines image types, path matching and rewriting.
 */
#include "docconv/result_extract.hpp"
#include "docconv/test_zip_writer.hpp"

#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::test;

TEST(ResultExtract, SearchesAnswersForMarkdown)
{
    auto const j = [](char const* text) { return SortedJson::parse(text); };
    // "md" outranks "markdown" whatever their order in the text, and the value comes back trimmed.
    EXPECT_EQ(find_markdown_text(j(R"({"markdown":"second","md":" first "})")), "first");
    EXPECT_EQ(find_markdown_text(j(R"({"md":"  ","markdown":"fallback"})")), "fallback");
    EXPECT_EQ(find_markdown_text(j(R"({"data":{"extract_result":[{"state":"done","x":{"md_content":"deep"}}]}})")), "deep");
    // The number under "md" is skipped. The nested search then follows key order, so "a" is
    // entered before "b" although it comes later in the text.
    EXPECT_EQ(find_markdown_text(j(R"({"md":5,"b":[{"content_md":"in b"}],"a":{"markdown_content":"in a"}})")), "in a");
    EXPECT_FALSE(find_markdown_text(j(R"(["md", {"text":"no"}])")));

    // An answer is run through both searches; nullopt means that search must find nothing.
    struct UrlCase {
        char const* answer;
        std::optional<std::string> markdown;
        std::optional<std::string> zip;
    };
    // The first two rows share a URL that says nothing about its type, so the key alone makes the
    // difference. In the row with "b" and "a", the Markdown URL is a direct member while the
    // archive URL is found one level down. The last row keeps the capitals of the URL and stops at
    // the first one in the string.
    UrlCase const cases[] = {
        { R"({"full_MD_Url":"https://cdn.test/out.json"})", "https://cdn.test/out.json", std::nullopt },
        { R"({"link":"https://cdn.test/out.json"})", std::nullopt, std::nullopt },
        { R"({"link":"see https://cdn.test/a/Result.MD now"})", "https://cdn.test/a/Result.MD", std::nullopt },
        { R"({"x":["text (https://cdn.test/r.zip). done"]})", std::nullopt, "https://cdn.test/r.zip" },
        { R"({"full_zip_url":"https://cdn.test/download?id=1"})", std::nullopt, "https://cdn.test/download?id=1" },
        { R"({"b":"http://cdn.test/markdown/1","a":{"z":"https://cdn.test/p.zip"}})", "http://cdn.test/markdown/1", "https://cdn.test/p.zip" },
        { R"({"u":"HTTPS://CDN.test/X.ZIP and http://cdn.test/y.zip"})", std::nullopt, "HTTPS://CDN.test/X.ZIP" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(find_markdown_url(j(c.answer)), c.markdown) << c.answer;
        EXPECT_EQ(find_zip_url(j(c.answer)), c.zip) << c.answer;
    }
    EXPECT_EQ(extract_first_http_url("  <https://a.test/x>  "), "https://a.test/x");
    // A bare scheme is returned as it stands; no host is required.
    EXPECT_EQ(extract_first_http_url("http://"), "http://");
    EXPECT_FALSE(extract_first_http_url("ftp://a.test"));
}

TEST(ResultExtract, RewritesImageLinks)
{
    // Keys are already normalised, because the rewriter normalises the link and not the map.
    ImageMap const images = { { "images/a.png", "data:image/png;base64,QQ==" }, { "b.jpg", "data:image/jpeg;base64,Qg==" } };
    struct Case {
        char const* markdown;
        char const* rewritten;
    };
    // The first three rows reach an image through "./", a backslash in angle brackets and a bare
    // name, with titles kept. In the others the target has a scheme, is already a data URL, or the
    // text is not a complete image link, so the input must come back unchanged.
    Case const cases[] = {
        { "![x](./images/a.png)", "![x](data:image/png;base64,QQ==)" },
        { "![x]( <images\\a.png> \"title\")", "![x]( <data:image/png;base64,QQ==> \"title\")" },
        { "![](b.jpg 'b') and ![](c.png)", "![](data:image/jpeg;base64,Qg== 'b') and ![](c.png)" },
        { "![x](https://h.test/images/a.png)", "![x](https://h.test/images/a.png)" },
        { "![x](data:images/a.png)", "![x](data:images/a.png)" },
        { "![x] (images/a.png)", "![x] (images/a.png)" },
        { "![x](images/a.png", "![x](images/a.png" },
        { "![a", "![a" },
        { "[link](images/a.png)", "[link](images/a.png)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(replace_markdown_image_links(c.markdown, images), c.rewritten) << c.markdown;
    EXPECT_EQ(mime_from_image_name("X.TIFF"), "image/tiff");
    EXPECT_EQ(mime_from_image_name("a.svg"), "image/svg+xml");
    EXPECT_FALSE(mime_from_image_name("a.pdf"));
    EXPECT_FALSE(mime_from_image_name(""));
}

TEST(ResultExtract, ArchivesBecomeSelfContainedMarkdown)
{
    std::string const png = "\x89PNG-one";
    std::string const other = "\x89PNG-two";
    // Scores are -2 for "readme.md", -2 for "a/b/deep.md" and 5 - 1 = 4 for "out/full.md", so the
    // third entry is chosen. "images/p.png" matches through the shortened path, and "dup.png"
    // stays because two folders hold that name. The number after the content is the compression
    // method, so both stored and deflated images are read.
    std::string const zip = make_zip({
        { "readme.md", "readme", 8 },
        { "a/b/deep.md", "deep", 8 },
        { "out/full.md", "  # Doc\n![p](images/p.png) ![q](./images\\q.png) ![dup](dup.png) ![s](s.png)\n", 8 },
        { "out/images/p.png", png, 8 },
        { "./out/images/q.png", other, 0 },
        { "x/dup.png", png, 8 },
        { "y/dup.png", other, 8 },
        { "s.png", "", 8 },
    });
    auto markdown = extract_markdown_from_zip(zip, true);
    ASSERT_TRUE(markdown.ok()) << markdown.error();
    EXPECT_EQ(markdown.value(), "# Doc\n![p](data:image/png;base64," + base64_encode(png) + ") ![q](data:image/png;base64,"
            + base64_encode(other) + ") ![dup](dup.png) ![s](s.png)");
    // Without inlining the text is only trimmed; links keep their "./" and backslash.
    auto plain = extract_markdown_from_zip(zip, false);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), "# Doc\n![p](images/p.png) ![q](./images\\q.png) ![dup](dup.png) ![s](s.png)");

    struct Case {
        std::string zip;
        std::string error;
    };
    // Each row fails one step later than the row before: opening, choosing, checking for content
    // or reading. The last archive has sound Markdown that links to no image, yet the bad checksum
    // of "i.png" still fails it.
    Case const failures[] = {
        { "junk", "解析压缩包失败: not a ZIP archive: end of central directory not found" },
        { make_zip({ { "a.txt", "x", 8 } }), "结果压缩包中未找到 Markdown 文件" },
        { make_zip({ { "r.MARKDOWN", " \n ", 8 } }), "Markdown 内容为空" },
        { make_zip({ { "r.md", "x", 99 } }), "读取 Markdown 文件失败: r.md: unsupported compression method 99" },
        { make_zip({ { "r.md", "x", 8 }, { "i.png", "img", 8, 0, 1u } }), "读取图片文件失败: i.png: CRC-32 mismatch" },
    };
    for (auto const& c : failures) {
        auto answer = extract_markdown_from_zip(c.zip, true);
        ASSERT_FALSE(answer.ok()) << c.error;
        EXPECT_EQ(answer.error(), c.error);
    }
    // The earliest of equal scores wins.
    auto tie = extract_markdown_from_zip(make_zip({ { "one.md", "first", 8 }, { "two.md", "second", 8 } }), false);
    // Both names score 0, so the order in the archive decides.
    EXPECT_EQ(tie.value(), "first");
}
