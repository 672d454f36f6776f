#include "common/utf8_stream_decoder.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace caldora;

namespace {

struct Case {
    char const* name;
    std::vector<std::string> fragments;
    std::vector<std::string> expected; // output per fragment, then the finish output
};

} // namespace

TEST(Utf8StreamDecoder, ForwardsWholeCharactersAndReplacesMaximalSubparts)
{
    std::string const fffd = "\xEF\xBF\xBD";
    std::vector<Case> const cases = {
        { "ascii", { "data: x", "y" }, { "data: x", "y", "" } },
        { "three-byte char split 1+2", { "a\xE4", "\xBD\xA0" "b" }, { "a", "\xE4\xBD\xA0" "b", "" } },
        { "four-byte char split over three", { "\xF0\x9F", "\x98", "\x80!" }, { "", "", "\xF0\x9F\x98\x80!", "" } },
        { "lone continuation byte", { "a\x80" "b" }, { "a" + fffd + "b", "" } },
        { "truncated sequence then ascii", { "\xE4\xBD" "c" }, { fffd + "c", "" } },
        { "unfinished at the end", { "ok\xE4\xBD" }, { "ok", fffd } },
        { "surrogate encoding is three errors", { "\xED\xA0\x80" }, { fffd + fffd + fffd, "" } },
        { "overlong two-byte", { "\xC0\xAF" }, { fffd + fffd, "" } },
        { "bad byte after split start", { "\xE4", "x" }, { "", fffd + "x", "" } },
    };
    for (auto const& c : cases) {
        Utf8StreamDecoder decoder;
        std::vector<std::string> got;
        for (auto const& fragment : c.fragments)
            got.push_back(decoder.feed(fragment));
        got.push_back(decoder.finish());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}
