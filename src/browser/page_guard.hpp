#pragma once
// The address guard of the browser sessions the agent drives: such a session opens only
// about:blank and public http(s) pages, by the same rules (and the test rig's resolver table) as
// the web page fetch. Every request the page makes is checked as well, redirects included, and a
// main frame that ends on anything else is sent back to about:blank.

#include "common/address_guard.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace caldora {

// The address to open for text typed by the agent (trimmed, parsed, written as the URL Standard
// normalises it, so the browser opens exactly the address that was checked), or the refusal:
// "无效 URL: {}", "仅支持 http/https URL", "出于安全考虑，{tool} 不允许读取本机或内网地址", ...
Result<std::string> guard_browser_address(std::string_view text, std::string_view tool);

// Whether a document the main frame committed may stay: about:blank and the browser's own error
// page (a refused request ends there) may; http(s) is checked by the guard.
Result<void> guard_committed_address(std::string_view url, std::string_view tool);

// Answers of a resolver kept for a few seconds, so that the many requests of a page to one host
// resolve it once. Failures are kept too; the least recently stored answer goes first when full.
class ResolverCache {
public:
    static constexpr std::int64_t kLifetimeMs = 5000;
    static constexpr std::size_t kCapacity = 256;

    explicit ResolverCache(HostResolver resolve, Clock const& clock = system_clock(), std::size_t capacity = kCapacity);
    Result<std::vector<std::string>> resolve(std::string const& host, int port);
    // The cache as a resolver for the address guard; it must not outlive the cache.
    HostResolver resolver();

private:
    struct Entry {
        Result<std::vector<std::string>> answer;
        std::int64_t stored_ms;
        std::list<std::string>::iterator age;
    };
    std::mutex m_mutex;
    HostResolver m_resolve;
    Clock const& m_clock;
    std::size_t m_capacity;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_ages; // oldest first
};

// What a guarded session keeps: the tool named in its messages, the refusal of the last main
// frame request that was stopped, and its resolver cache.
class SessionGuard {
public:
    SessionGuard();
    void set_tool(std::string tool);
    std::string tool() const;
    void clear_refusal();
    void refuse(std::string message);
    std::optional<std::string> refusal() const;
    HostResolver const& resolver() const { return m_resolver; }

private:
    mutable std::mutex m_mutex;
    std::string m_tool = "browser_navigate";
    std::optional<std::string> m_refusal;
    ResolverCache m_cache;
    HostResolver m_resolver;
};

// The answer to a paused request (Fetch.requestPaused params): the method and params to send,
// and the refusal when the request was stopped.
struct PausedRequestAnswer {
    std::string method;
    json params;
    std::optional<std::string> refusal;
    bool main_frame = false;
};
PausedRequestAnswer answer_paused_request(json const& paused, std::string const& main_frame_id, std::string_view tool,
    HostResolver const& resolve = system_host_resolver());

// The check after connecting (a Network.responseReceived response): the name may have resolved
// differently for the browser than for the guard, so the address it really reached is judged.
// A response without a remote address (cache, service worker, data) passes. Under the test rig a
// connection its routes carry stands for the resolver table's addresses; one to the proxy of the
// environment is judged by the request check alone, since the proxy resolves the name.
Result<void> guard_remote_address(json const& response, std::string_view tool);

// A WebSocket handshake never pauses for the guard and reaches its server before anything could
// be checked, so a guarded session opens none. Every document gets, before its own scripts run,
// a policy that allows connections to the web only (ws: and wss: are not among them); it holds
// for the frames and workers the document makes, and cannot be taken back by the page.
std::string no_websocket_document_script();
// A worker started from an address of its own carries its own policy; it is held before it runs
// and loses the constructors instead, which nothing in a worker can bring back.
inline constexpr char kNoWebSocketWorkerScript[] = "delete self.WebSocket; delete self.WebSocketStream; true";



} // namespace caldora
