#pragma once
// One WebSocket client connection, ws or wss (the peer's certificate and name verified against the
// system's CAs, or the test rig's), reached through the test rig's routes; under the rig only test
// hosts are contacted. The connection has its own thread: it reads messages and hands each to
// on_message, and writes queued messages one at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace caldora {

struct WebSocketMessage {
    std::string data;
    bool text = false;
};

struct WebSocketError {
    enum class Kind { BadUrl, UnsupportedScheme, Refused, Failed };
    Kind kind = Kind::Failed;
    std::string description; // the library's text for Failed, else what was wrong with the URL
};

struct WebSocketFailure {
    enum class Stage { Read, Reply };
    Stage stage = Stage::Read;
    std::string description; // the library's text
};

struct WebSocketOptions {
    bool allow_tls = true;                                  // false: wss:// is UnsupportedScheme
    std::chrono::milliseconds handshake_timeout { 30000 };  // connect, TLS and upgrade, each
    std::size_t max_message_bytes = 0;                      // 0: the library's default
    bool binary = false;                                    // frames sent as binary, else text
    // Called on the connection's thread for every message; a returned text is queued as the reply.
    std::function<std::optional<std::string>(WebSocketMessage message)> on_message;
    // Called once on the connection's thread when it ends: nullopt when the peer closed it or it
    // was ended here, else the failed read or reply (which ends the connection).
    std::function<void(std::optional<WebSocketFailure> failure)> on_end;
    std::stop_token stop;                                   // ends a connection attempt at once
};

class WebSocketClient;

struct WebSocketConnection {
    std::shared_ptr<WebSocketClient> client; // set on success
    std::optional<WebSocketError> error;     // set on failure
};

class WebSocketClient {
public:
    struct Impl;

    // Connects and upgrades; the reader starts once this returns.
    static WebSocketConnection connect(std::string const& url, WebSocketOptions options);

    ~WebSocketClient();
    WebSocketClient(WebSocketClient const&) = delete;
    WebSocketClient& operator=(WebSocketClient const&) = delete;

    // Queues one message and waits until it is written, at most limit; the failure's text, or
    // "写入超时" when the limit passed.
    std::optional<std::string> send(std::string data, std::chrono::milliseconds limit);
    // Queues the close message and waits, at most limit, until it is written.
    void close(std::chrono::milliseconds limit);
    // Ends the connection at once, without the close handshake.
    void abort();
    bool ended() const;

private:
    explicit WebSocketClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) { }
    std::shared_ptr<Impl> m_impl;
};

} // namespace caldora
