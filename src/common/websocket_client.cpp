#include "common/websocket_client.hpp"

#include "common/log.hpp"
#include "common/test_rig.hpp"
#include "common/text.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>

namespace caldora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTarget = "caldora_lib::websocket";

struct WsAddress {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string target; // path and query
};

std::optional<WebSocketError> parse_ws_url(std::string const& url, bool allow_tls, WsAddress& out)
{
    auto const bad = [](std::string why) { return WebSocketError { WebSocketError::Kind::BadUrl, std::move(why) }; };
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return bad("invalid URL");
    std::string const scheme = to_lower_ascii(url.substr(0, scheme_end));
    if (scheme != "ws" && !(scheme == "wss" && allow_tls))
        return WebSocketError { WebSocketError::Kind::UnsupportedScheme, "unsupported URL scheme " + scheme };
    out.tls = scheme == "wss";
    std::string const rest = url.substr(scheme_end + 3);
    auto const path_start = rest.find_first_of("/?#");
    std::string const authority = rest.substr(0, path_start);
    out.target = path_start == std::string::npos ? "/" : rest.substr(path_start);
    out.target = out.target.substr(0, out.target.find('#'));
    if (out.target.empty() || out.target.front() != '/')
        out.target = "/" + out.target;
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        auto const close = authority.find(']');
        if (close == std::string::npos)
            return bad("invalid URL");
        out.host = authority.substr(1, close - 1);
        std::string const tail = authority.substr(close + 1);
        if (!tail.empty() && tail.front() != ':')
            return bad("invalid URL");
        port = tail.empty() ? "" : tail.substr(1);
    } else {
        auto const colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    }
    if (out.host.empty() || out.host.find('@') != std::string::npos)
        return bad("invalid URL");
    if (port.empty() && authority.find(':') == std::string::npos) {
        out.port = out.tls ? 443 : 80;
    } else {
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
            return bad("invalid URL");
        out.port = std::stoi(port);
    }
    return std::nullopt;
}

} // namespace

struct WebSocketClient::Impl : std::enable_shared_from_this<WebSocketClient::Impl> {
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    asio::io_context io { 1 };
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard { asio::make_work_guard(io) };
    asio::ssl::context ssl { asio::ssl::context::tls_client };
    std::unique_ptr<PlainWs> plain;
    std::unique_ptr<TlsWs> secure;
    tcp::resolver resolver { io };
    beast::flat_buffer buffer;
    WebSocketOptions options;
    std::atomic<bool> ended { false };

    // Outgoing messages, touched only on the connection's thread: one write at a time.
    struct Out {
        bool close = false;
        std::string data;
        std::function<void(std::optional<std::string>)> done;
    };
    std::deque<Out> queue;
    bool writing = false;

    template<class F>
    void with_ws(F&& f)
    {
        if (secure)
            f(*secure);
        else
            f(*plain);
    }

    beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : beast::get_lowest_layer(*plain); }

    void start_thread()
    {
        // The thread owns the connection until its loop ends.
        std::thread([self = shared_from_this()] {
            // A handler that throws is logged and the connection goes on serving.
            for (;;) {
                try {
                    self->io.run();
                    return;
                } catch (std::exception const& e) {
                    log_warn(kTarget, std::string("[websocket] connection thread failed: ") + e.what());
                }
            }
        }).detach();
    }

    void read_next()
    {
        with_ws([&](auto& ws) {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
        });
    }

    void on_read(beast::error_code ec)
    {
        if (ended)
            return;
        if (ec) {
            bool const orderly = ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream
                || ec == asio::error::operation_aborted;
            finish(orderly ? std::nullopt : std::optional<WebSocketFailure>({ WebSocketFailure::Stage::Read, ec.message() }));
            return;
        }
        bool text = false;
        with_ws([&](auto& ws) { text = ws.got_text(); });
        WebSocketMessage message { beast::buffers_to_string(buffer.data()), text };
        buffer.consume(buffer.size());
        std::optional<std::string> reply;
        if (options.on_message)
            reply = options.on_message(std::move(message));
        if (reply) {
            enqueue(Out { false, std::move(*reply), [self = shared_from_this()](std::optional<std::string> failure) {
                             if (failure)
                                 self->finish(WebSocketFailure { WebSocketFailure::Stage::Reply, *failure });
                         } });
        }
        if (!ended)
            read_next();
    }

    // Ends the connection once: the socket closes, queued writes fail, the thread's loop ends.
    void finish(std::optional<WebSocketFailure> failure)
    {
        if (ended.exchange(true))
            return;
        beast::error_code ignored;
        resolver.cancel();
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().socket().close(ignored);
        std::deque<Out> waiting;
        waiting.swap(queue);
        if (writing && !waiting.empty()) {
            queue.push_back(std::move(waiting.front())); // its own handler answers it
            waiting.pop_front();
        }
        for (auto& out : waiting)
            out.done("connection closed");
        guard.reset();
        if (options.on_end)
            options.on_end(std::move(failure));
    }

    void enqueue(Out out)
    {
        if (ended) {
            out.done("connection closed");
            return;
        }
        queue.push_back(std::move(out));
        pump();
    }

    void pump()
    {
        if (writing || queue.empty() || ended)
            return;
        writing = true;
        auto self = shared_from_this();
        auto& out = queue.front();
        with_ws([&](auto& ws) {
            if (out.close) {
                ws.async_close(websocket::close_code::normal, [self](beast::error_code ec) { self->wrote(ec); });
            } else {
                ws.binary(options.binary);
                ws.async_write(asio::buffer(out.data), [self](beast::error_code ec, std::size_t) { self->wrote(ec); });
            }
        });
    }

    void wrote(beast::error_code ec)
    {
        Out out = std::move(queue.front());
        queue.pop_front();
        writing = false;
        out.done(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
        pump();
    }

    // Queues a message from any thread and waits, at most limit, until it is written.
    std::optional<std::string> write(bool close, std::string data, std::chrono::milliseconds limit)
    {
        if (ended)
            return std::string("connection closed");
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto result = done->get_future();
        Out out { close, std::move(data), [done](std::optional<std::string> failure) { done->set_value(std::move(failure)); } };
        asio::post(io, [self = shared_from_this(), out = std::move(out)]() mutable { self->enqueue(std::move(out)); });
        if (result.wait_for(limit) != std::future_status::ready)
            return std::string("写入超时");
        return result.get();
    }
};

WebSocketConnection WebSocketClient::connect(std::string const& url, WebSocketOptions options)
{
    WsAddress address;
    if (auto bad = parse_ws_url(url, options.allow_tls, address))
        return { nullptr, std::move(bad) };
    if (test_config() && !is_test_host(address.host))
        return { nullptr, WebSocketError { WebSocketError::Kind::Refused, "test rig: refusing to contact " + address.host } };
    std::string connect_host = address.host;
    int connect_port = address.port;
    if (auto route = test_route(address.host, address.port)) {
        connect_host = route->target_host;
        connect_port = route->target_port;
    }
    int const default_port = address.tls ? 443 : 80;
    std::string const bracketed = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    std::string const host_header = address.port == default_port ? bracketed : bracketed + ":" + std::to_string(address.port);

    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    if (address.tls) {
        impl->ssl.set_default_verify_paths();
        if (auto const* rig = test_config(); rig && rig->ca_file)
            impl->ssl.load_verify_file(*rig->ca_file);
        impl->ssl.set_verify_mode(asio::ssl::verify_peer);
        impl->secure = std::make_unique<Impl::TlsWs>(impl->io, impl->ssl);
    } else {
        impl->plain = std::make_unique<Impl::PlainWs>(impl->io);
    }
    impl->start_thread();

    auto ready = std::make_shared<std::promise<beast::error_code>>();
    auto ready_future = ready->get_future();
    auto const timeout = impl->options.handshake_timeout;
    auto upgrade = [impl, ready, host_header, target = address.target, timeout] {
        if (impl->ended)
            return ready->set_value(asio::error::operation_aborted);
        impl->lowest().expires_never();
        impl->with_ws([&](auto& ws) {
            ws.set_option(websocket::stream_base::timeout { timeout, websocket::stream_base::none(), false });
            if (impl->options.max_message_bytes)
                ws.read_message_max(impl->options.max_message_bytes);
            ws.async_handshake(host_header, target, [ready](beast::error_code ec) { ready->set_value(ec); });
        });
    };
    asio::post(impl->io, [impl, ready, upgrade, connect_host, connect_port, host = address.host, timeout] {
        if (impl->ended)
            return ready->set_value(asio::error::operation_aborted);
        impl->resolver.async_resolve(connect_host, std::to_string(connect_port),
            [impl, ready, upgrade, host, timeout](beast::error_code ec, tcp::resolver::results_type results) {
                if (ec || impl->ended)
                    return ready->set_value(ec ? ec : asio::error::operation_aborted);
                impl->lowest().expires_after(timeout);
                impl->lowest().async_connect(results, [impl, ready, upgrade, host](beast::error_code ec, tcp::endpoint) {
                    if (ec || impl->ended)
                        return ready->set_value(ec ? ec : asio::error::operation_aborted);
                    if (!impl->secure)
                        return upgrade();
                    // Peer and host name verified; the name goes out as SNI.
                    SSL_set_tlsext_host_name(impl->secure->next_layer().native_handle(), host.c_str());
                    impl->secure->next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
                    impl->secure->next_layer().async_handshake(asio::ssl::stream_base::client, [impl, ready, upgrade](beast::error_code ec) {
                        if (ec || impl->ended)
                            return ready->set_value(ec ? ec : asio::error::operation_aborted);
                        upgrade();
                    });
                });
            });
    });

    beast::error_code ec;
    {
        // A stop ends the attempt at once: the pending step fails with operation_aborted.
        std::stop_callback on_stop(impl->options.stop, [impl] { asio::post(impl->io, [impl] { impl->finish(std::nullopt); }); });
        ec = ready_future.get();
    }
    if (ec || impl->ended) {
        asio::post(impl->io, [impl] { impl->finish(std::nullopt); });
        std::string const why = ec ? ec.message() : std::string("connection cancelled");
        return { nullptr, WebSocketError { WebSocketError::Kind::Failed, why } };
    }
    asio::post(impl->io, [impl] { impl->read_next(); });
    return { std::shared_ptr<WebSocketClient>(new WebSocketClient(impl)), std::nullopt };
}

WebSocketClient::~WebSocketClient() { abort(); }

std::optional<std::string> WebSocketClient::send(std::string data, std::chrono::milliseconds limit)
{
    return m_impl->write(false, std::move(data), limit);
}

void WebSocketClient::close(std::chrono::milliseconds limit)
{
    (void)m_impl->write(true, {}, limit);
}

void WebSocketClient::abort()
{
    asio::post(m_impl->io, [impl = m_impl] { impl->finish(std::nullopt); });
}

bool WebSocketClient::ended() const { return m_impl->ended.load(); }

} // namespace caldora
