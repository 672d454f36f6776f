/*
 * Checks which addresses and URLs the guard refuses, which message it gives and which addresses it
 * hands back. Names are resolved from an in-memory map, so the outcome depends on neither DNS nor
 * the network. One test drives the address classifier directly; the other two go from parse_url
 * through webpage_validate_public_url, so the URL parser's treatment of a host is exercised as
 * well.
 */
#include "common/address_guard.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace caldora;

namespace {

// The tool name is spelled out because webpage_validate_public_url puts it into the message. This
// text is expected for local names and IPv4 literals, the next one for resolver answers and
// bracketed IPv6 literals.
char const kLocal[] = "出于安全考虑，fetch_webpage 不允许读取本机或内网地址";
char const kResolved[] = "出于安全考虑，fetch_webpage 不允许读取解析到内网的地址";

// The map is captured by value, so the resolver does not depend on the caller's copy. A name with
// an empty list succeeds with no addresses, unlike a missing name, which fails.
HostResolver table_resolver(std::map<std::string, std::vector<std::string>> table, int* calls = nullptr)
{
    return [table, calls](std::string const& host, int) -> Result<std::vector<std::string>> {
        if (calls)
            ++*calls;
        auto const it = table.find(host);
        if (it == table.end())
            return fail("Name or service not known");
        return it->second;
    };
}

} // namespace

TEST(AddressGuard, PrivateBlocks)
{
    struct Case {
        char const* address;
        bool is_private;
    };
    Case const cases[] = {
        { "0.0.0.0", true }, { "0.255.1.1", true }, { "10.2.3.4", true }, { "100.64.0.1", true }, { "100.128.0.1", false },
        { "127.0.0.1", true }, { "169.254.169.254", true }, { "172.16.0.1", true }, { "172.32.0.1", false },
        { "192.0.0.8", true }, { "192.0.2.1", false }, { "192.168.1.1", true }, { "198.18.0.1", true },
        { "198.19.255.255", true }, { "198.20.0.1", false }, { "198.51.100.7", true }, { "203.0.113.9", true },
        { "224.0.0.1", true }, { "239.255.255.250", true }, { "255.255.255.255", true }, { "8.8.8.8", false },
        { "::", true }, { "::1", true }, { "fc00::1", true }, { "fdff::1", true }, { "fe80::1", true }, { "febf::1", true },
        { "fec0::1", false }, { "ff02::1", true }, { "::ffff:127.0.0.1", true }, { "::ffff:10.0.0.1", true },
        { "::ffff:8.8.8.8", false }, { "2001:4860:4860::8888", false }, { "::2", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(webpage_ip_is_private(parse_ip_address(c.address).value()), c.is_private) << c.address;
}

TEST(AddressGuard, RefusesLocalAndPrivateTargetsInEverySpelling)
{
    auto const resolve = table_resolver({
        { "public.test", { "93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946" } },
        { "bench.test", { "198.18.0.5" } },
        { "mapped.test", { "::ffff:127.0.0.1" } },
        { "mixed.test", { "93.184.216.34", "10.0.0.5" } },
        { "linklocal.test", { "fe80::1" } },
        { "ula.test", { "fd12::1" } },
        { "empty.test", {} },
    });
    struct Case {
        char const* url;
        char const* refusal; // nullptr: accepted
    };
    Case const cases[] = {
        { "http://public.test/", nullptr },
        { "https://PUBLIC.test./x", nullptr },
        { "http://bench.test/", nullptr },
        { "http://8.8.8.8/", nullptr },
        { "http://[2001:4860::8888]/", nullptr },
        { "ftp://public.test/", "仅支持 http/https URL" },
        { "file:///etc/passwd", "仅支持 http/https URL" },
        { "http://localhost/", kLocal },
        { "http://localhost./", kLocal },
        { "http://LOCALHOST../", kLocal },
        { "http://api.localhost/", kLocal },
        { "http://127.0.0.1/", kLocal },
        { "http://198.18.0.1/", kLocal },
        { "http://0.0.0.0:8080/", kLocal },
        { "http://2130706433/", kLocal },
        { "http://0x7f000001/", kLocal },
        { "http://0x7f.1/", kLocal },
        { "http://017700000001/", kLocal },
        { "http://0177.0.0.01/", kLocal },
        { "http://127.1/", kLocal },
        { "http://10.1/", kLocal },
        { "http://192.168.257/", kLocal },
        { "http://169.254.169.254/latest/meta-data", kLocal },
        { "http://[::1]/", kResolved },
        { "http://[::]/", kResolved },
        { "http://[::ffff:127.0.0.1]/", kResolved },
        { "http://[::ffff:a00:1]/", kResolved },
        { "http://[fe80::1]/", kResolved },
        { "http://[fc00::1]/", kResolved },
        { "http://[ff02::1]/", kResolved },
        { "http://mapped.test/", kResolved },
        { "http://mixed.test/", kResolved },
        { "http://linklocal.test/", kResolved },
        { "http://ula.test/", kResolved },
        { "http://unknown.test/", "无法解析网页域名: unknown.test" },
        { "http://empty.test./", "无法解析网页域名: empty.test" },
    };
    for (auto const& c : cases) {
        auto url = parse_url(c.url);
        // The assertion ends the test on a URL that does not parse, so url.value() below is
        // reached only when there is a value.
        ASSERT_TRUE(url.ok()) << c.url << ": " << url.error();
        auto verdict = webpage_validate_public_url(url.value(), resolve);
        if (c.refusal) {
            ASSERT_FALSE(verdict.ok()) << c.url;
            EXPECT_EQ(verdict.error(), c.refusal) << c.url;
        } else {
            EXPECT_TRUE(verdict.ok()) << c.url << ": " << verdict.error();
        }
    }
}

TEST(AddressGuard, AnswersTheAddressesItChecked)
{
    auto const resolve = table_resolver({ { "public.test", { "93.184.216.34", "2606:2800::1" } } });
    auto checked = webpage_validate_public_url(parse_url("https://public.test/").value(), resolve);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked.value(), (std::vector<std::string> { "93.184.216.34", "2606:2800::1" }));
    // This host is not in the resolver's table, so success shows that the literal was handled
    // without a lookup; it comes back in dotted form.
    auto literal = webpage_validate_public_url(parse_url("http://0x08080808/").value(), resolve);
    ASSERT_TRUE(literal.ok());
    EXPECT_EQ(literal.value(), std::vector<std::string> { "8.8.8.8" });
}
