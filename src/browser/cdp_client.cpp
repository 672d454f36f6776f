/*
 * Sends DevTools commands over one WebSocket and gives each caller the reply that carries its
 * command's id. A calling thread files a promise under a fresh id, sends the message and waits,
 * while the socket's callbacks parse what arrives and either fulfil the matching promise or pass a
 * message without an id to the event handler. When the connection ends, the waiting callers are
 * woken without a value. Both sides meet in one shared connection state, which the callbacks hold
 * only weakly.
 */
#include "browser/cdp_client.hpp"

#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "common/websocket_client.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::browser_runner";
// Applied to the send and then again to the wait for the reply, each time after scaling.
constexpr std::chrono::seconds kRequestTimeout { 60 };
// The browser's own endpoint answers at once; the bound only keeps a hung peer from blocking a
// command for ever.
constexpr std::chrono::seconds kHandshakeTimeout { 30 };
// Full-page screenshots of long pages come back as one large text message.
constexpr std::size_t kMaxMessageBytes = 512u * 1024u * 1024u;

} // namespace

// The state shared by calling threads and socket callbacks. An empty Reply means that the
// connection ended before an answer came. The pending table and the event handler have separate
// mutexes, so installing a handler does not hold up requests.
struct CdpClient::Conn {
    using Reply = std::optional<json>;

    std::shared_ptr<WebSocketClient> ws;
    std::mutex pending_mutex;
    // Whoever fulfils a promise first takes it out of this table under the lock. That keeps a
    // duplicate reply, or the end of the connection, from setting the same promise twice, which
    // would throw.
    std::map<std::uint64_t, std::shared_ptr<std::promise<Reply>>> pending;
    std::atomic<bool> closed { false };
    std::atomic<std::uint64_t> next_id { 1 };
    std::mutex event_mutex;
    CdpClient::EventHandler on_event;

    void event(json const& value)
    {
        auto method = value.find("method");
        if (method == value.end() || !method->is_string())
            return;
        CdpClient::EventHandler handler;
        {
            // The handler is copied under the lock and called after its release, so a handler may
            // replace itself without deadlocking on this mutex.
            std::lock_guard lock(event_mutex);
            handler = on_event;
        }
        if (!handler)
            return;
        // A handler always gets an object-like default: missing params become an empty object, and
        // a missing or non-string session id becomes the empty string that stands for the page
        // itself.
        auto params = value.find("params");
        auto session = value.find("sessionId");
        handler(method->get<std::string>(), params != value.end() ? *params : json::object(),
            session != value.end() && session->is_string() ? session->get<std::string>() : std::string());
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
        // An id marks a reply to a command; a message without one is a protocol event.
        auto it = value.find("id");
        if (it == value.end()) {
            event(value);
            return;
        }
        // Only non-negative integers can match a request: 7 is accepted, while "7", -1 and 1.5
        // drop the message.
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
            // Usual for a reply that comes after its request timed out, since the request has then
            // removed its own entry.
            if (found == pending.end())
                return;
            slot = std::move(found->second);
            pending.erase(found);
        }
        slot->set_value(std::move(value));
    }

    void finish(std::optional<WebSocketFailure> const& failure)
    {
        if (failure)
            log_warn(kTarget, "[browser-cdp] 读取 CDP websocket 失败: " + failure->description);
        // Set before the waiters are woken, so a caller that wakes up and tries again is refused
        // at once.
        closed.store(true);
        std::map<std::uint64_t, std::shared_ptr<std::promise<Reply>>> waiting;
        {
            std::lock_guard lock(pending_mutex);
            waiting.swap(pending);
        }
        for (auto& [id, slot] : waiting)
            slot->set_value(std::nullopt);
    }
};

Result<std::shared_ptr<CdpClient>> CdpClient::connect(std::string const& url)
{
    auto conn = std::make_shared<Conn>();
    // The connection state owns the WebSocket client, and the client's callbacks refer back to the
    // state. A shared pointer here would close that circle and keep both alive.
    std::weak_ptr<Conn> weak = conn;
    WebSocketOptions options;
    options.allow_tls = false;
    options.handshake_timeout = kHandshakeTimeout;
    options.max_message_bytes = kMaxMessageBytes;
    options.on_message = [weak](WebSocketMessage message) -> std::optional<std::string> {
        if (auto c = weak.lock(); c && message.text)
            c->deliver(message.data); // binary messages are dropped
        return std::nullopt;
    };
    options.on_end = [weak](std::optional<WebSocketFailure> failure) {
        if (auto c = weak.lock())
            c->finish(failure);
    };
    auto connection = WebSocketClient::connect(url, std::move(options));
    if (connection.error) {
        std::string why = connection.error->description;
        if (connection.error->kind == WebSocketError::Kind::UnsupportedScheme)
            why = url.rfind("wss://", 0) == 0 ? "不支持加密的 WebSocket 地址" : "无效的 WebSocket 地址";
        else if (connection.error->kind == WebSocketError::Kind::BadUrl)
            why = "无效的 WebSocket 地址";
        return Error { "连接浏览器调试端口失败: " + why };
    }
    // Messages may arrive before this assignment. That does no harm, because the callbacks never
    // touch ws.
    conn->ws = std::move(connection.client);
    return std::shared_ptr<CdpClient>(new CdpClient(conn));
}

CdpClient::~CdpClient() = default;

bool CdpClient::closed() const { return m_conn->closed.load(); }

void CdpClient::on_event(EventHandler handler)
{
    std::lock_guard lock(m_conn->event_mutex);
    m_conn->on_event = std::move(handler);
}

Result<json> CdpClient::request(std::string const& method, json const& params, std::string const& session_id)
{
    auto& c = *m_conn;
    if (c.closed.load())
        return Error { "浏览器调试连接已关闭" };
    std::uint64_t const id = c.next_id.fetch_add(1);
    json message = json::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    if (!session_id.empty())
        message["sessionId"] = session_id;
    // Invalid UTF-8 in the parameters is replaced; the default error handling of dump would throw.
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);

    auto slot = std::make_shared<std::promise<Conn::Reply>>();
    auto reply = slot->get_future();
    {
        // The promise is filed before the message is sent, since the reply may arrive before send
        // has returned and would be dropped if it found no entry.
        std::lock_guard lock(c.pending_mutex);
        c.pending[id] = slot;
    }
    // Used when no reply will be waited for any longer, so that abandoned entries do not pile up
    // and a late reply finds nothing.
    auto const forget = [&] {
        std::lock_guard lock(c.pending_mutex);
        c.pending.erase(id);
    };

    if (auto failed = c.ws->send(std::move(text), scaled(kRequestTimeout))) {
        forget();
        return Error { "发送浏览器 CDP 请求失败: " + *failed };
    }
    if (reply.wait_for(scaled(kRequestTimeout)) != std::future_status::ready) {
        forget();
        return Error { "浏览器 CDP 请求超时: " + method };
    }
    auto value = reply.get();
    if (!value)
        return Error { "浏览器 CDP 响应通道已关闭: " + method };
    // The mere presence of "error" is a failure, even when it is null or has no message; the
    // generic text is used then.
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
    // A script that throws still comes back as a successful command, so the exception is looked
    // for here. The description is preferred, then the short text, then a fixed message.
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
    // An expression such as undefined yields a result without a value, which becomes null and not
    // an error.
    static json::json_pointer const value("/result/value");
    if (result.contains(value))
        return result[value];
    return json(nullptr);
}

void CdpClient::close()
{
    // The close message is queued behind writes already started; waiting is bounded because the
    // close completes only when the browser answers it.
    m_conn->ws->close(scaled(std::chrono::seconds(5)));
}

} // namespace caldora
