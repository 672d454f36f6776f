/*
 * Runs the WebSocket client against real loopback servers and checks message exchange, refused
 * addresses and the cancelling of an attempt that hangs. EchoServer answers on its own thread, the
 * client's callbacks record into Seen from the connection's thread, and the test thread sends and
 * then blocks on Seen's condition variable until the expected state is reached. The first test
 * needs its server before its TestEnv, because the route given to the environment names the
 * server's port. Server and Seen are also declared before the connection, so they are destroyed
 * after it.
 */
#include "common/websocket_client.hpp"

#include "support/test_env.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace caldora;
using namespace caldora::test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A WebSocket server for one connection at a time: answers every message with "echo:" + message,
// records the Host it was asked for, and ends the connection after a message "bye".
struct EchoServer {
    asio::io_context io;
    // Port 0 lets the system pick a free port; port() reads back the one it chose.
    tcp::acceptor acceptor { io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0) };
    // Empty for a plain server. It is filled before the thread starts, since the thread reads it
    // without a lock.
    std::optional<asio::ssl::context> tls;
    std::thread thread;
    std::atomic<bool> stopping { false };
    // Guards host, which the server thread writes and the test thread reads.
    std::mutex mutex;
    std::string host;

    explicit EchoServer(bool secure)
    {
        if (secure) {
            tls.emplace(asio::ssl::context::tls_server);
            tls->use_certificate_chain_file(test_cert_for_host("chat.test").string());
            tls->use_private_key_file(test_ca().server_key.string(), asio::ssl::context::pem);
        }
        thread = std::thread([this] {
            for (;;) {
                // A new socket for each round, because the previous one was moved into its stream.
                tcp::socket socket(io);
                beast::error_code ec;
                acceptor.accept(socket, ec);
                // Checked after accept returns, so that the destructor's own connection ends the
                // loop instead of being served.
                if (ec || stopping)
                    return;
                if (tls) {
                    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *tls);
                    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
                    if (!ec)
                        serve(ws);
                } else {
                    websocket::stream<tcp::socket> ws(std::move(socket));
                    serve(ws);
                }
            }
        });
    }
    ~EchoServer()
    {
        // Wake the blocking accept with a connection of our own, which ends the loop.
        stopping = true;
        beast::error_code ec;
        tcp::socket poke(io);
        poke.connect(acceptor.local_endpoint(), ec);
        // Returns only once a session in progress has ended, as the thread gets back to accept
        // only then.
        thread.join();
    }
    unsigned short port() { return acceptor.local_endpoint().port(); }

    template<class Ws>
    void serve(Ws& ws)
    {
        beast::error_code ec;
        beast::http::request<beast::http::empty_body> upgrade;
        beast::flat_buffer buffer;
        // The upgrade request is read here rather than by accept, so that its Host field can be
        // recorded; the parsed request is then passed to accept.
        beast::http::read(ws.next_layer(), buffer, upgrade, ec);
        if (ec)
            return;
        {
            std::lock_guard lock(mutex);
            host = std::string(upgrade[beast::http::field::host]);
        }
        ws.accept(upgrade, ec);
        for (; !ec;) {
            beast::flat_buffer message;
            ws.read(message, ec);
            if (ec)
                return;
            std::string const text = beast::buffers_to_string(message.data());
            if (text == "bye") {
                ws.close(websocket::close_code::normal, ec);
                continue; // reads the client's answer to the close
            }
            // Answers in the kind of frame that came in, so a binary message gets a binary echo.
            // The test's check of the text flag depends on this.
            ws.text(ws.got_text());
            ws.write(asio::buffer("echo:" + text), ec);
        }
    }
};

// What a client's callbacks saw.
struct Seen {
    // Guards the fields below: the callbacks change them on the connection's thread while the test
    // thread waits for them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WebSocketMessage> messages;
    bool ended = false;
    std::optional<WebSocketFailure> failure;

    // The callbacks capture this object by address, so it must stay where it is and outlive the
    // connection they are given to.
    WebSocketOptions options(bool binary = false)
    {
        WebSocketOptions o;
        o.binary = binary;
        o.on_message = [this](WebSocketMessage m) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            messages.push_back(m);
            changed.notify_all();
            // A message asking for a reply gets one, queued by the client itself.
            if (m.data == "echo:ask")
                return std::string("answer");
            return std::nullopt;
        };
        o.on_end = [this](std::optional<WebSocketFailure> f) {
            std::lock_guard lock(mutex);
            ended = true;
            failure = std::move(f);
            changed.notify_all();
        };
        return o;
    }
    template<class P>
    void wait(P predicate)
    {
        // The predicate is tested under the lock before the first sleep, so a state reached
        // earlier is not missed. There is no time limit: a state that never comes hangs the test.
        std::unique_lock lock(mutex);
        changed.wait(lock, predicate);
    }
};

} // namespace

TEST(WebSocketClient, TalksThroughTheRigsRoutesPlainAndSecure)
{
    for (bool const secure : { false, true }) {
        EchoServer server(secure);
        // The URL names no port, so the route must be written for the scheme's default one.
        int const port = secure ? 443 : 80;
        TestEnv env(json { { "connectTo", { "chat.test:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(server.port()) } } });
        Seen seen;
        // The secure round also sends binary frames, so the two rounds cover both transports and
        // both kinds of frame.
        auto connection = WebSocketClient::connect(std::string(secure ? "wss" : "ws") + "://chat.test/socket?x=1", seen.options(secure));
        ASSERT_FALSE(connection.error) << connection.error->description;
        auto& client = *connection.client;
        EXPECT_FALSE(client.send("hello", std::chrono::seconds(30)));
        EXPECT_FALSE(client.send("ask", std::chrono::seconds(30)));
        // Three messages from two sends: "echo:ask" makes the callback return "answer", and the
        // server echoes that as well. Nothing more arrives until "bye" is sent, so the messages
        // are then read without the lock.
        seen.wait([&] { return seen.messages.size() == 3; }); // echo:hello, echo:ask, echo:answer
        EXPECT_EQ(seen.messages[0].data, "echo:hello");
        EXPECT_EQ(seen.messages[0].text, !secure);
        EXPECT_EQ(seen.messages[2].data, "echo:answer");
        {
            std::lock_guard lock(server.mutex);
            EXPECT_EQ(server.host, "chat.test");
        }
        EXPECT_FALSE(client.send("bye", std::chrono::seconds(30)));
        // The server answers "bye" by closing, which must be reported as an end without a failure.
        seen.wait([&] { return seen.ended; });
        EXPECT_FALSE(seen.failure) << seen.failure->description;
        EXPECT_TRUE(client.ended());
        EXPECT_EQ(client.send("late", std::chrono::seconds(30)), "connection closed");
    }
}

TEST(WebSocketClient, RefusesBadAddressesAndHostsOutsideTheRig)
{
    // No routes are given here, as each case is expected to fail.
    TestEnv env;
    struct Case {
        std::string url;
        bool allow_tls;
        WebSocketError::Kind kind;
    };
    // In order: no scheme, an empty host, a port above 65535, a scheme that is not WebSocket, TLS
    // switched off by the options, a host outside the test hosts, and a well-formed loopback
    // address whose connection attempt fails because nothing is expected to listen on port 1.
    for (auto const& c : std::vector<Case> { { "chat.test/x", true, WebSocketError::Kind::BadUrl },
             { "ws://:80/x", true, WebSocketError::Kind::BadUrl }, { "ws://h.test:99999/x", true, WebSocketError::Kind::BadUrl },
             { "https://h.test/x", true, WebSocketError::Kind::UnsupportedScheme },
             { "wss://h.test/x", false, WebSocketError::Kind::UnsupportedScheme },
             { "wss://open.feishu.cn/ws", true, WebSocketError::Kind::Refused },
             { "ws://127.0.0.1:1/x", true, WebSocketError::Kind::Failed } }) {
        WebSocketOptions options;
        options.allow_tls = c.allow_tls;
        auto connection = WebSocketClient::connect(c.url, options);
        ASSERT_TRUE(connection.error) << c.url;
        EXPECT_EQ(connection.error->kind, c.kind) << c.url << ": " << connection.error->description;
        EXPECT_FALSE(connection.error->description.empty());
    }
}

TEST(WebSocketClient, AStopEndsAConnectionAttemptThatHangs)
{
    // A peer that takes the connection and never answers the upgrade.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    TestEnv env;
    std::stop_source stop;
    std::thread stopper([&] {
        tcp::socket socket(io);
        // Stopping only after the accept means that the client is past its TCP connect and waiting
        // for the upgrade.
        acceptor.accept(socket);
        stop.request_stop();
        // Keeps the socket open until the client gives up on it.
        beast::error_code ec;
        char byte;
        while (!ec)
            socket.read_some(asio::buffer(&byte, 1), ec);
    });
    WebSocketOptions options;
    // Far longer than a test run, so that only the stop can end the attempt.
    options.handshake_timeout = std::chrono::hours(1);
    options.stop = stop.get_token();
    auto connection = WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/", options);
    ASSERT_TRUE(connection.error);
    EXPECT_EQ(connection.error->kind, WebSocketError::Kind::Failed);
    stopper.join(); // the peer saw the connection end
}
