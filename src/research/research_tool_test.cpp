/*
 * Exercises the research command end to end against a local fake server, plus the text helpers
 * directly. The rig redirects every provider origin to that server, so a test registers a handler,
 * makes a call and then compares both the answer and the recorded request. Many answers are
 * compared as dumped JSON, which fixes member order as well as content. Handlers often capture the
 * reply by reference, and a test then changes that variable between calls to serve something else.
 * Failures to send are tested apart, with an environment of their own.
 */
#include "research/commands.hpp"
#include "research/research_tool.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::test;

namespace {

// Every research origin points at one fake server under its own .test host.
json research_rig(FakeServer const& server)
{
    json endpoints = json::object();
    json routes = json::array();
    // API and site origins of one provider get different hosts, so a page link built from the
    // wrong origin shows up in the expected URLs.
    for (auto const& [key, host] : std::vector<std::pair<std::string, std::string>> {
             { "research.duckduckgo", "ddg.test" }, { "research.brave", "brave.test" }, { "research.serper", "serper.test" },
             { "research.wikipedia_api", "wiki-api.test" }, { "research.wikipedia_site", "wiki.test" },
             { "research.arxiv", "arxiv.test" }, { "research.eutils", "eutils.test" }, { "research.pubmed_site", "pubmed.test" },
             { "research.wolfram_api", "wolfram-api.test" }, { "research.wolfram_site", "wolfram.test" } }) {
        endpoints[key] = "https://" + host;
        routes.push_back(server.route_for(host));
    }
    return json { { "endpoints", endpoints }, { "connectTo", routes } };
}

// Member order matters. The environment is built from the server, so the server must be declared
// first, and it is also destroyed last. TLS is switched on because the rig writes https origins.
// The constructor body registers the commands once all members exist.
struct Research {
    FakeServer server { { .tls = true } };
    TestEnv env { research_rig(server) };
    TestCommands commands;
    Research() { register_research_commands(commands); }
    Result<json> call(json args) { return commands.call("ai_research_tool_request", args); }
};

} // namespace

TEST(ResearchTool, StripsHtmlWithItsOwnEntityRules)
{
    struct Row {
        char const* html;
        char const* text;
    };
    // Covers decoded entities, unknown names, a name without a semicolon, one that is too long,
    // wrong letter case, a stray closing bracket, and an entity inside a tag, which vanishes with
    // the tag. The ideographic space in the row with several spaces shows that collapsing is not
    // limited to ASCII.
    Row const rows[] = {
        { "<b>word</b> &amp; other", "word & other" },
        { "a&nbsp;b", "ab" },
        { "&lt;tag&gt; stays", "<tag> stays" },
        { "it&#39;s &#x27;q&#x27; &apos;a&apos; &quot;d&quot;", "it's 'q' 'a' \"d\"" },
        { "x &y", "x" },
        { "&abcdefghijklmnop;", "nop;" },
        { "<p> \n <br/> </p>\t", "" },
        { "a > b", "a b" },
        { "&AMP; &Amp;x", "x" },
        { "  several   \n spaces\u3000here ", "several spaces here" },
        { "<a href=\"x&amp;y\">link</a>", "link" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(ai_tool_strip_html(row.html), row.text) << row.html;
}

TEST(ResearchTool, CutsArxivFeedsAsText)
{
    // The slice " x <b>y</b> " is trimmed and then stripped of its tags, which leaves "x y".
    EXPECT_EQ(ai_tool_text_between("<a><t> x <b>y</b> </t>", "<t>", "</t>"), "x y");
    EXPECT_EQ(ai_tool_text_between("<t>x", "<t>", "</t>"), std::nullopt);
    // The end marker is searched only behind the start marker, so one that stands before it does
    // not count.
    EXPECT_EQ(ai_tool_text_between("</t><t>", "<t>", "</t>"), std::nullopt);
    EXPECT_EQ(ai_tool_text_between("<t a=1>x</t>", "<t>", "</t>"), std::nullopt);

    // The feed has a title of its own, which must not turn up in an entry, and a second entry with
    // none of the three fields.
    std::string const feed = "<feed><title>Feed title</title>"
                             "<entry><id>http://arxiv.test/1</id><title>First\n    paper &amp; more</title></entry>"
                             "<entry><nothing/></entry>"
                             "<entry><title>Third</title><summary> S </summary></entry>"
                             "</feed>";
    json const two = ai_tool_arxiv_entries(feed, 2);
    ASSERT_EQ(two.size(), 1u); // the empty second entry still uses up a place
    EXPECT_EQ(two[0].dump(), R"({"snippet":"","source":"arxiv","title":"First paper & more","url":"http://arxiv.test/1"})");
    // With room to spare the empty entry is passed over, so index 1 is the third entry of the
    // feed.
    json const all = ai_tool_arxiv_entries(feed, 20);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["snippet"], "S");
}

TEST(ResearchTool, RefusesBadCallsBeforeSendingAnything)
{
    Research r;
    struct Row {
        json args;
        char const* message;
    };
    // Each row breaks one rule, except the second, which has an unknown provider and a blank query
    // and shows that the query is checked first. The first row shows that the message quotes the
    // provider trimmed and in lower case. A key that is absent, null, blank or empty gives the
    // same message.
    std::vector<Row> const rows = {
        { { { "provider", " Google " }, { "query", "q" } }, "不支持的研究工具 provider: google" },
        { { { "provider", "Google" }, { "query", "  \u3000" } }, "查询内容不能为空" },
        { { { "provider", "brave" }, { "query", "q" } }, "Brave Search API Key 不能为空" },
        { { { "provider", "brave" }, { "query", "q" }, { "userApiKey", nullptr } }, "Brave Search API Key 不能为空" },
        { { { "provider", "brave" }, { "query", "q" }, { "userApiKey", "   " } }, "Brave Search API Key 不能为空" },
        { { { "provider", "serper" }, { "query", "q" }, { "userApiKey", "" } }, "Google Serper API Key 不能为空" },
        { { { "provider", "wolfram" }, { "query", "q" } }, "Wolfram Alpha AppID 不能为空" },
    };
    for (auto const& row : rows) {
        auto result = r.call(row.args);
        ASSERT_FALSE(result.ok()) << row.args.dump();
        EXPECT_EQ(result.error(), row.message);
    }
    // The refusals must happen before anything goes out, so the server may not have seen a single
    // request.
    EXPECT_EQ(r.server.request_count(), 0u);
}

TEST(ResearchTool, DuckDuckGoTakesTheAbstractAndFlattenedTopicsUpToTheLimit)
{
    Research r;
    json const answer = {
        { "Heading", "Rust" }, { "AbstractText", "A language." }, { "AbstractURL", "https://ddg.test/rust" },
        { "RelatedTopics", json::array({
            { { "Text", "Rust - the game - 2013" }, { "FirstURL", "https://ddg.test/game" } },
            { { "Name", "Group" }, { "Topics", json::array({ { { "FirstURL", "https://ddg.test/only-url" } }, { { "Text", "Deep" } } }) } },
            { { "Icon", {} } },
            { { "Text", "Late" } },
        }) },
    };
    // Status 500 is deliberate: this provider reads leniently and must use the body all the same.
    r.server.on("GET", "/", [&](FakeRequest const&) { return FakeResponse::json(answer, 500); });
    // With a limit of 3 the abstract takes the first place, the game topic the second and the
    // address-only child of the group the third. "Deep" is cut off inside the group, and the last
    // two items are not reached. The key is supplied although this provider needs none.
    auto result = r.call({ { "provider", " DuckDuckGo " }, { "query", " rust lang " }, { "maxResults", 3u }, { "userApiKey", "ignored" } });
    ASSERT_TRUE(result.ok()) << result.error();
    // The expected answer has no answer member, because this provider passes none. The topic title
    // stops at the first " - " while its snippet stays whole.
    EXPECT_EQ(result->dump(), json({ { "provider", "duckduckgo" }, { "query", "rust lang" }, { "raw", answer },
        { "webpages", json::array({
            { { "snippet", "A language." }, { "source", "duckduckgo" }, { "title", "Rust" }, { "url", "https://ddg.test/rust" } },
            { { "snippet", "Rust - the game - 2013" }, { "source", "duckduckgo" }, { "title", "Rust" }, { "url", "https://ddg.test/game" } },
            { { "snippet", "" }, { "source", "duckduckgo" }, { "title", "" }, { "url", "https://ddg.test/only-url" } },
        }) } }).dump());
    auto const request = r.server.requests().at(0);
    EXPECT_EQ(request.query, "q=rust+lang&format=json&no_html=1&skip_disambig=1");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "");

    // A blank abstract counts as missing, so with no topics the list is an empty array and not
    // absent.
    r.server.on("GET", "/", [](FakeRequest const&) { return FakeResponse::json({ { "AbstractText", "  " }, { "Heading", "" } }); });
    EXPECT_EQ(r.call({ { "provider", "duckduckgo" }, { "query", "x" } })->at("webpages"), json::array());
    // Here Heading is missing altogether, which brings in the fallback title.
    r.server.on("GET", "/", [](FakeRequest const&) { return FakeResponse::json({ { "AbstractText", "t" } }); });
    EXPECT_EQ(r.call({ { "provider", "duckduckgo" }, { "query", "x" } })->at("webpages")[0]["title"], "DuckDuckGo");
    // Status 200 with a body that is not JSON must give the parse message.
    r.server.on("GET", "/", [](FakeRequest const&) { return FakeResponse::text("<html>", "text/html", 200); });
    auto broken = r.call({ { "provider", "duckduckgo" }, { "query", "x" } });
    EXPECT_TRUE(!broken.ok() && broken.error().starts_with("DuckDuckGo JSON 解析失败: ")) << broken.error();
}

TEST(ResearchTool, BraveSendsTheClampedCountAndReportsStatusErrors)
{
    Research r;
    json const answer = { { "web", { { "results", json::array({ { { "title", "T" }, { "url", "https://a.test" }, { "description", "<strong>big</strong> &amp; small" } } }) } } } };
    // The handler accepts only the trimmed key, so the calls with " key " succeed only if trimming
    // took place. Any other key gets status 429.
    r.server.on("GET", "/res/v1/web/search", [&](FakeRequest const& request) {
        if (request.header("X-Subscription-Token") != "key")
            return FakeResponse::text(R"({"error":"rate"})", "application/json", 429);
        return FakeResponse::json(answer);
    });
    struct Row {
        json max;
        char const* count;
    };
    // The rows cover the default, the lower bound, the upper bound itself and values above it. A
    // null in the table means that maxResults is left out of the call.
    std::vector<Row> const rows = { { nullptr, "8" }, { 0u, "1" }, { 20u, "20" }, { 21u, "20" }, { 1000u, "20" } };
    for (auto const& row : rows) {
        // Old requests are removed so that index 0 is the request of the current row.
        r.server.clear_requests();
        json args = { { "provider", "brave" }, { "query", "q" }, { "userApiKey", " key " } };
        if (!row.max.is_null())
            args["maxResults"] = row.max;
        auto result = r.call(args);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(r.server.requests().at(0).query_param("count"), row.count);
        EXPECT_EQ(result->at("webpages").dump(), R"([{"snippet":"big & small","source":"brave","title":"T","url":"https://a.test"}])");
        EXPECT_EQ(result->at("raw"), answer);
    }
    // A strict read turns the status into an error that quotes the status line and the whole body.
    auto limited = r.call({ { "provider", "brave" }, { "query", "q" }, { "userApiKey", "other" } });
    EXPECT_EQ(limited.error(), R"(Brave Search HTTP 状态错误: 429 Too Many Requests，响应: {"error":"rate"})");
}

TEST(ResearchTool, SerperPostsJsonAndCopiesTheAnswerBox)
{
    Research r;
    // The snippet has markup and outer spaces on purpose: for this provider both must come through
    // unchanged.
    json reply = { { "organic", json::array({ { { "title", "T" }, { "link", "https://l.test" }, { "snippet", " raw <b>s</b> " } } }) } };
    r.server.on("POST", "/search", [&](FakeRequest const&) { return FakeResponse::json(reply); });
    auto result = r.call({ { "provider", "serper" }, { "query", "q" }, { "maxResults", 5u }, { "userApiKey", "k" } });
    ASSERT_TRUE(result.ok()) << result.error();
    // Without an answer box the answer is still written, as null.
    EXPECT_EQ(result->dump(), json({ { "answer", nullptr }, { "provider", "serper" }, { "query", "q" }, { "raw", reply },
        { "webpages", json::array({ { { "snippet", " raw <b>s</b> " }, { "source", "serper" }, { "title", "T" }, { "url", "https://l.test" } } }) } }).dump());
    auto const request = r.server.requests().at(0);
    // The body is compared as text, which also fixes the order of its members.
    EXPECT_EQ(request.body, R"({"num":5,"q":"q"})");
    EXPECT_EQ(request.header("X-API-KEY"), "k");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // The handler holds reply by reference, so this change is served on the next call. An array
    // shows that the box is copied whatever its type.
    reply["answerBox"] = json::array({ 1, "two" });
    EXPECT_EQ(r.call({ { "provider", "serper" }, { "query", "q" }, { "userApiKey", "k" } })->at("answer"), json::array({ 1, "two" }));
}

TEST(ResearchTool, WikipediaBuildsArticleAddresses)
{
    Research r;
    json const reply = { { "query", { { "search", json::array({ { { "title", "Rust (programming language) é" }, { "snippet", "a <span class=\"searchmatch\">Rust</span>  b" } } }) } } } };
    r.server.on("GET", "/w/api.php", [&](FakeRequest const&) { return FakeResponse::json(reply); });
    auto result = r.call({ { "provider", "wikipedia" }, { "query", "rust" }, { "maxResults", 4u } });
    ASSERT_TRUE(result.ok()) << result.error();
    // Spaces become underscores only in the address. In the snippet the span tags are gone and the
    // double space has shrunk to one.
    EXPECT_EQ(result->at("webpages").dump(),
        R"([{"snippet":"a Rust b","source":"wikipedia","title":"Rust (programming language) é","url":"https://wiki.test/wiki/Rust_(programming_language)_é"}])");
    EXPECT_EQ(r.server.requests().at(0).query, "action=query&list=search&format=json&srsearch=rust&srlimit=4");
}

TEST(ResearchTool, ArxivAnswersEntriesWithoutRaw)
{
    Research r;
    std::string feed = "<feed><title>head</title>";
    // Five entries against a limit of 2 show that the feed is cut locally even if the server sends
    // more than was asked for.
    for (int i = 1; i <= 5; ++i)
        feed += "<entry><id>http://arxiv.test/" + std::to_string(i) + "</id><title>P" + std::to_string(i) + "</title></entry>";
    // The 404 is ignored, since the body alone decides what this provider returns.
    r.server.on("GET", "/api/query", [&](FakeRequest const&) { return FakeResponse::text(feed, "application/atom+xml", 404); });
    auto result = r.call({ { "provider", "arxiv" }, { "query", "graph nets" }, { "maxResults", 2u } });
    ASSERT_TRUE(result.ok()) << result.error();
    // No raw member is expected, because the feed is not passed on.
    EXPECT_EQ(result->dump(), R"({"provider":"arxiv","query":"graph nets","webpages":[)"
                              R"({"snippet":"","source":"arxiv","title":"P1","url":"http://arxiv.test/1"},)"
                              R"({"snippet":"","source":"arxiv","title":"P2","url":"http://arxiv.test/2"}]})");
    auto const request = r.server.requests().at(0);
    EXPECT_EQ(request.query_param("search_query"), "all:graph nets");
    // The prefix belongs to the encoded value, so its colon becomes %3A and the space in the query
    // becomes a plus sign.
    EXPECT_EQ(request.query, "search_query=all%3Agraph+nets&start=0&max_results=2");
    EXPECT_EQ(request.header("Accept"), "application/atom+xml");
}

TEST(ResearchTool, PubmedSearchesThenSummarises)
{
    Research r;
    // Only id 11 has a record here, so id 13 from the search must be skipped without an error.
    json const summary = { { "result", { { "uids", json::array({ "11" }) }, { "11", { { "title", "A study" }, { "fulljournalname", "Journal" } } } } } };
    r.server.on("GET", "/entrez/eutils/esearch.fcgi", [](FakeRequest const& request) {
        if (request.query_param("term") == "none")
            return FakeResponse::json({ { "esearchresult", { { "idlist", json::array() } } } });
        // The number 12 is not a string and must not appear in the second request, which asks for
        // 11 and 13.
        return FakeResponse::json({ { "esearchresult", { { "idlist", json::array({ "11", 12, "13" }) } } } });
    });
    r.server.on("GET", "/entrez/eutils/esummary.fcgi", [&](FakeRequest const&) { return FakeResponse::json(summary); });

    auto result = r.call({ { "provider", "pubmed" }, { "query", "cells" } });
    ASSERT_TRUE(result.ok()) << result.error();
    // The entry's raw part keeps the member order of the reply, title before journal, while the
    // entry itself follows byte order.
    EXPECT_EQ(result->at("webpages").dump(),
        R"([{"raw":{"title":"A study","fulljournalname":"Journal"},"snippet":"Journal","source":"pubmed","title":"A study","url":"https://pubmed.test/11/"}])");
    EXPECT_EQ(result->at("raw"), summary);
    auto const requests = r.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "db=pubmed&term=cells&retmode=json&retmax=8");
    EXPECT_EQ(requests[1].query, "db=pubmed&id=11%2C13&retmode=json");

    r.server.clear_requests();
    auto empty = r.call({ { "provider", "pubmed" }, { "query", "none" } });
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->dump(), R"({"provider":"pubmed","query":"none","webpages":[]})");
    // One request means that the summary call is left out when the search finds nothing.
    EXPECT_EQ(r.server.request_count(), 1u);
}

TEST(ResearchTool, WolframJoinsPodTextsAndKeepsTheAppIdOutOfMessages)
{
    Research r;
    // The pods cover a normal one, one without subpods, one with blank text and one with two
    // subpods, of which only the first may count.
    json reply = { { "queryresult", { { "pods", json::array({
        { { "title", "Input" }, { "subpods", json::array({ { { "plaintext", "2+2" } } }) } },
        { { "title", "Empty" }, { "subpods", json::array() } },
        { { "title", "Blank" }, { "subpods", json::array({ { { "plaintext", "  " } } }) } },
        { { "title", "Result" }, { "subpods", json::array({ { { "plaintext", " 4" } }, { { "plaintext", "x" } } }) } },
    }) } } } };
    int status = 200;
    r.server.on("GET", "/v2/query", [&](FakeRequest const&) { return FakeResponse::json(reply, status); });
    auto result = r.call({ { "provider", "wolfram" }, { "query", "2+2" }, { "userApiKey", " APPID-1 " } });
    ASSERT_TRUE(result.ok()) << result.error();
    // "Input" and "Result" remain, joined by an empty line. The second space after "Result:" comes
    // from the untrimmed pod text.
    EXPECT_EQ(result->at("answer"), "Input: 2+2\n\nResult:  4");
    EXPECT_EQ(result->at("webpages").dump(),
        R"([{"snippet":"Input: 2+2\n\nResult:  4","source":"wolfram","title":"Wolfram Alpha result","url":"https://wolfram.test/"}])");
    EXPECT_EQ(r.server.requests().at(0).query, "input=2%2B2&appid=APPID-1&format=plaintext&output=JSON");

    // An empty object replaces the reply through the captured reference. The answer must then be
    // an empty string, and the single page entry must still be there.
    reply = json::object();
    auto no_pods = r.call({ { "provider", "wolfram" }, { "query", "x" }, { "userApiKey", "APPID-1" } });
    EXPECT_EQ(no_pods->at("answer"), "");
    EXPECT_EQ(no_pods->at("webpages").size(), 1u);

    // The handler reads status on each call, so the same route now refuses. The message quotes the
    // body, which is still the empty object.
    status = 403;
    auto refused = r.call({ { "provider", "wolfram" }, { "query", "x" }, { "userApiKey", "APPID-1" } });
    EXPECT_EQ(refused.error(), "Wolfram Alpha HTTP 状态错误: 403 Forbidden，响应: {}");
}

TEST(ResearchTool, SendFailuresNameTheProviderWithoutTheKey)
{
    // Uses its own environment with loopback origins that no fake server is set up for, so the
    // connection itself is meant to fail.
    TestEnv env(json { { "endpoints", { { "research.wolfram_api", "https://127.0.0.1:1" }, { "research.brave", "https://127.0.0.1:1" } } } });
    TestCommands commands;
    register_research_commands(commands);
    auto wolfram = commands.call("ai_research_tool_request", { { "provider", "wolfram" }, { "query", "x" }, { "userApiKey", "SECRET-APPID" } });
    ASSERT_FALSE(wolfram.ok());
    EXPECT_TRUE(wolfram.error().starts_with("Wolfram Alpha 请求失败: ")) << wolfram.error();
    // This provider sends the key as part of the URL, so an error text that quoted the URL would
    // reveal it. Brave's key goes in a header, and there only the start of the message is checked.
    EXPECT_EQ(wolfram.error().find("SECRET-APPID"), std::string::npos) << wolfram.error();
    auto brave = commands.call("ai_research_tool_request", { { "provider", "brave" }, { "query", "x" }, { "userApiKey", "k" } });
    EXPECT_TRUE(!brave.ok() && brave.error().starts_with("Brave Search 请求失败: ")) << brave.error();
}
