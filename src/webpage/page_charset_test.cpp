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
    std::string const late = std::string(8200, ' ') + "<meta charset=gbk>";
    EXPECT_EQ(webpage_decode_response_bytes(late, "").charset, "UTF-8");
    std::string const early = std::string(8000, ' ') + "<meta charset=gbk>";
    EXPECT_EQ(webpage_decode_response_bytes(early, "").charset, "GBK");
}
