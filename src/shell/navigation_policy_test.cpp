/*
 * Runs navigation_verdict() over a table of requests and compares each verdict with the expected
 * one, with no web view involved. The first test uses the application's scheme as both origins;
 * the second gives the pages a development server's origin instead. Together they cover the
 * application's own pages, the frames it makes, links and forms leading away, and new windows.
 */
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

using namespace caldora;

namespace {

constexpr std::string_view kApp = "caldora://app";

// Turns a verdict into text so that a failed comparison prints words instead of enum numbers. The
// switch has no default, and the final return serves only values outside the enum.
char const* name(NavigationVerdict v)
{
    switch (v) {
    case NavigationVerdict::Allow:
        return "allow";
    case NavigationVerdict::OpenExternally:
        return "open externally";
    case NavigationVerdict::Drop:
        return "drop";
    }
    return "?";
}

} // namespace

TEST(NavigationPolicy, OnlyApplicationPagesAndItsOwnFramesLoadAndOnlyClickedLinksLeave)
{
    using K = NavigationKind;
    using V = NavigationVerdict;
    // The request's braces are positional: address, kind, new_window, user_gesture. Fields left
    // out keep their defaults, so a row with only an address and a kind is a same-window
    // navigation without a user gesture.
    struct Case {
        char const* what;
        NavigationRequest request;
        V verdict;
    };
    // Neighbouring rows often differ in one field, which shows what decides the verdict. The https
    // link with kind LinkClicked opens externally with a gesture and is dropped without one; a
    // gesture with kind Other counts only when a new window is wanted. For a new window the Allow
    // branch is skipped altogether, so even the application's own address is dropped there, not
    // being an external link.
    Case const cases[] = {
        // The application's own pages, however they are reached.
        { "the first load", { "caldora://app/index.html", K::Other }, V::Allow },
        { "a reload", { "caldora://app/index.html?documents=pending", K::Reload }, V::Allow },
        { "a link inside the application", { "caldora://app/#/editor", K::LinkClicked, false, true }, V::Allow },
        { "a history step inside the application", { "caldora://app/index.html", K::BackForward }, V::Allow },
        { "a look-alike origin", { "caldora://appx/index.html", K::Other }, V::Drop },
        // Frames the application makes itself.
        { "a srcdoc frame", { "about:srcdoc", K::Other }, V::Allow },
        { "an empty frame", { "about:blank", K::Other }, V::Allow },
        { "a data frame", { "data:text/html,<p>x</p>", K::Other }, V::Allow },
        { "a blob of the application", { "blob:caldora://app/0f1e2d3c", K::Other }, V::Allow },
        { "a blob of another origin", { "blob:http://evil.test/0f1e2d3c", K::Other }, V::Drop },
        { "another about page", { "about:config", K::Other }, V::Drop },
        // Away from the application: only a link the writer clicked leaves, to the system's handler.
        { "a clicked link", { "https://example.com/", K::LinkClicked, false, true }, V::OpenExternally },
        { "a clicked mail link", { "mailto:someone@example.com", K::LinkClicked, false, true }, V::OpenExternally },
        { "a link clicked by script", { "https://example.com/", K::LinkClicked, false, false }, V::Drop },
        { "a form sent by a click", { "http://evil.test/go", K::FormSubmitted, false, true }, V::Drop },
        { "a form sent by script", { "http://evil.test/go", K::FormSubmitted }, V::Drop },
        { "a form sent again", { "http://evil.test/go", K::FormResubmitted, false, true }, V::Drop },
        { "a location set by script", { "http://127.0.0.1:9/", K::Other }, V::Drop },
        { "a location set from a click handler", { "http://127.0.0.1:9/", K::Other, false, true }, V::Drop },
        { "a meta refresh", { "https://evil.test/", K::Other }, V::Drop },
        { "a history step to a remote page", { "https://evil.test/", K::BackForward, false, true }, V::Drop },
        { "a remote frame", { "https://evil.test/frame", K::Other }, V::Drop },
        { "a local file", { "file:///home/writer/.ssh/id_ed25519", K::LinkClicked, false, true }, V::Drop },
        { "a dropped file", { "file:///tmp/a.md", K::Other }, V::Drop },
        { "another scheme", { "javascript:alert(1)", K::LinkClicked, false, true }, V::Drop },
        // New windows never open in the application.
        { "a window opened by script", { "https://evil.test/", K::Other, true, false }, V::Drop },
        { "a window opened from a click", { "https://example.com/", K::Other, true, true }, V::OpenExternally },
        { "a target=_blank link clicked", { "https://example.com/", K::LinkClicked, true, true }, V::OpenExternally },
        { "a form sent to a new window", { "http://evil.test/go", K::FormSubmitted, true, true }, V::Drop },
        { "an empty new window", { "about:blank", K::Other, true, true }, V::Drop },
        { "a new window of the application", { "caldora://app/index.html", K::Other, true, true }, V::Drop },
    };
    // The description and address are streamed into the message, since all rows share this one
    // assertion.
    for (auto const& c : cases)
        EXPECT_STREQ(name(navigation_verdict(c.request, kApp, kApp)), name(c.verdict)) << c.what << ": " << c.request.uri;
}

// The page origin is accepted in addition to the application's scheme, not in place of it, as the
// last check shows.
TEST(NavigationPolicy, ADevelopmentBuildAlsoLoadsTheDevelopmentServersPages)
{
    constexpr std::string_view dev = "http://127.0.0.1:5173";
    EXPECT_EQ(navigation_verdict({ "http://127.0.0.1:5173/index.html", NavigationKind::Other }, kApp, dev), NavigationVerdict::Allow);
    // The "blob:" prefix is cut off first, and the address behind it is then matched against both
    // origins.
    EXPECT_EQ(navigation_verdict({ "blob:http://127.0.0.1:5173/ab", NavigationKind::Other }, kApp, dev), NavigationVerdict::Allow);
    // Port 51730 begins with the same text as 5173, but the character after the origin is '0'
    // rather than '/', '?' or '#', so it counts as another origin. With no user gesture it is
    // dropped rather than opened externally.
    EXPECT_EQ(navigation_verdict({ "http://127.0.0.1:51730/", NavigationKind::Other }, kApp, dev), NavigationVerdict::Drop);
    EXPECT_EQ(navigation_verdict({ "caldora://app/index.html", NavigationKind::Other }, kApp, dev), NavigationVerdict::Allow);
}
