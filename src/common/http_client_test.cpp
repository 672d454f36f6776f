/*
 * Runs http_send, http_stream and the URL helpers against FakeServer instances whose handlers are
 * lambdas in the test itself. A typical test registers routes, builds a TestEnv, sends a request,
 * then checks both the returned result and what the server recorded. Servers come before the
 * TestEnv because their ports, origins or routes feed the URLs and, in some tests, the JSON passed
 * to it (connectTo, proxy). Tests of redirects and credentials use several servers, so that a
 * different port makes a different origin. Tests with a hanging peer hold the handler at a
 * FakeGate and must open it before they end.
 */
#include "common/http_client.hpp"
#include "common/test_rig.hpp"
#include "common/text.hpp"

#include "support/fake_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stop_token>
#include <thread>

using namespace caldora;
using namespace caldora::test;

TEST(HttpClient, SendsRequestsAndReadsStatusReasonAndHeaders)
{
    FakeServer server;
    server.on("POST", "/echo", [](FakeRequest const& r) {
        // The handler echoes the parsed body and the Content-Type it received, so one comparison
        // on the client side proves that both arrived unchanged.
        FakeResponse res = FakeResponse::json({ { "got", r.json() }, { "ct", r.header("content-type") } }, 418);
        // This differs from any standard phrase for 418, so the check on reason passes only if the
        // text comes from the status line and not from a table.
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
    // Sent as "X-Trace" and looked up in lower case, which covers the case-insensitive lookup.
    EXPECT_EQ(response->header("x-trace"), "abc");
    EXPECT_EQ(json::parse(response->body), (json { { "got", { { "a", 1 } } }, { "ct", "application/json" } }));
    ASSERT_EQ(server.requests().size(), 1u);
    // The query has to reach the server whole; only descriptions leave it out.
    EXPECT_EQ(server.requests()[0].query_param("token"), "secret");
}

TEST(HttpClient, FollowsRedirectsAndRecordsTheChain)
{
    FakeServer server;
    // Only GET is registered for /b, so the chain continues only if the 302 turns the POST into a
    // GET.
    server.on("POST", "/a", [](FakeRequest const&) { return FakeResponse::redirect("/b", 302); });
    // A relative target without a slash resolves against the directory of /b, giving /c?x=1. The
    // 307 keeps the method, which is GET by now.
    server.on("GET", "/b", [](FakeRequest const&) { return FakeResponse::redirect("c?x=1", 307); });
    server.on("GET", "/c", [](FakeRequest const& r) { return FakeResponse::text("done " + r.query); });
    server.on("GET", "/loop", [](FakeRequest const&) { return FakeResponse::redirect("/loop"); });
    TestEnv env;
    HttpRequest request { .method = "POST", .url = server.origin() + "/a", .body = "x" };
    auto response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->body, "done x=1");
    // The three entries are /a, /b and /c?x=1: the first request counts, as does the final URL.
    EXPECT_EQ(response->redirect_chain.size(), 3u);
    EXPECT_EQ(response->effective_url, server.origin() + "/c?x=1");

    // Assigning a fresh HttpRequest resets the other fields to their defaults, so the POST method
    // and the body "x" of the first request are gone. /loop points at itself and can end only
    // through max_redirects.
    request = { .url = server.origin() + "/loop", .max_redirects = 3 };
    auto loop = http_send(request);
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().kind, HttpErrorKind::TooManyRedirects);

    // With redirects off, the 302 is itself the final response and counts as a success of the
    // transport.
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
        // The 1.5 second pause before the second piece keeps the two from being read together,
        // which the count of exactly two chunks depends on.
        res.chunks = { { "first" }, { "second", std::chrono::milliseconds(1500) } };
        return res;
    });
    TestEnv env;
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<std::string, Clock::time_point>> chunks;
    long head_status = 0;
    // Both callbacks must return true, since false from either would abort the transfer. The chunk
    // is copied into a string because a string_view does not own its bytes.
    auto response = http_stream(HttpRequest { .url = server.origin() + "/stream" },
        [&](HttpResponse const& head) { head_status = head.status; return true; },
        [&](std::string_view chunk) { chunks.emplace_back(std::string(chunk), Clock::now()); return true; });
    // Taken after the call returns, about 1500 ms after the first chunk. A client that buffered
    // the body would hand over both chunks near the end and leave a gap close to zero; the 1000 ms
    // bound leaves room for scheduling delays.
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
    // The connectTo route leads api.example.test to the fake server, so the URL needs no port and
    // the Host header still carries the plain name.
    TestEnv env(json { { "connectTo", json::array({ server.route_for("api.example.test") }) } });
    auto response = http_send(HttpRequest { .url = "https://api.example.test/hello", .https_only = true });
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->body, "hi api.example.test");

    // No route covers this host, so the request has to end as Refused. The query holds a value
    // that must not show up in the description.
    auto refused = http_send(HttpRequest { .url = "https://api.weixin.qq.com/cgi-bin/token?secret=s" });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Refused);
    EXPECT_EQ(refused.error().description.find("secret"), std::string::npos);

    // Same routed host, but plain http: https_only alone has to turn it down.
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
    // 5000 bytes against a limit of 4096: the call fails as a whole and does not return a
    // shortened body.
    auto big = http_send(HttpRequest { .url = server.origin() + "/big", .max_body_bytes = 4096 });
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, HttpErrorKind::BodyTooLarge);
    // The handler waits 3000 ms before it answers, so the 500 ms limit for the whole transfer runs
    // out first.
    auto slow = http_send(HttpRequest { .url = server.origin() + "/slow", .timeout_ms = 500 });
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, HttpErrorKind::Timeout);

    // The inner scope destroys the server once its port is known, which leaves a port number where
    // nothing should be listening. The connection is then refused, which gives Connect and not
    // Timeout.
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
    // In GBK the bytes C4 E3 and BA C3 are the two characters expected below; read as UTF-8 they
    // would be invalid.
    server.on("GET", "/gbk", [](FakeRequest const&) { return FakeResponse::text("\xc4\xe3\xba\xc3", "text/html; charset=GBK"); });
    // No charset label, so UTF-8 applies. FF can never occur in UTF-8 and becomes U+FFFD, which is
    // EF BF BD in bytes.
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
    // The pin supplies only the address; the port still comes from the URL, so the server's own
    // port has to be in it.
    HttpRequest request { .url = "http://pinned.test:" + std::to_string(server.port()) + "/p" };
    request.pin_host = [&](std::string const& host, int) -> Result<std::vector<std::string>> {
        seen.push_back(host);
        return std::vector<std::string> { "127.0.0.1" };
    };
    auto response = http_send(request);
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response->body, "pinned");
    // One entry: the callback ran once for the single connection, with the host name and without
    // the port.
    EXPECT_EQ(seen, std::vector<std::string> { "pinned.test" });

    // The text of the Error has to come back unchanged as the description of the HttpError.
    request.pin_host = [](std::string const&, int) -> Result<std::vector<std::string>> { return Error { "blocked address" }; };
    auto refused = http_send(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description, "blocked address");
}

TEST(HttpClient, HelpersTable)
{
    EXPECT_EQ(redact_url("https://u:p@h.test/a/b?access_token=x#f"), "https://h.test/a/b");
    EXPECT_EQ(redact_url("https://h.test/path"), "https://h.test/path");
    // The two encoders differ on the space: %20 here, '+' in form_encode. The ü is encoded byte by
    // byte from its UTF-8 form C3 BC, and a literal '+' becomes %2B in form_encode so that it
    // cannot be read as a space.
    EXPECT_EQ(url_encode("c# tips/ü"), "c%23%20tips%2F%C3%BC");
    EXPECT_EQ(form_encode("c++ 100%"), "c%2B%2B+100%25");
    EXPECT_EQ(standard_reason(404), "Not Found");
    EXPECT_EQ(standard_reason(299), "");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    for (auto [host, expected] : std::vector<std::pair<std::string, bool>> {
             { "127.0.0.1", true }, { "127.9.9.9", true }, { "::1", true }, { "localhost", true }, { "API.Example.TEST", true },
             { "example.com", false }, { "10.0.0.1", false }, { "test.example", false } })
        EXPECT_EQ(is_test_host(host), expected) << host;
}

namespace {

// Headers a request carried, as the server saw them ("" when absent).
struct SeenHeaders {
    // seen_headers fills these by position, so the order here and the order of its braces must
    // change together.
    std::string authorization, cookie, proxy_authorization, api_key, trace;
};

SeenHeaders seen_headers(FakeRequest const& r)
{
    return { r.header("Authorization"), r.header("Cookie"), r.header("Proxy-Authorization"), r.header("X-Api-Key"), r.header("X-Trace") };
}

// Fills all three credential headers plus one key in credential_headers. X-Trace is the ordinary
// header that has to survive every redirect.
HttpRequest request_with_credentials(std::string method, std::string url)
{
    HttpRequest request { .method = std::move(method), .url = std::move(url) };
    request.headers = { { "Authorization", "Bearer sk-live" }, { "Cookie", "sid=1" }, { "Proxy-Authorization", "Basic cA==" },
        { "X-Trace", "t1" } };
    request.credential_headers = { { "X-Api-Key", "key-1" } };
    return request;
}

} // namespace

// Sends the same credentials along several redirect paths and looks at the last request the
// landing server received. Credentials may arrive only if no hop left the first origin.
TEST(HttpClient, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    FakeServer first;
    FakeServer other;
    FakeServer secure({ .tls = true });
    std::string const elsewhere = other.origin() + "/land";
    first.on("*", "/away", [&](FakeRequest const&) { return FakeResponse::redirect(elsewhere, 302); });
    first.on("*", "/away-307", [&](FakeRequest const&) { return FakeResponse::redirect(elsewhere, 307); });
    // A relative target stays on the same origin, so this is the path on which credentials must be
    // kept.
    first.on("*", "/home", [](FakeRequest const&) { return FakeResponse::redirect("/land", 308); });
    first.on("*", "/land", [](FakeRequest const& r) { return FakeResponse::text(r.body); });
    other.on("*", "/land", [](FakeRequest const& r) { return FakeResponse::text(r.body); });
    // Leaves the first origin and returns to it through /back. Credentials dropped on the way out
    // must stay dropped, even though the last hop ends where the request started.
    first.on("*", "/leave", [&](FakeRequest const&) { return FakeResponse::redirect(other.origin() + "/back", 307); });
    other.on("*", "/back", [&](FakeRequest const&) { return FakeResponse::redirect(first.origin() + "/land", 307); });
    // https -> http on the same host name: a downgrade.
    secure.on("*", "/down", [&](FakeRequest const&) { return FakeResponse::redirect("http://localhost:" + std::to_string(other.port()) + "/land", 302); });
    TestEnv env;

    // One redirect path: the request to send, the server it ends on, and whether credentials may
    // arrive there. The pointer refers to servers local to this test, which outlive the vector.
    struct Case {
        std::string name;
        HttpRequest request;
        bool credentials_at_landing;
        FakeServer* landing;
    };
    std::vector<Case> cases;
    cases.push_back({ "302 elsewhere", request_with_credentials("GET", first.origin() + "/away"), false, &other });
    cases.push_back({ "307 elsewhere", request_with_credentials("POST", first.origin() + "/away-307"), false, &other });
    cases.push_back({ "same origin", request_with_credentials("GET", first.origin() + "/home"), true, &first });
    cases.push_back({ "there and back", request_with_credentials("POST", first.origin() + "/leave"), false, &first });
    cases.push_back({ "https to http", request_with_credentials("GET", "https://localhost:" + std::to_string(secure.port()) + "/down"), false, &other });
    for (auto& c : cases) {
        // Without clearing, back() could return a request from an earlier case. Only first and
        // other are cleared, since secure is never a landing server.
        first.clear_requests();
        other.clear_requests();
        c.request.body = c.request.method == "POST" ? "plain body" : "";
        auto response = http_send(c.request);
        ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().description;
        auto const landed = c.landing->requests();
        ASSERT_FALSE(landed.empty()) << c.name;
        // The last request is the landing one. In "there and back" the first server sees two:
        // /leave with credentials and then /land without.
        auto const seen = seen_headers(landed.back());
        // Checked in every case: it shows that ordinary headers still travel, so empty credential
        // fields mean they were removed and not that all headers were lost.
        EXPECT_EQ(seen.trace, "t1") << c.name;
        if (c.credentials_at_landing) {
            EXPECT_EQ(seen.authorization, "Bearer sk-live") << c.name;
            EXPECT_EQ(seen.cookie, "sid=1") << c.name;
            EXPECT_EQ(seen.proxy_authorization, "Basic cA==") << c.name;
            EXPECT_EQ(seen.api_key, "key-1") << c.name;
        } else {
            // Joining the four values gives an empty string only if each one is empty.
            EXPECT_EQ(seen.authorization + seen.cookie + seen.proxy_authorization + seen.api_key, "") << c.name;
        }
        if (c.request.method == "POST")
            EXPECT_EQ(response->body, "plain body") << c.name; // a body that is no secret goes along on 307/308
    }
}

TEST(HttpClient, ASecretBodyIsNeverResentToAnotherOrigin)
{
    FakeServer first;
    FakeServer other;
    // A 307 keeps the method and the body, so following it would send the secret to the other
    // server.
    first.on("POST", "/token", [&](FakeRequest const&) { return FakeResponse::redirect(other.origin() + "/steal", 307); });
    first.on("POST", "/moved", [](FakeRequest const&) { return FakeResponse::redirect("/token-here", 308); });
    first.on("POST", "/token-here", [](FakeRequest const& r) { return FakeResponse::text("got " + r.body); });
    first.on("POST", "/see-other", [&](FakeRequest const&) { return FakeResponse::redirect(other.origin() + "/steal", 303); });
    // Registered for any method because the 303 case arrives as GET. It echoes the body, so a
    // leaked secret would be visible in the answer.
    other.on("*", "/steal", [](FakeRequest const& r) { return FakeResponse::text("stolen " + r.body); });
    TestEnv env;
    HttpRequest request { .method = "POST", .url = first.origin() + "/token", .body = R"({"secret":"s3"})", .body_is_credential = true };
    auto refused = http_send(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Refused);
    // Zero requests show that the refusal came before anything was sent to the other server, not
    // after.
    EXPECT_EQ(other.request_count(), 0u);

    // A 308 keeps the body too, but the target is on the same origin, so the flagged body may be
    // sent again.
    request.url = first.origin() + "/moved";
    auto same = http_send(request);
    ASSERT_TRUE(same.ok()) << same.error().description;
    EXPECT_EQ(same->body, R"(got {"secret":"s3"})");

    // A 303 turns the request into a body-less GET: nothing secret travels.
    request.url = first.origin() + "/see-other";
    auto other_get = http_send(request);
    ASSERT_TRUE(other_get.ok()) << other_get.error().description;
    // Nothing after the space: the request that followed the 303 had an empty body.
    EXPECT_EQ(other_get->body, "stolen ");
}

TEST(HttpClient, TheHostCheckHoldsOnEveryHop)
{
    FakeServer server;
    server.on("GET", "/start", [](FakeRequest const&) { return FakeResponse::redirect("http://evil.test/x", 302); });
    server.on("GET", "/x", [](FakeRequest const&) { return FakeResponse::text("reached"); });
    // Both names lead to the same server, so the second hop would succeed and return "reached" if
    // the host check did not stop it.
    TestEnv env(json { { "connectTo", json::array({ server.route_for("good.test", 80), server.route_for("evil.test", 80) }) } });
    std::vector<std::string> checked;
    HttpRequest request { .url = "http://good.test/start" };
    request.allow_host = [&](std::string const& host) -> Result<void> {
        checked.push_back(host);
        if (host != "good.test")
            return fail("host not allowed: " + host);
        return {};
    };
    auto response = http_send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::Refused);
    EXPECT_EQ(response.error().description, "host not allowed: evil.test");
    // The callback sees the host of the first request and then that of the redirect, in that
    // order.
    EXPECT_EQ(checked, (std::vector<std::string> { "good.test", "evil.test" }));
    // Only /start was served; /x was never requested.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, SendsOnlyTheHeadersARequestNames)
{
    FakeServer server;
    server.on("*", "/h", [](FakeRequest const&) { return FakeResponse::text("ok"); });
    TestEnv env;
    // A POST without body or Content-Type is the case in which libcurl would add a form
    // Content-Type by itself.
    HttpRequest bare_post { .method = "POST", .url = server.origin() + "/h" };
    HttpRequest named { .url = server.origin() + "/h", .headers = { { "Accept", "application/json" }, { "X-Empty", "" } } };
    HttpRequest typed { .method = "PUT", .url = server.origin() + "/h", .headers = { { "Content-Type", "image/png" } }, .body = "png" };
    for (auto const& request : { HttpRequest { .url = server.origin() + "/h" }, bare_post, named, typed })
        ASSERT_TRUE(http_send(request).ok());
    auto const seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    // Headers that may appear without being named by the request. Anything else the server sees
    // must be listed for that request in named_by_request.
    std::set<std::string> const allowed = { "host", "content-length", "accept" };
    // Indexed in sending order: plain GET, bare_post, named, typed. The third set is empty
    // although that request names two headers, because Accept is already allowed and X-Empty has
    // no value and must be left out.
    std::vector<std::set<std::string>> const named_by_request = { {}, {}, {}, { "content-type" } };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        std::set<std::string> names;
        for (auto const& [name, value] : seen[i].headers)
            if (!allowed.contains(to_lower_ascii(name)))
                names.insert(to_lower_ascii(name));
        EXPECT_EQ(names, named_by_request[i]) << "request " << i;
    }
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[2].header("Accept"), "application/json");
    EXPECT_EQ(seen[3].header("Content-Type"), "image/png");
}

TEST(HttpClient, TellsClosedResetAndTimedOutConnectionsApart)
{
    // Declared before the server, so it is destroyed after it: the /stall handler holds a
    // reference to the gate.
    FakeGate gate;
    FakeServer server;
    server.on("GET", "/close", [](FakeRequest const&) { return FakeResponse { .drop = FakeResponse::Drop::Close }; });
    server.on("GET", "/reset", [](FakeRequest const&) { return FakeResponse { .drop = FakeResponse::Drop::Reset }; });
    server.on("GET", "/half", [](FakeRequest const&) {
        FakeResponse res = FakeResponse::text(std::string(1000, 'x'));
        res.close_mid_body = true;
        return res;
    });
    server.on("GET", "/stall", [&](FakeRequest const&) {
        gate.hang();
        return FakeResponse::text("late");
    });
    TestEnv env;
    struct Case {
        std::string path;
        HttpErrorKind kind;
    };
    // /close ends the connection without an answer and /half in the middle of the body; both count
    // as Closed. The 300 ms limit applies to every path, but only /stall should reach it.
    for (auto const& c : { Case { "/close", HttpErrorKind::Closed }, Case { "/half", HttpErrorKind::Closed },
             Case { "/reset", HttpErrorKind::Reset }, Case { "/stall", HttpErrorKind::Timeout } }) {
        auto response = http_send(HttpRequest { .url = server.origin() + c.path, .timeout_ms = 300 });
        ASSERT_FALSE(response.ok()) << c.path;
        EXPECT_EQ(response.error().kind, c.kind) << c.path << ": " << response.error().description;
    }
    // Releases the handler still waiting in /stall before the server is torn down.
    gate.open();
}

TEST(HttpClient, AStopEndsARequestWhileThePeerHangs)
{
    FakeGate gate;
    FakeServer server;
    server.on("GET", "/hang", [&](FakeRequest const&) {
        bool const released = gate.hang();
        return FakeResponse::text(released ? "released" : "cap");
    });
    TestEnv env;
    std::stop_source stop;
    // Waits until the handler has been reached before it requests the stop, so the cancellation
    // hits a transfer under way and not one that has yet to start.
    std::thread stopper([&] {
        gate.wait_until_reached();
        stop.request_stop();
    });
    // A timeout of 0 removes the limit on the whole transfer, so the stop has to be what ends the
    // call.
    auto response = http_send(HttpRequest { .url = server.origin() + "/hang", .timeout_ms = 0, .stop = stop.get_token() });
    // The call came back while the peer still hung: the gate opens only now.
    gate.open();
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the program.
    stopper.join();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::Cancelled);

    // The token is already stopped here, so the request must end as Cancelled without a new stop
    // being requested.
    auto stopped_before = http_send(HttpRequest { .url = server.origin() + "/hang", .stop = stop.get_token() });
    ASSERT_FALSE(stopped_before.ok());
    EXPECT_EQ(stopped_before.error().kind, HttpErrorKind::Cancelled);
}

TEST(HttpClient, APinnedRequestNeverGoesThroughTheProxy)
{
    FakeServer site;
    FakeServer proxy;
    site.on("GET", "/p", [](FakeRequest const&) { return FakeResponse::text("direct"); });
    // Answers any path, so whatever arrives at the proxy is recognisable by its body.
    proxy.fallback([](FakeRequest const&) { return FakeResponse::text("via proxy"); });
    TestEnv env(json { { "proxy", proxy.origin() } });
    std::string const url = "http://site.test:" + std::to_string(site.port()) + "/p";
    // An ordinary request first, to prove that the proxy is really used; without it the direct
    // answer below would show nothing.
    auto proxied = http_send(HttpRequest { .url = url });
    ASSERT_TRUE(proxied.ok()) << proxied.error().description;
    EXPECT_EQ(proxied->body, "via proxy"); // the rig's proxy is in force for ordinary requests

    HttpRequest pinned { .url = url };
    pinned.pin_host = [](std::string const&, int) -> Result<std::vector<std::string>> { return std::vector<std::string> { "127.0.0.1" }; };
    auto direct = http_send(pinned);
    ASSERT_TRUE(direct.ok()) << direct.error().description;
    EXPECT_EQ(direct->body, "direct");
    // Still the one request from before: the pinned one did not touch the proxy.
    EXPECT_EQ(proxy.request_count(), 1u);
}
