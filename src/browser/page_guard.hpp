#pragma once
// The address guard of the browser sessions the agent drives: such a session opens only
// about:blank and public http(s) pages, by the same rules (and the test rig's resolver table) as
// the web page fetch. Every request the page makes is checked as well, redirects included, and a
// main frame that ends on anything else is sent back to about:blank.

#include "common/json.hpp"
#include "common/result.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace caldora {

// The address to open for text typed by the agent (trimmed, parsed, written as the URL Standard
// normalises it, so the browser opens exactly the address that was checked), or the refusal:
// "无效 URL: {}", "仅支持 http/https URL", "出于安全考虑，{tool} 不允许读取本机或内网地址", ...
Result<std::string> guard_browser_address(std::string_view text, std::string_view tool);

// Whether a document the main frame committed may stay: about:blank and the browser's own error
// page (a refused request ends there) may; http(s) is checked by the guard.
Result<void> guard_committed_address(std::string_view url, std::string_view tool);

// What a guarded session keeps: the tool named in its messages and the refusal of the last main
// frame request that was stopped.
class SessionGuard {
public:
    void set_tool(std::string tool);
    std::string tool() const;
    void clear_refusal();
    void refuse(std::string message);
    std::optional<std::string> refusal() const;

private:
    mutable std::mutex m_mutex;
    std::string m_tool = "browser_navigate";
    std::optional<std::string> m_refusal;
};

// The answer to a paused request (Fetch.requestPaused params): the method and params to send,
// and the refusal when the request was stopped.
struct PausedRequestAnswer {
    std::string method;
    json params;
    std::optional<std::string> refusal;
    bool main_frame = false;
};
PausedRequestAnswer answer_paused_request(json const& paused, std::string const& main_frame_id, std::string_view tool);

} // namespace caldora
