/*
 * Runs the two search commands and the page reader against a fake HTTP server, and calls the title
 * helpers directly. A command test registers the commands, installs handlers, makes a call, then
 * checks both the answer and the requests the server recorded. That record keeps growing across
 * calls, so the tests clear it before reading the first request or the count again. Error texts
 * are compared as users see them, so rewording one in the services breaks a test here.
 */
#include "research/commands.hpp"
#include "research/page_title.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::test;

namespace {

// The server must stay declared before the environment, because the environment's initializer asks
// it for routes. TLS is on since both configured endpoints are https.
struct Services {
    FakeServer server { { .tls = true } };
    TestEnv env;
    TestCommands commands;
    // The endpoints replace the services' default origins, and the routes lead those host names to
    // the fake server. The settings argument lets a test supply an installation key; by default
    // there is none.
    explicit Services(json settings = json::object())
        : env(json { { "endpoints", { { "research.tavily", "https://tavily.test" }, { "research.metaso", "https://metaso.test" } } },
              { "connectTo", { server.route_for("tavily.test"), server.route_for("metaso.test") } }, { "settings", settings } })
    {
        register_research_commands(commands);
    }
};

} // namespace

TEST(TavilySearch, SendsTheFullRequestBodyAndShapesTheReply)
{
    Services s;
    // Mixes good and malformed entries. The second result has a numeric url, which must come back
    // as an empty string. Of the five images three survive: the entry with a null url is dropped
    // although it has an image_url, and so is the bare 7. The numeric title 4 becomes an empty
    // string.
    json const reply = {
        { "answer", "Short." },
        { "results", json::array({
            { { "title", "T" }, { "url", "https://u.test" }, { "content", "C" }, { "score", 0.5 }, { "raw_content", nullptr } },
            { { "url", 5 }, { "favicon", "https://f.test/i.ico" }, { "raw_content", "R" } },
        }) },
        { "images", json::array({ "https://i.test/1.png", { { "image_url", "https://i.test/2.png" }, { "title", "two" } },
            { { "url", nullptr }, { "image_url", "https://i.test/3.png" } }, { { "url", "https://i.test/4.png" }, { "title", 4 } }, 7 }) },
    };
    // Only the exact key without spaces is accepted, so a successful call also proves that the
    // padding around the key was trimmed.
    s.server.on("POST", "/search", [&](FakeRequest const& request) {
        if (request.header("Authorization") != "Bearer tvly-key")
            return FakeResponse::text(R"({"detail":"bad key"})", "application/json", 401);
        return FakeResponse::json(reply);
    });

    auto result = s.commands.call("tavily_search", { { "query", "  spaced " }, { "userApiKey", " tvly-key\t" } });
    ASSERT_TRUE(result.ok()) << result.error();
    auto const request = s.server.requests().at(0);
    // Pins the defaults for a call that gives only query and key: ten results, all optional
    // content off. The spaces around the query must survive, unlike those around the key.
    EXPECT_EQ(request.body,
        R"({"include_answer":false,"include_favicon":true,"include_images":false,"include_raw_content":false,"max_results":10,"query":"  spaced ","search_depth":"basic","topic":"general"})");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(result->dump(), json({
        { "answer", "Short." },
        { "images", json::array({
            { { "imageUrl", "https://i.test/1.png" }, { "url", "https://i.test/1.png" } },
            { { "imageUrl", "https://i.test/2.png" }, { "title", "two" }, { "url", "https://i.test/2.png" } },
            { { "imageUrl", "https://i.test/4.png" }, { "title", "" }, { "url", "https://i.test/4.png" } },
        }) },
        { "raw", reply },
        { "webpages", json::array({
            { { "content", "C" }, { "favicon", nullptr }, { "link", "https://u.test" }, { "rawContent", nullptr }, { "score", 0.5 },
                { "snippet", "C" }, { "title", "T" }, { "url", "https://u.test" } },
            { { "content", "" }, { "favicon", "https://f.test/i.ico" }, { "link", "" }, { "rawContent", "R" }, { "score", nullptr },
                { "snippet", "" }, { "title", "" }, { "url", "" } },
        }) },
    }).dump());

    struct Row {
        json max;
        int sent;
    };
    // Limits outside 1 to 20 are pulled to the nearest bound instead of refused: 0 is sent as 1,
    // and 21 as 20. The same calls show that a null flag counts as false and that an empty query
    // is still sent.
    for (auto const& row : std::vector<Row> { { 0u, 1 }, { 20u, 20 }, { 21u, 20 }, { 1000u, 20 } }) {
        s.server.clear_requests();
        auto ok = s.commands.call("tavily_search",
            { { "query", "" }, { "maxResults", row.max }, { "includeAnswer", true }, { "includeImages", nullptr }, { "userApiKey", "tvly-key" } });
        ASSERT_TRUE(ok.ok()) << ok.error();
        auto const body = s.server.requests().at(0).json();
        EXPECT_EQ(body["max_results"], row.sent);
        EXPECT_EQ(body["include_answer"], true);
        EXPECT_EQ(body["include_images"], false);
        EXPECT_EQ(body["query"], "");
    }

    s.server.clear_requests();
    // A key of spaces is refused before any network traffic, which the request count of zero
    // confirms.
    EXPECT_EQ(s.commands.call("tavily_search", { { "query", "q" }, { "userApiKey", "   " } }).error(), "Tavily API Key 不能为空");
    EXPECT_EQ(s.server.request_count(), 0u);
    EXPECT_EQ(s.commands.call("tavily_search", { { "query", "q" }, { "userApiKey", "wrong" } }).error(),
        R"(Tavily 搜索 HTTP 状态错误: 401 Unauthorized，响应: {"detail":"bad key"})");

    // A reply without the expected sections is still a success: answer is null and both lists are
    // present but empty, so callers need not test for missing fields.
    s.server.on("POST", "/search", [](FakeRequest const&) { return FakeResponse::json({ { "query", "q" } }); });
    auto bare = s.commands.call("tavily_search", { { "query", "q" }, { "userApiKey", "k" } });
    EXPECT_EQ(bare->dump(), R"({"answer":null,"images":[],"raw":{"query":"q"},"webpages":[]})");
}

TEST(MetasoSearch, PassesTheAnswerThroughWithTheUserOrInstallationKey)
{
    Services s(json { { "metaso.api_key", "mk-installed" } });
    json const reply = { { "credits", 1 }, { "webpages", json::array({ { { "title", "t" } } }) } };
    // The key selects the reply: "bad" gives a 401, "html" a body that is not JSON, and any other
    // key the normal answer.
    s.server.on("POST", "/api/v1/search", [&](FakeRequest const& request) {
        if (request.header("Authorization") == "Bearer bad")
            return FakeResponse::text(R"({"errCode":401})", "application/json", 401);
        if (request.header("Authorization") == "Bearer html")
            return FakeResponse::text("<html>", "text/html");
        return FakeResponse::json(reply);
    });
    auto result = s.commands.call("metaso_search", { { "query", " q " } });
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, reply);
    auto const request = s.server.requests().at(0);
    // Without scope and size the request carries "webpage" and "10"; size travels as a string, not
    // a number.
    EXPECT_EQ(request.body, R"({"conciseSnippet":false,"includeRawContent":false,"includeSummary":false,"q":" q ","scope":"webpage","size":"10"})");
    EXPECT_EQ(request.header("Authorization"), "Bearer mk-installed");

    struct Row {
        json key;
        char const* sent;
    };
    // Blank, empty and null user keys all fall back to the installed one, while a real user key
    // wins and is trimmed. The empty scope in these calls is sent as given; only an absent one
    // gets the default.
    for (auto const& row : std::vector<Row> { { "   ", "Bearer mk-installed" }, { "", "Bearer mk-installed" }, { nullptr, "Bearer mk-installed" },
             { " user-key ", "Bearer user-key" } }) {
        s.server.clear_requests();
        ASSERT_TRUE(s.commands.call("metaso_search", { { "query", "q" }, { "userApiKey", row.key }, { "size", "5" }, { "scope", "" },
                                                      { "conciseSnippet", true } }).ok());
        auto const sent = s.server.requests().at(0);
        EXPECT_EQ(sent.header("Authorization"), row.sent);
        EXPECT_EQ(sent.body, R"({"conciseSnippet":true,"includeRawContent":false,"includeSummary":false,"q":"q","scope":"","size":"5"})");
    }
    EXPECT_EQ(s.commands.call("metaso_search", { { "query", "q" }, { "userApiKey", "bad" } }).error(),
        R"(秘塔搜索 HTTP 状态错误: 401 Unauthorized，响应: {"errCode":401})");
    auto html = s.commands.call("metaso_search", { { "query", "q" }, { "userApiKey", "html" } });
    // Only the prefix is compared, which leaves the wording of the parser's own message open.
    EXPECT_TRUE(!html.ok() && html.error().starts_with("秘塔搜索 JSON 解析失败: ")) << html.error();
}

TEST(MetasoSearch, WithoutAnyKeySaysSoAndSendsNothing)
{
    // No settings are passed, so neither the user nor the installation offers a key.
    Services s;
    EXPECT_EQ(s.commands.call("metaso_search", { { "query", "q" } }).error(), "秘塔搜索 API Key 不能为空");
    EXPECT_EQ(s.server.request_count(), 0u);
}

TEST(PageTitle, FindsTheTitleWithItsOwnRules)
{
    struct Row {
        char const* html;
        std::optional<std::string> title;
    };
    // The rows cover, in order: a twitter:title meta before other candidates; case-blind, padded
    // attribute values; a blank content skipped for the next meta, whose unquoted value stops
    // before the slash; property deciding over name, with "&amp;lt;" decoded twice to "<"; the
    // site suffix removed even after a line break; a blank title giving way to the h1 text before
    // its nested tag; an h1 whose closing tag is cut off; no candidate; and the first of two
    // titles.
    std::vector<Row> const rows = {
        { R"(<meta name="twitter:title" content="From Twitter"><meta property="og:title" content="From OG"><title>T</title>)", "From Twitter" },
        { R"(<META PROPERTY=" OG:Title " CONTENT='Upper'>)", "Upper" },
        { R"(<meta property="og:title" content="  "><meta property="og:title" content=Bare/>)", "Bare" },
        { R"(<meta property="description" name="og:title" content="no">)"
          "<title>\n  Tom &amp;lt; Jerry &quot;x&quot;\n   - 微信公众平台</title>", "Tom < Jerry \"x\"" },
        { "<title>A &amp; B\n   - 微信公众平台</title>", "A & B" },
        { "<title>  </title><h1 class=x> Word <span>nested</span></h1>", "Word" },
        { "<h1>Only</h1", std::nullopt },
        { "<body>nothing</body>", std::nullopt },
        { "<title>first</title><title>second</title>", "first" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(extract_title_from_html(row.html), row.title) << row.html;

    EXPECT_EQ(extract_attr_value("<meta data-name=x name=y>", "name"), "x"); // the first match decides, even inside a name
    // An attribute without an equals sign has no value and must not borrow the one of its
    // neighbour.
    EXPECT_EQ(extract_attr_value("<meta name content=y>", "name"), std::nullopt);
    EXPECT_EQ(extract_attr_value("<meta name = 'v'>", "NAME"), "v");
    // An unclosed quote yields nothing, whereas an empty unquoted value, as in the next check,
    // yields an empty string.
    EXPECT_EQ(extract_attr_value("<meta name=\"open>", "name"), std::nullopt);
    EXPECT_EQ(extract_attr_value("<meta name=>", "name"), "");
    // Once the suffix is removed nothing remains, and that counts as no title rather than an empty
    // one.
    EXPECT_EQ(cleanup_title(" - 微信公众平台"), std::nullopt);
}

TEST(MetasoReader, ReadsTheTitleOfAPage)
{
    FakeServer server; // the reader takes plain http too
    // Two MiB of spaces, 2097152 bytes, push the title of the /late page beyond what the reader
    // searches.
    std::string big(2 * 1024 * 1024, ' ');
    server.on("GET", "/page", [](FakeRequest const&) {
        return FakeResponse::text("<html><head><title>Hello &amp; welcome</title></head></html>", "text/html; charset=utf-8");
    });
    server.on("GET", "/moved", [](FakeRequest const&) { return FakeResponse::redirect("/page"); });
    // The error page carries a title on purpose: the status must decide before the body is looked
    // at.
    server.on("GET", "/missing", [](FakeRequest const&) { return FakeResponse::text("<title>Not here</title>", "text/html", 404); });
    server.on("GET", "/late", [&](FakeRequest const&) { return FakeResponse::text(big + "<title>Too late</title>", "text/html"); });
    TestEnv env;
    TestCommands commands;
    register_research_commands(commands);

    // One call covers trimming of the address, following a redirect and accepting a userApiKey
    // that the reader does not need.
    auto ok = commands.call("metaso_reader", { { "url", "  " + server.origin() + "/moved \n" }, { "userApiKey", "unused" } });
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->dump(), R"({"title":"Hello & welcome"})");
    // The first recorded request is the one for /moved, so the headers are checked as sent before
    // the redirect.
    auto const request = server.requests().at(0);
    EXPECT_EQ(request.header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_TRUE(request.header("User-Agent").starts_with("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"));

    struct Row {
        std::string url;
        std::string message;
    };
    std::vector<Row> const rows = {
        { "   ", "URL 不能为空" },
        { "HTTP://x.test/", "仅支持 http/https URL" },
        { "ftp://x.test/", "仅支持 http/https URL" },
        { server.origin() + "/missing", "读取网页失败: HTTP 404 Not Found" },
        { server.origin() + "/late", "未解析到标题" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(commands.call("metaso_reader", { { "url", row.url } }).error(), row.message) << row.url;
}
