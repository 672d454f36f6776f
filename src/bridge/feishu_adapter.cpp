#include "bridge/feishu_adapter.hpp"

#include "common/endpoints.hpp"
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "common/websocket_client.hpp"
#include "common/unicode_text.hpp"

#include <climits>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::bridge::feishu_adapter";
constexpr long kConnectTimeoutMs = 10000;
constexpr long kRequestTimeoutMs = 30000;

// A clock set before 1970 gives 0 instead of a negative time, as the value is later stored
// unsigned.
std::int64_t wall_ms()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

// Sorted keys make equal documents serialise to equal text. Invalid UTF-8 is replaced during the
// dump, which would otherwise throw.
std::string compact(json const& value) { return with_sorted_keys(value).dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing code, one that is not an integer, or one above INT64_MAX counts as 0, which callers
// read as success. They must therefore check for the fields they need as well.
std::int64_t code_of(json const& doc)
{
    if (!doc.is_object() || !doc.contains("code"))
        return 0;
    auto const& c = doc["code"];
    if (c.is_number_integer() && !(c.is_number_unsigned() && c.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return c.get<std::int64_t>();
    return 0;
}

// Answers null both when the path is absent and when it cannot be followed. Use has_pointer where
// an absent value must be told apart from a stored null.
json pointer(json const& doc, char const* path)
{
    try {
        auto p = json::json_pointer(path);
        return doc.contains(p) ? doc.at(p) : json();
    } catch (...) {
        return json();
    }
}

bool has_pointer(json const& doc, char const* path)
{
    try {
        return doc.contains(json::json_pointer(path));
    } catch (...) {
        return false;
    }
}

// Codes with which the platform rejects a tenant token as invalid or expired.
bool is_invalid_token_code(std::int64_t code) { return code == 99991663 || code == 99991664 || code == 99991668 || code == 99991661; }

// The token goes into credential_headers, apart from the ordinary headers. Requests that fetch a
// token or an endpoint pass nullopt and carry their secret in the body.
HttpRequest json_request(std::string method, std::string url, json const& body, std::optional<std::string> token)
{
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = { { "Content-Type", "application/json" } };
    if (token)
        r.credential_headers.emplace_back("Authorization", "Bearer " + *token);
    r.body = compact(body);
    r.timeout_ms = kRequestTimeoutMs;
    r.connect_timeout_ms = kConnectTimeoutMs;
    return r;
}

// Message prefixes for the four ways a request can fail, in order: no response, HTTP status,
// unreadable JSON, non-zero API code.
struct MessageErrors {
    char const* send;
    char const* http;
    char const* parse;
    char const* api;
};

struct Profile {
    std::string name;
    std::optional<std::string> avatar;
};

} // namespace

std::string feishu_open_origin() { return endpoint("feishu.open", "https://open.feishu.cn"); }

// The result is JSON text, not a JSON value: the caller places it as a string in the content
// field, so it is encoded twice on the wire.
std::string markdown_card_content(std::string const& text)
{
    return compact(json { { "config", { { "wide_screen_mode", true } } },
        { "elements", json::array({ json { { "tag", "div" }, { "text", { { "content", text }, { "tag", "lark_md" } } } } }) } });
}

// Tries three places for the id. The first path that exists decides, even if its value is
// unusable: a null at /data/message_id gives nullopt although /message_id holds a string.
std::optional<std::string> extract_feishu_message_id(json const& response)
{
    json found;
    bool present = false;
    for (auto path : { "/data/message_id", "/data/message/message_id", "/message_id" }) {
        if (has_pointer(response, path)) {
            found = pointer(response, path);
            present = true;
            break;
        }
    }
    if (!present || !found.is_string() || unicode::trim_unicode(found.get<std::string>()).empty())
        return std::nullopt;
    return found.get<std::string>();
}

std::optional<std::string> ws_query_param(std::string const& url, std::string const& name)
{
    auto q = url.find('?');
    if (q == std::string::npos)
        return std::nullopt;
    for (auto const& pair : split(url.substr(q + 1), '&')) {
        auto eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        if (pair.substr(0, eq) == name)
            return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// Returns the cached token while it has more than 300 seconds left, otherwise fetches a new one.
// No lock is held during the request, so callers arriving together may each fetch; the last to
// finish sets the cache.
Result<std::string> FeishuTokenManager::get_token(std::stop_token stop)
{
    {
        std::shared_lock lock(m_lock);
        // With a lifetime of 7200 seconds the token is reused for the first 6900. A lifetime of
        // 300 or less is never served from the cache.
        if (!m_token.empty() && std::chrono::steady_clock::now() + std::chrono::seconds(300) < m_expires_at)
            return m_token;
    }
    auto request = json_request("POST", feishu_open_origin() + "/open-apis/auth/v3/tenant_access_token/internal",
        json { { "app_id", m_app_id }, { "app_secret", m_app_secret } }, std::nullopt);
    request.body_is_credential = true;
    request.stop = std::move(stop);
    auto response = http_send(request);
    if (!response.ok())
        return Error { "获取飞书 token 失败: " + response.error().description };
    auto doc = parse_json(response->text());
    if (!doc.ok())
        return Error { "解析飞书 token 响应失败: " + doc.error() };
    if (!response->success())
        return Error { "飞书 token HTTP 错误: " + compact(*doc) };
    if (code_of(*doc) != 0)
        return Error { "飞书 token API 错误: " + compact(*doc) };
    if (!doc->contains("tenant_access_token") || !(*doc)["tenant_access_token"].is_string())
        return Error { "飞书未返回 tenant_access_token: " + compact(*doc) };
    // Used when the response gives no lifetime, or one that is negative or not an integer.
    std::uint64_t expire = 7200;
    if (doc->contains("expire") && (*doc)["expire"].is_number_integer() && (*doc)["expire"].get<std::int64_t>() >= 0)
        expire = std::min<std::uint64_t>((*doc)["expire"].get<std::uint64_t>(), 10ull * 365 * 86400);
    auto token = (*doc)["tenant_access_token"].get<std::string>();
    std::unique_lock lock(m_lock);
    m_token = token;
    m_expires_at = std::chrono::steady_clock::now() + std::chrono::seconds(expire);
    return token;
}

// An empty token fails the cache test in get_token, so the next call fetches a new one whatever
// m_expires_at says.
void FeishuTokenManager::invalidate()
{
    std::unique_lock lock(m_lock);
    m_token.clear();
}

// State shared by the adapter, its loop thread and the socket callbacks. It is always held by
// shared_ptr, because run_connection hands out weak references through weak_from_this(). app_id
// and app_secret must stay declared before tokens, which is built from them in declaration order.
struct FeishuAdapter::Inner : std::enable_shared_from_this<FeishuAdapter::Inner> {
    std::string app_id;
    std::string app_secret;
    EventSink& events;
    FeishuTokenManager tokens;
    std::atomic<bool> stopping { false };
    // Cancels every HTTP call of this adapter in flight when it stops (guarded by loop_mutex).
    std::stop_source http_stop;
    std::atomic<bool> connected { false };
    std::atomic<std::uint64_t> last_connected_at { 0 };
    std::atomic<std::uint64_t> received_count { 0 };
    std::atomic<std::uint64_t> sent_count { 0 };
    std::shared_mutex error_lock;
    std::optional<std::string> last_error;
    FramePayloadCache frame_payloads;

    std::mutex dedup_mutex;
    // The set answers lookups and the queue remembers arrival order for eviction; both hold the
    // same keys.
    std::set<std::string> seen;
    std::deque<std::string> seen_order;

    std::mutex profile_mutex;
    std::unordered_map<std::string, Profile> profiles;
    // Least recently used id first. It must list each key of profiles exactly once, or eviction
    // would drop the wrong entries.
    std::list<std::string> profile_order;

    // The running connection, so stop() can interrupt it from another thread.
    std::mutex loop_mutex;
    // Signalled when the adapter stops or a connection ends. Waiters check their own condition,
    // since both share it.
    std::condition_variable loop_wake;
    std::shared_ptr<WebSocketClient> active_ws;
    std::thread loop_thread;

    Inner(std::string id, std::string secret, EventSink& sink)
        : app_id(std::move(id))
        , app_secret(std::move(secret))
        , events(sink)
        , tokens(app_id, app_secret)
    {
    }

    // Taken under the lock because start() may replace http_stop after an earlier stop.
    std::stop_token stop_token()
    {
        std::lock_guard lock(loop_mutex);
        return http_stop.get_token();
    }

    Result<std::string> token() { return tokens.get_token(stop_token()); }

    // Attaches the adapter's stop token, so stop() can cut the request short. Requests of this
    // adapter should go through here or through token().
    HttpResult<HttpResponse> send(HttpRequest request)
    {
        request.stop = stop_token();
        return http_send(request);
    }

    void set_error(std::string const& message)
    {
        std::unique_lock lock(error_lock);
        last_error = message;
    }
    void clear_error()
    {
        std::unique_lock lock(error_lock);
        last_error.reset();
    }

    // A message request with the shared error steps; answers the parsed response.
    Result<json> message_request(HttpRequest request, MessageErrors const& errors)
    {
        auto response = send(std::move(request));
        if (!response.ok())
            return Error { errors.send + response.error().description };
        auto body = response->text();
        if (!response->success()) {
            // A rejected token is dropped from the cache, here and for the API codes below. The
            // failed request is not repeated; the benefit goes to the next one.
            if (response->status == 401)
                tokens.invalidate();
            return Error { errors.http + body };
        }
        auto doc = parse_json(body);
        if (!doc.ok())
            return Error { std::string(errors.parse) + doc.error() + "; body=" + body };
        if (auto code = code_of(*doc); code != 0) {
            if (is_invalid_token_code(code))
                tokens.invalidate();
            return Error { errors.api + compact(*doc) };
        }
        return *doc;
    }

    // Sends the text as an interactive card and answers the id of the new message. A response
    // without a usable id is an error and leaves sent_count unchanged.
    Result<std::string> send_markdown_message(std::string const& chat_id, std::string const& text)
    {
        auto token = TRY(this->token());
        auto doc = TRY(message_request(json_request("POST", feishu_open_origin() + "/open-apis/im/v1/messages?receive_id_type=chat_id",
                                           json { { "content", markdown_card_content(text) }, { "msg_type", "interactive" }, { "receive_id", chat_id } }, token),
            { "飞书发送消息失败: ", "飞书发送消息 HTTP 错误: ", "解析飞书发送消息响应失败: ", "飞书发送消息 API 错误: " }));
        auto id = extract_feishu_message_id(doc);
        if (!id)
            return Error { "飞书发送消息未返回 message_id: " + compact(doc) };
        sent_count.fetch_add(1);
        return *id;
    }

    Result<void> update_markdown_message(std::string const& message_id, std::string const& text)
    {
        // An empty id would leave the address without its last segment, so it is refused before
        // any request.
        if (unicode::trim_unicode(message_id).empty())
            return Error { "飞书消息 ID 不能为空" };
        auto token = TRY(this->token());
        // The id is one path segment, whatever it holds.
        TRY(message_request(json_request("PATCH", feishu_open_origin() + "/open-apis/im/v1/messages/" + url_encode(message_id),
                                json { { "content", markdown_card_content(text) } }, token),
            { "飞书更新消息失败: ", "飞书更新消息 HTTP 错误: ", "解析飞书更新消息响应失败: ", "飞书更新消息 API 错误: " }));
        return {};
    }

    // Works in two steps: the bytes are uploaded for an image_key, then a message naming that key
    // is sent to the chat. If the second step fails, the upload has already happened. The pair
    // counts as one sent message.
    Result<void> send_image_message(std::string const& chat_id, std::string const& bytes, std::string const& mime_type)
    {
        if (bytes.empty())
            return Error { "飞书图片内容不能为空" };
        auto token = TRY(this->token());
        // Picks only the upload's file name: "image/png" gives png, "image/webp" gives webp, and
        // everything else, such as "image/gif", gives jpg. The MIME type itself is passed on
        // unchanged.
        std::string const extension = mime_type.find("png") != std::string::npos ? "png" : mime_type.find("webp") != std::string::npos ? "webp" : "jpg";
        auto slash = mime_type.find('/');
        // Parameters are left out of the check: "image/png; q=1" is judged as "image/png" and
        // passes, while "image/" and "/png" are refused.
        auto const type = trim(mime_type.substr(0, mime_type.find(';')));
        if (slash == std::string::npos || type.find('/') == 0 || type.back() == '/' || type.find(' ') != std::string::npos)
            return Error { "飞书图片 MIME 类型无效: invalid media type `" + mime_type + "`" };
        HttpRequest upload;
        upload.method = "POST";
        upload.url = feishu_open_origin() + "/open-apis/im/v1/images";
        upload.credential_headers = { { "Authorization", "Bearer " + token } };
        upload.multipart = { { "image_type", "message" }, { "image", bytes, "caldor-image." + extension, mime_type } };
        upload.timeout_ms = kRequestTimeoutMs;
        upload.connect_timeout_ms = kConnectTimeoutMs;
        auto doc = TRY(message_request(upload, { "飞书上传图片失败: ", "飞书上传图片 HTTP 错误: ", "解析飞书上传图片响应失败: ", "飞书上传图片 API 错误: " }));
        auto key = pointer(doc, "/data/image_key");
        if (!key.is_string())
            return Error { "飞书上传图片未返回 image_key: " + compact(doc) };
        TRY(message_request(json_request("POST", feishu_open_origin() + "/open-apis/im/v1/messages?receive_id_type=chat_id",
                                json { { "content", compact(json { { "image_key", key } }) }, { "msg_type", "image" }, { "receive_id", chat_id } }, token),
            { "飞书发送图片消息失败: ", "飞书发送图片消息 HTTP 错误: ", "解析飞书发送图片响应失败: ", "飞书发送图片消息 API 错误: " }));
        sent_count.fetch_add(1);
        return {};
    }

    struct Endpoint {
        std::string url;
        std::uint64_t ping_interval;
    };

    // Exchanges the app's id and secret for the WebSocket address and ping interval. It needs no
    // tenant token, as the credentials are in the body.
    Result<Endpoint> get_ws_endpoint()
    {
        auto request = json_request("POST", feishu_open_origin() + "/callback/ws/endpoint", json(), std::nullopt);
        // Keys in the order the platform documents (AppID before AppSecret).
        request.body = json { { "AppID", app_id }, { "AppSecret", app_secret } }.dump();
        request.body_is_credential = true;
        request.headers.emplace_back("locale", "zh");
        auto response = send(std::move(request));
        if (!response.ok())
            return Error { "获取飞书 WebSocket 端点失败: " + response.error().description };
        auto body = response->text();
        auto doc = parse_json(body);
        if (!doc.ok())
            return Error { "解析飞书 WebSocket 端点失败: " + doc.error() + "; 响应片段: " + std::string(utf8_prefix_chars(body, 200)) };
        if (!response->success())
            return Error { "飞书 WebSocket 端点 HTTP 错误: " + compact(*doc) };
        if (code_of(*doc) != 0)
            return Error { "飞书 WebSocket 端点 API 错误: " + compact(*doc) };
        // Accepts either spelling of the key and prefers the upper-case one when both exist.
        json url = has_pointer(*doc, "/data/URL") ? pointer(*doc, "/data/URL") : pointer(*doc, "/data/url");
        if (!url.is_string())
            return Error { "飞书未返回 WebSocket URL: " + compact(*doc) };
        // In seconds; stays at 120 unless the response gives a positive integer.
        std::uint64_t ping = 120;
        auto interval = pointer(*doc, "/data/ClientConfig/PingInterval");
        if (interval.is_number_integer() && interval.get<std::int64_t>() > 0)
            ping = interval.get<std::uint64_t>();
        return Endpoint { url.get<std::string>(), ping };
    }

    // Returns true if the event should be handled. Events without a key always pass, as they
    // cannot be compared. The key is recorded before the handling, so a repeat is dropped even if
    // the first attempt failed.
    bool mark_seen(std::string const& key)
    {
        std::lock_guard lock(dedup_mutex);
        if (key.empty())
            return true;
        if (seen.contains(key))
            return false;
        seen.insert(key);
        seen_order.push_back(key);
        // Keeps the newest 512 keys: adding the 513th drops the oldest, and a repeat of that one
        // would pass again.
        while (seen_order.size() > 512) {
            seen.erase(seen_order.front());
            seen_order.pop_front();
        }
        return true;
    }

    // Looks up a sender's name and avatar, from the cache if possible. Any failure gives nullopt
    // and is not cached, so the next message from that sender tries again and the current one goes
    // out under the raw id.
    std::optional<Profile> get_sender_profile(std::string const& open_id)
    {
        {
            std::lock_guard lock(profile_mutex);
            if (auto it = profiles.find(open_id); it != profiles.end()) {
                // A hit moves the id to the back, away from eviction. The search through the list
                // is linear but bounded by its 200 entries.
                profile_order.remove(open_id);
                profile_order.push_back(open_id);
                return it->second;
            }
        }
        auto token = this->token();
        if (!token.ok()) {
            log_debug(kTarget, "[bridge:feishu] 获取用户资料 token 失败: " + token.error());
            return std::nullopt;
        }
        HttpRequest request;
        request.url = feishu_open_origin() + "/open-apis/contact/v3/users/" + url_encode(open_id) + "?user_id_type=open_id";
        request.credential_headers = { { "Authorization", "Bearer " + *token } };
        request.timeout_ms = kRequestTimeoutMs;
        request.connect_timeout_ms = kConnectTimeoutMs;
        auto response = send(std::move(request));
        if (!response.ok() || !response->success())
            return std::nullopt;
        auto doc = parse_json(response->text());
        if (!doc.ok() || code_of(*doc) != 0)
            return std::nullopt;
        json user = pointer(*doc, "/data/user");
        Profile p;
        // Stands in when the user object has none of the three name fields as a string.
        p.name = open_id;
        for (auto key : { "name", "nickname", "en_name" }) {
            if (user.is_object() && user.contains(key) && user[key].is_string()) {
                p.name = user[key].get<std::string>();
                break;
            }
        }
        p.name = unicode::trim_unicode(p.name);
        for (auto path : { "/avatar/avatar_72", "/avatar/avatar_240", "/avatar/avatar_640", "/avatar/avatar_origin" }) {
            auto a = pointer(user, path);
            if (a.is_string()) {
                if (!unicode::trim_unicode(a.get<std::string>()).empty())
                    p.avatar = a.get<std::string>();
                break;
            }
        }
        std::lock_guard lock(profile_mutex);
        // Another thread may have stored the same id while the request ran without the lock.
        // Removing it first keeps one entry per id in the order list.
        if (profiles.contains(open_id))
            profile_order.remove(open_id);
        profiles[open_id] = p;
        profile_order.push_back(open_id);
        while (profile_order.size() > 200) {
            profiles.erase(profile_order.front());
            profile_order.pop_front();
        }
        return p;
    }

    // Filters one message event and turns it into the bridge's inbound event. It takes text, image
    // and file messages from group and direct chats; bots, other kinds, blank texts and messages
    // without a chat id are dropped without being counted.
    void handle_im_message(json const& event)
    {
        json const message = event.value("message", json::object());
        json const sender = event.value("sender", json::object());
        if (!message.is_object() || !sender.is_object()) {
            log_warn(kTarget, "[bridge:feishu] 丢弃格式错误的消息事件: message 或 sender 不是对象");
            return;
        }
        auto text_of = [](json const& obj, char const* key) { return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string(); };
        if (text_of(sender, "sender_type") == "bot")
            return;
        auto const chat_type = text_of(message, "chat_type");
        if (chat_type != "group" && chat_type != "p2p") {
            log_debug(kTarget, "[bridge:feishu] 暂不处理 chat_type: " + chat_type);
            return;
        }
        bool const is_group = chat_type == "group";
        auto const message_type = text_of(message, "message_type");
        // Content arrives as JSON inside a string. If it cannot be parsed this stays null, and the
        // lookups below treat every key as missing.
        json content;
        if (message.contains("content") && message["content"].is_string()) {
            auto parsed = parse_json(message["content"].get<std::string>());
            if (parsed.ok())
                content = *parsed;
        }
        auto const message_id = text_of(message, "message_id");
        std::string text;
        json attachments = json::array();
        // Yields null rather than an empty string, so an absent file name stays distinguishable in
        // the event.
        auto opt_text = [&](char const* key) -> json { return content.is_object() && content.contains(key) && content[key].is_string() ? content[key] : json(nullptr); };
        if (message_type == "text") {
            auto raw = content.is_object() && content.contains("text") && content["text"].is_string() ? content["text"].get<std::string>() : "";
            text = unicode::trim_unicode(raw);
        } else if (message_type == "image") {
            json key = opt_text("image_key");
            attachments.push_back(json { { "kind", "image" }, { "platformRef", key.is_string() ? key : json("") }, { "filename", nullptr },
                { "mimeType", "image/jpeg" }, { "messageId", message_id.empty() ? json(nullptr) : json(message_id) } });
        } else if (message_type == "file") {
            json key = opt_text("file_key");
            attachments.push_back(json { { "kind", "file" }, { "platformRef", key.is_string() ? key : json("") }, { "filename", opt_text("file_name") },
                { "mimeType", nullptr }, { "messageId", message_id.empty() ? json(nullptr) : json(message_id) } });
        } else {
            return;
        }
        if (text.empty() && attachments.empty())
            return;
        auto const chat_id = text_of(message, "chat_id");
        json open_id = pointer(sender, "/sender_id/open_id");
        std::string const user_id = open_id.is_string() ? open_id.get<std::string>() : "unknown";
        if (chat_id.empty())
            return;
        // Looked up only after the filters above, since it can cost an HTTP request on the thread
        // that handles the message.
        std::optional<Profile> profile;
        if (!user_id.empty() && user_id != "unknown")
            profile = get_sender_profile(user_id);
        std::string const display = profile ? profile->name : user_id;
        // A group shares one session, so the speaker is written into the text: "hi" in chat c1
        // becomes "Name: hi" under feishu_group_c1. In a direct chat with user u1 it stays "hi"
        // under feishu_dm_u1.
        std::string session_key;
        if (is_group) {
            session_key = "feishu_group_" + chat_id;
            if (!text.empty())
                text = display + ": " + text;
        } else {
            session_key = "feishu_dm_" + user_id;
        }
        received_count.fetch_add(1, std::memory_order_relaxed);
        events.emit("caldor://bridge-inbound",
            json { { "platform", "feishu" }, { "chatId", chat_id }, { "userId", user_id }, { "sessionKey", session_key }, { "text", text },
                { "senderName", display }, { "senderAvatar", profile && profile->avatar ? json(*profile->avatar) : json(nullptr) },
                { "isGroup", is_group }, { "attachments", attachments } });
    }

    // Whatever a frame holds, it is acknowledged by the caller and never ends the connection.
    void handle_ws_message(std::string const& text)
    {
        try {
            handle_event_text(text);
        } catch (std::exception const& e) {
            log_warn(kTarget, std::string("[bridge:feishu] 丢弃无法处理的事件: ") + e.what());
        }
    }

    void handle_event_text(std::string const& text)
    {
        auto doc = parse_json(text);
        if (!doc.ok() || !doc->is_object()) {
            log_warn(kTarget, "[bridge:feishu] 丢弃无法解析的事件: " + (doc.ok() ? std::string("not an object") : doc.error()));
            return;
        }
        auto type = pointer(*doc, "/header/event_type");
        if (!type.is_string() || type.get<std::string>() != "im.message.receive_v1")
            return;
        // The event id identifies a repeated delivery; the message id takes its place when the
        // header has none.
        auto id = pointer(*doc, "/header/event_id");
        if (!id.is_string())
            id = pointer(*doc, "/event/message/message_id");
        auto event = doc->find("event");
        if (event == doc->end() || !event->is_object()) {
            log_warn(kTarget, "[bridge:feishu] 丢弃格式错误的消息事件: event 不是对象");
            return;
        }
        // Checked after the shape of the event, so a malformed one does not use up its id.
        if (!mark_seen(id.is_string() ? id.get<std::string>() : ""))
            return;
        handle_im_message(*event);
    }

    // Handles one binary frame and returns the encoded acknowledgement, or nothing if no answer is
    // due. Only event frames with method 1 are answered; other frames, pongs included, are
    // ignored.
    std::optional<std::string> handle_ws_frame(std::string_view bytes)
    {
        auto frame = decode_frame(bytes);
        if (!frame.ok()) {
            log_debug(kTarget, "[bridge:feishu] 忽略无法解析的 WS frame: " + frame.error());
            return std::nullopt;
        }
        auto const type = frame_header_text(frame->headers, "type");
        if (frame->method != 1 || type != "event")
            return std::nullopt;
        auto const start = wall_ms();
        auto sum = frame_header_i32(frame->headers, "sum");
        std::string payload;
        // A missing count, or one below 2, means the event fits in this frame. Otherwise the parts
        // are collected by message_id and seq, and a part that does not complete the event returns
        // without an acknowledgement.
        if (!sum || *sum < 2) {
            payload = frame->payload;
        } else {
            auto whole = frame_payloads.combine(frame_header_text(frame->headers, "message_id"), *sum,
                frame_header_i32(frame->headers, "seq").value_or(0), frame->payload);
            if (!whole)
                return std::nullopt;
            payload = std::move(*whole);
        }
        if (utf8_valid(payload))
            handle_ws_message(payload);
        else
            log_debug(kTarget, "[bridge:feishu] 忽略非 UTF-8 事件 payload");
        // The acknowledgement reuses the received frame, so its headers and remaining fields go
        // back as they came. Only the payload and biz_rt change. frame must not be read after this
        // move.
        FeishuFrame ack = std::move(*frame);
        ack.payload = R"({"code":200})";
        // Handling time in milliseconds: start 1000 and end 1012 give "12". The wall clock can be
        // set back meanwhile, hence the lower bound of 0.
        upsert_frame_header(ack.headers, "biz_rt", std::to_string(std::max<std::int64_t>(wall_ms() - start, 0)));
        return encode_frame(ack);
    }

    // Waits up to the given time or until stop().
    void pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(loop_mutex);
        // The predicate ignores wake-ups meant for a connection's end and returns at once if
        // stop() came before the wait.
        loop_wake.wait_for(lock, scaled(duration), [this] { return stopping.load(); });
    }

    Result<void> run_connection(Endpoint const& endpoint);
    void ws_loop();
    void ws_round();
};

// Runs one connection from handshake to end on the loop thread. A clean end or a stop gives
// success; a failed handshake, read, acknowledgement or ping gives an error, which ws_round
// records.
Result<void> FeishuAdapter::Inner::run_connection(Endpoint const& ep)
{
    // What the connection's thread reports; guarded by loop_mutex.
    struct Ending {
        bool ended = false;
        std::optional<std::string> failure;
    };
    // Shared with on_end, which may still run after this function has returned.
    auto ending = std::make_shared<Ending>();
    // The callbacks must not own Inner: Inner holds the client in active_ws, and a strong
    // reference back could keep both alive forever.
    std::weak_ptr<Inner> weak = weak_from_this();
    WebSocketOptions options;
    options.handshake_timeout = std::chrono::milliseconds(kConnectTimeoutMs);
    options.binary = true;
    options.stop = stop_token();
    options.on_message = [weak](WebSocketMessage message) -> std::optional<std::string> {
        auto self = weak.lock();
        if (!self)
            return std::nullopt;
        if (message.text) {
            self->handle_ws_message(message.data);
            return std::nullopt;
        }
        return self->handle_ws_frame(message.data); // the acknowledgement
    };
    options.on_end = [weak, ending](std::optional<WebSocketFailure> failure) {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->loop_mutex);
        ending->ended = true;
        // The first failure is kept, so a ping error already noted is not overwritten by the
        // ending it causes.
        if (failure && !ending->failure) {
            ending->failure = (failure->stage == WebSocketFailure::Stage::Read ? "飞书 WebSocket 读取失败: " : "飞书 WebSocket ACK 发送失败: ")
                + failure->description;
        }
        self->loop_wake.notify_all();
    };
    auto connection = WebSocketClient::connect(ep.url, std::move(options));
    // Checked before the error, because a handshake cancelled by stop() is not a connection
    // failure to report.
    if (stopping)
        return {};
    if (connection.error)
        return Error { "飞书 WebSocket 连接失败: " + connection.error->description };
    std::shared_ptr<WebSocketClient> const ws = std::move(connection.client);
    {
        std::lock_guard lock(loop_mutex);
        // Checked again under the mutex that stop() holds while it sets the flag. Either stop()
        // finds active_ws and aborts it, or the flag is seen here; without this a connection could
        // slip between the two.
        if (stopping) {
            ws->abort();
            return {};
        }
        active_ws = ws;
    }
    // Closes the socket and clears active_ws on every way out, exceptions included. It is declared
    // before the unique_lock further down, so that lock is released first; in the other order the
    // destructor would wait for a mutex its own thread holds.
    struct EndConnection {
        Inner* self;
        std::shared_ptr<WebSocketClient> ws;
        ~EndConnection()
        {
            ws->abort();
            std::lock_guard lock(self->loop_mutex);
            self->active_ws.reset();
        }
    } end_connection { this, ws };

    connected = true;
    last_connected_at = static_cast<std::uint64_t>(wall_ms());
    clear_error();
    log_info(kTarget, "[bridge:feishu] connected to " + redact_url(ep.url));

    // Zero means the address carries no usable service id, and then no pings are sent. The whole
    // value must be a number within 32 bits: "7" gives 7, while "7x" and "3000000000" leave 0.
    std::int32_t service_id = 0;
    if (auto s = ws_query_param(ep.url, "service_id")) {
        try {
            std::size_t used = 0;
            long long v = std::stoll(*s, &used);
            if (used == s->size() && v >= INT32_MIN && v <= INT32_MAX)
                service_id = static_cast<std::int32_t>(v);
        } catch (...) {
        }
    }
    // At least 30 seconds between pings: an interval of 10 becomes 30, one of 120 stays.
    auto const period = scaled(std::chrono::seconds(std::max<std::uint64_t>(ep.ping_interval, 30)));

    // Pings now and every period until the connection ends or the adapter stops; the lock is
    // never held while a ping is written.
    std::unique_lock lock(loop_mutex);
    while (!stopping && !ending->ended) {
        if (service_id != 0) {
            lock.unlock();
            auto const failed = ws->send(build_ping_frame(service_id), std::chrono::milliseconds(kConnectTimeoutMs));
            lock.lock();
            // The lock was free during the write, so the state is read again. If the connection
            // has ended by now, the reason given by on_end stands.
            if (failed && !stopping && !ending->ended) {
                ending->failure = "飞书 WebSocket 心跳发送失败: " + *failed;
                break;
            }
        }
        loop_wake.wait_for(lock, period, [&] { return stopping.load() || ending->ended; });
    }
    // Copied while the lock is held, since on_end may write it from another thread.
    auto const failure = ending->failure;
    lock.unlock();
    connected = false;
    if (stopping || !failure)
        return {};
    return Error { *failure };
}

// Body of the background thread: repeats rounds until stopping is set. Expected failures are
// handled inside ws_round; exceptions are caught here, recorded as the last error and followed by
// a three-second pause.
void FeishuAdapter::Inner::ws_loop()
{
    while (!stopping) {
        // Nothing thrown in a connection may end the thread (and with it the process).
        try {
            ws_round();
        } catch (std::exception const& e) {
            connected = false;
            set_error(std::string("飞书连接异常: ") + e.what());
            log_error(kTarget, std::string("[bridge:feishu] ") + e.what());
            pause(std::chrono::seconds(3));
        }
    }
    connected = false;
}

// One attempt: fetch an address, run a connection on it, then wait. The address is requested anew
// each time and never reused. The wait is 5 seconds after a failed request and 3 after a
// connection, even one that ended cleanly, so a server that keeps closing is not contacted in a
// tight loop.
void FeishuAdapter::Inner::ws_round()
{
    auto endpoint = get_ws_endpoint();
    if (!endpoint.ok()) {
        connected = false;
        set_error(endpoint.error());
        log_warn(kTarget, "[bridge:feishu] " + endpoint.error());
        pause(std::chrono::seconds(5));
        return;
    }
    auto result = run_connection(*endpoint);
    connected = false;
    if (!result.ok()) {
        // The error stays visible in status() until the next successful connection clears it.
        set_error(result.error());
        log_warn(kTarget, "[bridge:feishu] " + result.error());
    }
    if (stopping)
        return;
    pause(std::chrono::seconds(3));
}

// Only prepares the state; no thread or connection exists before start().
FeishuAdapter::FeishuAdapter(std::string app_id, std::string app_secret, EventSink& events)
    : m_inner(std::make_shared<Inner>(std::move(app_id), std::move(app_secret), events))
{
}

// The loop thread holds its own reference to Inner, so without this stop it would go on running
// after the adapter is gone.
FeishuAdapter::~FeishuAdapter() { stop(); }

// Starts the loop thread and returns without waiting for a connection, so it does not report bad
// credentials. Calling it while the thread exists starts no second one.
Result<void> FeishuAdapter::start()
{
    {
        std::lock_guard lock(m_inner->loop_mutex);
        // A stop source cannot be reset once triggered. After an earlier stop a new one is needed,
        // or every request would be cancelled at once.
        if (m_inner->http_stop.stop_requested())
            m_inner->http_stop = std::stop_source();
    }
    // Must come before the thread is created, because ws_loop leaves immediately while the flag is
    // set.
    m_inner->stopping = false;
    if (!m_inner->loop_thread.joinable())
        m_inner->loop_thread = std::thread([inner = m_inner] { inner->ws_loop(); });
    return {};
}

// Cancels running requests, aborts the socket and wakes the loop, then joins its thread unless
// called from that thread, which cannot join itself. Further calls do no harm, as the thread is
// then no longer joinable.
void FeishuAdapter::stop()
{
    {
        std::lock_guard lock(m_inner->loop_mutex);
        // Set under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep for its full period.
        m_inner->stopping = true;
        m_inner->http_stop.request_stop();
        if (m_inner->active_ws)
            m_inner->active_ws->abort();
    }
    m_inner->loop_wake.notify_all();
    // Every wait of the loop is cancelled above, so it ends within about a second; wait for it
    // so no connection outlives its adapter.
    if (m_inner->loop_thread.joinable() && m_inner->loop_thread.get_id() != std::this_thread::get_id())
        m_inner->loop_thread.join();
}

// The values are read one after another, not as a single snapshot, so connected and last_error can
// belong to slightly different moments.
PlatformStatus FeishuAdapter::status()
{
    PlatformStatus s;
    s.platform = "feishu";
    // Zero means no connection has succeeded yet, and the field is left absent.
    auto at = m_inner->last_connected_at.load();
    if (at)
        s.last_connected_at = at;
    s.connected = m_inner->connected.load();
    {
        std::shared_lock lock(m_inner->error_lock);
        s.last_error = m_inner->last_error;
    }
    s.received_count = m_inner->received_count.load();
    s.sent_count = m_inner->sent_count.load();
    return s;
}

// This and the next two run on the caller's thread and block until the HTTP calls finish or stop()
// cancels them. They do not need the WebSocket to be connected.
Result<std::string> FeishuAdapter::send_reply(std::string const& chat_id, std::string const& text) { return m_inner->send_markdown_message(chat_id, text); }
Result<void> FeishuAdapter::update_reply(std::string const& message_id, std::string const& text) { return m_inner->update_markdown_message(message_id, text); }
Result<void> FeishuAdapter::send_image(std::string const& chat_id, std::string const& bytes, std::string const& mime_type)
{
    return m_inner->send_image_message(chat_id, bytes, mime_type);
}

} // namespace caldora
