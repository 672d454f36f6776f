/*
 * Checks which source decides a page's charset and that the bytes are then decoded with it. The
 * tables mix Content-Type values, meta tags and a byte-order mark, and compare the reported
 * charset name, which is the canonical one: a gb2312 label is reported as GBK.
 */
#include "webpage/page_charset.hpp"

#include <gtest/gtest.h>

using namespace caldora;

TEST(PageCharset, HeaderThenMetaThenByteOrderMark)
{
    struct Case {
        std::string bytes;
        char const* content_type;
        char const* text;
        char const* charset;
    };
    std::string const gbk = "\xD6\xD0\xCE\xC4"; // 中文
    // The bogus header label in the Big5 row does not block the meta tag, and an unknown meta
    // label leaves UTF-8. In the last row the byte-order mark beats the gbk meta tag, and its
    // three bytes are absent from the expected text.
    Case const cases[] = {
        { gbk, "text/html; charset=\"gb2312\"", "中文", "GBK" },
        { "<meta charset=\"gbk\">" + gbk, "text/html", "<meta charset=\"gbk\">中文", "GBK" },
        { "<META http-equiv=Content-Type content='text/html; CHARSET= Big5'>\xA4\xA4", "text/html; charset=bogus",
            "<META http-equiv=Content-Type content='text/html; CHARSET= Big5'>中", "Big5" },
        { "<meta charset=\"nonsense\">\xC3\xA9", "", "<meta charset=\"nonsense\">é", "UTF-8" },
        { "\xEF\xBB\xBF<meta charset=gbk>\xC3\xA9", "", "<meta charset=gbk>é", "UTF-8" },
    };
    for (auto const& c : cases) {
        auto const decoded = webpage_decode_response_bytes(c.bytes, c.content_type);
        EXPECT_EQ(decoded.text, c.text) << c.content_type;
        EXPECT_EQ(decoded.charset, c.charset) << c.content_type;
    }
}

TEST(PageCharset, MetaIsSearchedOnlyInTheFirst8KiB)
{
    // The search covers 8192 bytes. After 8200 spaces the tag starts beyond them; after 8000 it
    // ends at byte 8018 and is found.
    std::string const late = std::string(8200, ' ') + "<meta charset=gbk>";
    EXPECT_EQ(webpage_decode_response_bytes(late, "").charset, "UTF-8");
    std::string const early = std::string(8000, ' ') + "<meta charset=gbk>";
    EXPECT_EQ(webpage_decode_response_bytes(early, "").charset, "GBK");
}

TEST(PageCharset, TheFirstLabelTheTableKnowsWins)
{
    std::string const gbk = "\xD6\xD0\xCE\xC4"; // 中文
    std::string const meta_big5 = "<meta charset=big5>\xA4\xA4";
    struct Case {
        std::string bytes;
        char const* content_type;
        char const* charset;
    };
    // The rows with bare gbk bytes carry no meta tag, so a GBK result can come only from the
    // header. In the third row utf-7 and x-unknown are passed over and GB2312 decides. The
    // meta_big5 rows show that a header without a known label hands the choice to the meta tag.
    Case const cases[] = {
        { gbk, "text/html; charset=bogus; charset=gbk", "GBK" },
        { gbk, "text/html; charset=\"bogus\"; charset=\"GBK\"", "GBK" },
        { gbk, "text/html; charset=utf-7; charset=x-unknown; Charset=GB2312", "GBK" },
        { gbk, "text/html; CHARSET='gbk'", "GBK" },
        { gbk, "text/html; charset=\"gbk", "GBK" },                 // an unbalanced quote is still removed
        { gbk, "text/html; charset= \u3000gbk\u3000 ", "GBK" },      // Unicode white space around the label
        { gbk, "text/html; charset=\"'gbk'\"", "GBK" },             // double quotes first, then single ones
        { gbk, "text/html; charset=gbk; charset=utf-8", "GBK" },      // the first known label, not the last
        { gbk, "text/html; xcharset=utf-8; charset=gbk", "GBK" },     // only the parameter named charset
        { "\xC3\xA9", "text/html; charset=utf-8; charset=gbk", "UTF-8" },
        { meta_big5, "text/html; charset=bogus; charset=also-bogus", "Big5" }, // no known label: the meta tag
        { meta_big5, "text/html; charset=", "Big5" },
        { "\xC3\xA9", "text/html; charset=bogus", "UTF-8" },
    };
    for (auto const& c : cases) {
        auto const decoded = webpage_decode_response_bytes(c.bytes, c.content_type);
        EXPECT_EQ(decoded.charset, c.charset) << c.content_type;
        // All GBK rows share the same four bytes, so one expected text serves them; the other rows
        // check the charset name alone.
        if (std::string_view(c.charset) == "GBK")
            EXPECT_EQ(decoded.text, "中文") << c.content_type;
    }
}
