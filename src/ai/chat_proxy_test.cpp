/*
 * Exercises the proxy, mostly through its registered commands, against local TLS servers that
 * stand behind the test host name. The checks cover what reaches the server, which events reach
 * the sink and what the call answers. Such a test starts its server first, then a TestEnv that
 * points endpoint and route at it, then the Harness that binds the commands to a recording sink.
 * FakeServer gives prepared replies, while GatedStreamServer holds each fragment back until the
 * event before it has arrived, which shows that text is forwarded at once.
 */
#include "ai/chat_proxy.hpp"
#include "ai/commands.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace caldora;
using namespace caldora::test;

namespace {

constexpr char const* moonshot = "api.moonshot.test";

// Keeps events in arrival order as two parallel lists under one mutex, so entries at the same
// index belong together. The readers return copies, which stay valid while more events come in.
class RecordingSink final : public EventSink {
public:
    std::function<void(json const&)> on_event;

    void emit(std::string const& name, json const& payload) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_names.push_back(name);
            m_payloads.push_back(payload);
        }
        // Called after the lock is released: a handler that reads payloads() would otherwise block
        // on a mutex its own thread holds. The event is already recorded by then. on_event itself
        // is not guarded, so set it before the call that emits.
        if (on_event)
            on_event(payload);
    }
    std::vector<json> payloads() const
    {
        std::lock_guard lock(m_mutex);
        return m_payloads;
    }
    std::vector<std::string> names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (auto const& p : payloads())
            out.push_back(p["kind"].get<std::string>());
        return out;
    }
    std::string joined_chunks() const
    {
        std::string out;
        for (auto const& p : payloads()) {
            if (p["kind"] == "chunk")
                out += p["chunk"].get<std::string>();
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<json> m_payloads;
};

// Sets both halves of the redirection: the endpoint makes the test host the allowed one, and the
// route leads connections for it to the local server.
json rig_for(FakeServer const& server)
{
    return json { { "endpoints", { { "ai.moonshot", std::string("https://") + moonshot } } },
        { "connectTo", { server.route_for(moonshot) } } };
}

// The defaults describe a valid call. The key is padded with blanks and a line break to show that
// it gets trimmed, and the body says "stream": false so that a test can tell whether the proxy
// changed it.
json stream_args(std::string url = std::string("https://") + moonshot + "/v1/chat/completions",
    std::string provider = "KIMI", json body = json { { "model", "kimi" }, { "stream", false } })
{
    return json { { "requestId", "r1" }, { "url", url }, { "apiKey", "  sk-secret \n" }, { "provider", provider },
        { "body", body } };
}

// sink is declared before commands because the streaming handler keeps a reference to it; members
// are destroyed in reverse order, so the handlers go first.
struct Harness {
    RecordingSink sink;
    TestCommands commands;
    Harness() { register_ai_commands(commands, sink); }
};

} // namespace

TEST(ChatProxy, AllowsOnlyTheMoonshotHostForKimiAndMoonshot)
{
    TestEnv env(json { { "endpoints", { { "ai.moonshot", "https://api.moonshot.test" } } } });
    struct Row {
        char const* provider;
        char const* host;
        bool allowed;
    };
    // "KIMI2" shows that the provider is matched whole, and "api.moonshot.test.evil.test" that a
    // host which only begins with the allowed name is refused. The hosts are lower-case, as the
    // function expects them.
    Row const rows[] = {
        { "KIMI", "api.moonshot.test", true },
        { "  kimi \t", "api.moonshot.test", true },
        { "Moonshot", "api.moonshot.test", true },
        { "OPENAI", "api.moonshot.test", false },
        { "KIMI2", "api.moonshot.test", false },
        { "KIMI", "evil.test", false },
        { "KIMI", "api.moonshot.test.evil.test", false },
        { "", "api.moonshot.test", false },
    };
    for (auto const& row : rows)
        EXPECT_EQ(is_allowed_ai_chat_proxy_host(row.provider, row.host), row.allowed) << row.provider << " " << row.host;
}

TEST(ChatProxy, NormalisesErrorBodiesToOneShape)
{
    std::string const html(10000, 'x');
    struct Row {
        std::uint16_t status;
        std::string body;
        json expected;
    };
    // The rows follow the function's order of choice: a ready error.message passes through,
    // strings under message, msg or error are wrapped, the rest is quoted. In
    // {"error":{"message":12}} neither the nested nor the outer value is a string, so it lands in
    // the last group. The 10000-character body is cut to 4000 plus "...". A 200 is treated like
    // any other status.
    std::vector<Row> const rows = {
        { 401, R"( {"error":{"message":"bad key","code":7}} )", json::parse(R"({"error":{"message":"bad key","code":7}})") },
        { 429, R"({"message":" slow down ","x":1})",
            json::parse(R"({"error":{"message":"slow down","type":"upstream_error","raw":{"message":" slow down ","x":1}}})") },
        { 400, R"({"message":5,"msg":"from msg"})",
            json::parse(R"({"error":{"message":"from msg","type":"upstream_error","raw":{"message":5,"msg":"from msg"}}})") },
        { 400, R"({"error":"plain text"})",
            json::parse(R"({"error":{"message":"plain text","type":"upstream_error","raw":{"error":"plain text"}}})") },
        { 500, "", json { { "error", { { "message", "AI 请求失败 (500): " }, { "type", "upstream_error" } } } } },
        { 502, html, json { { "error", { { "message", "AI 请求失败 (502): " + html.substr(0, 4000) + "..." }, { "type", "upstream_error" } } } } },
        { 400, R"({"error":{"message":12}})",
            json { { "error", { { "message", R"(AI 请求失败 (400): {"error":{"message":12}})" }, { "type", "upstream_error" } } } } },
        { 400, R"({"message":"   "})", json { { "error", { { "message", R"(AI 请求失败 (400): {"message":"   "})" }, { "type", "upstream_error" } } } } },
        { 200, R"({"choices":[]})", json { { "error", { { "message", R"(AI 请求失败 (200): {"choices":[]})" }, { "type", "upstream_error" } } } } },
        { 503, "  服务不可用  ", json { { "error", { { "message", "AI 请求失败 (503): 服务不可用" }, { "type", "upstream_error" } } } } },
    };
    for (auto const& row : rows) {
        std::string const text = normalize_openai_compatible_error_body(row.status, row.body);
        EXPECT_EQ(json::parse(text), row.expected) << row.body.substr(0, 80);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(ChatProxy, RefusesTargetsBeforeAnyEvent)
{
    FakeServer server({ .tls = true });
    TestEnv env(rig_for(server));
    Harness h;
    struct Row {
        json args;
        std::string message;
    };
    // One row each for scheme, provider and host. The second has the allowed host with another
    // provider, yet its message names the host, because one check covers both.
    std::vector<Row> const rows = {
        { stream_args("http://api.moonshot.test/v1/chat/completions"), "AI API 仅支持 HTTPS 地址" },
        { stream_args("https://api.moonshot.test/v1", "OpenAI"), "不允许通过代理请求该 AI API 地址: api.moonshot.test" },
        { stream_args("https://other.test/v1"), "不允许通过代理请求该 AI API 地址: other.test" },
    };
    for (auto const& row : rows) {
        // Both commands share the target check, so a row must give the same message through
        // either. The plain one does not read requestId, so it is left out there.
        for (char const* command : { "ai_chat_completion_stream", "ai_chat_completion_request" }) {
            json args = row.args;
            if (std::string_view(command) == "ai_chat_completion_request")
                args.erase("requestId");
            auto result = h.commands.call(command, args);
            ASSERT_FALSE(result.ok()) << command;
            EXPECT_EQ(result.error(), row.message) << command;
        }
    }
    auto malformed = h.commands.call("ai_chat_completion_stream", stream_args("not a url"));
    ASSERT_FALSE(malformed.ok());
    // Only the prefix is fixed; the rest is the URL parser's own text.
    EXPECT_TRUE(malformed.error().starts_with("AI API 地址格式有误: ")) << malformed.error();
    EXPECT_TRUE(h.sink.payloads().empty());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(ChatProxy, StreamSendsTheRequestAndForwardsTheEventStream)
{
    FakeServer server({ .tls = true });
    FakeResponse reply;
    reply.headers = { { "Content-Type", "text/event-stream; charset=utf-8" } };
    reply.chunks = { { "data: {\"a\":1}\n\n" }, { "data: [DONE]\n\n" } };
    server.on("POST", "/v1/chat/completions", [&](FakeRequest const&) { return reply; });
    TestEnv env(rig_for(server));
    Harness h;

    // Upper-case host and an explicit port still reach the allowed host.
    auto result = h.commands.call("ai_chat_completion_stream", stream_args("  https://API.Moonshot.test:443/v1/chat/completions "));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-secret");
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream, application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Caldora/4.6");
    EXPECT_EQ(requests[0].json(), (json { { "model", "kimi" }, { "stream", true } }));

    auto const events = h.sink.payloads();
    ASSERT_EQ(h.sink.kinds(), (std::vector<std::string> { "start", "chunk", "chunk", "end" }));
    for (auto const& name : h.sink.names())
        EXPECT_EQ(name, "ai-chat-completion-stream");
    // Comparing the dumped text fixes the key order and the explicit nulls as well as the values.
    EXPECT_EQ(events[0].dump(),
        R"({"requestId":"r1","kind":"start","status":200,"contentType":"text/event-stream; charset=utf-8","chunk":null,"error":null})");
    EXPECT_EQ(h.sink.joined_chunks(), "data: {\"a\":1}\n\ndata: [DONE]\n\n");
    EXPECT_EQ(events[3].dump(), R"({"requestId":"r1","kind":"end","status":null,"contentType":null,"chunk":null,"error":null})");

    // Only an object body gets "stream"; any other body travels unchanged.
    for (json const& body : { json::array({ "x" }), json("text"), json(nullptr) }) {
        // Earlier requests are dropped so that index 0 is the one from this round.
        server.clear_requests();
        ASSERT_TRUE(h.commands.call("ai_chat_completion_stream", stream_args(std::string("https://") + moonshot + "/v1/chat/completions#f", "kimi", body)).ok());
        EXPECT_EQ(server.requests().at(0).body, body.dump());
    }
}

TEST(ChatProxy, StreamNormalisesRepliesThatAreNotAnEventStream)
{
    FakeServer server({ .tls = true });
    TestEnv env(rig_for(server));
    struct Row {
        char const* name;
        FakeResponse reply;
        std::vector<std::string> kinds;
        long reported_status;
        std::string content_type;
        std::string chunk_message; // error.message of the normalised chunk ("" for streamed replies)
    };
    FakeResponse no_type;
    no_type.body = "data: x\n\n";
    // Declared as an event stream so that the loss comes after "start", when the proxy has to
    // report it through an event.
    FakeResponse cut;
    cut.headers = { { "Content-Type", "text/event-stream" } };
    cut.body = std::string(2000, 'd');
    cut.close_mid_body = true;
    // A 200 without a stream is reported as 502 while its message still quotes 200; the 401 and
    // 500 rows keep their number. In the row that quotes the key, the reply holds it without
    // padding, which is why the proxy masks the trimmed form.
    std::vector<Row> const rows = {
        { "json success", FakeResponse::json(json { { "choices", json::array() } }), { "start", "chunk", "end" }, 502,
            "application/json", R"(AI 请求失败 (200): {"choices":[]})" },
        { "401 with OpenAI error", FakeResponse::json(json { { "error", { { "message", "invalid key" } } } }, 401),
            { "start", "chunk", "end" }, 401, "application/json", "invalid key" },
        { "401 quoting the key", FakeResponse::json(json { { "error", { { "message", "Incorrect API key provided: sk-secret." } } } }, 401),
            { "start", "chunk", "end" }, 401, "application/json", "Incorrect API key provided: sk-…****." },
        { "500 empty", FakeResponse::text("", "text/plain", 500), { "start", "chunk", "end" }, 500, "application/json",
            "AI 请求失败 (500): " },
        { "no content type is a stream", no_type, { "start", "chunk", "end" }, 200, "text/event-stream", "" },
    };
    for (auto const& row : rows) {
        server.on("POST", "/v1/chat/completions", [&](FakeRequest const&) { return row.reply; });
        Harness h;
        auto result = h.commands.call("ai_chat_completion_stream", stream_args());
        ASSERT_TRUE(result.ok()) << row.name << ": " << result.error();
        auto const events = h.sink.payloads();
        ASSERT_EQ(h.sink.kinds(), row.kinds) << row.name;
        EXPECT_EQ(events[0]["status"], row.reported_status) << row.name;
        EXPECT_EQ(events[0]["contentType"], row.content_type) << row.name;
        // The streamed row is skipped because its chunk is the plain text "data: x", not JSON.
        if (!row.chunk_message.empty()) {
            EXPECT_EQ(json::parse(events[1]["chunk"].get<std::string>())["error"]["message"], row.chunk_message) << row.name;
        }
    }

    // A stream cut off by the network, also before its first byte: start, what arrived, then
    // error and no end.
    FakeResponse cut_at_once = cut;
    cut_at_once.body = "x";
    for (auto const& reply : { cut, cut_at_once }) {
        server.on("POST", "/v1/chat/completions", [&](FakeRequest const&) { return reply; });
        Harness h;
        auto result = h.commands.call("ai_chat_completion_stream", stream_args());
        // Still a success: after "start" the failure is told by an event, not by the call.
        ASSERT_TRUE(result.ok()) << result.error();
        auto kinds = h.sink.kinds();
        // How much arrives before the cut is left open, so only the first and last events are
        // fixed.
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(kinds.front(), "start");
        EXPECT_EQ(kinds.back(), "error");
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 0);
        EXPECT_TRUE(h.sink.payloads().back()["error"].get<std::string>().starts_with("读取 AI API 流失败: "));
    }
}

TEST(ChatProxy, PlainRequestAnswersAnyStatusAsAValue)
{
    FakeServer server({ .tls = true });
    server.on("POST", "/v1/chat/completions", [](FakeRequest const&) {
        // The streaming command would rewrite this body into an error object; here it must come
        // back unchanged.
        return FakeResponse::text("{\"error\":\"nope\"}", "application/json", 404);
    });
    TestEnv env(rig_for(server));
    Harness h;
    json args = stream_args();
    args.erase("requestId");
    auto result = h.commands.call("ai_chat_completion_request", args);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), R"({"status":404,"body":"{\"error\":\"nope\"}","contentType":"application/json"})");
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].json(), (json { { "model", "kimi" }, { "stream", false } })); // body unchanged
    EXPECT_TRUE(h.sink.payloads().empty());
}

namespace {

// A TLS server that writes each chunk of an event stream only after the test opened the gate,
// so a chunk can only be written once the event before it ("start" for the first) has arrived.
class GatedStreamServer {
public:
    // The thread starts in the constructor body, once all members exist: serve() uses the mutex,
    // condition variable and gate count, which are declared after m_thread. Port 0 lets the system
    // pick a free port, and the acceptor listens from construction, so a client may connect before
    // accept() runs.
    explicit GatedStreamServer(std::vector<std::string> chunks)
        : m_chunks(std::move(chunks))
        , m_tls(boost::asio::ssl::context::tls_server)
        , m_acceptor(m_io, { boost::asio::ip::make_address("127.0.0.1"), 0 })
    {
        m_tls.use_certificate_chain_file(test_cert_for_host(moonshot).string());
        m_tls.use_private_key_file(test_ca().server_key.string(), boost::asio::ssl::context::pem);
        m_thread = std::thread([this] { serve(); });
    }
    // serve() may still be waiting for a client or for a gate. The poke connection is closed again
    // at once, so the handshake fails and the thread leaves through its catch block. The join has
    // to come before the members are destroyed, because the thread uses them.
    ~GatedStreamServer()
    {
        open_gate();
        if (!m_accepted) {
            // Wake the blocked accept when no client ever came.
            boost::system::error_code ignored;
            boost::asio::ip::tcp::socket poke(m_io);
            poke.connect(m_acceptor.local_endpoint(), ignored);
        }
        m_thread.join();
    }
    int port() const { return m_acceptor.local_endpoint().port(); }
    // Counts openings instead of setting a flag, so one that comes before the server starts to
    // wait is not lost.
    void open_gate()
    {
        std::lock_guard lock(m_mutex);
        ++m_gates;
        m_cv.notify_all();
    }
    bool starved() const { return m_starved; }

private:
    // Serves one connection: reads the whole request, sends the head, then one chunk per gate. A
    // timeout or an exception sets m_starved, which the test reads after the call.
    void serve()
    {
        try {
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(m_io, m_tls);
            m_acceptor.accept(stream.next_layer());
            m_accepted = true;
            stream.handshake(boost::asio::ssl::stream_base::server);
            boost::asio::streambuf buffer;
            boost::asio::read_until(stream, buffer, "\r\n\r\n");
            std::string head(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
            auto const length_at = head.find("Content-Length: ");
            std::size_t const length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
            // read_until may take in more than the headers. With 200 header bytes, 230 bytes
            // buffered and a Content-Length of 50, have is 30 and 20 more are read.
            std::size_t const have = buffer.size() - (head.find("\r\n\r\n") + 4);
            if (length > have)
                boost::asio::read(stream, buffer, boost::asio::transfer_exactly(length - have));
            boost::asio::write(stream, boost::asio::buffer(std::string(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")));
            for (std::size_t i = 0; i < m_chunks.size(); ++i) {
                std::unique_lock lock(m_mutex);
                // Chunk i needs i + 1 openings: the first goes out after "start", the second after
                // the first "chunk". The time limit turns a proxy that holds text back into a
                // failed expectation instead of an endless wait.
                if (!m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_gates > i; })) {
                    m_starved = true;
                    break;
                }
                // Released before the write, which may block: open_gate() needs this mutex and is
                // called from the event handler.
                lock.unlock();
                std::ostringstream frame;
                // Chunked framing puts the size in hex before the data, so the 14 bytes of "data:
                // [DONE]\n\n" go out with size "e".
                frame << std::hex << m_chunks[i].size() << "\r\n" << m_chunks[i] << "\r\n";
                boost::asio::write(stream, boost::asio::buffer(frame.str()));
            }
            // Sent after a timeout too, so that the client sees a finished body and the call can
            // return.
            boost::asio::write(stream, boost::asio::buffer(std::string("0\r\n\r\n")));
            boost::system::error_code ignored;
            stream.shutdown(ignored);
        } catch (std::exception const&) {
            m_starved = true;
        }
    }

    std::vector<std::string> m_chunks;
    boost::asio::io_context m_io;
    boost::asio::ssl::context m_tls;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_gates = 0;
    // Atomic because the server thread writes these two and the test thread reads them without the
    // mutex.
    std::atomic<bool> m_starved = false;
    std::atomic<bool> m_accepted = false;
};

} // namespace

TEST(ChatProxy, StartsOnTheHeadAndForwardsEachFragmentBeforeTheNextIsSent)
{
    // "你" (E4 BD A0) is split between the first two fragments.
    std::vector<std::string> const fragments = { "data: a\xE4\xBD", "\xA0" "b\n\n", "data: [DONE]\n\n" };
    GatedStreamServer server(fragments);
    TestEnv env(json { { "endpoints", { { "ai.moonshot", std::string("https://") + moonshot } } },
        { "connectTo", { std::string(moonshot) + ":443:127.0.0.1:" + std::to_string(server.port()) } } });
    Harness h;
    // Set before the call, as "start" already has to open a gate: the count is then 1 and fragment
    // 0 may go, and its chunk raises it to 2 for fragment 1. Each fragment is cut so that it
    // yields some text; one holding only part of a character would raise no event and leave the
    // next gate shut.
    h.sink.on_event = [&](json const& event) {
        if (event["kind"] == "start" || event["kind"] == "chunk")
            server.open_gate();
    };
    auto result = h.commands.call("ai_chat_completion_stream", stream_args());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(server.starved()) << "a fragment was not forwarded before the next one was due";

    auto const events = h.sink.payloads();
    ASSERT_EQ(h.sink.kinds(), (std::vector<std::string> { "start", "chunk", "chunk", "chunk", "end" }));
    EXPECT_EQ(events[1]["chunk"], "data: a");
    // E4 BD waits in the decoder after the first fragment and is joined with A0 from the second.
    // The literal is split before "b" because "\xA0b" would be read as one longer hex escape.
    EXPECT_EQ(events[2]["chunk"], "\xE4\xBD\xA0" "b\n\n");
    EXPECT_EQ(events[3]["chunk"], "data: [DONE]\n\n");
}

TEST(ChatProxy, TheApplicationEmitsStreamEventsBeforeAnsweringTheCall)
{
    FakeServer server({ .tls = true });
    FakeResponse reply;
    reply.headers = { { "Content-Type", "text/event-stream" } };
    reply.chunks = { { "data: 1\n\n" }, { "data: 2\n\n", std::chrono::milliseconds(50) } };
    server.on("POST", "/v1/chat/completions", [&](FakeRequest const&) { return reply; });
    TestEnv env(rig_for(server));

    auto const lines = invoke_lines({ { { "id", 1 }, { "cmd", "ai_chat_completion_stream" }, { "args", stream_args() } } });
    std::vector<std::string> kinds;
    for (auto const& line : lines) {
        if (line.contains("event")) {
            EXPECT_EQ(line["event"], "ai-chat-completion-stream");
            EXPECT_EQ(line["payload"]["requestId"], "r1");
            kinds.push_back(line["payload"]["kind"]);
        }
    }
    EXPECT_EQ(kinds.front(), "start");
    EXPECT_EQ(kinds.back(), "end");
    ASSERT_FALSE(lines.empty());
    // The answer being the last line shows that the events were written before it; "ok" is null
    // because the streaming call has no value to return.
    EXPECT_EQ(lines.back(), (json { { "id", 1 }, { "ok", nullptr } }));
}
