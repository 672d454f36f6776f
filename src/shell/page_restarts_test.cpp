/*
 * Feeds sequences of end times to `PageRestarts` and compares the whole list of answers. Times are
 * made up from a fixed start, so nothing waits.
 */
#include "shell/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace caldora;
using namespace std::chrono_literals;

TEST(PageRestarts, ReloadsAFewTimesWithinTheWindowThenAgainOnceTheyAgeOut)
{
    struct Case {
        char const* name;
        std::vector<std::chrono::seconds> ends;
        std::vector<bool> reloads;
    };
    // With 3 restarts in 60 s, an end at 60s finds the one from 0s exactly old enough to drop,
    // leaving 1s and 2s, so it is granted. In the last row 59s still finds three, while 61s finds
    // only the one from 2s.
    Case const cases[] = {
        { "a single crash", { 0s }, { true } },
        { "three quick crashes, the fourth is not reloaded", { 0s, 1s, 2s, 3s }, { true, true, true, false } },
        { "a crash after the first aged out is reloaded", { 0s, 1s, 2s, 3s, 60s }, { true, true, true, false, true } },
        { "crashes far apart are always reloaded", { 0s, 61s, 122s, 183s, 244s }, { true, true, true, true, true } },
        // A refused restart does not count: the window is not reloaded, so it cannot crash again.
        { "refusals do not extend the wait", { 0s, 1s, 2s, 30s, 59s, 61s }, { true, true, true, false, false, true } },
    };
    for (auto const& c : cases) {
        PageRestarts restarts(3, 60s);
        PageRestarts::Clock::time_point const start {};
        std::vector<bool> got;
        for (auto t : c.ends)
            got.push_back(restarts.ended(start + t));
        EXPECT_EQ(got, c.reloads) << c.name;
    }
}
