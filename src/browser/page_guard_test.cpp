// The agent's browser sessions against Debian's chromium, headless, under the test rig: public
// pages of ".test" names reach the loopback fake through the rig's routes while the address
// guard judges the rig's resolver table, as the web page fetch does.
#include "browser/browser_runner.hpp"
#include "browser/commands.hpp"
#include "browser/page_guard.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace caldora;
using namespace caldora::test;

namespace {

constexpr char kLocal[] = "出于安全考虑，browser_navigate 不允许读取本机或内网地址";
constexpr char kResolved[] = "出于安全考虑，browser_navigate 不允许读取解析到内网的地址";
constexpr char kScheme[] = "仅支持 http/https URL";

// Title and body go in unescaped, so the pages below can carry scripts and frames.
std::string html(std::string const& title, std::string const& body = {})
{
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A WebSocket server on the loopback interface that counts the connections it was offered.
class SocketServer {
public:
    // The thread starts in the constructor body, after every member it uses has been built. It
    // serves one connection at a time and goes back to accept after each.
    SocketServer()
    {
        m_thread = std::thread([this] {
            while (true) {
                boost::asio::ip::tcp::socket socket(m_ioc);
                boost::beast::error_code ec;
                m_acceptor.accept(socket, ec);
                // The flag is tested before counting, so the destructor's own connection does not
                // add to m_connections.
                if (ec || m_stopping)
                    return;
                // Counted as soon as TCP connects, before the handshake, so even an attempt that
                // fails later leaves a trace.
                ++m_connections;
                // A client that hangs up or speaks something else makes accept() or write() throw.
                // The exception is swallowed to keep the thread alive for the next connection.
                try {
                    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
                    ws.accept();
                    ws.text(true);
                    ws.write(boost::asio::buffer(std::string("hello")));
                } catch (std::exception const&) {
                }
            }
        });
    }
    // The accept call blocks, so the flag is set first and a throwaway connection then wakes it.
    // In the other order the thread could count that connection, return to accept and leave join()
    // waiting.
    ~SocketServer()
    {
        m_stopping = true;
        boost::beast::error_code ec;
        boost::asio::ip::tcp::socket poke(m_ioc);
        poke.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    int port() const { return m_acceptor.local_endpoint().port(); }
    int connections() const { return m_connections; }

private:
    boost::asio::io_context m_ioc;
    // Port 0 lets the system choose a free port, which port() reads back. The acceptor is built
    // from m_ioc, so it has to be declared after it.
    boost::asio::ip::tcp::acceptor m_acceptor { m_ioc, { boost::asio::ip::make_address("127.0.0.1"), 0 } };
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
};

// Runs the real commands against a real browser. The fake HTTP server and the socket server record
// what reached the machine, so a test can check both the refusal text and that no forbidden
// request arrived.
class GuardedBrowser : public ::testing::Test {
protected:
    // "resolve" is what the guard believes a name stands for, and "connectTo" is where the
    // connection really goes. The page.test route matches what guard_remote_address accepts. The
    // rebind.test route targets the name localhost, which is not a numeric address, so the route
    // exemption does not apply and the loopback address reached is refused.
    GuardedBrowser()
        : env(json { { "resolve", { { "page.test", { "93.184.216.34" } }, { "other.test", { "93.184.216.35" } }, { "intranet.test", { "10.0.0.5" } },
                                      { "sockets.test", { "93.184.216.36" } }, { "rebind.test", { "93.184.216.37" } } } },
            { "connectTo", { server.route_for("page.test"), server.route_for("other.test"), server.route_for("intranet.test"),
                               "sockets.test:" + std::to_string(sockets.port()) + ":127.0.0.1:" + std::to_string(sockets.port()),
                               // The guard sees a public address; the browser, resolving again, reaches the machine.
                               "rebind.test:80:localhost:" + std::to_string(server.port()) } } })
    {
    }

    void SetUp() override
    {
        // Copied into the handlers by value, because they run long after SetUp has returned.
        std::string const loopback = server.origin();
        server.on("GET", "/page", [](FakeRequest const&) { return FakeResponse::text(html("Public page", "<p>hello</p>"), "text/html"); });
        server.on("GET", "/secret", [](FakeRequest const&) { return FakeResponse::text(html("Secret", "<p>SECRET</p>"), "text/html"); });
        server.on("GET", "/beacon", [](FakeRequest const&) { return FakeResponse::text("seen"); });
        // In these redirects the first address is public and passes; what is tested is the
        // judgement of the second one.
        server.on("GET", "/to-loopback", [loopback](FakeRequest const&) { return FakeResponse::redirect(loopback + "/secret"); });
        server.on("GET", "/to-intranet", [](FakeRequest const&) { return FakeResponse::redirect("http://intranet.test/secret"); });
        server.on("GET", "/to-file", [](FakeRequest const&) { return FakeResponse::redirect("file:///etc/hostname"); });
        server.on("GET", "/to-public", [](FakeRequest const&) { return FakeResponse::redirect("/page"); });
        // A page that tries to reach the machine by itself: sub-resources, a script request, a link.
        server.on("GET", "/reaching", [loopback](FakeRequest const&) {
            // The image, the fetch and the worker run on load, while the link, the button and the
            // popup wait for a click. The worker reports "reached" or "stopped", so the test can
            // await an outcome instead of guessing at a delay.
            return FakeResponse::text(html("Reaching", "<img src=\"" + loopback + "/beacon?img\">"
                    "<script>fetch('" + loopback + "/beacon?fetch').catch(() => {});"
                    "window.__worker = new Promise((done) => {"
                    " const w = new Worker(URL.createObjectURL(new Blob([\"fetch('" + loopback + "/beacon?worker').then(() => postMessage('reached'), () => postMessage('stopped'))\"])));"
                    " w.onmessage = (e) => done(e.data) })</script>"
                    "<a id=\"local\" href=\"" + loopback + "/secret\">local link</a>"
                    "<button id=\"file\" onclick=\"location.href='file:///etc/hostname'\">file</button>"
                    "<a id=\"popup\" target=\"_blank\" href=\"" + loopback + "/secret?popup\">popup</a>"),
                "text/html");
        });
        // Frames of other sites run in processes of their own; their requests are checked too.
        server.on("GET", "/framing", [loopback](FakeRequest const&) {
            // The message listener stands before the iframes in the document, so the frame's
            // message cannot arrive before it is in place.
            return FakeResponse::text(html("Framing", "<script>addEventListener('message', () => { window.__framed = true })</script>"
                    "<iframe src=\"http://other.test/framed\"></iframe><iframe src=\"" + loopback + "/secret?frame\"></iframe>"), "text/html");
        });
        server.on("GET", "/framed", [loopback](FakeRequest const&) {
            // finally() posts the message whether the fetch succeeded or failed. The test
            // therefore learns that the attempt is over, and the server's request list tells how
            // it went.
            return FakeResponse::text(html("Framed", "<img src=\"" + loopback + "/beacon?framed-img\"><script>fetch('" + loopback
                    + "/beacon?framed-fetch').catch(() => {}).finally(() => parent.postMessage('settled', '*'))</script>"), "text/html");
        });
        std::string const ws_port = std::to_string(sockets.port());
        // A page's own attempt, one to a public name routed to the same server, one from a fresh
        // frame, a frame of another site, a worker of the page's and one of its own address.
        std::string const at = "ws://127.0.0.1:" + std::to_string(sockets.port());
        // The parameter w chooses whose WebSocket constructor is used, so the page can borrow the
        // one of a fresh iframe. "failed" covers both an error event and a throwing constructor,
        // which is what happens in a worker whose WebSocket has been deleted.
        std::string const try_open = "const tryOpen = (u, w = self) => new Promise((done) => {"
                                     " try { const s = new w.WebSocket(u); s.onopen = () => done('open'); s.onerror = () => done('failed') }"
                                     " catch (e) { done('failed') } });";
        server.on("GET", "/sockets", [at, try_open, port = sockets.port()](FakeRequest const&) {
            // The six results come in the order of the Promise.all array: the loopback address,
            // the public name, the fresh frame's constructor, the other site's frame, the blob
            // worker and the worker with its own address. The blob worker gets the helper as
            // source text through toString(), since a worker shares no variables with the page.
            return FakeResponse::text(html("Sockets", "<script>" + try_open + "const fromFrame = new Promise((done) => addEventListener('message', (e) => done(e.data)));"
                    "const fresh = document.body.appendChild(document.createElement('iframe'));"
                    "const worker = (w) => new Promise((done) => { w.onmessage = (e) => done(e.data) });"
                    "window.__sockets = Promise.all([tryOpen('" + at + "/'), tryOpen('ws://sockets.test:" + std::to_string(port) + "/'),"
                    " tryOpen('" + at + "/fresh', fresh.contentWindow), fromFrame,"
                    " worker(new Worker(URL.createObjectURL(new Blob([tryOpen.toString().replace(/^/, 'const tryOpen = ') + '; tryOpen(\"" + at + "/blob\").then(postMessage)'])))),"
                    " worker(new Worker('/socket-worker.js'))])</script>"
                    "<iframe src=\"http://other.test/socket-frame\"></iframe>"),
                "text/html");
        });
        server.on("GET", "/socket-frame", [at, try_open](FakeRequest const&) {
            // This frame cannot hand its promise to a page of another origin, so it posts the
            // result and the parent's fromFrame picks it up.
            return FakeResponse::text(html("Frame", "<script>" + try_open + "tryOpen('" + at + "/frame').then((r) => parent.postMessage(r, '*'))</script>"), "text/html");
        });
        server.on("GET", "/socket-worker.js", [at, try_open](FakeRequest const&) {
            // Served as a script from its own address, so it does not inherit the page's policy as
            // the blob worker does.
            return FakeResponse::text(try_open + "tryOpen('" + at + "/url-worker').then(postMessage)", "text/javascript");
        });
        server.on("GET", "/rebinding", [](FakeRequest const&) {
            // The page itself is allowed; only its image goes to the host that turns out to be the
            // machine.
            return FakeResponse::text(html("Rebinding", "<img src=\"http://rebind.test/beacon\">"), "text/html");
        });
        // Every test gets a manager of its own, so a session id such as "agent" can be used again
        // in the next test.
        manager = std::make_shared<BrowserRunnerManager>();
        register_browser_commands(commands, manager);
    }
    void TearDown() override { manager->shutdown(); }

    Result<json> call(std::string const& name, json const& args) { return commands.call(name, args); }
    // Expects success and returns the answer. On failure it records the error and returns null, so
    // the test runs on and later comparisons may fail as well.
    json ok(std::string const& name, json const& args)
    {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << r.error();
        return r.ok() ? *r : json();
    }
    // The counterpart of ok(): expects a refusal and returns its text, or an empty string if the
    // call succeeded.
    std::string refused(std::string const& name, json const& args)
    {
        auto r = call(name, args);
        EXPECT_FALSE(r.ok()) << name << " " << args.dump() << " answered " << (r.ok() ? r->dump() : "");
        return r.ok() ? std::string() : r.error();
    }
    // Runs script through the session's client rather than a command, so a test sees what the page
    // really holds. Some tests pass a promise, such as window.__worker, and compare the settled
    // value.
    json eval(std::string const& id, std::string const& expression)
    {
        auto s = manager->get_session(id);
        EXPECT_TRUE(s.ok());
        // EXPECT_TRUE does not end the function, so this return keeps a missing session from being
        // dereferenced.
        if (!s.ok())
            return json();
        auto v = (*s)->client->evaluate(expression);
        EXPECT_TRUE(v.ok()) << v.error();
        return v.ok() ? *v : json();
    }
    // The page's address once it has left what it showed (a navigation the guard sent).
    json eventually_blank(std::string const& id)
    {
        // Polls for about five seconds, 50 rounds of 100 ms. The address is read once more at the
        // end, so a failed comparison shows where the page actually was.
        for (int i = 0; i < 50 && eval(id, "location.href") != "about:blank"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return eval(id, "location.href");
    }
    int requests_for(std::string const& path)
    {
        int n = 0;
        // The comparison yields 0 or 1, so n counts the matching requests.
        for (auto const& r : server.requests())
            n += r.path == path;
        return n;
    }

    // The order of these members matters: the constructor of env asks server and sockets for their
    // ports, so both must be built before it. Destruction runs the other way round.
    FakeServer server;
    SocketServer sockets;
    TestEnv env;
    std::shared_ptr<BrowserRunnerManager> manager;
    TestCommands commands;
};

// Checks guard_browser_address alone, with no browser. The table mixes normalisation, schemes that
// are never opened, several spellings of local hosts, and a text that is no URL at all.
TEST(PageGuard, AddressesAnAgentMayOpen)
{
    TestEnv env(json { { "resolve", { { "page.test", { "93.184.216.34" } }, { "intranet.test", { "10.0.0.5" } } } } });
    struct Case {
        char const* text;
        char const* answer; // the address opened, or the refusal
        bool ok;
    };
    Case const cases[] = {
        { " http://PAGE.test/a/../b ", "http://page.test/b", true },
        { "about:blank", "about:blank", true },
        { "about:blank#top", "about:blank", true },
        { "file:///home/writer/.ssh/id_ed25519", kScheme, false },
        { "FILE:/etc/passwd", kScheme, false },
        { "data:text/html,<script>alert(1)</script>", kScheme, false },
        { "javascript:alert(document.cookie)", kScheme, false },
        { "chrome://version", kScheme, false },
        { "about:version", kScheme, false },
        { "view-source:http://page.test/", kScheme, false },
        { "ftp://page.test/", kScheme, false },
        { "http://127.0.0.1:9222/json", kLocal, false },
        { "http://0x7f.1/", kLocal, false },
        { "http://localhost./", kLocal, false },
        { "http://[::1]/", kResolved, false },
        { "http://192.168.1.1/", kLocal, false },
        { "http://intranet.test/", kResolved, false },
        { "page.test", "无效 URL: ", false },
    };
    for (auto const& c : cases) {
        // An accepted address must match exactly, while a refusal is compared by its beginning,
        // because "无效 URL: " is followed by the parser's own detail.
        auto r = guard_browser_address(c.text, "browser_navigate");
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        if (r.ok())
            EXPECT_EQ(*r, c.answer) << c.text;
        else
            EXPECT_EQ(r.error().rfind(c.answer, 0), 0u) << c.text << ": " << r.error();
    }
    // The scheme refusal is the same for any tool, while the refusal of a local address names the
    // tool that was passed in.
    EXPECT_EQ(guard_browser_address("file:///x", "browser_create_session").error(), kScheme);
    EXPECT_EQ(guard_browser_address("http://127.0.0.1/", "browser_create_session").error(),
        "出于安全考虑，browser_create_session 不允许读取本机或内网地址");
}

// Walks one guarded session through refused addresses, refused redirects and allowed ones,
// checking after each where the page was left.
TEST_F(GuardedBrowser, OpensPublicPagesAndRefusesTheMachine)
{
    // A refused address starts no browser at all.
    EXPECT_EQ(refused("browser_create_session", { { "sessionId", "agent" }, { "url", "file:///etc/passwd" }, { "headless", true }, { "guarded", true } }),
        kScheme);
    // The refusal must leave no session behind, or the next create call would find "agent" already
    // there.
    EXPECT_TRUE(manager->session_ids().empty());

    json state = ok("browser_create_session",
        { { "sessionId", "agent" }, { "url", "http://page.test/page" }, { "headless", true }, { "guarded", true }, { "waitUntil", "load" } });
    EXPECT_EQ(state["url"], "http://page.test/page");
    EXPECT_EQ(state["title"], "Public page");

    std::string const loopback = server.origin();
    struct Case {
        std::string url;
        std::string message;
        char const* left_on; // a refused address is never opened; a refused redirect ends on about:blank
    };
    // The last column separates two ways of being stopped. An address refused up front sends
    // nothing, so the former page stays. A redirect is refused after its navigation has begun, so
    // the page ends on about:blank.
    std::vector<Case> const cases = {
        { "file:///etc/hostname", kScheme, "http://page.test/page" },
        { "data:text/html,<title>x</title>", kScheme, "http://page.test/page" },
        { "javascript:document.title='x'", kScheme, "http://page.test/page" },
        { "chrome://version", kScheme, "http://page.test/page" },
        { loopback + "/secret", kLocal, "http://page.test/page" },
        { "http://localhost:" + std::to_string(server.port()) + "/secret", kLocal, "http://page.test/page" },
        { "http://intranet.test/secret", kResolved, "http://page.test/page" },
        { "http://page.test/to-loopback", kLocal, "about:blank" },
        { "http://page.test/to-intranet", kResolved, "about:blank" },
        { "http://page.test/to-file", kScheme, "about:blank" },
    };
    for (auto const& c : cases) {
        // Going back to the public page before every case gives left_on a known starting point,
        // whatever the case before it did.
        ok("browser_navigate", { { "sessionId", "agent" }, { "url", "http://page.test/page" }, { "guarded", true } });
        EXPECT_EQ(refused("browser_navigate", { { "sessionId", "agent" }, { "url", c.url }, { "guarded", true } }), c.message) << c.url;
        EXPECT_EQ(eval("agent", "location.href"), c.left_on) << c.url;
        // The title is checked too: the javascript: case would change it to "x" if the script ran.
        EXPECT_EQ(eval("agent", "document.title"), c.left_on == std::string("about:blank") ? "" : "Public page") << c.url;
    }
    EXPECT_EQ(requests_for("/secret"), 0) << "no refused address was ever requested";
    // Proves that the redirect's first hop was really sent, so the zero above does not merely mean
    // that nothing was loaded.
    EXPECT_GE(requests_for("/to-loopback"), 1);

    // An allowed redirect is followed.
    json followed = ok("browser_navigate", { { "sessionId", "agent" }, { "url", "http://page.test/to-public" }, { "guarded", true } });
    EXPECT_EQ(followed["url"], "http://page.test/page");
    EXPECT_EQ(ok("browser_navigate", { { "sessionId", "agent" }, { "url", "about:blank" }, { "guarded", true } })["url"], "about:blank");

    // Once guarded, the session stays guarded, whoever navigates it.
    EXPECT_EQ(refused("browser_navigate", { { "sessionId", "agent" }, { "url", loopback + "/secret" } }), kLocal);
    // Counted again, because the navigation just before it did not ask for the guard.
    EXPECT_EQ(requests_for("/secret"), 0);
}

// No command asks for these addresses; the page's own scripts, links and popup do. The server's
// request list at the end is the real verdict.
TEST_F(GuardedBrowser, APageCannotReachTheMachineByItself)
{
    ok("browser_create_session", { { "sessionId", "agent" }, { "url", "http://page.test/reaching" }, { "headless", true }, { "guarded", true }, { "waitUntil", "load" } });
    EXPECT_EQ(eval("agent", "window.__worker"), "stopped") << "a worker's request is checked too";
    // The script's request has been answered (refused) once the page has loaded and settled.
    for (int i = 0; i < 50 && eval("agent", "performance.getEntriesByType('resource').length").get<int>() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A new tab the page opens is closed before it loads: no tool of the agent could see it.
    auto const pages = [&] {
        // The debugging port lists tabs the session itself does not follow, which is how the popup
        // can be seen. A failed listing counts as zero pages.
        auto targets = list_chrome_targets((*manager->get_session("agent"))->port);
        int n = 0;
        for (auto const& t : targets.ok() ? *targets : std::vector<ChromeTarget> {})
            n += t.type == "page";
        return n;
    };
    // Taken before the click, so the test compares with the tabs the browser already had and does
    // not assume that there is just one.
    int const before = pages();
    ok("browser_click", { { "sessionId", "agent" }, { "selector", "#popup" } });
    for (int i = 0; i < 30 && pages() == before; ++i) // opened, or already closed again
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Two waits are needed. The first, up to 600 ms, gives the popup time to appear; without it
    // the count could still equal before simply because nothing had opened yet. This one gives the
    // guard up to ten seconds to close it.
    for (int i = 0; i < 100 && pages() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pages(), before);
    ok("browser_click", { { "sessionId", "agent" }, { "selector", "#file" } });
    ok("browser_click", { { "sessionId", "agent" }, { "selector", "#local" } });
    // The link's request was stopped: the page shows the browser's error page, never the secret.
    for (int i = 0; i < 50 && eval("agent", "location.href") == "http://page.test/reaching"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(eval("agent", "location.href"), server.origin() + "/secret");
    // The session has to be usable again after the stopped link, and the snapshot below is taken
    // of this page.
    ok("browser_navigate", { { "sessionId", "agent" }, { "url", "http://page.test/page" }, { "guarded", true } });
    EXPECT_EQ(requests_for("/beacon"), 0);
    EXPECT_EQ(requests_for("/secret"), 0);
    json snap = ok("browser_snapshot", { { "sessionId", "agent" } });
    EXPECT_EQ(snap["bodyText"].get<std::string>().find("SECRET"), std::string::npos);
}

// The framing page holds one public frame on another site and one on the loopback address. The
// first must load with its own requests refused, and the second must never be requested.
TEST_F(GuardedBrowser, FramesOfOtherSitesAreGuardedToo)
{
    ok("browser_create_session", { { "sessionId", "agent" }, { "url", "http://page.test/framing" }, { "headless", true }, { "guarded", true }, { "waitUntil", "load" } });
    // The frame tells the page once its script request has been answered, one way or the other.
    for (int i = 0; i < 100 && eval("agent", "window.__framed === true") != true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Asserted separately because the loop above also ends when its ten seconds run out. Without
    // the message, the zero counts below could just mean that the frame had not tried yet.
    EXPECT_EQ(eval("agent", "window.__framed === true"), true);
    EXPECT_EQ(requests_for("/framed"), 1) << "the public frame loads";
    EXPECT_EQ(requests_for("/secret"), 0);
    EXPECT_EQ(requests_for("/beacon"), 0);
}

// Tries six ways to open a socket, from the page, its frames and its workers.
TEST_F(GuardedBrowser, APageOpensNoWebSocket)
{
    ok("browser_create_session", { { "sessionId", "agent" }, { "url", "http://page.test/sockets" }, { "headless", true }, { "guarded", true }, { "waitUntil", "load" } });
    // Evaluating the promise waits for all six attempts, and Promise.all keeps their order, so a
    // stray "open" points to the attempt that got through.
    EXPECT_EQ(eval("agent", "window.__sockets"), json::array({ "failed", "failed", "failed", "failed", "failed", "failed" }));
    // The page's word is not enough: a handshake could reach the server and still be reported as
    // failed, so the server's own count must be zero as well.
    EXPECT_EQ(sockets.connections(), 0);
}

TEST_F(GuardedBrowser, TheAddressReachedIsCheckedAfterConnecting)
{
    ok("browser_create_session", { { "sessionId", "agent" }, { "url", "http://page.test/page" }, { "headless", true }, { "guarded", true }, { "waitUntil", "load" } });
    // The first address is the main document itself, and the second is an allowed page whose image
    // comes from the rebinding host. Both must end in the same refusal.
    for (char const* url : { "http://rebind.test/secret", "http://page.test/rebinding" }) {
        EXPECT_EQ(refused("browser_navigate", { { "sessionId", "agent" }, { "url", url }, { "guarded", true }, { "waitUntil", "load" } }), kResolved)
            << url;
        // Polled, because the navigation to about:blank may still be under way when the refusal is
        // returned.
        EXPECT_EQ(eventually_blank("agent"), "about:blank") << url;
        ok("browser_navigate", { { "sessionId", "agent" }, { "url", "http://page.test/page" }, { "guarded", true } });
    }
}

// Feeds guard_remote_address hand-made responses, with no browser. Most use example.com, which has
// no route, so the verdict rests on the remote address and port.
TEST(PageGuard, TheRemoteAddressOfAResponse)
{
    TestEnv env(json { { "resolve", { { "page.test", { "93.184.216.34" } }, { "intranet.test", { "10.0.0.5" } } } },
        { "connectTo", { "page.test:80:127.0.0.1:8080", "intranet.test:80:127.0.0.1:8080" } } });
    env.env().set("http_proxy", "http://127.0.0.1:7890");
    struct Case {
        json response;
        bool ok;
    };
    Case const cases[] = {
        { { { "url", "http://example.com/" }, { "remoteIPAddress", "93.184.216.34" }, { "remotePort", 80 } }, true },
        { { { "url", "http://example.com/" }, { "remoteIPAddress", "127.0.0.1" }, { "remotePort", 80 } }, false },
        { { { "url", "https://example.com/" }, { "remoteIPAddress", "[::1]" }, { "remotePort", 443 } }, false },
        { { { "url", "http://example.com/" }, { "remoteIPAddress", "192.168.1.20" }, { "remotePort", 80 } }, false },
        { { { "url", "http://example.com/" }, { "remoteIPAddress", "198.18.0.7" }, { "remotePort", 80 } }, true },
        { { { "url", "http://example.com/" } }, true },                                                            // from the cache
        { { { "url", "http://page.test/" }, { "remoteIPAddress", "127.0.0.1" }, { "remotePort", 8080 } }, true },      // the rig's route
        { { { "url", "http://page.test/" }, { "remoteIPAddress", "127.0.0.1" }, { "remotePort", 8081 } }, false },     // not the route
        { { { "url", "http://intranet.test/" }, { "remoteIPAddress", "127.0.0.1" }, { "remotePort", 8080 } }, false }, // routed, table private
        { { { "url", "http://example.com/" }, { "remoteIPAddress", "127.0.0.1" }, { "remotePort", 7890 } }, true },    // the proxy
    };
    for (auto const& c : cases) {
        auto r = guard_remote_address(c.response, "browser_navigate");
        EXPECT_EQ(r.ok(), c.ok) << c.response.dump();
        if (!r.ok())
            EXPECT_EQ(r.error(), kResolved) << c.response.dump();
    }
}

// Drives ResolverCache through answer_paused_request with a counting resolver and a manual clock,
// so lookups, eviction and expiry can be checked without waiting.
TEST(PageGuard, ResolvedHostsAreKeptForAFewSeconds)
{
    std::map<std::string, int> asked;
    // Counts lookups by the spelling it is given. It has one host that fails and one that is
    // private, so that kept errors and kept refusals are both covered.
    HostResolver const counting = [&](std::string const& host, int) -> Result<std::vector<std::string>> {
        ++asked[host];
        if (host == "missing.example")
            return fail("no such host");
        return std::vector<std::string> { host == "intranet.example" ? "10.0.0.5" : "93.184.216.34" };
    };
    ManualClock clock(1'000'000);
    // Two entries are enough to make the third host push out the first.
    ResolverCache cache(counting, clock, 2);
    auto const paused = [](std::string const& url) {
        // The frame id "f" differs from the "main" passed below, so these count as requests of a
        // sub-resource.
        return json { { "requestId", "r" }, { "resourceType", "Image" }, { "frameId", "f" }, { "request", { { "url", url } } } };
    };
    auto const answer = [&](std::string const& url) { return answer_paused_request(paused(url), "main", "browser_navigate", cache.resolver()); };

    EXPECT_EQ(answer("http://site.example/a.png").method, "Fetch.continueRequest");
    EXPECT_EQ(answer("http://SITE.example:8080/b.png").method, "Fetch.continueRequest");
    // The second URL differs in letter case and port, yet shares the first one's entry. Adding
    // both spellings makes the count hold whichever one reaches the resolver.
    EXPECT_EQ(asked["site.example"] + asked["SITE.example"], 1) << "one lookup per host within the lifetime";
    // In the first round intranet.example joins site.example, and missing.example then pushes
    // site.example out. The second round finds both hosts in the cache, so each is still looked up
    // once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answer("http://intranet.example/").refusal, kResolved);
        EXPECT_EQ(answer("http://missing.example/").refusal, "无法解析网页域名: missing.example");
    }
    EXPECT_EQ(asked["intranet.example"], 1) << "refusals are kept too";
    EXPECT_EQ(asked["missing.example"], 1);
    // Only two hosts are kept: site.example was pushed out by the other two.
    answer("http://site.example/c.png");
    // The second lookup follows from eviction, not from age, as the clock has not moved yet.
    EXPECT_EQ(asked["site.example"], 2);
    // Advances by exactly 5000 ms. An entry has to be younger than that, so the one just stored is
    // no longer used.
    clock.advance(ResolverCache::kLifetimeMs);
    answer("http://site.example/d.png");
    EXPECT_EQ(asked["site.example"], 3) << "looked up again once the lifetime is over";
}

// The session starts unguarded on a loopback page. Asking for it again with the guard gives no
// address, so what gets judged is the page already open.
TEST_F(GuardedBrowser, AReusedSessionIsCheckedAgain)
{
    ok("browser_create_session", { { "sessionId", "shared" }, { "url", server.origin() + "/secret" }, { "headless", true }, { "waitUntil", "load" } });
    EXPECT_EQ(refused("browser_create_session", { { "sessionId", "shared" }, { "headless", true }, { "guarded", true } }),
        "出于安全考虑，browser_create_session 不允许读取本机或内网地址");
    EXPECT_EQ(eventually_blank("shared"), "about:blank");
    // Once the page is blank, the same request succeeds, so the refusal did not make the session
    // unusable.
    EXPECT_EQ(ok("browser_create_session", { { "sessionId", "shared" }, { "headless", true }, { "guarded", true } })["url"], "about:blank");
}

// Without the flag the loopback page opens as usual. The same session still refuses a file address
// as soon as one call asks for the guard.
TEST_F(GuardedBrowser, OtherCallersKeepTheUnguardedSession)
{
    json state = ok("browser_create_session", { { "sessionId", "plain" }, { "url", server.origin() + "/secret" }, { "headless", true }, { "waitUntil", "load" } });
    EXPECT_EQ(state["title"], "Secret");
    EXPECT_EQ(refused("browser_navigate", { { "sessionId", "plain" }, { "url", "file:///etc/hostname" }, { "guarded", true } }), kScheme);
    // A guarded value that is not a boolean must fail the command. Treating "yes" as absent would
    // fall back to false and navigate unguarded.
    EXPECT_EQ(refused("browser_navigate", { { "sessionId", "plain" }, { "url", "http://page.test/page" }, { "guarded", "yes" } })
                  .rfind("invalid args `guarded` for command `browser_navigate`", 0),
        0u);
}

} // namespace
