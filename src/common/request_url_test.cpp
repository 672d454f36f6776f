/*
 * Checks prepare_request_url against a table of inputs and expected texts, and status_text for a
 * known and an unknown code. Both are called directly, so no request is sent.
 */
#include "common/http_client.hpp"
#include "common/request_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace caldora;

TEST(RequestUrl, ReadiesTheTextAndWritesStatusLines)
{
    struct Case {
        std::string input, expected;
    };
    std::vector<Case> const cases = {
        { "  https://h.test/a b?q=x y\n", "https://h.test/a%20b?q=x%20y" },
        { "https://h.test/p?q=\"<>'#frag", "https://h.test/p?q=%22%3C%3E%27" },
        { "https://h.test/\xE5\x9B\xBE?x=\xE5\x9B\xBE", "https://h.test/%E5%9B%BE?x=%E5%9B%BE" },
        { "https://h.test/a%20b?x=%26&y=1", "https://h.test/a%20b?x=%26&y=1" },
        { "https://h.te\tst/x", "https://h.test/x" },
        { "https://h.test", "https://h.test" },
    };
    // The cases share one assertion, so the input is added to the failure message to tell which
    // one broke.
    for (auto const& c : cases)
        EXPECT_EQ(prepare_request_url(c.input), c.expected) << c.input;

    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}
