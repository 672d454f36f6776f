/*
 * Runs CaretBlink on a simulated clock, with no real waiting. Rig records each change the hook
 * reports and holds the requested wake-up; run_to() moves time forward and delivers wake-ups on
 * the way. The table test replays timed steps and compares the list of changes, while the other
 * two count wake-ups and switch between windows.
 */
#include "shell/caret_blink.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace caldora;
using namespace std::chrono_literals;

namespace {

// Drives a CaretBlink on a simulated clock: the wake-ups it asks for fire as time passes.
struct Rig {
    CaretBlink::Clock::time_point start {};
    CaretBlink::Clock::time_point now = start;
    std::optional<CaretBlink::Clock::time_point> wake_at;
    std::vector<bool> changes;
    int wakes_asked = 0;
    // Declared last, so the members its hooks write to exist before it. The hooks hold this, so a
    // Rig must not be copied or moved.
    CaretBlink blink { 10s, { [this](bool s) { changes.push_back(s); }, [this](auto d) { ++wakes_asked; wake_at = now + d; } }, start };

    void run_to(std::chrono::milliseconds t)
    {
        auto const end = start + t;
        // A wake-up due exactly at the end still fires; the case that ends at 14 s depends on it.
        while (wake_at && *wake_at <= end) {
            now = *wake_at;
            // Cleared before wake(), because wake() may ask for the next one and the hook stores
            // it here.
            wake_at.reset();
            blink.wake(now);
        }
        now = end;
    }
};

enum class Step { Input, OwnCaret, PlainCaret, Active, Inactive, Forget };

struct Case {
    char const* name;
    std::vector<std::pair<std::chrono::milliseconds, Step>> steps; // at t, for window "main"
    std::chrono::milliseconds until;
    std::vector<bool> changes;
};

TEST(CaretBlink, StopsOnlyWhileItsCaretIsUnseenAndNobodyTypes)
{
    // In the first two rows the caret becomes unseen at 1 s with the last input at 0 s, so a
    // wake-up is set for 10 s. The press at 4 s moves the limit to 14 s, and the wake-up at 10 s
    // asks for 4 s more.
    Case const cases[] = {
        { "editor focused in the active window: stops 10 s after the last press",
            { { 0ms, Step::Active }, { 1s, Step::OwnCaret }, { 4s, Step::Input } }, 13999ms, {} },
        { "... and at 14 s it has stopped", { { 0ms, Step::Active }, { 1s, Step::OwnCaret }, { 4s, Step::Input } }, 14s, { true } },
        { "a press starts it again at once, and it stops again later",
            { { 0ms, Step::Active }, { 0ms, Step::OwnCaret }, { 12s, Step::Input } }, 22s, { true, false, true } },
        { "a field with a visible caret keeps blinking", { { 0ms, Step::Active }, { 0ms, Step::PlainCaret } }, 60s, {} },
        { "focus moving to a visible caret starts it again",
            { { 0ms, Step::Active }, { 0ms, Step::OwnCaret }, { 15s, Step::PlainCaret } }, 60s, { true, false } },
        { "an inactive window does not stop it", { { 0ms, Step::OwnCaret } }, 60s, {} },
        { "the window losing the focus starts it again",
            { { 0ms, Step::Active }, { 0ms, Step::OwnCaret }, { 15s, Step::Inactive } }, 60s, { true, false } },
        { "a new page in the window starts it again",
            { { 0ms, Step::Active }, { 0ms, Step::OwnCaret }, { 15s, Step::Forget } }, 60s, { true, false } },
    };
    for (auto const& c : cases) {
        Rig rig;
        for (auto const& [t, step] : c.steps) {
            rig.run_to(t);
            switch (step) {
            case Step::Input: rig.blink.input(rig.now); break;
            case Step::OwnCaret: rig.blink.page_caret("main", true, rig.now); break;
            case Step::PlainCaret: rig.blink.page_caret("main", false, rig.now); break;
            case Step::Active: rig.blink.activated("main", true, rig.now); break;
            case Step::Inactive: rig.blink.activated("main", false, rig.now); break;
            case Step::Forget: rig.blink.forget("main", rig.now); break;
            }
        }
        rig.run_to(c.until);
        EXPECT_EQ(rig.changes, c.changes) << c.name;
    }
}

TEST(CaretBlink, TypingKeepsOneWakeUpPerTimeOut)
{
    Rig rig;
    rig.blink.activated("main", true, rig.now);
    rig.blink.page_caret("main", true, rig.now);
    // A key every 100 ms for a minute: no stop, and about one wake-up per 10 s, not one per key.
    for (auto t = 0ms; t < 60s; t += 100ms) {
        rig.run_to(t);
        rig.blink.input(rig.now);
    }
    EXPECT_TRUE(rig.changes.empty());
    // Wake-ups are asked for at 0, 10, 19.9, 29.8, 39.7, 49.6 and 59.5 s, seven in all: each one
    // that fires finds the last key 0.1 s old and asks for the remaining 9.9 s.
    EXPECT_LE(rig.wakes_asked, 7);
    rig.run_to(70s);
    EXPECT_EQ(rig.changes, (std::vector<bool> { true }));
}

TEST(CaretBlink, TwoWindowsFollowTheActiveOne)
{
    Rig rig;
    rig.blink.page_caret("main", true, rig.now);
    rig.blink.page_caret("editor-2", false, rig.now);
    rig.blink.activated("editor-2", true, rig.now);
    rig.run_to(20s);
    EXPECT_FALSE(rig.blink.stopped());
    rig.blink.activated("editor-2", false, rig.now);
    rig.blink.activated("main", true, rig.now);
    // The last input is 20 s old, so activating main stops the blink at once, without a wake-up.
    EXPECT_TRUE(rig.blink.stopped());
    rig.blink.closed("main", rig.now);
    EXPECT_FALSE(rig.blink.stopped());
}

} // namespace
