#include "browser/cdp_client.hpp"

#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/test_rig.hpp"
#include "common/text.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace caldora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTarget = "caldora_lib::browser_runner";
constexpr std::chrono::seconds kRequestTimeout { 60 };
// The browser's own endpoint answers at once; the bound only keeps a hung peer from blocking a
// command for ever.
constexpr std::chrono::seconds kHandshakeTimeout { 30 };
// Full-page screenshots of long pages come back as one large text message.
constexpr std::size_t kMaxMessageBytes = 512u * 1024u * 1024u;

struct WsAddress {
    std::string host;
    std::string port;
    std::string target; // path and query
};

std::optional<WsAddress> parse_ws_url(std::string const& url, std::string& why)
{
    constexpr std::string_view scheme = "ws://";
    if (url.rfind(scheme, 0) != 0) {
        why = url.rfind("wss://", 0) == 0 ? "不支持加密的 WebSocket 地址" : "无效的 WebSocket 地址";
        return std::nullopt;
    }
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    WsAddress a;
    a.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) {
            why = "无效的 WebSocket 地址";
            return std::nullopt;
        }
        a.host = authority.substr(1, close - 1);
        std::string tail = authority.substr(close + 1);
        a.port = tail.empty() ? "80" : (tail.front() == ':' ? tail.substr(1) : "");
    } else {
        auto colon = authority.rfind(':');
        a.host = authority.substr(0, colon);
        a.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    }
    if (a.host.empty() || a.port.empty() || a.port.size() > 5 || a.port.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(a.port) > 65535) {
        why = "无效的 WebSocket 地址";
        return std::nullopt;
    }
    return a;
}

std::string error_text(beast::error_code const& ec) { return ec.message(); }

} // namespace

struct CdpClient::Conn : std::enable_shared_from_this<CdpClient::Conn> {
    using Reply = std::optional<json>;

    explicit Conn(std::shared_ptr<asio::io_context> context)
        : ioc(std::move(context)), guard(asio::make_work_guard(*ioc)), ws(*ioc)
    {
    }
    ~Conn() { guard.reset(); }

    std::shared_ptr<asio::io_context> ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;

    std::mutex pending_mutex;
    std::map<std::uint64_t, std::shared_ptr<std::promise<Reply>>> pending;
    std::atomic<bool> closed { false };
    std::atomic<std::uint64_t> next_id { 1 };

    // Outgoing messages, touched only on the connection's own thread: one write at a time.
    struct Out {
        bool close = false;
        std::string text;
        std::shared_ptr<std::promise<beast::error_code>> done;
    };
    std::deque<Out> queue;
    bool writing = false;

    void read_next()
    {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec)
    {
        if (ec) {
            bool const ended = ec == websocket::error::closed || ec == asio::error::eof
                || ec == beast::http::error::end_of_stream || ec == asio::error::operation_aborted;
            if (!ended)
                log_warn(kTarget, "[browser-cdp] 读取 CDP websocket 失败: " + error_text(ec));
            finish();
            return;
        }
        if (ws.got_text()) {
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            deliver(text);
        } else {
            buffer.consume(buffer.size());
        }
        read_next();
    }

    void deliver(std::string const& text)
    {
        auto parsed = parse_json(text);
        if (!parsed.ok()) {
            log_warn(kTarget, "[browser-cdp] 无法解析 CDP 响应: " + quote_prefix(text, 200));
            return;
        }
        json value = std::move(*parsed);
        if (!value.is_object())
            return;
        auto it = value.find("id");
        if (it == value.end())
            return;
        std::uint64_t id = 0;
        if (it->is_number_unsigned())
            id = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            id = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else
            return;
        std::shared_ptr<std::promise<Reply>> slot;
        {
            std::lock_guard lock(pending_mutex);
            auto found = pending.find(id);
            if (found == pending.end())
                return;
            slot = std::move(found->second);
            pending.erase(found);
        }
        slot->set_value(std::move(value));
    }

    void finish()
    {
        closed.store(true);
        std::map<std::uint64_t, std::shared_ptr<std::promise<Reply>>> waiting;
        {
            std::lock_guard lock(pending_mutex);
            waiting.swap(pending);
        }
        for (auto& [id, slot] : waiting)
            slot->set_value(std::nullopt);
    }

    void pump()
    {
        if (writing || queue.empty())
            return;
        writing = true;
        auto self = shared_from_this();
        auto& out = queue.front();
        if (out.close) {
            ws.async_close(websocket::close_code::normal, [self](beast::error_code ec) { self->wrote(ec); });
        } else {
            ws.text(true);
            ws.async_write(asio::buffer(out.text), [self](beast::error_code ec, std::size_t) { self->wrote(ec); });
        }
    }

    void wrote(beast::error_code ec)
    {
        Out out = std::move(queue.front());
        queue.pop_front();
        writing = false;
        out.done->set_value(ec);
        pump();
    }

    // Queues one message (or the close message) and returns when it has been written.
    std::optional<beast::error_code> send(bool close, std::string text, std::chrono::milliseconds limit)
    {
        auto done = std::make_shared<std::promise<beast::error_code>>();
        auto result = done->get_future();
        asio::post(*ioc, [self = shared_from_this(), close, text = std::move(text), done]() mutable {
            self->queue.push_back(Out { close, std::move(text), std::move(done) });
            self->pump();
        });
        if (result.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return result.get();
    }
};

Result<std::shared_ptr<CdpClient>> CdpClient::connect(std::string const& url)
{
    auto const failed = [](std::string const& why) {
        return Error { "连接浏览器调试端口失败: " + why };
    };
    std::string why;
    auto address = parse_ws_url(url, why);
    if (!address)
        return failed(why);

    auto ioc = std::make_shared<asio::io_context>(1);
    auto conn = std::make_shared<Conn>(ioc);
    std::thread([ioc] {
        // A handler that throws is logged and the connection goes on serving.
        for (;;) {
            try {
                ioc->run();
                return;
            } catch (std::exception const& e) {
                log_warn(kTarget, std::string("[browser-cdp] 连接线程异常: ") + e.what());
            }
        }
    }).detach();

    std::string connect_host = address->host;
    std::string connect_port = address->port;
    if (auto route = test_route(address->host, std::stoi(address->port))) {
        connect_host = route->target_host;
        connect_port = std::to_string(route->target_port);
    }
    std::string host_header = address->host.find(':') != std::string::npos
        ? "[" + address->host + "]:" + address->port
        : address->host + ":" + address->port;

    auto ready = std::make_shared<std::promise<beast::error_code>>();
    auto ready_future = ready->get_future();
    auto resolver = std::make_shared<tcp::resolver>(*ioc);
    asio::post(*ioc, [conn, resolver, ready, connect_host, connect_port, host_header, target = address->target] {
        resolver->async_resolve(connect_host, connect_port,
            [conn, resolver, ready, host_header, target](beast::error_code ec, tcp::resolver::results_type results) {
                if (ec) {
                    ready->set_value(ec);
                    return;
                }
                auto& layer = beast::get_lowest_layer(conn->ws);
                layer.expires_after(kHandshakeTimeout);
                layer.async_connect(results, [conn, ready, host_header, target](beast::error_code ec, tcp::endpoint) {
                    if (ec) {
                        ready->set_value(ec);
                        return;
                    }
                    conn->ws.read_message_max(kMaxMessageBytes);
                    conn->ws.async_handshake(host_header, target, [conn, ready](beast::error_code ec) {
                        beast::get_lowest_layer(conn->ws).expires_never();
                        ready->set_value(ec);
                    });
                });
            });
    });
    auto ec = ready_future.get();
    if (ec) {
        asio::post(*ioc, [conn] {
            beast::error_code ignored;
            beast::get_lowest_layer(conn->ws).socket().close(ignored);
        });
        return failed(error_text(ec));
    }
    asio::post(*ioc, [conn] { conn->read_next(); });
    return std::shared_ptr<CdpClient>(new CdpClient(conn));
}

CdpClient::~CdpClient() = default;

bool CdpClient::closed() const { return m_conn->closed.load(); }

Result<json> CdpClient::request(std::string const& method, json const& params)
{
    auto& c = *m_conn;
    if (c.closed.load())
        return Error { "浏览器调试连接已关闭" };
    std::uint64_t const id = c.next_id.fetch_add(1);
    json message = json::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);

    auto slot = std::make_shared<std::promise<Conn::Reply>>();
    auto reply = slot->get_future();
    {
        std::lock_guard lock(c.pending_mutex);
        c.pending[id] = slot;
    }
    auto const forget = [&] {
        std::lock_guard lock(c.pending_mutex);
        c.pending.erase(id);
    };

    auto written = c.send(false, std::move(text), scaled(kRequestTimeout));
    if (!written || *written) {
        forget();
        return Error { "发送浏览器 CDP 请求失败: " + (written ? error_text(*written) : std::string("写入超时")) };
    }
    if (reply.wait_for(scaled(kRequestTimeout)) != std::future_status::ready) {
        forget();
        return Error { "浏览器 CDP 请求超时: " + method };
    }
    auto value = reply.get();
    if (!value)
        return Error { "浏览器 CDP 响应通道已关闭: " + method };
    if (auto err = value->find("error"); err != value->end()) {
        std::string why = "未知 CDP 错误";
        if (err->is_object()) {
            auto m = err->find("message");
            if (m != err->end() && m->is_string())
                why = m->get<std::string>();
        }
        return Error { method + ": " + why };
    }
    auto result = value->find("result");
    return result == value->end() ? json(nullptr) : *result;
}

Result<json> CdpClient::evaluate(std::string const& expression)
{
    json params = json::object();
    params["awaitPromise"] = true;
    params["expression"] = expression;
    params["returnByValue"] = true;
    json result = TRY(request("Runtime.evaluate", params));
    if (!result.is_object())
        return json(nullptr);
    if (auto details = result.find("exceptionDetails"); details != result.end()) {
        static json::json_pointer const description("/exception/description");
        if (details->is_object()) {
            if (details->contains(description) && (*details)[description].is_string())
                return Error { (*details)[description].get<std::string>() };
            auto text = details->find("text");
            if (text != details->end() && text->is_string())
                return Error { text->get<std::string>() };
        }
        return Error { "页面脚本执行失败" };
    }
    static json::json_pointer const value("/result/value");
    if (result.contains(value))
        return result[value];
    return json(nullptr);
}

void CdpClient::close()
{
    // The close message is queued behind writes already started; waiting is bounded because the
    // close completes only when the browser answers it.
    (void)m_conn->send(true, {}, scaled(std::chrono::seconds(5)));
}

} // namespace caldora
