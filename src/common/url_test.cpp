#include "common/url.hpp"

#include <gtest/gtest.h>

using namespace caldora;

TEST(Url, ParsesAndNormalisesLikeBrowsers)
{
    struct Case {
        char const* input;
        char const* base;
        char const* expected; // serialisation, or "!" + error
    };
    Case const cases[] = {
        { "HTTP://Example.COM", nullptr, "http://example.com/" },
        { "  https://example.com:443/a/./b/../c?q=1#f  ", nullptr, "https://example.com/a/c?q=1#f" },
        { "http://example.com:8080/a b", nullptr, "http://example.com:8080/a%20b" },
        { "http://0x7f.1/", nullptr, "http://127.0.0.1/" },
        { "http://2130706433/", nullptr, "http://127.0.0.1/" },
        { "http://017700000001/", nullptr, "http://127.0.0.1/" },
        { "http://0177.0.0.1./x", nullptr, "http://127.0.0.1/x" },
        { "http://127.1/", nullptr, "http://127.0.0.1/" },
        { "http://10.1.65535/", nullptr, "http://10.1.255.255/" },
        { "http://256.0.0.1/", nullptr, "!invalid IPv4 address" },
        { "http://1.2.3.4.5/", nullptr, "!invalid IPv4 address" },
        { "http://[::FFFF:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/" },
        { "http://[0:0:0:0:0:0:0:1]:80/", nullptr, "http://[::1]/" },
        { "http://[::1/", nullptr, "!invalid IPv6 address" },
        { "http://exa mple.com/", nullptr, "!invalid domain character" },
        { "http://example.com:99999/", nullptr, "!invalid port number" },
        { "http:///", nullptr, "!empty host" },
        { "http://user:pa ss@example.com/", nullptr, "http://user:pa%20ss@example.com/" },
        { "http://bücher.de/", nullptr, "http://xn--bcher-kva.de/" },
        { "/path", nullptr, "!relative URL without a base" },
        { "ftp://files.example.com/x", nullptr, "ftp://files.example.com/x" },
        { "file:///etc/passwd", nullptr, "file:///etc/passwd" },
        { "mailto:someone@example.com", nullptr, "mailto:someone@example.com" },
        { "javascript:alert(1)", nullptr, "javascript:alert(1)" },
        { "../up?x", "http://h.com/a/b/c", "http://h.com/a/up?x" },
        { "#frag", "http://h.com/a?q", "http://h.com/a?q#frag" },
        { "?n", "http://h.com/a?q", "http://h.com/a?n" },
        { "//other.com/p", "https://h.com/a", "https://other.com/p" },
        { "/root", "https://h.com/a/b", "https://h.com/root" },
        { "img.png", "https://h.com/dir/page.html", "https://h.com/dir/img.png" },
        { "http:rel", "http://h.com/a/b", "http://h.com/a/rel" },
        { "\\\\evil.com\\x", "http://h.com/", "http://evil.com/x" },
    };
    for (auto const& c : cases) {
        std::optional<Url> base;
        if (c.base)
            base = parse_url(c.base).value();
        auto parsed = parse_url(c.input, base ? &*base : nullptr);
        std::string const got = parsed.ok() ? parsed->serialize() : "!" + parsed.error();
        EXPECT_EQ(got, c.expected) << c.input;
    }
}
