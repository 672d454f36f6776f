// The DevTools client against a scripted WebSocket server on the loopback interface.
#include "browser/browser_runner.hpp"
#include "browser/cdp_client.hpp"

#include "common/log.hpp"
#include "support/test_env.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace caldora;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using Ws = websocket::stream<tcp::socket>;

// Accepts WebSocket connections one after the other and runs the script on each.
class FakeDevTools {
public:
    // Port 0 lets the system choose a free port, which url() then reads back, so tests can run
    // side by side.
    explicit FakeDevTools(std::function<void(Ws&)> script)
        : m_acceptor(m_ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_script(std::move(script))
    {
        m_thread = std::thread([this] {
            while (true) {
                tcp::socket socket(m_ioc);
                beast::error_code ec;
                m_acceptor.accept(socket, ec);
                // The flag is looked at only after accept returns, because the thread spends its
                // idle time blocked there.
                if (ec || m_stopping)
                    return;
                try {
                    Ws ws(std::move(socket));
                    ws.accept();
                    // A script may simply read until the client leaves: the read then throws, the
                    // exception ends the script here, and the loop accepts the next connection.
                    m_script(ws);
                } catch (std::exception const&) {
                }
            }
        });
    }
    ~FakeDevTools()
    {
        // The flag must be set before the connection that follows. That connection only wakes the
        // blocked accept, after which the thread sees the flag and returns. The join also waits
        // for a running script, so a test's client has to be gone by then; the tests declare the
        // client after the server, which destroys it first.
        m_stopping = true;
        beast::error_code ec;
        tcp::socket poke(m_ioc);
        poke.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/devtools/page/X"; }

private:
    asio::io_context m_ioc;
    tcp::acceptor m_acceptor;
    std::function<void(Ws&)> m_script;
    std::atomic<bool> m_stopping { false };
    // Started in the constructor's body, when the acceptor, script and flag that it uses already
    // exist.
    std::thread m_thread;
};

json read_json(Ws& ws)
{
    // Reads one whole message and throws once the connection is gone, which is how the endless
    // scripts end.
    beast::flat_buffer b;
    ws.read(b);
    return json::parse(beast::buffers_to_string(b.data()));
}

void write_text(Ws& ws, std::string const& text)
{
    ws.text(true);
    ws.write(asio::buffer(text));
}

// Drains the connection until the client goes away.
void drain(Ws& ws)
{
    beast::flat_buffer b;
    beast::error_code ec;
    while (!ec) {
        ws.read(b, ec);
        b.consume(b.size());
    }
}

} // namespace

TEST(CdpClient, RepliesAreMatchedByIdInAnyOrder)
{
    std::vector<json> seen;
    std::mutex seen_mutex;
    FakeDevTools server([&](Ws& ws) {
        // Reading both requests before answering either guarantees that two are waiting at once,
        // so the order of the answers matters.
        json first = read_json(ws);
        json second = read_json(ws);
        {
            std::lock_guard lock(seen_mutex);
            seen.push_back(first);
            seen.push_back(second);
        }
        // An event between the requests and their replies has no id and must not disturb the
        // matching. No handler is installed, so it is dropped.
        write_text(ws, R"({"method":"Page.loadEventFired","params":{}})");
        // Answer the later request first.
        for (json const* m : { &second, &first }) {
            json reply = { { "id", (*m)["id"] } };
            if ((*m)["method"] == "A")
                reply["result"] = { { "who", "A" } };
            else
                reply["result"] = { { "who", "B" } };
            write_text(ws, reply.dump());
        }
        drain(ws);
    });
    for (int connection = 0; connection < 2; ++connection) {
        auto client = CdpClient::connect(server.url());
        ASSERT_TRUE(client.ok()) << client.error();
        auto a = std::async(std::launch::async, [&] { return (*client)->request("A", json::object()); });
        // Gives the first request time to take its id and be sent, so that A gets 1 and B gets 2
        // as checked below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto b = std::async(std::launch::async, [&] { return (*client)->request("B", { { "k", 1 } }); });
        auto ra = a.get();
        auto rb = b.get();
        ASSERT_TRUE(ra.ok()) << ra.error();
        ASSERT_TRUE(rb.ok()) << rb.error();
        EXPECT_EQ((*ra)["who"], "A");
        EXPECT_EQ((*rb)["who"], "B");
        (*client)->close();
    }
    // Two connections with two requests each. The script filled the list before it answered, and
    // all four answers have arrived.
    ASSERT_EQ(seen.size(), 4u);
    // Every connection numbers its requests from 1, in the order they were started.
    EXPECT_EQ(seen[0].dump(), R"({"id":1,"method":"A","params":{}})");
    // Comparing the text also pins the order of the fields and that no sessionId is sent when none
    // was given.
    EXPECT_EQ(seen[1].dump(), R"({"id":2,"method":"B","params":{"k":1}})");
    EXPECT_EQ(seen[2]["id"], 1);
    EXPECT_EQ(seen[3]["id"], 2);
}

TEST(CdpClient, ReplyShapesAndEvaluation)
{
    // Method name -> raw reply text (with the id filled in).
    std::map<std::string, std::string> replies = {
        { "EmptyResult", R"({"id":ID,"result":{}})" },
        { "NoResult", R"({"id":ID})" },
        { "ErrorWithMessage", R"({"id":ID,"error":{"code":-32000,"message":"No node found"}})" },
        { "ErrorWithoutMessage", R"({"id":ID,"error":{"code":1}})" },
        { "ErrorNull", R"({"id":ID,"error":null})" },
        { "Runtime.evaluate", "" },
    };
    // Answers one request after another until the client leaves, choosing the reply by method or,
    // for evaluations, by expression.
    FakeDevTools server([&](Ws& ws) {
        beast::error_code ec;
        while (true) {
            beast::flat_buffer b;
            ws.read(b, ec);
            if (ec)
                return;
            json m = json::parse(beast::buffers_to_string(b.data()));
            std::string id = std::to_string(m["id"].get<int>());
            std::string method = m["method"];
            std::string text;
            if (method == "Runtime.evaluate") {
                std::string expr = m["params"]["expression"];
                EXPECT_EQ(m["params"]["returnByValue"], true);
                EXPECT_EQ(m["params"]["awaitPromise"], true);
                if (expr == "1 + 1")
                    text = R"({"id":ID,"result":{"result":{"type":"number","value":2}}})";
                else if (expr == "undefined")
                    text = R"({"id":ID,"result":{"result":{"type":"undefined"}}})";
                else if (expr == "throw")
                    text = R"({"id":ID,"result":{"result":{},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}}})";
                else if (expr == "text-only")
                    text = R"J({"id":ID,"result":{"result":{},"exceptionDetails":{"text":"Uncaught (in promise)"}}})J";
                else
                    text = R"({"id":ID,"result":{"result":{},"exceptionDetails":{}}})";
            } else {
                // The empty table entry for Runtime.evaluate is never reached here, because that
                // method is handled above.
                text = replies[method];
            }
            // Puts the request's own id in place of the first "ID" in the template; without it the
            // reply would match no request.
            text.replace(text.find("ID"), 2, id);
            write_text(ws, text);
        }
    });
    auto client = CdpClient::connect(server.url());
    ASSERT_TRUE(client.ok()) << client.error();
    auto& c = **client;

    // An empty result object and a missing result are kept apart: the first stays {}, the second
    // becomes null.
    EXPECT_EQ(*c.request("EmptyResult", json::object()), json::object());
    EXPECT_EQ(*c.request("NoResult", json::object()), json(nullptr));
    struct Case {
        char const* method;
        char const* message;
    };
    // The method's name goes in front of the peer's message. An error without a message and one
    // that is null both fall back to the same generic text.
    for (auto const& k : { Case { "ErrorWithMessage", "ErrorWithMessage: No node found" }, Case { "ErrorWithoutMessage", "ErrorWithoutMessage: 未知 CDP 错误" },
             Case { "ErrorNull", "ErrorNull: 未知 CDP 错误" } }) {
        auto r = c.request(k.method, json::object());
        ASSERT_FALSE(r.ok()) << k.method;
        EXPECT_EQ(r.error(), k.message);
    }
    EXPECT_EQ(*c.evaluate("1 + 1"), 2);
    EXPECT_EQ(*c.evaluate("undefined"), json(nullptr));
    struct Thrown {
        char const* expression;
        char const* message;
    };
    // The cases follow the order of preference: the first reply has both a text and a description
    // and the description wins, the second has only a text, and the third has empty details and
    // gets the fixed message.
    for (auto const& k : { Thrown { "throw", "Error: boom\n    at <anonymous>:1:7" }, Thrown { "text-only", "Uncaught (in promise)" },
             Thrown { "bare", "页面脚本执行失败" } }) {
        auto r = c.evaluate(k.expression);
        ASSERT_FALSE(r.ok()) << k.expression;
        EXPECT_EQ(r.error(), k.message);
    }
    c.close();
}

TEST(CdpClient, OddMessagesAreDroppedAndTheConnectionStaysUsable)
{
    test::TestEnv env(json { { "timeScale", 0.005 } }); // 60 s waits become 0.3 s
    ASSERT_TRUE(install_logging(env.root() / "logs", nullptr).ok());
    FakeDevTools server([&](Ws& ws) {
        // This request never gets a usable answer: what follows is unparsable text and three
        // replies with unacceptable ids, so it has to run into its timeout.
        json m = read_json(ws);
        write_text(ws, "this is not json");
        // Ids that are not non-negative integers belong to no request.
        for (char const* id : { "\"1\"", "-1", "1.5" })
            write_text(ws, std::string(R"({"id":)") + id + R"(,"result":{"bad":true}})");
        // The second request is read only after all the junk has gone out, so its success shows
        // that the junk did not break the connection.
        m = read_json(ws);
        // A reply nested past the limit is refused, not handed to the caller.
        write_text(ws, R"({"id":)" + m["id"].dump() + R"(,"result":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
        // A proper reply under the same id as the refused one. It still reaches the caller,
        // because a message that fails to parse is never matched and leaves the request waiting.
        write_text(ws, json { { "id", m["id"] }, { "result", { { "ok", true } } } }.dump());
        drain(ws);
    });
    auto client = CdpClient::connect(server.url());
    ASSERT_TRUE(client.ok()) << client.error();
    auto first = (*client)->request("Slow.method", json::object());
    ASSERT_FALSE(first.ok());
    // The timeout message names the method, so the caller can tell which command got no answer.
    EXPECT_EQ(first.error(), "浏览器 CDP 请求超时: Slow.method");
    auto second = (*client)->request("Next", json::object());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)["ok"], true);
    (*client)->close();

    std::ifstream log(env.root() / "logs" / "caldora.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("[browser-cdp] 无法解析 CDP 响应: this is not json"), std::string::npos) << text.str();
    // The refused reply is logged by its beginning, which is enough to recognise it.
    EXPECT_NE(text.str().find("[browser-cdp] 无法解析 CDP 响应: {\"id\":"), std::string::npos);
    // The refused reply is more than 200,000 bytes long, so a log below 10,000 bytes proves that
    // it was cut.
    EXPECT_LT(text.str().size(), 10000u) << "the refused reply is logged in part";
    reset_logging_for_tests();
}

TEST(CdpClient, ADroppedConnectionFailsEveryWaitingRequest)
{
    std::promise<void> three_read;
    FakeDevTools server([&](Ws& ws) {
        // The connection is dropped only after all three requests have arrived, so each of them
        // has been sent and is waiting for its reply.
        for (int i = 0; i < 3; ++i)
            read_json(ws);
        three_read.set_value();
        beast::get_lowest_layer(ws).close(); // no close handshake: the browser died
    });
    auto client = CdpClient::connect(server.url());
    ASSERT_TRUE(client.ok()) << client.error();
    std::vector<std::future<Result<json>>> waiting;
    for (char const* method : { "One", "Two", "Three" })
        waiting.push_back(std::async(std::launch::async, [&, method] { return (*client)->request(method, json::object()); }));
    // The requests may reach the peer in any order, but every future belongs to a fixed method,
    // and its error must name that method.
    for (auto [i, method] : { std::pair { 0, "One" }, { 1, "Two" }, { 2, "Three" } }) {
        auto r = waiting[i].get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("浏览器 CDP 响应通道已关闭: ") + method);
    }
    // The connection is marked closed before the waiting requests are woken, so by now a new one
    // is refused up front, with a different message from those that were waiting.
    auto later = (*client)->request("Four", json::object());
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "浏览器调试连接已关闭");
    (*client)->close(); // returns normally on an ended connection
}

TEST(CdpClient, ConnectFailuresNameTheCause)
{
    // A scheme that is not WebSocket, a port where a refused connection is expected, and an
    // address without a host.
    for (std::string url : { "http://127.0.0.1:9/x", "ws://127.0.0.1:1/devtools", "ws://:80/x" }) {
        auto r = CdpClient::connect(url);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().rfind("连接浏览器调试端口失败: ", 0), 0u) << r.error();
        // Something has to follow the common prefix, so that the message does give a cause.
        EXPECT_GT(r.error().size(), std::string("连接浏览器调试端口失败: ").size());
    }
}

// Turning a session's guard on is all or nothing: when one step fails, what the steps before it
// turned on is turned off again, so no request is left held with nobody answering it.
TEST(CdpClient, AHalfStartedGuardIsUndone)
{
    struct Case {
        int failing; // the command that fails, counted from 0
        std::vector<std::string> expected;
    };
    // Steps are undone in reverse order, and only those that succeeded. When command 1 fails, only
    // Fetch is on and needs turning off. When command 3, the auto-attach, fails, the script,
    // Network and Fetch are taken back and the auto-attach itself is not.
    std::vector<Case> const cases = {
        { 1, { "Fetch.enable", "Network.enable", "Fetch.disable" } },
        { 3, { "Fetch.enable", "Network.enable", "Page.addScriptToEvaluateOnNewDocument", "Target.setAutoAttach",
                 "Page.removeScriptToEvaluateOnNewDocument", "Network.disable", "Fetch.disable" } },
    };
    for (auto const& c : cases) {
        std::vector<json> seen;
        std::mutex seen_mutex;
        FakeDevTools server([&](Ws& ws) {
            // The count starts at 0 for the connection and the loop has no end of its own; the
            // read throws when the client closes.
            for (int n = 0;; ++n) {
                json m = read_json(ws);
                {
                    std::lock_guard lock(seen_mutex);
                    seen.push_back(m);
                }
                json reply = { { "id", m["id"] } };
                // Only the chosen command is refused. The undoing commands that follow it succeed
                // like the rest.
                if (n == c.failing)
                    reply["error"] = { { "code", -32000 }, { "message", "refused by the peer" } };
                else
                    reply["result"] = { { "identifier", "7" } };
                write_text(ws, reply.dump());
            }
        });
        auto client = CdpClient::connect(server.url());
        ASSERT_TRUE(client.ok()) << client.error();
        // Built by hand with nothing but a page connection: no browser process is needed to see
        // which commands the guard sends.
        BrowserSession session;
        session.id = "agent";
        session.target_id = "T";
        session.client = *client;
        auto guard = session.start_guard("browser_navigate");
        ASSERT_FALSE(guard.ok());
        EXPECT_NE(guard.error().find("refused by the peer"), std::string::npos) << guard.error();
        // A guard that failed to start must not be kept, or the session would pass for a guarded
        // one.
        EXPECT_EQ(session.guard(), nullptr);
        (*client)->close();
        // The server's thread still exists and writes to the same list, so reading it needs the
        // lock.
        std::lock_guard lock(seen_mutex);
        std::vector<std::string> methods;
        for (auto const& m : seen)
            methods.push_back(m["method"]);
        EXPECT_EQ(methods, c.expected) << c.failing;
        // Message 4 is the removal of the script, right after the refused auto-attach. It must
        // name the identifier "7" that the reply to the adding command returned, since the browser
        // removes a script by that identifier.
        if (c.failing == 3)
            EXPECT_EQ(seen[4]["params"]["identifier"], "7");
    }
}
