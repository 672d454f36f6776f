#include "browser/browser_runner.hpp"

#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <thread>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::browser_runner";

double number_or(json const& object, char const* key, double fallback)
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// A page created with an address starts on the initial blank document, which already reads as
// complete; its state is read only once the requested document has replaced it.
void wait_for_first_navigation(BrowserSession const& session, std::string const& url)
{
    if (url.empty() || url.rfind("about:blank", 0) == 0)
        return;
    auto const deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
        auto href = session.client->evaluate("location.href");
        if (href.ok() && href->is_string() && href->get<std::string>() != "about:blank")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

Result<void> open_blank(BrowserSession const& session)
{
    json params = json::object();
    params["url"] = "about:blank";
    TRY(session.client->request("Page.navigate", params));
    return {};
}

bool is_web_address(std::string const& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Opens an address the guard has passed in a guarded session. A request of the main frame that
// the guard stops on the way (a redirect to a local address, say), or a document it would not
// have opened, ends on about:blank with the refusal.
Result<void> open_guarded(BrowserSession const& session, SessionGuard& guard, std::string const& target,
    std::optional<std::string> const& wait_until)
{
    guard.clear_refusal();
    json params = json::object();
    params["url"] = target;
    // The guard may send the page back to about:blank while it is being read; its refusal is
    // then the answer, not the read that the navigation cut short.
    auto const refused_or = [&](std::string const& error) { return Error { guard.refusal().value_or(error) }; };
    auto navigate = session.client->request("Page.navigate", params);
    if (!navigate.ok())
        return refused_or(navigate.error());
    json navigated = *navigate;
    if (auto ready = wait_for_page_ready(session, wait_until); !ready.ok())
        return refused_or(ready.error());
    std::optional<std::string> refusal = guard.refusal();
    // A redirect to a scheme the browser will not follow from the web (file:, data:, ...) never
    // becomes a request the guard sees; the browser stops it itself.
    if (!refusal && navigated.is_object() && navigated.value("errorText", std::string()) == "net::ERR_UNSAFE_REDIRECT")
        refusal = "仅支持 http/https URL";
    if (!refusal) {
        auto read = session.client->evaluate("location.href");
        if (!read.ok())
            return refused_or(read.error());
        json href = *read;
        auto committed = guard_committed_address(href.is_string() ? href.get<std::string>() : std::string(), guard.tool());
        if (!committed.ok())
            refusal = committed.error();
    }
    if (!refusal)
        return {};
    (void)open_blank(session);
    return Error { *refusal };
}

// A session that is taken over by a guarded caller may show anything: it was opened unguarded,
// or the page went somewhere by itself. Its page is checked like a first address (a refused one
// ends on about:blank with the refusal) and any other tab it shows on a refused address is closed.
Result<void> recheck_pages(BrowserSession const& session, SessionGuard& guard)
{
    if (session.browser_client) {
        json targets = TRY(session.browser_client->request("Target.getTargets", json::object()));
        json const infos = targets.is_object() && targets.contains("targetInfos") ? targets["targetInfos"] : json::array();
        for (auto const& info : infos.is_array() ? infos : json::array()) {
            if (!info.is_object() || info.value("type", std::string()) != "page" || info.value("targetId", std::string()) == session.target_id)
                continue;
            if (guard_committed_address(info.value("url", std::string()), guard.tool()).ok())
                continue;
            log_warn(kTarget, "[browser-cdp] 已关闭停在内网地址的页面");
            json close = json::object();
            close["targetId"] = info.value("targetId", std::string());
            (void)session.browser_client->request("Target.closeTarget", close);
        }
    }
    json href = TRY(session.client->evaluate("location.href"));
    auto verdict = guard_committed_address(href.is_string() ? href.get<std::string>() : std::string(), guard.tool());
    if (verdict.ok())
        return {};
    (void)open_blank(session);
    return Error { verdict.error() };
}

void teardown(BrowserSession& s)
{
    cleanup_browser(s.port, s.target_id, *s.child, s.profile_dir);
}

// At quit the browser is ended without first asking it to close its page: a stalled browser
// would hold quitting for the request's whole time-out, and its process goes either way.
void teardown_at_quit(BrowserSession& s)
{
    cleanup_browser(s.port, {}, *s.child, s.profile_dir);
}

} // namespace

ElementRefs BrowserSession::refs() const
{
    std::lock_guard lock(m_refs_mutex);
    return m_refs;
}

void BrowserSession::set_refs(ElementRefs refs)
{
    std::lock_guard lock(m_refs_mutex);
    m_refs = std::move(refs);
}

std::shared_ptr<SessionGuard> BrowserSession::guard() const
{
    std::lock_guard lock(m_guard_mutex);
    return m_guard;
}

namespace {

json interception_params()
{
    json pattern = json::object();
    pattern["requestStage"] = "Request";
    pattern["urlPattern"] = "*";
    json params = json::object();
    params["patterns"] = json::array({ pattern });
    return params;
}

json auto_attach_params()
{
    json params = json::object();
    params["autoAttach"] = true;
    params["flatten"] = true;
    params["waitForDebuggerOnStart"] = true;
    return params;
}

// The responses are reported, so that the address each one came from is checked.
Result<void> report_responses(CdpClient& client, std::string const& session)
{
    TRY(client.request("Network.enable", json::object(), session));
    return {};
}

json no_websocket_document_params()
{
    json params = json::object();
    params["source"] = no_websocket_document_script();
    params["runImmediately"] = true;
    return params;
}

Result<void> shut_websockets(CdpClient& client, std::string const& type, std::string const& session)
{
    if (type == "iframe" || type == "page") {
        TRY(client.request("Page.enable", json::object(), session));
        TRY(client.request("Page.addScriptToEvaluateOnNewDocument", no_websocket_document_params(), session));
    } else if (type == "worker" || type == "service_worker" || type == "shared_worker") {
        json params = json::object();
        params["expression"] = kNoWebSocketWorkerScript;
        TRY(client.request("Runtime.evaluate", params, session));
    }
    return {};
}

// A frame of another site (or a worker) runs as a target of its own, attached to the page's
// connection and held before its first request until its requests are intercepted as well.
void guard_attached_target(CdpClient& client, json const& attached)
{
    std::string const session = attached.value("sessionId", std::string());
    if (session.empty())
        return;
    if (auto enabled = client.request("Fetch.enable", interception_params(), session); !enabled.ok())
        log_warn(kTarget, "[browser-cdp] 无法拦截子页面请求: " + enabled.error());
    if (auto reported = report_responses(client, session); !reported.ok())
        log_warn(kTarget, "[browser-cdp] 无法检查子页面响应: " + reported.error());
    (void)client.request("Target.setAutoAttach", auto_attach_params(), session);
    std::string const type = attached.contains("targetInfo") ? attached["targetInfo"].value("type", std::string()) : std::string();
    // A frame or worker whose WebSockets could not be shut stays held and never runs.
    if (auto shut = shut_websockets(client, type, session); !shut.ok()) {
        log_warn(kTarget, "[browser-cdp] 无法关闭子页面 WebSocket: " + shut.error());
        return;
    }
    (void)client.request("Runtime.runIfWaitingForDebugger", json::object(), session);
}

void answer_paused(CdpClient& client, SessionGuard& guard, json const& paused, std::string const& main_frame,
    std::string const& session)
{
    auto answer = answer_paused_request(paused, main_frame, guard.tool(), guard.resolver());
    if (answer.refusal) {
        log_warn(kTarget, "[browser-cdp] 已拦截请求: " + *answer.refusal);
        if (answer.main_frame)
            guard.refuse(*answer.refusal);
    }
    if (auto sent = client.request(answer.method, answer.params, session); !sent.ok())
        log_warn(kTarget, "[browser-cdp] " + answer.method + " 失败: " + sent.error());
}

// The browser-wide view of a guarded session: a tab the page opens (a link with a target, a
// window.open) is closed before it loads anything, since no tool of the agent can see it, and
// a service or shared worker has its requests intercepted like the page's.
Result<std::shared_ptr<CdpClient>> watch_browser(std::uint16_t port, std::string const& main_target, std::shared_ptr<SessionGuard> guard)
{
    std::string const ws = TRY(chrome_version(port));
    auto browser = TRY(CdpClient::connect(ws));
    std::weak_ptr<CdpClient> weak = browser;
    browser->on_event([weak, guard, main_target](std::string const& method, json const& params, std::string const& session) {
        if (method == "Fetch.requestPaused") {
            Runtime::instance().spawn_blocking([weak, guard, params, session] {
                if (auto c = weak.lock())
                    answer_paused(*c, *guard, params, {}, session);
            });
            return;
        }
        if (method != "Target.attachedToTarget" || !params.is_object() || !params.contains("targetInfo"))
            return;
        Runtime::instance().spawn_blocking([weak, params, main_target] {
            auto c = weak.lock();
            if (!c)
                return;
            json const& info = params["targetInfo"];
            std::string const type = info.value("type", std::string());
            std::string const id = info.value("targetId", std::string());
            std::string const attached = params.value("sessionId", std::string());
            // Only a tab that appeared since is held waiting; those the browser started with stay.
            if (type == "page" && id != main_target && params.value("waitingForDebugger", false)) {
                log_warn(kTarget, "[browser-cdp] 已关闭页面打开的新窗口");
                json close = json::object();
                close["targetId"] = id;
                (void)c->request("Target.closeTarget", close);
                return;
            }
            if (type == "service_worker" || type == "shared_worker") {
                (void)c->request("Fetch.enable", interception_params(), attached);
                (void)report_responses(*c, attached);
                if (auto shut = shut_websockets(*c, type, attached); !shut.ok()) {
                    log_warn(kTarget, "[browser-cdp] 无法关闭 worker 的 WebSocket: " + shut.error());
                    return;
                }
            }
            if (params.value("waitingForDebugger", false))
                (void)c->request("Runtime.runIfWaitingForDebugger", json::object(), attached);
        });
    });
    TRY(browser->request("Target.setAutoAttach", auto_attach_params()));
    return browser;
}

} // namespace

namespace {

// Sends the page back to about:blank with the refusal: what it shows came from a refused address.
void refuse_page(CdpClient& client, SessionGuard& guard, std::string const& message)
{
    guard.refuse(message);
    json blank = json::object();
    blank["url"] = "about:blank";
    (void)client.request("Page.navigate", blank);
}

// One step of turning the guard on, with what undoes it.
struct GuardStep {
    char const* method;
    json params;
    char const* undo;
    json undo_params;
    // The undo names what the step's reply identified (a script registered for new documents).
    bool undo_by_identifier = false;
};

} // namespace

Result<std::shared_ptr<SessionGuard>> BrowserSession::start_guard(std::string const& tool)
{
    std::lock_guard lock(m_guard_mutex);
    if (m_guard) {
        m_guard->set_tool(tool);
        return m_guard;
    }
    auto guard = std::make_shared<SessionGuard>();
    guard->set_tool(tool);
    std::weak_ptr<CdpClient> weak = client;
    std::string const main_frame = target_id;
    // Answers go out from the blocking pool: the guard may ask the resolver, and the reader
    // thread that delivers the events must not wait.
    client->on_event([weak, guard, main_frame](std::string const& method, json const& params, std::string const& session) {
        if (method == "Fetch.requestPaused") {
            Runtime::instance().spawn_blocking([weak, guard, main_frame, params, session] {
                if (auto c = weak.lock())
                    answer_paused(*c, *guard, params, session.empty() ? main_frame : std::string(), session);
            });
        } else if (method == "Network.responseReceived" && params.contains("response")) {
            // The guard resolved the name before the request; the browser resolved it again to
            // connect, so the address it reached is checked too.
            auto verdict = guard_remote_address(params["response"], guard->tool());
            if (verdict.ok())
                return;
            // Noted at once, so that a navigation waiting for this page already sees it.
            guard->refuse(verdict.error());
            Runtime::instance().spawn_blocking([weak, guard, message = verdict.error()] {
                auto c = weak.lock();
                if (!c)
                    return;
                log_warn(kTarget, "[browser-cdp] 已拦截连接到内网的响应: " + message);
                refuse_page(*c, *guard, message);
            });
        } else if (method == "Target.attachedToTarget") {
            Runtime::instance().spawn_blocking([weak, params] {
                if (auto c = weak.lock())
                    guard_attached_target(*c, params);
            });
        } else if (method == "Page.frameNavigated" && session.empty() && params.contains("frame") && params["frame"].is_object()) {
            json const& frame = params["frame"];
            if (frame.contains("parentId") || !frame.contains("url") || !frame["url"].is_string())
                return;
            std::string const url = frame["url"].get<std::string>();
            // Web addresses were checked as requests; a page can still end on another scheme.
            if (is_web_address(url))
                return;
            Runtime::instance().spawn_blocking([weak, guard, url] {
                auto c = weak.lock();
                if (!c)
                    return;
                auto verdict = guard_committed_address(url, guard->tool());
                if (verdict.ok())
                    return;
                log_warn(kTarget, "[browser-cdp] 页面跳转已拦截: " + verdict.error());
                refuse_page(*c, *guard, verdict.error());
            });
        }
    });
    json no_attach = auto_attach_params();
    no_attach["autoAttach"] = false;
    no_attach["waitForDebuggerOnStart"] = false;
    std::vector<GuardStep> const steps = {
        { "Fetch.enable", interception_params(), "Fetch.disable", json::object() },
        { "Network.enable", json::object(), "Network.disable", json::object() },
        { "Page.addScriptToEvaluateOnNewDocument", no_websocket_document_params(), "Page.removeScriptToEvaluateOnNewDocument", json::object(), true },
        { "Target.setAutoAttach", auto_attach_params(), "Target.setAutoAttach", no_attach },
    };
    // All or nothing: a half-enabled guard would hold the page's requests with nobody answering,
    // or look like a guard while letting some through.
    std::size_t done = 0;
    std::vector<json> replies;
    Result<std::shared_ptr<CdpClient>> browser = Error { std::string() };
    for (; done < steps.size(); ++done) {
        auto enabled = client->request(steps[done].method, steps[done].params);
        if (!enabled.ok()) {
            browser = Error { enabled.error() };
            break;
        }
        replies.push_back(*enabled);
    }
    if (done == steps.size())
        browser = watch_browser(port, target_id, guard);
    if (!browser.ok()) {
        client->on_event(nullptr);
        while (done > 0) {
            --done;
            json params = steps[done].undo_params;
            if (steps[done].undo_by_identifier)
                params["identifier"] = replies[done].is_object() ? replies[done].value("identifier", std::string()) : std::string();
            if (auto undone = client->request(steps[done].undo, params); !undone.ok())
                log_warn(kTarget, std::string("[browser-cdp] 无法撤销 ") + steps[done].method + ": " + undone.error());
        }
        return Error { browser.error() };
    }
    browser_client = *browser;
    m_guard = guard;
    return guard;
}

Result<json> browser_state(BrowserSession const& session)
{
    return session.client->evaluate(browser_state_script(session.id));
}

Result<void> wait_for_page_ready(BrowserSession const& session, std::optional<std::string> const& wait_until)
{
    auto const deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(45));
    bool const needs_complete = wait_until && (*wait_until == "load" || *wait_until == "networkidle");
    while (true) {
        json state = TRY(session.client->evaluate("document.readyState"));
        std::string text = state.is_string() ? state.get<std::string>() : std::string();
        if (text == "complete" || (!needs_complete && text == "interactive"))
            return {};
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

std::shared_ptr<BrowserRunnerManager> BrowserRunnerManager::create()
{
    sweep_stale_profiles();
    return std::make_shared<BrowserRunnerManager>();
}

BrowserRunnerManager::~BrowserRunnerManager() { shutdown(); }

Result<std::shared_ptr<BrowserSession>> BrowserRunnerManager::get_session(std::string const& id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return Error { "浏览器会话不存在: " + quote_prefix(id) };
    return it->second;
}

std::vector<std::string> BrowserRunnerManager::session_ids() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (auto const& [id, s] : m_sessions)
        ids.push_back(id);
    return ids;
}

std::optional<std::shared_ptr<BrowserSession>> BrowserRunnerManager::remove_session(std::string const& id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    auto s = std::move(it->second);
    m_sessions.erase(it);
    return s;
}

Result<json> BrowserRunnerManager::create_session(CreateSessionOptions const& options)
{
    std::string const id = normalize_session_id(options.session_id);
    // A guarded session is created on about:blank and opens its address once the guard runs.
    std::optional<std::string> guarded_target;
    if (options.guarded && options.launch.url && !unicode::trim_unicode(*options.launch.url).empty())
        guarded_target = TRY(guard_browser_address(*options.launch.url, "browser_create_session"));
    LaunchOptions launch = options.launch;
    if (options.guarded)
        launch.url.reset();
    std::promise<void> done;
    // Reserve the id, or wait for a creation of the same id that is already under way.
    while (true) {
        std::shared_future<void> other;
        {
            std::unique_lock lock(m_mutex);
            if (m_shut_down)
                return Error { "创建浏览器会话失败: 应用正在退出" };
            if (auto it = m_sessions.find(id); it != m_sessions.end()) {
                auto existing = it->second;
                lock.unlock();
                if (options.guarded) {
                    auto guard = TRY(existing->start_guard("browser_create_session"));
                    TRY(recheck_pages(*existing, *guard));
                }
                return browser_state(*existing);
            }
            auto creating = m_creating.find(id);
            if (creating == m_creating.end()) {
                m_creating.emplace(id, done.get_future().share());
                break;
            }
            other = creating->second;
        }
        other.wait();
    }
    auto const release = [&] {
        {
            std::lock_guard lock(m_mutex);
            m_creating.erase(id);
        }
        done.set_value();
    };

    auto launched = launch_browser(id, launch);
    if (!launched.ok()) {
        release();
        return Error { launched.error() };
    }
    auto session = std::make_shared<BrowserSession>();
    session->id = id;
    session->target_id = launched->target_id;
    session->port = launched->port;
    session->profile_dir = launched->profile_dir;
    session->client = launched->client;
    session->child = launched->child;

    Result<void> ready;
    if (options.guarded) {
        auto guard = session->start_guard("browser_create_session");
        if (!guard.ok())
            ready = Error { guard.error() };
        else if (guarded_target)
            ready = open_guarded(*session, **guard, *guarded_target, options.wait_until);
        else
            ready = wait_for_page_ready(*session, options.wait_until);
    } else {
        if (launch.url)
            wait_for_first_navigation(*session, unicode::trim_unicode(*launch.url));
        ready = wait_for_page_ready(*session, options.wait_until);
    }
    Result<json> state = ready.ok() ? browser_state(*session) : Result<json>(Error { ready.error() });
    if (!state.ok()) {
        teardown(*session);
        release();
        return state;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_shut_down) {
            m_sessions[id] = session;
            session.reset();
        }
    }
    if (session) {
        teardown(*session);
        release();
        return Error { "创建浏览器会话失败: 应用正在退出" };
    }
    release();
    return state;
}

Result<json> BrowserRunnerManager::navigate(std::string const& id, std::string const& url, std::optional<std::string> const& wait_until,
    bool guarded)
{
    auto session = TRY(get_session(id));
    std::string target = unicode::trim_unicode(url);
    if (target.empty())
        return Error { "url 不能为空" };
    // Once the agent has used a session, every later navigation of it is guarded too.
    if (guarded || session->guard()) {
        target = TRY(guard_browser_address(target, "browser_navigate"));
        auto guard = TRY(session->start_guard("browser_navigate"));
        TRY(open_guarded(*session, *guard, target, wait_until));
        return browser_state(*session);
    }
    json params = json::object();
    params["url"] = target;
    TRY(session->client->request("Page.navigate", params));
    TRY(wait_for_page_ready(*session, wait_until));
    return browser_state(*session);
}

Result<json> BrowserRunnerManager::screenshot(std::string const& id, bool full_page)
{
    auto session = TRY(get_session(id));
    json params = json::object();
    params["captureBeyondViewport"] = full_page;
    params["format"] = "png";
    params["fromSurface"] = true;
    if (full_page) {
        json metrics = TRY(session->client->request("Page.getLayoutMetrics", json::object()));
        if (metrics.is_object() && metrics.contains("contentSize")) {
            json const& size = metrics["contentSize"];
            json clip = json::object();
            clip["height"] = number_or(size, "height", 900.0);
            clip["scale"] = 1;
            clip["width"] = number_or(size, "width", 1280.0);
            clip["x"] = number_or(size, "x", 0.0);
            clip["y"] = number_or(size, "y", 0.0);
            params["clip"] = clip;
        }
    }
    json shot = TRY(session->client->request("Page.captureScreenshot", params));
    json state = TRY(browser_state(*session));
    if (state.is_object()) {
        state["mimeType"] = "image/png";
        auto data = shot.is_object() ? shot.find("data") : shot.end();
        state["base64"] = shot.is_object() && data != shot.end() && data->is_string() ? data->get<std::string>() : std::string();
    }
    return state;
}

Result<json> BrowserRunnerManager::scroll(std::string const& id, std::optional<double> dx, std::optional<double> dy)
{
    auto session = TRY(get_session(id));
    json state = TRY(browser_state(*session));
    json viewport = state.is_object() && state.contains("viewport") ? state["viewport"] : json(nullptr);
    json params = json::object();
    params["deltaX"] = dx.value_or(0.0);
    params["deltaY"] = dy.value_or(700.0);
    params["type"] = "mouseWheel";
    params["x"] = number_or(viewport, "width", 1280.0) * 0.5;
    params["y"] = number_or(viewport, "height", 900.0) * 0.5;
    TRY(session->client->request("Input.dispatchMouseEvent", params));
    return browser_state(*session);
}

json BrowserRunnerManager::close_session(std::string const& id)
{
    // A creation of this id still under way is waited for, so that its browser is closed too.
    while (true) {
        std::shared_future<void> creating;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_creating.find(id);
            if (it == m_creating.end())
                break;
            creating = it->second;
        }
        creating.wait();
    }
    if (auto session = remove_session(id))
        teardown(**session);
    json out = json::object();
    out["sessionId"] = id;
    out["closed"] = true;
    return out;
}

void BrowserRunnerManager::shutdown()
{
    std::vector<std::shared_ptr<BrowserSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
        for (auto& [id, s] : m_sessions)
            sessions.push_back(std::move(s));
        m_sessions.clear();
    }
    for (auto& s : sessions)
        teardown_at_quit(*s);
}

// ---- Snapshot and input ----

Result<json> BrowserRunnerManager::snapshot(std::string const& id, std::optional<std::uint64_t> max_chars)
{
    auto session = TRY(get_session(id));
    json result = TRY(session->client->evaluate(snapshot_script(session->id, snapshot_limit(max_chars))));
    session->set_refs(refs_from_snapshot(result));
    return result;
}

namespace {

Result<json> locate(BrowserSession const& session, std::optional<std::string> const& ref_id, std::optional<std::string> const& selector,
    std::optional<std::string> const& text, bool exact, bool focus, bool clear)
{
    std::string description = TRY(target_expression(ref_id, selector, text, exact, session.refs()));
    return session.client->evaluate(target_script(description, focus, clear));
}

bool given(std::optional<std::string> const& s) { return s && !unicode::trim_unicode(*s).empty(); }

} // namespace

Result<json> BrowserRunnerManager::click(std::string const& id, ClickOptions const& o)
{
    auto session = TRY(get_session(id));
    double x = 0, y = 0;
    if (o.x && o.y) {
        x = *o.x;
        y = *o.y;
    } else {
        json point = TRY(locate(*session, o.ref_id, o.selector, o.text, o.exact, false, false));
        x = number_or(point, "x", 0.0);
        y = number_or(point, "y", 0.0);
    }
    for (char const* type : { "mouseMoved", "mousePressed", "mouseReleased" }) {
        json params = json::object();
        if (std::string_view(type) != "mouseMoved") {
            params["button"] = "left";
            params["clickCount"] = 1;
        }
        params["type"] = type;
        params["x"] = x;
        params["y"] = y;
        TRY(session->client->request("Input.dispatchMouseEvent", params));
    }
    return browser_state(*session);
}

Result<json> BrowserRunnerManager::type(std::string const& id, std::optional<std::string> const& ref_id,
    std::optional<std::string> const& selector, std::string const& text, bool clear)
{
    auto session = TRY(get_session(id));
    TRY(locate(*session, ref_id, selector, std::nullopt, false, true, clear));
    json params = json::object();
    params["text"] = text;
    TRY(session->client->request("Input.insertText", params));
    return browser_state(*session);
}

Result<json> BrowserRunnerManager::press(std::string const& id, std::string const& key, std::optional<std::string> const& ref_id,
    std::optional<std::string> const& selector)
{
    auto session = TRY(get_session(id));
    if (given(ref_id) || given(selector))
        TRY(locate(*session, ref_id, selector, std::nullopt, false, true, false));
    TRY(session->client->request("Input.dispatchKeyEvent", key_event_payload(key, "keyDown")));
    TRY(session->client->request("Input.dispatchKeyEvent", key_event_payload(key, "keyUp")));
    return browser_state(*session);
}

} // namespace caldora
