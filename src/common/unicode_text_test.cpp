#include "common/json.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <gtest/gtest.h>

using namespace caldora;

TEST(UnicodeText, TrimAndBlank)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    } const cases[] = {
        { "", "" },
        { " \t\r\n", "" },
        { "\u3000\u00a0\u2003", "" },          // full-width, no-break and em spaces
        { "\u3000标题\u3000", "标题" },
        { "\u00a0a b\u205f", "a b" },
        { "\xa0x\x85", "\xa0x\x85" },         // lone bytes 0xA0 and 0x85 are not spaces
        { "x\xe3\x80", "x\xe3\x80" },         // a cut sequence stays as it is
    };
    for (auto const& c : cases) {
        EXPECT_EQ(unicode::trim_unicode(c.text), c.trimmed) << c.text;
        EXPECT_EQ(unicode::is_blank(c.text), c.trimmed.empty()) << c.text;
    }
    EXPECT_EQ(unicode::collapse_unicode_spaces("a\u3000\u3000b\xa0"), "a b\xa0");
}

TEST(UnicodeText, QuotedPrefix)
{
    EXPECT_EQ(quote_prefix("short"), "short");
    EXPECT_EQ(quote_prefix(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(quote_prefix(std::string(65, 'a')), std::string(64, 'a') + "…");
    EXPECT_EQ(quote_prefix("中文字符", 2), "中文…");
}

TEST(Json, NestingIsBounded)
{
    auto nested = [](std::size_t depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, '[', ']')).ok());
    EXPECT_EQ(parse_json(nested(kMaxJsonDepth + 1, '[', ']')).error(), "JSON nested deeper than 512 levels");
    EXPECT_EQ(parse_json(nested(100000, '[', ']')).error(), "JSON nested deeper than 512 levels");
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(100000, '}');
    EXPECT_FALSE(parse_json(objects).ok());
    // Brackets inside strings do not count, escaped quotes included.
    std::string const in_string = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
    auto parsed = parse_json(in_string);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ((*parsed)[0].get<std::string>().size(), 2001u);
    auto with_callback = parse_json(nested(100000, '[', ']'), [](int, json::parse_event_t, json&) { return true; });
    EXPECT_FALSE(with_callback.ok());
    EXPECT_FALSE(parse_json("{").ok());
}
