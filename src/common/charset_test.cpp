/*
 * Checks how a response body becomes UTF-8 text and how encoding labels are looked up. The first
 * test runs a table of bodies through decode_http_body and compares both the text and the reported
 * encoding name. Its rows pin the order of choice: a byte-order mark, then the first known charset
 * label, then UTF-8. The second test asks encoding_for_label directly.
 */
#include "common/charset.hpp"

#include <gtest/gtest.h>

using namespace caldora;

TEST(Charset, DecodesByTheContentTypeLabelAndByteOrderMark)
{
    struct Case {
        // A std::string because the UTF-16 bodies contain zero bytes, so those rows pass an
        // explicit length. FF FE 41 00 2D 4E is the little-endian mark, then U+0041 and U+4E2D.
        // The literal is split before the A, which would otherwise be read as another hex digit of
        // \xFE.
        std::string bytes;
        char const* content_type;
        char const* text;
        char const* charset;
    };
    std::string const gbk = "\xD6\xD0\xCE\xC4"; // 中文
    Case const cases[] = {
        { gbk, "text/html; charset=GBK", "中文", "GBK" },
        { gbk, "text/html; charset=\"gb2312\"", "中文", "GBK" },
        { gbk, "text/html;charset='x-gbk'", "中文", "GBK" },
        { gbk, "text/html; Charset = gbk ; q=1", "中文", "GBK" },
        // Labels name the web's supersets: gb2312 reads as GBK, latin1 as windows-1252.
        { "{\"answer\":\"\x88\xD2\"}", "application/json; charset=gb2312", "{\"answer\":\"堃\"}", "GBK" },
        { "\x80 5", "text/plain; charset=gbk", "€ 5", "GBK" },
        { "\x80\x88\xD2", "text/plain; charset=gb18030", "€堃", "gb18030" },
        { "\x93quoted\x94", "text/plain; charset=iso-8859-1", "\xE2\x80\x9Cquoted\xE2\x80\x9D", "windows-1252" },
        { "\xA4\xA4\xA4\xE5", "text/html; charset=big5", "中文", "Big5" },
        { "\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "日本", "Shift_JIS" },
        { "\xC7\xD1\xB1\xB9", "text/plain; charset=euc-kr", "한국", "EUC-KR" },
        { "caf\xE9 \x80 \x81", "text/plain; charset=windows-1252", "café € \xC2\x81", "windows-1252" },
        { "caf\xE9", "text/plain; charset=ISO-8859-1", "café", "windows-1252" },
        { "\xEF\xBB\xBF\xC3\xA9", "text/html; charset=gbk", "é", "UTF-8" },
        { "\xEF\xBB\xBF{}", "application/json", "{}", "UTF-8" },
        { std::string("\xFF\xFE" "A\0\x2D\x4E", 6), "text/html; charset=gbk", "A中", "UTF-16LE" },
        { std::string("\xFE\xFF\0A", 4), "", "A", "UTF-16BE" },
        { "plain \xFF text", "", "plain \xEF\xBF\xBD text", "UTF-8" },
        { "\xC3\xA9", "text/plain; charset=bogus", "é", "UTF-8" },
        { gbk, "text/plain; charset=bogus; charset=gbk", "中文", "GBK" },
        { "x", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD", "replacement" },
    };
    for (auto const& c : cases) {
        auto const decoded = decode_http_body(c.bytes, c.content_type);
        // EXPECT lets the loop go on after a failure, and the streamed Content-Type tells which
        // row failed.
        EXPECT_EQ(decoded.text, c.text) << c.content_type;
        EXPECT_EQ(decoded.charset, c.charset) << c.content_type;
    }
}

TEST(Charset, LabelTable)
{
    // value() throws on an unknown label, which fails the test.
    EXPECT_EQ(encoding_for_label(" \tLATIN1\n").value(), "windows-1252");
    EXPECT_EQ(encoding_for_label("utf8").value(), "UTF-8");
    EXPECT_EQ(encoding_for_label("sjis").value(), "Shift_JIS");
    EXPECT_EQ(encoding_for_label("unicode").value(), "UTF-16LE");
    EXPECT_EQ(encoding_for_label("GB2312").value(), "GBK");
    EXPECT_FALSE(encoding_for_label("utf-7").has_value());
}
