/*
 * Runs the adapter, its helper functions and the bridge commands against servers inside the test
 * process, so no test needs the real platform. The HTTP fixture answers the token, message, image
 * and user requests, while the WebSocket server plays the long connection, whose URL the adapter
 * learns from an HTTP answer that each connection test registers. Scripted frames go out through
 * that socket, acknowledgements come back into its record, and accepted messages reach a recording
 * sink. Those arrive on other threads, so the tests wait on a condition variable under the
 * matching mutex before they check anything.
 */
#include "bridge/bridge_manager.hpp"
#include "bridge/commands.hpp"
#include "bridge/feishu_adapter.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

using namespace caldora;
using namespace caldora::test;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Keeps the payloads of inbound events for a test to inspect. Events under other names are
// dropped, so the size of the list counts forwarded messages alone. Readers take the mutex, since
// the adapter may emit from a thread of its own while the test is waiting.
struct RecordingSink : EventSink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> inbound;
    void emit(std::string const& name, json const& payload) override
    {
        if (name != "caldor://bridge-inbound")
            return;
        std::lock_guard lock(mutex);
        inbound.push_back(payload);
        changed.notify_all();
    }
};

// A WebSocket server that records the binary messages it receives and sends scripted frames.
struct FakeWs {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, which port() reads back for the URL. The acceptor
    // is listening before the thread starts, so a client that connects early simply queues.
    tcp::acceptor acceptor { io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0) };
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::vector<std::string> to_send;
    int connections = 0;
    bool drop_first = false;
    bool stopping = false;
    tcp::socket* current = nullptr; // the connection being served, so the destructor can end it

    FakeWs()
    {
        thread = std::thread([this] {
            for (;;) {
                tcp::socket socket(io);
                beast::error_code ec;
                acceptor.accept(socket, ec);
                if (ec)
                    return;
                websocket::stream<tcp::socket> ws(std::move(socket));
                {
                    // Checking stopping and publishing current under one lock closes the gap with
                    // the destructor: either it finds the socket here and shuts it down, or this
                    // thread sees the flag and leaves. Without that, a connection accepted during
                    // teardown could block in a read and the join would never return.
                    std::lock_guard lock(mutex);
                    if (stopping)
                        return;
                    current = &ws.next_layer();
                }
                // Clears the pointer however this round ends: failed handshake, deliberate drop or
                // finished read loop. It is declared after ws and so destroyed before it, which
                // means the destructor of the server can never shut down a socket that is already
                // gone.
                struct Forget {
                    FakeWs* self;
                    ~Forget()
                    {
                        std::lock_guard lock(self->mutex);
                        self->current = nullptr;
                    }
                } forget { this };
                ws.accept(ec);
                if (ec)
                    continue;
                // Frames are encoded bytes, not text, so they must go out as binary messages; a
                // text message would have to be valid UTF-8.
                ws.binary(true);
                int n;
                {
                    std::lock_guard lock(mutex);
                    // Counted only after the handshake succeeds, so the poke from the destructor
                    // and failed upgrades don't show up in the number that tests compare.
                    n = ++connections;
                    changed.notify_all();
                }
                if (drop_first && n == 1)
                    continue; // the stream ends at once: the client reconnects
                std::thread writer([&] {
                    std::vector<std::string> frames;
                    {
                        std::lock_guard lock(mutex);
                        // Swapping takes the script out under the lock and leaves to_send empty,
                        // so a reconnecting client isn't sent the same frames again. The writes
                        // then run without holding the mutex.
                        frames.swap(to_send);
                    }
                    for (auto const& f : frames) {
                        beast::error_code wec;
                        ws.write(boost::asio::buffer(f), wec);
                    }
                });
                // The join comes before the first read, so the whole script is written before any
                // answer is collected.
                writer.join();
                for (;;) {
                    beast::flat_buffer buffer;
                    // The read blocks without the mutex, which is taken only to store the message;
                    // otherwise a test in wait() could not run its predicate. An error, including
                    // a normal close by the client, ends this connection and sends the thread back
                    // to accept.
                    ws.read(buffer, ec);
                    if (ec)
                        break;
                    std::lock_guard lock(mutex);
                    received.push_back(beast::buffers_to_string(buffer.data()));
                    changed.notify_all();
                }
            }
        });
    }
    // Shutdown runs in a fixed order: set the flag and break the current connection under the
    // lock, release it, then poke the acceptor and join. The lock has to be released first because
    // the server thread needs it to see the flag and to clear current.
    ~FakeWs()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            beast::error_code ec;
            if (current)
                current->shutdown(tcp::socket::shutdown_both, ec);
        }
        // Wake a blocking accept with a connection of our own, then wait for the server thread.
        beast::error_code ec;
        tcp::socket poke(io);
        poke.connect(acceptor.local_endpoint(), ec);
        thread.join();
    }
    int port() { return acceptor.local_endpoint().port(); }
    template<class P>
    bool wait(P predicate)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return predicate(); });
    }
};

// Builds one message event. The content field is itself JSON packed into a string, hence the inner
// dump(). The message id derives from the event id, so calling this twice with "ev1" yields
// "om_ev1" both times, as a redelivered event would.
std::string event_json(std::string const& event_id, std::string const& chat_type, std::string const& text, std::string const& open_id = "ou_1")
{
    json content = { { "text", text } };
    return json { { "header", { { "event_id", event_id }, { "event_type", "im.message.receive_v1" } } },
        { "event",
            { { "sender", { { "sender_id", { { "open_id", open_id } } }, { "sender_type", "user" } } },
                { "message", { { "message_id", "om_" + event_id }, { "chat_id", "oc_chat" }, { "chat_type", chat_type }, { "message_type", "text" }, { "content", content.dump() } } } } } }
        .dump();
}

// Wraps a payload in an event frame with fixed ids, so that an acknowledgement can be matched by
// its seq_id of 42. The extra headers carry the message_id, sum and seq of a split event; without
// them the payload stands as a whole event.
FeishuFrame event_frame(std::string payload, std::vector<FeishuFrameHeader> extra = {})
{
    FeishuFrame f;
    f.seq_id = 42;
    f.service = 12;
    f.method = 1;
    f.headers = { { "type", "event" } };
    f.headers.insert(f.headers.end(), extra.begin(), extra.end());
    f.payload = std::move(payload);
    return f;
}

struct FeishuFixture : ::testing::Test {
    FakeServer http;
    // Created in SetUp because it needs the origin of the running HTTP server. Being declared
    // after http, it is also destroyed before it.
    std::unique_ptr<TestEnv> env;
    int token_requests = 0;
    // Read afresh at each token request, so a test can change the answer midway and affect the
    // next fetch. With 7200 seconds and the 300 second margin, a token is reusable for 6900
    // seconds.
    json token_answer = { { "code", 0 }, { "tenant_access_token", "t-123" }, { "expire", 7200 } };

    void SetUp() override
    {
        env = std::make_unique<TestEnv>(json { { "endpoints", { { "feishu.open", http.origin() } } }, { "timeScale", 0.1 } });
        http.on("POST", "/open-apis/auth/v3/tenant_access_token/internal", [this](FakeRequest const&) {
            ++token_requests;
            return FakeResponse::json(token_answer);
        });
        http.on("POST", "/open-apis/im/v1/messages", [](FakeRequest const&) { return FakeResponse::json({ { "code", 0 }, { "data", { { "message_id", "om_new" } } } }); });
        // Takes the requests whose path contains an id, which an exact route can't match. The user
        // answer has a blank avatar_72 ahead of a usable avatar_240 on purpose, to pin down that
        // the adapter doesn't move on to the larger size.
        http.fallback([](FakeRequest const& r) {
            if (r.method == "PATCH")
                return FakeResponse::json({ { "code", 0 } });
            if (r.path == "/open-apis/im/v1/images")
                return FakeResponse::json({ { "code", 0 }, { "data", { { "image_key", "img_1" } } } });
            if (r.path.starts_with("/open-apis/contact/v3/users/"))
                return FakeResponse::json({ { "code", 0 }, { "data", { { "user", { { "name", "Ann" }, { "avatar", { { "avatar_72", "  " }, { "avatar_240", "https://a.test/240" } } } } } } } });
            return FakeResponse::text("not found", "text/plain", 404);
        });
    }
};

} // namespace

TEST(FeishuHelpers, CardAndMessageIds)
{
    EXPECT_EQ(markdown_card_content("say \"hi\"\nbye"),
        R"({"config":{"wide_screen_mode":true},"elements":[{"tag":"div","text":{"content":"say \"hi\"\nbye","tag":"lark_md"}}]})");
    EXPECT_EQ(extract_feishu_message_id(json::parse(R"({"data":{"message_id":"a"}})")), "a");
    // A message_id of the wrong type ends the search: the value 5 gives no id, even though a
    // usable "b" sits deeper in the same object.
    EXPECT_EQ(extract_feishu_message_id(json::parse(R"({"data":{"message_id":5,"message":{"message_id":"b"}}})")), std::nullopt);
    EXPECT_EQ(extract_feishu_message_id(json::parse(R"({"message_id":"top"})")), "top");
    EXPECT_EQ(extract_feishu_message_id(json::parse(R"({"message_id":"  "})")), std::nullopt);
    EXPECT_EQ(ws_query_param("wss://x.test/ws?service_id=12&x=1", "service_id"), "12");
    // A parameter that is present but empty gives an empty string, while a missing one gives no
    // value. The bare "a" without an equals sign is skipped and doesn't stop the search.
    EXPECT_EQ(ws_query_param("wss://x.test/ws?a&service_id=", "service_id"), "");
    EXPECT_EQ(ws_query_param("wss://x.test/ws", "service_id"), std::nullopt);
}

TEST_F(FeishuFixture, RepliesEditsImagesAndTheTokenCache)
{
    RecordingSink sink;
    FeishuAdapter adapter("cli_a", "secret", sink);
    auto id = adapter.send_reply("oc_1", "**hi**");
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, "om_new");
    ASSERT_TRUE(adapter.send_reply("oc_1", "again").ok());
    EXPECT_EQ(token_requests, 1) << "one token serves until 300 s before expiry";
    auto requests = http.requests();
    // The order of requests is part of the check: index 0 is the token fetch and index 1 the first
    // message, sent with the token just obtained.
    EXPECT_EQ(requests[0].body, R"({"app_id":"cli_a","app_secret":"secret"})");
    EXPECT_EQ(requests[1].target, "/open-apis/im/v1/messages?receive_id_type=chat_id");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer t-123");
    json const expected_card = { { "content", markdown_card_content("**hi**") }, { "msg_type", "interactive" }, { "receive_id", "oc_1" } };
    EXPECT_EQ(requests[1].body, expected_card.dump());

    EXPECT_EQ(adapter.update_reply("  ", "x").error(), "飞书消息 ID 不能为空");
    ASSERT_TRUE(adapter.update_reply("om/1 ?", "edited").ok());
    // The id is percent-encoded as one path segment: the slash becomes %2F, the space %20 and the
    // question mark %3F. Left raw, the slash would split the path and the question mark would
    // start a query.
    EXPECT_EQ(http.requests().back().target, "/open-apis/im/v1/messages/om%2F1%20%3F");
    EXPECT_EQ(adapter.send_image("oc_1", "", "image/png").error(), "飞书图片内容不能为空");
    ASSERT_TRUE(adapter.send_image("oc_1", "PNGDATA", "image/png").ok());
    // Sending an image takes two requests, the upload and then a message that carries the returned
    // key, so the upload is the second from the end.
    auto upload = http.requests()[http.requests().size() - 2];
    EXPECT_NE(upload.body.find("filename=\"caldor-image.png\""), std::string::npos);
    EXPECT_NE(upload.body.find("name=\"image_type\""), std::string::npos);
    EXPECT_EQ(http.requests().back().json()["content"], R"({"image_key":"img_1"})");
    // Two text replies and one image make 3; the successful edit in between adds nothing.
    EXPECT_EQ(adapter.status().sent_count, 3u) << "edits are not counted";

    // A short-lived token is never reused.
    token_answer = { { "code", 0 }, { "tenant_access_token", "t-short" }, { "expire", 300 } };
    // An expiry of 300 seconds minus the 300 second margin leaves no time for reuse, so both sends
    // fetch a token: 1 from before plus 2 makes 3. A new adapter is needed because the first still
    // holds its long-lived token.
    FeishuAdapter second("cli_a", "secret", sink);
    ASSERT_TRUE(second.send_reply("oc", "a").ok());
    ASSERT_TRUE(second.send_reply("oc", "b").ok());
    EXPECT_EQ(token_requests, 3);

    token_answer = { { "code", 99991663 }, { "msg", "bad" } };
    FeishuAdapter third("cli_a", "secret", sink);
    EXPECT_EQ(third.send_reply("oc", "a").error(), R"(飞书 token API 错误: {"code":99991663,"msg":"bad"})");
}

TEST_F(FeishuFixture, LongConnectionPingsAcknowledgesAndDeduplicates)
{
    FakeWs ws;
    http.on("POST", "/callback/ws/endpoint", [&](FakeRequest const& r) {
        EXPECT_EQ(r.header("locale"), "zh");
        EXPECT_EQ(r.body, R"({"AppID":"cli_a","AppSecret":"secret"})");
        return FakeResponse::json({ { "code", 0 },
            { "data", { { "URL", "ws://127.0.0.1:" + std::to_string(ws.port()) + "/ws?service_id=12&x=1" }, { "ClientConfig", { { "PingInterval", 10 } } } } } });
    });
    auto payload = event_json("ev1", "group", " hi ");
    // Integer division, so the last part takes the remainder: a payload of 200 bytes would split
    // into 66, 66 and 68. The cuts ignore JSON structure, so the parts can be parsed only once
    // joined in seq order.
    std::size_t third = payload.size() / 3;
    ws.to_send = {
        encode_frame(event_frame(payload.substr(0, third), { { "message_id", "m1" }, { "sum", "3" }, { "seq", "0" } })),
        encode_frame(event_frame(payload.substr(third, third), { { "message_id", "m1" }, { "sum", "3" }, { "seq", "1" } })),
        encode_frame(event_frame(payload.substr(2 * third), { { "message_id", "m1" }, { "sum", "3" }, { "seq", "2" } })),
        encode_frame(event_frame(event_json("ev1", "group", "hi"))), // the same event again
        encode_frame(event_frame(event_json("ev2", "p2p", "  direct  ", "ou_2"))),
    };

    // The sink outlives the manager, which stops its adapters when it goes.
    RecordingSink sink;
    auto manager = std::make_shared<BridgeManager>(null_event_sink());
    auto adapter = std::make_shared<FeishuAdapter>("cli_a", "secret", sink);
    // Registering is enough to start the adapter; the test never calls start() itself.
    ASSERT_TRUE(manager->register_adapter(adapter).ok());

    // A ping goes out right after connecting, and one acknowledgement per complete event.
    ASSERT_TRUE(ws.wait([&] { return std::count_if(ws.received.begin(), ws.received.end(), [](auto const& m) { return m != build_ping_frame(12); }) >= 3; }));
    {
        std::lock_guard lock(ws.mutex);
        std::size_t pings = 0, acks = 0;
        for (auto const& message : ws.received) {
            // The 12 comes from service_id in the connection URL, so a match also proves that the
            // adapter parsed the query and put the value into its ping.
            if (message == build_ping_frame(12)) {
                ++pings;
                continue;
            }
            auto ack = decode_frame(message);
            ASSERT_TRUE(ack.ok());
            EXPECT_EQ(ack->payload, R"({"code":200})");
            EXPECT_EQ(ack->seq_id, 42u);
            EXPECT_TRUE(frame_header_i32(ack->headers, "biz_rt").has_value());
            EXPECT_EQ(frame_header_text(ack->headers, "type"), "event");
            ++acks;
        }
        EXPECT_GE(pings, 1u);
        EXPECT_EQ(acks, 3u) << "parts of a split event are not acknowledged";
    }
    {
        std::unique_lock lock(sink.mutex);
        // Acknowledgements seen by the server say nothing about how far the sink has got, so this
        // needs a wait of its own.
        ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(60), [&] { return sink.inbound.size() >= 2; }));
        EXPECT_EQ(sink.inbound.size(), 2u) << "the repeated event is forwarded once";
        // Group text is trimmed and prefixed with the sender's name from the user lookup, and the
        // session is keyed by chat. The direct message below has no prefix and is keyed by the
        // sender's open_id instead.
        EXPECT_EQ(sink.inbound[0]["text"], "Ann: hi");
        EXPECT_EQ(sink.inbound[0]["sessionKey"], "feishu_group_oc_chat");
        EXPECT_EQ(sink.inbound[0]["senderAvatar"], nullptr) << "the first avatar present decides, and it is blank";
        EXPECT_EQ(sink.inbound[1]["text"], "direct");
        EXPECT_EQ(sink.inbound[1]["sessionKey"], "feishu_dm_ou_2");
    }
    auto status = manager->get_status();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0].connected);
    EXPECT_TRUE(status[0].last_connected_at.has_value());
    // Counts distinct events passed on, not the five frames or the three acknowledgements.
    EXPECT_EQ(status[0].received_count, 2u);

    ASSERT_TRUE(manager->remove("feishu").ok());
    EXPECT_FALSE(adapter->status().connected);
    EXPECT_EQ(manager->remove("feishu").error(), "平台 feishu 未连接");
}

// Each bad payload is a complete frame, so the frame layer accepts it and the fault lies only in
// the event inside. Dropping such an event without an acknowledgement, or closing the connection
// over it, would fail the checks below.
TEST_F(FeishuFixture, MalformedEventsAreAcknowledgedAndDropped)
{
    FakeWs ws;
    http.on("POST", "/callback/ws/endpoint", [&](FakeRequest const&) {
        return FakeResponse::json({ { "code", 0 }, { "data", { { "URL", "ws://127.0.0.1:" + std::to_string(ws.port()) + "/ws" } } } });
    });
    auto with_event = [](std::string const& id, json event) {
        return json { { "header", { { "event_id", id }, { "event_type", "im.message.receive_v1" } } }, { "event", std::move(event) } }.dump();
    };
    json const good = json::parse(event_json("ok", "p2p", "fine"))["event"];
    json wrong_message = good, wrong_sender = good, blank_text = good;
    wrong_message["message"] = "text";
    wrong_sender["sender"] = json::array({ 1 });
    // Ideographic and no-break spaces count as blank too, so trimming ASCII spaces alone would let
    // this message through.
    blank_text["message"]["content"] = json { { "text", "\u3000\u3000\u00a0" } }.dump();
    std::vector<std::string> const bad = {
        with_event("e1", nullptr),
        with_event("e2", "a string"),
        with_event("e3", json::array({ 1, 2 })),
        with_event("e4", wrong_message),
        with_event("e5", wrong_sender),
        with_event("e6", blank_text),
        R"(["not","an","object"])",
        R"({"header":{"event_type":"im.message.receive_v1","event_id":5},"event":{"message":{"message_id":[]}}})",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (auto const& payload : bad)
        ws.to_send.push_back(encode_frame(event_frame(payload)));
    ws.to_send.push_back(encode_frame(event_frame(with_event("last", good))));

    RecordingSink sink;
    FeishuAdapter adapter("cli_a", "secret", sink);
    ASSERT_TRUE(adapter.start().ok());
    // Every frame is acknowledged, the connection stays, and only the good event goes on.
    ASSERT_TRUE(ws.wait([&] { return ws.received.size() >= bad.size() + 1; }));
    {
        std::unique_lock lock(sink.mutex);
        ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !sink.inbound.empty(); }));
        ASSERT_EQ(sink.inbound.size(), 1u);
        EXPECT_EQ(sink.inbound[0]["text"], "fine");
    }
    // A single connection shows that none of the bad payloads made the adapter drop the line and
    // reconnect.
    EXPECT_EQ(ws.connections, 1);
    EXPECT_TRUE(adapter.status().connected);
    adapter.stop();
}

// Two failures come in turn: the first endpoint request gets an HTML error page with status 502,
// and the first WebSocket connection then ends right after its handshake. The adapter has to retry
// past both by itself, after a single start().
TEST_F(FeishuFixture, ReconnectsAfterALostConnectionAndRecordsEndpointErrors)
{
    FakeWs ws;
    ws.drop_first = true;
    bool broken = true;
    http.on("POST", "/callback/ws/endpoint", [&](FakeRequest const&) {
        if (broken) {
            broken = false;
            return FakeResponse::text("<html>oops</html>", "text/html", 502);
        }
        // The key is lower case here and upper case in the other connection tests, so both
        // spellings have to be accepted.
        return FakeResponse::json({ { "code", 0 }, { "data", { { "url", "ws://127.0.0.1:" + std::to_string(ws.port()) + "/ws" } } } });
    });
    RecordingSink sink;
    FeishuAdapter adapter("cli_a", "secret", sink);
    ASSERT_TRUE(adapter.start().ok());
    ASSERT_TRUE(ws.wait([&] { return ws.connections >= 2; })) << "reconnected after the stream ended";
    // The server counts a connection at its own end of the handshake, which can be slightly before
    // the adapter reports itself connected. Polling allows up to 600 times 50 ms, or 30 seconds.
    for (int i = 0; i < 600 && !adapter.status().connected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto status = adapter.status();
    EXPECT_TRUE(status.connected);
    EXPECT_FALSE(status.last_error.has_value()) << "a successful connection clears the endpoint error";
    adapter.stop();
    EXPECT_FALSE(adapter.status().connected);
}

TEST(BridgeCommands, Table)
{
    TestEnv env;
    auto manager = std::make_shared<BridgeManager>(null_event_sink());
    TestCommands commands;
    register_bridge_commands(commands, manager);
    EXPECT_EQ(*commands.call("bridge_get_status"), json::array());
    EXPECT_EQ(commands.call("bridge_connect_feishu", { { "appId", "  " }, { "appSecret", "s" } }).error(), "飞书 App ID 和 App Secret 不能为空");
    EXPECT_EQ(commands.call("bridge_connect_feishu", { { "appId", "cli" }, { "appSecret", "\u3000\u3000" } }).error(), "飞书 App ID 和 App Secret 不能为空");
    // The name is 10 << 20, or 10,485,760, characters long, yet the error repeats only the first
    // 64 and an ellipsis, so oversized input can't inflate the message.
    EXPECT_EQ(commands.call("bridge_send_reply", { { "platform", std::string(10 << 20, 'p') }, { "chatId", "c" }, { "text", "t" } }).error(),
        "平台 " + std::string(64, 'p') + "… 未连接");
    EXPECT_EQ(commands.call("bridge_disconnect", { { "platform", "Feishu" } }).error(), "平台 Feishu 未连接");
    // The surrounding spaces are gone from the error, so the platform name is trimmed before it is
    // looked up.
    EXPECT_EQ(commands.call("bridge_send_reply", { { "platform", " wechat " }, { "chatId", "c" }, { "text", "t" } }).error(), "平台 wechat 未连接");
    EXPECT_EQ(commands.call("bridge_update_reply", { { "platform", "feishu" }, { "messageId", "m" }, { "text", "t" } }).error(), "平台 feishu 未连接");
}

TEST_F(FeishuFixture, DisconnectReconnectAndQuitNeverWaitOnAHangingCall)
{
    // Shared with the server's threads, which may still be leaving the gate after the test.
    auto gate = std::make_shared<FakeGate>();
    // Counts the handler calls in which hang() returned false. Checked right after each stop, a
    // zero shows that the stop came back while the request was still held.
    auto ran_out = std::make_shared<std::atomic<int>>(0);
    http.on("POST", "/callback/ws/endpoint", [gate, ran_out](FakeRequest const&) {
        if (!gate->hang())
            ++*ran_out;
        return FakeResponse::json({ { "code", 1 } });
    });
    auto manager = std::make_shared<BridgeManager>(null_event_sink());
    TestCommands commands;
    register_bridge_commands(commands, manager);
    json const credentials = { { "appId", "cli_a" }, { "appSecret", "secret" } };

    ASSERT_TRUE(commands.call("bridge_connect_feishu", credentials).ok());
    // Waits until the request has really reached the server; otherwise the next command might stop
    // an adapter that isn't blocked yet, and the test would prove nothing. The number is
    // cumulative, hence 1, 2 and 3 for the three connects.
    gate->wait_until_reached(1);
    ASSERT_TRUE(commands.call("bridge_connect_feishu", credentials).ok()); // a reconnect stops the first
    EXPECT_EQ(*ran_out, 0);
    gate->wait_until_reached(2);
    ASSERT_TRUE(commands.call("bridge_disconnect", { { "platform", "feishu" } }).ok());
    EXPECT_EQ(*ran_out, 0);

    ASSERT_TRUE(commands.call("bridge_connect_feishu", credentials).ok());
    gate->wait_until_reached(3);
    manager->stop_all(); // quitting
    EXPECT_EQ(*ran_out, 0) << "every stop returned while the platform still hung";
    // Opened only after the last check, so the held handlers can leave without having helped any
    // of the stops to return.
    gate->open();
}
