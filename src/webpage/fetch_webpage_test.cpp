/*
 * Tests the fetch_webpage command end to end against a local fake server, with host names resolved
 * from a table instead of real DNS. Site ties the pieces together: the server supplies routes, the
 * environment carries the resolver table and time scale, and the command set runs the registered
 * command. Each test adds its handlers to the server, calls fetch and compares the JSON answer or
 * the exact error text. One test calls webpage_send_public_request directly, because it needs a
 * resolver of its own.
 */
#include "webpage/commands.hpp"
#include "webpage/fetch_webpage.hpp"

#include "common/test_rig.hpp"
#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::test;

namespace {

// A public-looking site served by the fake server: the rig's resolver table answers a public
// address for the name and connectTo carries the connection to 127.0.0.1.
struct Site {
    // The order of the members matters: env is built from routes the server hands out, so server
    // must be constructed first.
    FakeServer server;
    TestEnv env;
    TestCommands commands;

    explicit Site(json extra_resolve = json::object(), double time_scale = 1.0)
        : env(rig(server, extra_resolve, time_scale))
    {
        register_webpage_commands(commands);
    }

    static json rig(FakeServer const& server, json extra_resolve, double time_scale)
    {
        // One name has an IPv4 address and the other an IPv6 one, both public, so the guard lets
        // either through.
        json resolve = { { "site.test", { "93.184.216.34" } }, { "other.test", { "2606:4700::1" } } };
        // Extra entries are added to the table or replace the defaults for the same host.
        for (auto const& [host, addrs] : extra_resolve.items())
            resolve[host] = addrs;
        // private.test has a route but no address by default, so a test has to supply one before
        // the name resolves.
        return { { "resolve", resolve }, { "timeScale", time_scale },
            { "connectTo", { server.route_for("site.test"), server.route_for("other.test"), server.route_for("private.test") } } };
    }

    Result<json> fetch(json args) const { return commands.call("fetch_webpage", args); }
};

} // namespace

// Runs the whole path once and pins down each field of the answer as well as the request headers.
TEST(FetchWebpage, ReadsAnHtmlPageAsMarkdown)
{
    Site site;
    // The nav text must vanish, the entity must be decoded and the relative link must come out
    // absolute.
    std::string const page = "<html><head><title>Hello</title></head><body><nav>menu</nav>"
                             "<h1>Heading</h1><p>Body &amp; <a href=\"/next\">link</a></p></body></html>";
    site.server.on("GET", "/article", [&](FakeRequest const&) { return FakeResponse::text(page, "text/html; charset=utf-8"); });
    auto answer = site.fetch({ { "url", "  HTTP://Site.Test/a/../article  " } });
    ASSERT_TRUE(answer.ok()) << answer.error();
    json const expected = {
        { "bytesRead", page.size() },
        { "charset", "UTF-8" },
        { "content", "# Heading\n\nBody & [link](http://site.test/next)" },
        { "contentType", "text/html; charset=utf-8" },
        { "finalUrl", "http://site.test/article" },
        { "format", "markdown" },
        { "status", 200 },
        { "title", "Hello" },
        { "truncated", false },
        { "truncatedByBytes", false },
        { "truncatedByChars", false },
        { "url", "HTTP://Site.Test/a/../article" },
    };
    // Compares the whole object, so a field added to the answer, or dropped from it, fails here.
    EXPECT_EQ(answer.value(), expected);

    auto const request = site.server.requests().at(0);
    EXPECT_EQ(request.header("User-Agent"),
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Safari/537.36 CaldoraAgent/1.0");
    EXPECT_EQ(request.header("Accept"), "text/html,application/xhtml+xml,application/json,text/plain;q=0.9,*/*;q=0.8");
    EXPECT_EQ(request.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
    // The request must carry no value for these two headers.
    EXPECT_EQ(request.header("Accept-Encoding"), "");
    EXPECT_EQ(request.header("Cookie"), "");
}

// Covers redirects at and over the limit, and the error text for each kind of refused target.
TEST(FetchWebpage, FollowsRedirectsThroughTheGuard)
{
    // One public and one private address for the same name: a single private address must be
    // enough to refuse the host.
    Site site(json { { "private.test", { "93.184.216.34", "192.168.1.10" } } });
    // Builds a chain from /r0 to /r6. The step from /r2 is an absolute URL to another host and the
    // rest are relative, so the later steps must resolve against other.test.
    for (int i = 0; i < 6; ++i)
        site.server.on("GET", "/r" + std::to_string(i),
            [i](FakeRequest const&) { return FakeResponse::redirect(i == 2 ? "http://other.test/r3" : "r" + std::to_string(i + 1), 301); });
    site.server.on("GET", "/r6", [](FakeRequest const&) { return FakeResponse::text("six"); });
    site.server.on("GET", "/to-private", [](FakeRequest const&) { return FakeResponse::redirect("http://private.test/"); });
    site.server.on("GET", "/to-loopback", [](FakeRequest const&) { return FakeResponse::redirect("http://0x7f.0.0.1/"); });
    site.server.on("GET", "/to-ftp", [](FakeRequest const&) { return FakeResponse::redirect("ftp://site.test/x"); });
    site.server.on("GET", "/no-location", [](FakeRequest const&) { return FakeResponse { .status = 302 }; });
    site.server.on("GET", "/bad-location", [](FakeRequest const&) { return FakeResponse::redirect("http://[broken/"); });
    site.server.on("GET", "/missing", [](FakeRequest const&) { return FakeResponse::text("gone", "text/plain", 404); });

    // Starting at /r1 takes exactly five redirects to reach /r6; starting at /r0, in the table
    // below, takes six and fails.
    auto five = site.fetch({ { "url", "http://site.test/r1" } });
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_EQ(five.value()["finalUrl"], "http://other.test/r6");
    EXPECT_EQ(five.value()["content"], "six");

    struct Case {
        char const* url;
        char const* message;
    };
    // The entries cover failures at different stages: an empty or unparsable argument, a refused
    // or unknown host before any request, a bad redirect target, and a final status outside 2xx.
    Case const cases[] = {
        { "http://site.test/r0", "读取网页失败: 重定向超过 5 次" },
        { "http://site.test/to-private", "出于安全考虑，fetch_webpage 不允许读取解析到内网的地址" },
        { "http://site.test/to-loopback", "出于安全考虑，fetch_webpage 不允许读取本机或内网地址" },
        { "http://site.test/to-ftp", "仅支持 http/https URL" },
        { "http://site.test/no-location", "读取网页失败: 重定向缺少 Location" },
        { "http://site.test/bad-location", "读取网页失败: 无效重定向地址 invalid IPv6 address" },
        { "http://site.test/missing", "读取网页失败: HTTP 404 Not Found" },
        { "   ", "URL 不能为空" },
        { "site.test/page", "无效 URL: relative URL without a base" },
        { "http://localhost:1/", "出于安全考虑，fetch_webpage 不允许读取本机或内网地址" },
        { "http://nowhere.test/", "无法解析网页域名: nowhere.test" },
    };
    for (auto const& c : cases) {
        auto answer = site.fetch({ { "url", c.url } });
        ASSERT_FALSE(answer.ok()) << c.url;
        EXPECT_EQ(answer.error(), c.message) << c.url;
    }
}

TEST(FetchWebpage, PinsTheConnectionToTheCheckedAddresses)
{
    // A name that answers a public address to the check and a private one afterwards.
    int calls = 0;
    // The first look-up gives a public address and each later one gives loopback, so a second
    // look-up would show in the count.
    HostResolver const rebinding = [&calls](std::string const&, int) -> Result<std::vector<std::string>> {
        return std::vector<std::string> { ++calls == 1 ? "93.184.216.34" : "127.0.0.1" };
    };
    Site site;
    site.server.on("GET", "/", [](FakeRequest const&) { return FakeResponse::text("ok"); });
    auto response = webpage_send_public_request(parse_url("http://site.test/").value(), rebinding, 100);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "ok");
    EXPECT_EQ(calls, 1); // the connection used the checked answer; no second look-up
}

// Checks both limits at their edges: the byte cap on the raw body and the character budget on the
// rendered content.
TEST(FetchWebpage, CapsTheBodyAndTheCharacterBudget)
{
    Site site;
    // Exactly at the cap nothing is lost, so truncatedByBytes must stay false.
    site.server.on("GET", "/exact", [](FakeRequest const&) { return FakeResponse::text(std::string(kWebpageBodyCap, 'a')); });
    site.server.on("GET", "/over", [](FakeRequest const&) {
        FakeResponse response;
        response.headers = { { "Content-Type", "text/plain" } };
        // The first two chunks fill the cap exactly and the last brings one byte more, which must
        // set the flag without being counted in bytesRead.
        response.chunks = { { std::string(kWebpageBodyCap - 10, 'b') }, { std::string(10, 'b') }, { "c" } };
        return response;
    });
    // 100000 is above the upper bound, so the content is cut to 40000 characters, which are also
    // 40000 bytes since the page is ASCII.
    auto exact = site.fetch({ { "url", "http://site.test/exact" }, { "maxChars", 100000u } });
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact.value()["bytesRead"], kWebpageBodyCap);
    EXPECT_EQ(exact.value()["truncatedByBytes"], false);
    EXPECT_EQ(exact.value()["truncatedByChars"], true);
    EXPECT_EQ(exact.value()["content"].get<std::string>().size(), 40000u);

    auto over = site.fetch({ { "url", "http://site.test/over" } });
    ASSERT_TRUE(over.ok()) << over.error();
    EXPECT_EQ(over.value()["bytesRead"], kWebpageBodyCap);
    EXPECT_EQ(over.value()["truncatedByBytes"], true);
    EXPECT_EQ(over.value()["truncated"], true);

    // Each of these characters takes three bytes in UTF-8, so a budget counted in bytes would give
    // a different length. With the final character added below, the page has 1001 characters.
    std::string const chinese = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i)
            s += "字";
        return s;
    }();
    site.server.on("GET", "/budget", [&](FakeRequest const&) { return FakeResponse::text(chinese + "尾"); });
    struct Budget {
        json max_chars;
        std::size_t kept;
        bool cut;
    };
    // 0 and 500 are raised to 1000 and lose the last character, 1001 fits exactly, and null stands
    // for a call without maxChars, where the default of 12000 applies.
    Budget const budgets[] = { { 0u, 1000, true }, { 500u, 1000, true }, { 1001u, 1001, false }, { nullptr, 1001, false } };
    for (auto const& b : budgets) {
        json args = { { "url", "http://site.test/budget" } };
        if (!b.max_chars.is_null())
            args["maxChars"] = b.max_chars;
        auto answer = site.fetch(args);
        ASSERT_TRUE(answer.ok()) << answer.error();
        // The size is in bytes, hence three for each kept character.
        EXPECT_EQ(answer.value()["content"].get<std::string>().size(), b.kept * 3) << b.max_chars;
        EXPECT_EQ(answer.value()["truncatedByChars"], b.cut) << b.max_chars;
    }
}

// Checks how content type and body together decide the format, the title and the charset.
TEST(FetchWebpage, ClassifiesJsonTextAndLegacyCharsets)
{
    Site site;
    site.server.on("GET", "/json", [](FakeRequest const&) { return FakeResponse::text(" [1, 1e3]", "application/json"); });
    site.server.on("GET", "/object", [](FakeRequest const&) { return FakeResponse::text("{\"b\":1,\"a\":{\"x\":null}}", "application/json"); });
    // Declared as JSON but not parsable: the format stays "json" while the content is the cleaned
    // text.
    site.server.on("GET", "/badjson", [](FakeRequest const&) { return FakeResponse::text("not &amp;  json\n\n", "application/json"); });
    // 5000 nested arrays are valid JSON but exceed the depth limit, so the text must come back
    // unparsed.
    site.server.on("GET", "/deep", [](FakeRequest const&) { return FakeResponse::text(std::string(5000, '[') + std::string(5000, ']'), "application/json"); });
    // The leading "{" outranks the text/html type when the format is chosen, yet the title is
    // still taken from the markup.
    site.server.on("GET", "/htmljson", [](FakeRequest const&) { return FakeResponse::text("{\"a\":1}<title>T</title>", "text/html"); });
    site.server.on("GET", "/text", [](FakeRequest const&) { return FakeResponse::text("  one   two \n\n\n &lt;three&gt; ", "text/plain"); });
    site.server.on("GET", "/gbk", [](FakeRequest const&) {
        // The four bytes are two characters in GBK and are not valid UTF-8, so the title is right
        // only if the quoted charset is honoured.
        return FakeResponse::text("<html><title>\xD6\xD0\xCE\xC4</title></html>", "text/html; charset=\"GBK\"");
    });
    site.server.on("GET", "/gbk-after-unknown", [](FakeRequest const&) {
        // An unknown label must be passed over in favour of the next charset parameter.
        return FakeResponse::text("<html><title>\xD6\xD0\xCE\xC4</title></html>", "text/html; charset=bogus; charset=gbk");
    });
    // The non-ASCII bytes make the header value count as absent, so contentType is expected to be
    // empty.
    site.server.on("GET", "/ctl", [](FakeRequest const&) { return FakeResponse::text("x", "text/plain; name=\xC3\xA9"); });
    struct Case {
        char const* path;
        char const* format;
        char const* content;
        json title;
    };
    // Parsed JSON is written anew: 1e3 becomes 1000.0 and object keys come out sorted. The GBK
    // pages have no body element, so their title text is also their content.
    Case const cases[] = {
        { "/json", "json", "[\n  1,\n  1000.0\n]", nullptr },
        { "/object", "json", "{\n  \"a\": {\n    \"x\": null\n  },\n  \"b\": 1\n}", nullptr },
        { "/badjson", "json", "not & json", nullptr },
        { "/htmljson", "json", "{\"a\":1}<title>T</title>", "T" },
        { "/text", "text", "one two\n<three>", nullptr },
        { "/gbk", "markdown", "中文", "中文" },
        { "/gbk-after-unknown", "markdown", "中文", "中文" },
    };
    for (auto const& c : cases) {
        auto answer = site.fetch({ { "url", std::string("http://site.test") + c.path } });
        ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error();
        EXPECT_EQ(answer.value()["format"], c.format) << c.path;
        EXPECT_EQ(answer.value()["content"], c.content) << c.path;
        EXPECT_EQ(answer.value()["title"], c.title) << c.path;
    }
    EXPECT_EQ(site.fetch({ { "url", "http://site.test/gbk" } }).value()["charset"], "GBK");
    EXPECT_EQ(site.fetch({ { "url", "http://site.test/gbk-after-unknown" } }).value()["charset"], "GBK");
    auto deep = site.fetch({ { "url", "http://site.test/deep" } });
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(deep.value()["format"], "json");
    // 5000 opening and 5000 closing brackets: the text is returned whole, without the line breaks
    // and indents of formatted JSON.
    EXPECT_EQ(deep.value()["content"].get<std::string>().size(), 10000u);
    EXPECT_EQ(site.fetch({ { "url", "http://site.test/ctl" } }).value()["contentType"], "");
}

// Tells a failure before the response head from one in the middle of the body, as each has its own
// message.
TEST(FetchWebpage, ReportsTransportFailuresAndTimeOuts)
{
    Site site(json::object(), 0.05); // 20 s becomes 1 s
    // The delay of four seconds is well past the scaled time limit.
    site.server.on("GET", "/slow", [](FakeRequest const&) { return FakeResponse { .body = "late", .delay = std::chrono::seconds(4) }; });
    // The head arrives with a success status before the connection closes, so the error must be
    // the one for reading the response.
    site.server.on("GET", "/cut", [](FakeRequest const&) { return FakeResponse { .body = std::string(1000, 'x'), .close_mid_body = true }; });
    auto slow = site.fetch({ { "url", "http://site.test/slow" } });
    ASSERT_FALSE(slow.ok());
    EXPECT_TRUE(slow.error().starts_with("读取网页失败: ")) << slow.error();
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
    auto cut = site.fetch({ { "url", "http://site.test/cut" } });
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().starts_with("读取网页响应失败: ")) << cut.error();
}

// A configured proxy would make the connection in our place and bypass the pinned addresses, so
// the request must go straight to the checked address.
TEST(FetchWebpage, TheGuardHoldsBehindAProxy)
{
    FakeServer proxy;
    // Answers any request with a text of its own, so traffic through the proxy would show in the
    // content as well as in the count.
    proxy.fallback([](FakeRequest const&) { return FakeResponse::text("from the proxy"); });
    Site site;
    // Rebuilds the table Site uses by default, so the new rig differs from it only in the proxy
    // entry.
    json rig = Site::rig(site.server, json::object(), 1.0);
    rig["proxy"] = proxy.origin();
    site.env.set_rig(rig);
    site.server.on("GET", "/", [](FakeRequest const&) { return FakeResponse::text("from the checked address"); });
    auto answer = site.fetch({ { "url", "http://site.test/" } });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->at("content"), "from the checked address");
    EXPECT_EQ(proxy.request_count(), 0u);
}
