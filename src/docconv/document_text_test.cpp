/*
 * Builds small DOCX and PDF inputs in memory with the helpers from test_documents.hpp and checks
 * the text or the error that the two extractors return. The DOCX cases wrap hand-written body XML
 * so that each expected string shows which elements contribute characters. Failures are matched by
 * message prefix, because the prefix names the stage that gave up while the rest is detail.
 */
#include "docconv/document_text.hpp"
#include "docconv/test_documents.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::test;

TEST(DocumentText, DocxRunsTabsBreaksAndParagraphs)
{
    struct Case {
        std::string body;
        std::string text;
    };
    // The end of a paragraph adds a newline, so a trailing w:br gives two. CDATA, field
    // instructions and deleted text add nothing, and a self-closed paragraph yields no newline
    // while an empty open-and-close pair does.
    Case const cases[] = {
        { "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"
          "<w:p><w:r><w:t xml:space=\"preserve\"> c </w:t><w:br/></w:r></w:p>",
            "a\tb\n c \n\n" },
        { "<w:p><w:r><w:instrText>PAGE</w:instrText><w:delText>gone</w:delText><w:t>x &amp; y &#x4E2D;&#25991;</w:t></w:r></w:p>",
            "x & y 中文\n" },
        { "<w:p><w:r><w:t><![CDATA[cdata]]></w:t><!-- note --><w:t>kept</w:t></w:r></w:p>", "kept\n" },
        { "<w:p><a:t>drawing text</a:t><w:t/></w:p>", "drawing text\n" },
        { "<w:p/><w:p></w:p>", "\n" },
    };
    for (auto const& c : cases) {
        auto text = extract_docx_text_from_mem(make_docx(wrap_body(c.body)));
        ASSERT_TRUE(text.ok()) << c.body << ": " << text.error();
        EXPECT_EQ(text.value(), c.text) << c.body;
    }
    // A byte-order mark and every compression method of the reader.
    for (std::uint16_t method : { 0, 8, 12, 14, 93, 95 }) {
        // The nested paragraph ends with its own newline: one from the break, one from the inner
        // paragraph and one from the outer make three.
        auto text = extract_docx_text_from_mem(make_docx("\xEF\xBB\xBF" + wrap_body("<w:p><w:t>m</w:t><w:tab/><w:br/><w:p></w:p></w:p>"), method));
        ASSERT_TRUE(text.ok()) << method << ": " << text.error();
        EXPECT_EQ(text.value(), "m\t\n\n\n");
    }
}

TEST(DocumentText, DocxFailures)
{
    struct Case {
        std::string bytes;
        std::string prefix;
    };
    // Ordered by stage: archive, entry lookup, decompression and UTF-8, XML structure, then
    // entities inside collected text.
    Case const cases[] = {
        { "not a zip at all", "解析 DOCX 失败: not a ZIP archive" },
        { make_zip({ { "xl/workbook.xml", "<x/>", 8 } }), "解析 DOCX 失败: 缺少 word/document.xml" },
        { make_zip({ { "word/document.xml", "<x/>", 99 } }), "读取 DOCX 内容失败: " },
        { make_docx("<w:document>\xFF</w:document>"), "读取 DOCX 内容失败: " },
        { make_docx(wrap_body("<w:p><w:t>a</w:p></w:t>")), "解析 DOCX XML 失败: " },
        { make_docx(wrap_body("<w:p><w:t>a &nbsp; b</w:t></w:p>")), "解析 DOCX 文本失败: " },
        { make_docx(wrap_body("<w:p><w:t>&#0;</w:t></w:p>")), "解析 DOCX 文本失败: " },
    };
    for (auto const& c : cases) {
        auto text = extract_docx_text_from_mem(c.bytes);
        ASSERT_FALSE(text.ok()) << c.prefix;
        EXPECT_TRUE(text.error().starts_with(c.prefix)) << text.error();
    }
    // Text outside w:t with a bad entity is never looked at.
    EXPECT_TRUE(extract_docx_text_from_mem(make_docx(wrap_body("<w:p><w:instrText>&bogus;</w:instrText></w:p>"))).ok());
}

TEST(DocumentText, PdfText)
{
    auto text = extract_pdf_text_from_mem(make_pdf("Hello PDF world"));
    ASSERT_TRUE(text.ok()) << text.error();
    // A substring search leaves room for whitespace or page separators around the text.
    EXPECT_NE(text->find("Hello PDF world"), std::string::npos) << text.value();

    for (std::string const& junk : { std::string("%PDF-1.4 garbage"), std::string("plain"), std::string() }) {
        auto bad = extract_pdf_text_from_mem(junk);
        ASSERT_FALSE(bad.ok());
        EXPECT_TRUE(bad.error().starts_with("解析 PDF 失败: ")) << bad.error();
    }
}
