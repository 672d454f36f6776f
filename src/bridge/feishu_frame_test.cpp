/*
 * Checks the frame codec against fixed bytes and by round trip, the header helpers on edge values,
 * and the joining of split payloads including eviction. The tests share no state; the last one
 * runs a single cache through a sequence where later expectations depend on earlier calls.
 */
#include "bridge/feishu_frame.hpp"

#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace caldora;

// In the first ping, 18 01 is service 1, and 2a 0c opens a header of twelve bytes: two for the key
// and length of each string, and four for each text.
TEST(FeishuFrame, PingAndEncodingBytes)
{
    EXPECT_EQ(hex_encode(build_ping_frame(1)), "18012a0c0a0474797065120470696e67");
    EXPECT_EQ(hex_encode(build_ping_frame(0)), "2a0c0a0474797065120470696e67");
    // A negative int32 takes ten varint bytes, nine ff and a final 01.
    FeishuFrame negative;
    negative.service = -1;
    EXPECT_EQ(hex_encode(encode_frame(negative)), "18ffffffffffffffffff01");

    // The empty header must survive the round trip, and the payload holds a NUL and a byte that is
    // not UTF-8.
    FeishuFrame full { 7, 9, 3, 1, { { "type", "event" }, { "", "" }, { "sum", "2" } }, "json", "event", std::string("\x00\xff", 2), "log" };
    auto decoded = decode_frame(encode_frame(full));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, full);

    std::string bad_utf8 = encode_frame(FeishuFrame {});
    bad_utf8 += std::string("\x3a\x01\xff", 3); // field 7 with one invalid byte
    EXPECT_FALSE(decode_frame(bad_utf8).ok());
    EXPECT_FALSE(decode_frame(std::string("\x0a\x05\x01", 3)).ok()) << "length beyond the input";
    EXPECT_FALSE(decode_frame(std::string("\x08", 1)).ok()) << "truncated varint";
    // 0x58 is field 11 with wire type 0, and 05 is its value.
    EXPECT_TRUE(decode_frame(std::string("\x58\x05", 2)).ok()) << "unknown fields are skipped";
}

TEST(FeishuFrame, HeaderNumbersAndUpsert)
{
    // The pair around 2147483648 pins the range: it is accepted with a minus sign and refused
    // without.
    struct Case {
        char const* value;
        std::optional<std::int32_t> expected;
    } const cases[] = {
        { "+5", 5 }, { "-0", 0 }, { "007", 7 }, { "-2147483648", INT32_MIN }, { "", std::nullopt }, { "-", std::nullopt },
        { " 1", std::nullopt }, { "1 ", std::nullopt }, { "1e3", std::nullopt }, { "2147483648", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(frame_header_i32({ { "sum", c.value } }, "sum"), c.expected) << c.value;
    // The bad first value hides the good second one.
    EXPECT_EQ(frame_header_i32({ { "sum", "x" }, { "sum", "3" } }, "sum"), std::nullopt);

    std::vector<FeishuFrameHeader> headers { { "biz_rt", "1" }, { "a", "b" }, { "biz_rt", "2" } };
    upsert_frame_header(headers, "biz_rt", "9");
    EXPECT_EQ(headers[0].value, "9");
    // The later duplicate keeps its old value.
    EXPECT_EQ(headers[2].value, "2");
    upsert_frame_header(headers, "new", "v");
    EXPECT_EQ(headers.back(), (FeishuFrameHeader { "new", "v" }));
}

TEST(FeishuFrame, SplitPayloadsAreJoined)
{
    FramePayloadCache cache;
    EXPECT_EQ(cache.combine("m", 2, 1, "lo"), std::nullopt);
    EXPECT_EQ(cache.combine("m", 2, 0, "hel"), "hello");
    EXPECT_EQ(cache.combine("r", 2, 0, "x"), std::nullopt);
    EXPECT_EQ(cache.combine("r", 2, 0, "y"), std::nullopt) << "the same seq counts once";
    EXPECT_EQ(cache.combine("r", 2, 1, "z"), "yz");
    EXPECT_EQ(cache.combine("g", 3, 0, "a"), std::nullopt);
    EXPECT_EQ(cache.combine("g", 3, 7, "b"), std::nullopt);
    EXPECT_EQ(cache.combine("g", 3, 9, "c"), "abc");
    EXPECT_EQ(cache.combine("", 3, 0, "whole"), "whole");
    EXPECT_EQ(cache.combine("s", 1, 0, "one"), "one");

    // "old" is the oldest of 513 unfinished messages once the loop ends, so its first part is gone
    // and the late second part counts as one of two.
    EXPECT_EQ(cache.combine("old", 2, 0, "first"), std::nullopt);
    for (int i = 0; i < 512; ++i)
        (void)cache.combine("m" + std::to_string(i), 2, 0, "x");
    EXPECT_EQ(cache.combine("old", 2, 1, "late"), std::nullopt) << "the evicted entry starts again from zero";
}
