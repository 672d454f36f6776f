#include "browser/page_guard.hpp"

#include "common/address_guard.hpp"
#include "common/unicode_text.hpp"
#include "common/url.hpp"

namespace caldora {

namespace {

bool is_blank(Url const& url)
{
    return url.scheme == "about" && url.opaque_path && url.opaque == "blank";
}

std::string string_at(json const& object, char const* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Result<std::string> guard_browser_address(std::string_view text, std::string_view tool)
{
    std::string const trimmed = unicode::trim_unicode(text);
    auto parsed = parse_url(trimmed);
    if (!parsed.ok())
        return Error { "无效 URL: " + parsed.error() };
    if (is_blank(*parsed))
        return std::string("about:blank");
    TRY(validate_public_url(*parsed, system_host_resolver(), tool));
    return parsed->serialize();
}

Result<void> guard_committed_address(std::string_view url, std::string_view tool)
{
    if (url == "chrome-error://chromewebdata/")
        return {};
    auto parsed = parse_url(url);
    if (!parsed.ok())
        return Error { "无效 URL: " + parsed.error() };
    if (is_blank(*parsed))
        return {};
    TRY(validate_public_url(*parsed, system_host_resolver(), tool));
    return {};
}

void SessionGuard::set_tool(std::string tool)
{
    std::lock_guard lock(m_mutex);
    m_tool = std::move(tool);
}

std::string SessionGuard::tool() const
{
    std::lock_guard lock(m_mutex);
    return m_tool;
}

void SessionGuard::clear_refusal()
{
    std::lock_guard lock(m_mutex);
    m_refusal.reset();
}

void SessionGuard::refuse(std::string message)
{
    std::lock_guard lock(m_mutex);
    m_refusal = std::move(message);
}

std::optional<std::string> SessionGuard::refusal() const
{
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

PausedRequestAnswer answer_paused_request(json const& paused, std::string const& main_frame_id, std::string_view tool)
{
    PausedRequestAnswer answer;
    std::string const id = string_at(paused, "requestId");
    std::string const url = paused.is_object() && paused.contains("request") ? string_at(paused["request"], "url") : std::string();
    answer.main_frame = string_at(paused, "resourceType") == "Document" && string_at(paused, "frameId") == main_frame_id;

    Result<void> verdict = [&]() -> Result<void> {
        auto parsed = parse_url(url);
        if (!parsed.ok())
            return Error { "无效 URL: " + parsed.error() };
        // Data and blob addresses carry what the page itself holds; only a sub-resource may use them.
        if ((parsed->scheme == "data" || parsed->scheme == "blob") && !answer.main_frame)
            return {};
        TRY(validate_public_url(*parsed, system_host_resolver(), tool));
        return {};
    }();
    json params = json::object();
    params["requestId"] = id;
    if (verdict.ok()) {
        answer.method = "Fetch.continueRequest";
    } else {
        answer.method = "Fetch.failRequest";
        params["errorReason"] = "BlockedByClient";
        answer.refusal = verdict.error();
    }
    answer.params = std::move(params);
    return answer;
}

} // namespace caldora
