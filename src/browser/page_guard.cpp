/*
 * Judges the addresses of a guarded browser session at successive moments: before a navigation is
 * sent, when a request is paused, when a response tells which address was reached, and when the
 * main frame has committed a document. Every check ends in a Result whose error is the refusal
 * text, with the tool's name where the message has one. SessionGuard holds what a session's checks
 * share, and its ResolverCache spares repeated lookups; both lock a mutex of their own around
 * their state.
 */
#include "browser/page_guard.hpp"

#include "common/address_guard.hpp"
#include "common/test_rig.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "common/url.hpp"

#include <cstdlib>

namespace caldora {

namespace {

// Only the opaque path is compared, so about:blank#top counts as blank while about:version does
// not.
bool is_blank(Url const& url)
{
    return url.scheme == "about" && url.opaque_path && url.opaque == "blank";
}

// A missing key, a value of another type and a non-object all give an empty string, so callers can
// read protocol messages without checking their shape first.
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
    // The fixed text is returned rather than the serialised URL, which drops a fragment or query.
    if (is_blank(*parsed))
        return std::string("about:blank");
    TRY(validate_public_url(*parsed, system_host_resolver(), tool));
    return parsed->serialize();
}

Result<void> guard_committed_address(std::string_view url, std::string_view tool)
{
    // Compared before parsing, because the scheme is not http(s) and the check below would refuse
    // it.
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

// A capacity of zero is raised to one: with zero the eviction loop would go on to call front() on
// an empty list. The clock is held by reference and must outlive the cache.
ResolverCache::ResolverCache(HostResolver resolve, Clock const& clock, std::size_t capacity)
    : m_resolve(std::move(resolve))
    , m_clock(clock)
    , m_capacity(capacity == 0 ? 1 : capacity)
{
}

Result<std::vector<std::string>> ResolverCache::resolve(std::string const& host, int port)
{
    // The port is not part of the key, so an answer looked up for port 80 also serves port 8080 of
    // the same host.
    std::string const key = to_lower_ascii(host);
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            // The comparison is strict: an entry exactly kLifetimeMs old has expired.
            if (m_clock.now_ms() - it->second.stored_ms < kLifetimeMs)
                return it->second.answer;
            m_ages.erase(it->second.age);
            m_entries.erase(it);
        }
    }
    // Resolved outside the lock: one slow name must not hold the page's other requests.
    auto answer = m_resolve(host, port);
    std::lock_guard lock(m_mutex);
    // Another thread may have stored the same host while the lock was released. Its entry goes
    // first, or emplace would keep the old one and m_ages would hold the key twice.
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        m_ages.erase(it->second.age);
        m_entries.erase(it);
    }
    while (m_entries.size() >= m_capacity) {
        // The map entry goes before the list node, since front() is the key being looked up.
        m_entries.erase(m_ages.front());
        m_ages.pop_front();
    }
    // The list node must exist before the entry that stores its iterator. List iterators stay
    // valid when other nodes come and go, so an entry can later be removed from m_ages without a
    // search.
    m_ages.push_back(key);
    m_entries.emplace(key, Entry { answer, m_clock.now_ms(), std::prev(m_ages.end()) });
    return answer;
}

HostResolver ResolverCache::resolver()
{
    // The closure holds a bare pointer to this cache.
    return [this](std::string const& host, int port) { return resolve(host, port); };
}

// m_cache is declared before m_resolver, so it is already built when the resolver takes its
// pointer. The mutex members keep the class from being copied or moved, so that pointer stays
// right.
SessionGuard::SessionGuard()
    : m_cache(system_host_resolver())
    , m_resolver(m_cache.resolver())
{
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

PausedRequestAnswer answer_paused_request(json const& paused, std::string const& main_frame_id, std::string_view tool,
    HostResolver const& resolve)
{
    PausedRequestAnswer answer;
    std::string const id = string_at(paused, "requestId");
    std::string const url = paused.is_object() && paused.contains("request") ? string_at(paused["request"], "url") : std::string();
    // Both conditions are needed: an iframe's document is also a "Document" but has another frame
    // id.
    answer.main_frame = string_at(paused, "resourceType") == "Document" && string_at(paused, "frameId") == main_frame_id;

    // The lambda gives TRY a function of its own to return from, so a refusal lands in verdict and
    // can still be turned into an answer.
    Result<void> verdict = [&]() -> Result<void> {
        auto parsed = parse_url(url);
        if (!parsed.ok())
            return Error { "无效 URL: " + parsed.error() };
        // Data and blob addresses carry what the page itself holds; only a sub-resource may use them.
        if ((parsed->scheme == "data" || parsed->scheme == "blob") && !answer.main_frame)
            return {};
        TRY(validate_public_url(*parsed, resolve, tool));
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

namespace {

std::optional<std::pair<std::string, int>> proxy_of_environment(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    std::string text = value;
    if (text.find("://") == std::string::npos)
        text = "http://" + text;
    auto parsed = parse_url(text);
    if (!parsed.ok() || !parsed->has_host())
        return std::nullopt;
    std::string host = parsed->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::make_pair(host, parsed->effective_port());
}

// Matches on port and numeric address without any lookup. A proxy given by name is recognised only
// as localhost, and then only at 127.0.0.1.
bool is_environment_proxy(std::string const& ip, int port)
{
    for (char const* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" }) {
        auto const proxy = proxy_of_environment(name);
        if (!proxy || proxy->second != port)
            continue;
        auto const a = parse_ip_address(proxy->first);
        auto const b = parse_ip_address(ip);
        if ((a && b && a->text() == b->text()) || (!a && iequals(proxy->first, "localhost") && b && b->text() == "127.0.0.1"))
            return true;
    }
    return false;
}

} // namespace

Result<void> guard_remote_address(json const& response, std::string_view tool)
{
    std::string remote = string_at(response, "remoteIPAddress");
    if (remote.size() > 2 && remote.front() == '[' && remote.back() == ']')
        remote = remote.substr(1, remote.size() - 2);
    if (remote.empty())
        return {};
    auto parsed = parse_url(string_at(response, "url"));
    if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https"))
        return {};
    // A missing port becomes -1, so it cannot pass for the real port of a route.
    int const port = response.is_object() && response.contains("remotePort") && response["remotePort"].is_number_integer()
        ? response["remotePort"].get<int>()
        : -1;
    auto const address = parse_ip_address(remote);
    if (!address)
        return Error { "无法解析网页域名: " + parsed->host };
    if (auto const route = test_route(parsed->host, parsed->effective_port());
        route && route->target_port == port && parse_ip_address(route->target_host)
        && parse_ip_address(route->target_host)->text() == address->text()) {
        TRY(validate_public_url(*parsed, system_host_resolver(), tool));
        return {};
    }
    // Must come before the address check, which would refuse a proxy listening on 127.0.0.1.
    if (is_environment_proxy(address->text(), port))
        return {};
    if (webpage_address_is_refused(*address))
        return Error { "出于安全考虑，" + std::string(tool) + " 不允许读取解析到内网的地址" };
    return {};
}

std::string no_websocket_document_script()
{
    // The meta element applies its policy when inserted and keeps it once removed, so the
    // document the parser then builds is the page's own.
    return R"JS((() => {
  const meta = document.createElement('meta');
  meta.httpEquiv = 'Content-Security-Policy';
  meta.content = 'connect-src http: https: data: blob:';
  if (document.documentElement) {
    (document.head || document.documentElement).appendChild(meta);
    meta.remove();
    return;
  }
  const root = document.appendChild(document.createElement('html'));
  root.appendChild(document.createElement('head')).appendChild(meta);
  root.remove();
})())JS";
}

} // namespace caldora
