#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace caldora;

TEST(Text, Utf8Cuts)
{
    std::string const s = "ab中文"; // 2 + 3 + 3 bytes
    struct Case {
        std::size_t max;
        std::string_view bytes;
    } const byte_cases[] = { { 0, "" }, { 2, "ab" }, { 3, "ab" }, { 4, "ab" }, { 5, "ab中" }, { 8, "ab中文" }, { 100, "ab中文" } };
    for (auto const& c : byte_cases)
        EXPECT_EQ(utf8_prefix_bytes(s, c.max), c.bytes) << c.max;
    EXPECT_EQ(utf8_prefix_chars(s, 3), "ab中");
    EXPECT_EQ(utf8_char_count(s), 4u);
    EXPECT_EQ(utf8_complete_prefix("ab\xe4\xb8"), 2u);
    EXPECT_EQ(utf8_complete_prefix("ab\xe4\xb8\xad"), 5u);
    EXPECT_EQ(utf8_complete_prefix("ab\xf0\x9f\x98"), 2u);
    EXPECT_EQ(utf8_sanitize("a\xff" "b\xe4\xb8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(utf8_valid("中"));
    EXPECT_FALSE(utf8_valid("\xed\xa0\x80")); // surrogate
    EXPECT_FALSE(utf8_valid("\xc0\xaf"));     // overlong
}

TEST(Text, EncodingsAndHelpers)
{
    for (std::string s : std::vector<std::string> { "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3) })
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_decode("Zm9vYg"), "foob");
    EXPECT_FALSE(base64_decode("Zm9v!").has_value());
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(trim(" \t x y \n"), "x y");
    EXPECT_EQ(to_lower_ascii("AbÇ"), "abÇ");
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string> { "a", "", "b" }));
}

TEST(Text, MaskSecrets)
{
    struct Case {
        char const* text;
        std::vector<std::string_view> secrets;
        char const* shown;
    };
    std::vector<Case> const cases {
        { "Incorrect API key provided: sk-live-abcdef0123456789.", {}, "Incorrect API key provided: sk-…****." },
        { "Incorrect API key provided: sk-proj-****************9137", {}, "Incorrect API key provided: sk-…****" },
        { "{\"error\":\"bad key custom-key-0123456789\"}", { "custom-key-0123456789" }, "{\"error\":\"bad key …****\"}" },
        { "unable to access 'https://me:tok3n@git.example.com/a.git/'", {}, "unable to access 'https://me:****@git.example.com/a.git/'" },
        { "https://me@git.example.com/a.git and task-management-system and sk-short", {}, "https://me@git.example.com/a.git and task-management-system and sk-short" },
        { "short key abc seen", { "abc" }, "short key abc seen" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(mask_secrets(c.text, c.secrets), c.shown) << c.text;
}
