#include "common/http_client.hpp"
#include "common/test_rig.hpp"

#include "support/fake_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace caldora;
using namespace caldora::test;

TEST(HttpClient, SendsRequestsAndReadsStatusReasonAndHeaders)
{
    FakeServer server;
    server.on("POST", "/echo", [](FakeRequest const& r) {
        FakeResponse res = FakeResponse::json({ { "got", r.json() }, { "ct", r.header("content-type") } }, 418);
        res.reason = "Short And Stout";
        res.headers.emplace_back("X-Trace", "abc");
        return res;
    });
    TestEnv env;
    HttpRequest request;
    request.method = "POST";
    request.url = server.origin() + "/echo?token=secret";
    request.headers = { { "Content-Type", "application/json" } };
    request.body = R"({"a":1})";
    auto response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->status, 418);
    EXPECT_EQ(response->reason, "Short And Stout");
    EXPECT_EQ(response->header("x-trace"), "abc");
    EXPECT_EQ(json::parse(response->body), (json { { "got", { { "a", 1 } } }, { "ct", "application/json" } }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query_param("token"), "secret");
}

TEST(HttpClient, FollowsRedirectsAndRecordsTheChain)
{
    FakeServer server;
    server.on("POST", "/a", [](FakeRequest const&) { return FakeResponse::redirect("/b", 302); });
    server.on("GET", "/b", [](FakeRequest const&) { return FakeResponse::redirect("c?x=1", 307); });
    server.on("GET", "/c", [](FakeRequest const& r) { return FakeResponse::text("done " + r.query); });
    server.on("GET", "/loop", [](FakeRequest const&) { return FakeResponse::redirect("/loop"); });
    TestEnv env;
    HttpRequest request { .method = "POST", .url = server.origin() + "/a", .body = "x" };
    auto response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->body, "done x=1");
    EXPECT_EQ(response->redirect_chain.size(), 3u);
    EXPECT_EQ(response->effective_url, server.origin() + "/c?x=1");

    request = { .url = server.origin() + "/loop", .max_redirects = 3 };
    auto loop = http_send(request);
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().kind, HttpErrorKind::TooManyRedirects);

    request = { .url = server.origin() + "/a", .follow_redirects = false };
    request.method = "POST";
    auto raw = http_send(request);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->status, 302);
}

TEST(HttpClient, StreamsChunksAsTheyArrive)
{
    FakeServer server;
    server.on("GET", "/stream", [](FakeRequest const&) {
        FakeResponse res;
        res.headers = { { "Content-Type", "text/event-stream" } };
        res.chunks = { { "first" }, { "second", std::chrono::milliseconds(1500) } };
        return res;
    });
    TestEnv env;
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<std::string, Clock::time_point>> chunks;
    long head_status = 0;
    auto response = http_stream(HttpRequest { .url = server.origin() + "/stream" },
        [&](HttpResponse const& head) { head_status = head.status; return true; },
        [&](std::string_view chunk) { chunks.emplace_back(std::string(chunk), Clock::now()); return true; });
    auto const end = Clock::now();
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(head_status, 200);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].first, "first");
    EXPECT_EQ(chunks[1].first, "second");
    // The first chunk was handed over well before the delayed second one was even sent.
    EXPECT_GE(end - chunks[0].second, std::chrono::milliseconds(1000));
}

TEST(HttpClient, ReachesTestHostsOverTlsThroughConnectToAndRefusesOthers)
{
    FakeServer server({ .tls = true });
    server.on("GET", "/hello", [](FakeRequest const& r) { return FakeResponse::text("hi " + r.header("Host")); });
    TestEnv env(json { { "connectTo", json::array({ server.route_for("api.example.test") }) } });
    auto response = http_send(HttpRequest { .url = "https://api.example.test/hello", .https_only = true });
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->body, "hi api.example.test");

    auto refused = http_send(HttpRequest { .url = "https://api.weixin.qq.com/cgi-bin/token?secret=s" });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Refused);
    EXPECT_EQ(refused.error().description.find("secret"), std::string::npos);

    auto plain = http_send(HttpRequest { .url = "http://api.example.test/hello", .https_only = true });
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().kind, HttpErrorKind::Refused);
}

TEST(HttpClient, TransportFailuresAndLimits)
{
    FakeServer server;
    server.on("GET", "/half", [](FakeRequest const&) {
        FakeResponse res = FakeResponse::text(std::string(1000, 'x'));
        res.close_mid_body = true;
        return res;
    });
    server.on("GET", "/big", [](FakeRequest const&) { return FakeResponse::text(std::string(5000, 'x')); });
    server.on("GET", "/slow", [](FakeRequest const&) {
        FakeResponse res = FakeResponse::text("late");
        res.delay = std::chrono::milliseconds(3000);
        return res;
    });
    TestEnv env;
    EXPECT_FALSE(http_send(HttpRequest { .url = server.origin() + "/half" }).ok());
    auto big = http_send(HttpRequest { .url = server.origin() + "/big", .max_body_bytes = 4096 });
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, HttpErrorKind::BodyTooLarge);
    auto slow = http_send(HttpRequest { .url = server.origin() + "/slow", .timeout_ms = 500 });
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, HttpErrorKind::Timeout);

    int closed_port;
    {
        FakeServer gone;
        closed_port = gone.port();
    }
    auto refused = http_send(HttpRequest { .url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x?key=k" });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
    EXPECT_EQ(refused.error().description.find("key=k"), std::string::npos);
}

TEST(HttpClient, DecodesTextWithTheDeclaredCharset)
{
    FakeServer server;
    server.on("GET", "/gbk", [](FakeRequest const&) { return FakeResponse::text("\xc4\xe3\xba\xc3", "text/html; charset=GBK"); });
    server.on("GET", "/bad", [](FakeRequest const&) { return FakeResponse::text("ok\xff", "text/plain"); });
    TestEnv env;
    EXPECT_EQ(http_send(HttpRequest { .url = server.origin() + "/gbk" })->text(), "你好");
    EXPECT_EQ(http_send(HttpRequest { .url = server.origin() + "/bad" })->text(), "ok\xEF\xBF\xBD");
}

TEST(HttpClient, PinnedHostsConnectOnlyToCheckedAddresses)
{
    FakeServer server;
    server.on("GET", "/p", [](FakeRequest const&) { return FakeResponse::text("pinned"); });
    TestEnv env;
    std::vector<std::string> seen;
    HttpRequest request { .url = "http://pinned.test:" + std::to_string(server.port()) + "/p" };
    request.pin_host = [&](std::string const& host, int) -> Result<std::vector<std::string>> {
        seen.push_back(host);
        return std::vector<std::string> { "127.0.0.1" };
    };
    auto response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->body, "pinned");
    EXPECT_EQ(seen, std::vector<std::string> { "pinned.test" });

    request.pin_host = [](std::string const&, int) -> Result<std::vector<std::string>> { return Error { "blocked address" }; };
    auto refused = http_send(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description, "blocked address");
}

TEST(HttpClient, HelpersTable)
{
    EXPECT_EQ(redact_url("https://u:p@h.test/a/b?access_token=x#f"), "https://h.test/a/b");
    EXPECT_EQ(redact_url("https://h.test/path"), "https://h.test/path");
    EXPECT_EQ(url_encode("c# tips/ü"), "c%23%20tips%2F%C3%BC");
    EXPECT_EQ(form_encode("c++ 100%"), "c%2B%2B+100%25");
    EXPECT_EQ(standard_reason(404), "Not Found");
    EXPECT_EQ(standard_reason(299), "");
    for (auto [host, expected] : std::vector<std::pair<std::string, bool>> {
             { "127.0.0.1", true }, { "127.9.9.9", true }, { "::1", true }, { "localhost", true }, { "API.Example.TEST", true },
             { "example.com", false }, { "10.0.0.1", false }, { "test.example", false } })
        EXPECT_EQ(is_test_host(host), expected) << host;
}
