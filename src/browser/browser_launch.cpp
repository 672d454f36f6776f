/*
 * Starts a Chromium-family browser with its own profile folder and debugging port, connects to one
 * page over DevTools, and takes it all down again. launch_browser runs the sequence: find the
 * executable, pick a port, create the profile, spawn, poll until the port answers, create a page,
 * connect to it. Discovery uses short HTTP requests to the loopback port, while page creation goes
 * through a CdpClient. BrowserProcess owns the child's pid and guards its reaped state with a
 * mutex. After a successful launch, cleanup_browser is what ends the browser, since the destructor
 * does not kill it.
 */
#include "browser/browser_launch.hpp"

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/runtime.hpp"
#include "common/test_rig.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace caldora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// Target name given with the log lines of this code.
constexpr auto kTarget = "caldora_lib::browser_runner";
// Bounds one discovery request from connect to the last byte of the response.
constexpr std::chrono::milliseconds kDiscoveryTimeout { 2000 };
// Rest between two attempts in the polling loops below.
constexpr std::chrono::milliseconds kPollPause { 120 };
constexpr std::chrono::seconds kTargetWait { 10 };

// ---- Child process ----

std::string errno_text(int code) { return std::strerror(code); }

// ---- DevTools HTTP discovery: plain GETs to the loopback port, never through a proxy ----

struct LoopbackResponse {
    unsigned status = 0;
    std::string reason;
    std::string body;
};

// Runs one GET to its end on a private io_context, so the call blocks but has a deadline. The
// steps are asynchronous because Beast's stream timeouts do not act on synchronous calls. An HTTP
// error status still counts as a response here, and callers check it.
Result<LoopbackResponse> loopback_get(std::uint16_t port, std::string const& target)
{
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buffer;
    http::request<http::empty_body> req { http::verb::get, target, 11 };
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::response<http::string_body> res;
    beast::error_code failure;

    stream.expires_after(kDiscoveryTimeout); // the whole exchange
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    // Each step starts the next from its handler and a failed step starts nothing, so run()
    // returns when the chain ends. The captured references stay valid because run() is called in
    // this same scope.
    stream.async_connect(endpoint, [&](beast::error_code ec) {
        if (ec) {
            failure = ec;
            return;
        }
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
            if (ec) {
                failure = ec;
                return;
            }
            http::async_read(stream, buffer, res, [&](beast::error_code ec, std::size_t) { failure = ec; });
        });
    });
    ioc.run();
    beast::error_code ignored;
    // The peer may have closed the connection already, so a failed shutdown says nothing about the
    // response.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (failure)
        return Error { failure == beast::error::timeout ? std::string("请求超时") : failure.message() };
    return LoopbackResponse { res.result_int(), std::string(res.reason()), std::move(res.body()) };
}

// Gives "HTTP 404 Not Found", or just "HTTP 404" when the server sent no reason phrase.
std::string status_text(LoopbackResponse const& r)
{
    return "HTTP " + std::to_string(r.status) + (r.reason.empty() ? "" : " " + r.reason);
}

Result<std::string> required_string(json const& object, char const* key, char const* record)
{
    auto it = object.find(key);
    if (it == object.end())
        return Error { std::string("missing field `") + key + "` in " + record };
    if (!it->is_string())
        return Error { std::string("invalid type of field `") + key + "` in " + record + ": expected a string" };
    return it->get<std::string>();
}

// The id and the debugger URL must be present as strings. The type may be missing or null and then
// keeps its default, but a value of another kind is an error.
Result<ChromeTarget> decode_target(json const& item)
{
    if (!item.is_object())
        return Error { "invalid type: expected struct ChromeTarget" };
    ChromeTarget t;
    t.id = TRY(required_string(item, "id", "struct ChromeTarget"));
    if (auto it = item.find("type"); it != item.end() && !it->is_null()) {
        if (!it->is_string())
            return Error { "invalid type of field `type` in struct ChromeTarget: expected a string" };
        t.type = it->get<std::string>();
    }
    t.web_socket_debugger_url = TRY(required_string(item, "webSocketDebuggerUrl", "struct ChromeTarget"));
    return t;
}

std::string trim_ws(std::string const& s) { return trim(s); }

} // namespace

// ---- BrowserProcess ----

Result<std::shared_ptr<BrowserProcess>> BrowserProcess::spawn(std::vector<std::string> const& argv)
{
    // A user agent holding a NUL would reach the browser cut short.
    for (auto const& a : argv)
        if (holds_nul(a))
            return Error { kNulByteMessage };
    // argv must not be empty, as its first element is the path to run. The actions and attributes
    // set up here shape the child before it executes the browser.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The browser gets /dev/null for input, output and errors, so it neither reads the
    // application's terminal nor writes to it.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Ignored signals and the signal mask are inherited across exec. Without this reset, a browser
    // started from a process that ignores SIGPIPE or blocks SIGTERM would do the same.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT })
        sigaddset(&defaults, sig);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    // Group 0 means a new group whose id is the child's own pid. kill_and_wait depends on this
    // when it signals -m_pid.
    posix_spawnattr_setpgroup(&attr, 0);
    // The attributes above take effect only for the flags named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow the strings in argv, which outlive the call. The list must end with a
    // null pointer.
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes a path and does not search PATH. It returns the error number itself, so
    // errno is not consulted.
    int rc = posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return Error { "启动浏览器失败: " + errno_text(rc) };
    return std::shared_ptr<BrowserProcess>(new BrowserProcess(pid));
}

// WNOHANG keeps destruction from blocking: if the browser is still alive, waitpid returns 0 and
// the process goes on running.
BrowserProcess::~BrowserProcess()
{
    // A browser is ended only by its teardown; reap a process that already ended on its own.
    std::lock_guard lock(m_mutex);
    if (!m_reaped) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_reaped = true;
    }
}

// Asking also reaps: once the child has ended, its pid is released and may be reused, so m_reaped
// is set to keep later calls from waiting on it or signalling it.
bool BrowserProcess::running()
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return false;
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended.
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_reaped = true;
        return false;
    }
    return true;
}

// Returns at once if the process was already reaped, so repeated calls do no harm. The lock is
// held through the wait, and a concurrent running() therefore blocks until the browser is gone.
void BrowserProcess::kill_and_wait()
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return;
    // While the leader is unreaped its group id cannot be reused, so the group kill reaches only
    // this browser and the helpers it started.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // A signal can interrupt the wait before the child is reaped, so only EINTR leads to another
    // try.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_reaped = true;
}

// ---- Ids, paths, ports ----

std::uint64_t unix_millis()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // A clock set before 1970 gives a negative count, which the unsigned type would turn into a
    // huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Uses the caller's id with surrounding whitespace removed. A missing or blank one is replaced by
// a generated id made of the time and the process id, the latter keeping two running instances
// apart.
std::string normalize_session_id(std::optional<std::string> const& id)
{
    if (id) {
        std::string trimmed = unicode::trim_unicode(*id);
        if (!trimmed.empty())
            return trimmed;
    }
    // Two ids generated within one millisecond would name the same session.
    static std::atomic<std::uint64_t> last { 0 };
    std::uint64_t ms = unix_millis();
    std::uint64_t prev = last.load();
    while (true) {
        // Takes the clock if it has moved on, otherwise one past the last id: with last at 1000
        // and the clock at 1000 or 990, the result is 1001. When another thread gets in first, the
        // exchange reloads prev and the loop computes again.
        std::uint64_t next = ms > prev ? ms : prev + 1;
        if (last.compare_exchange_weak(prev, next)) {
            ms = next;
            break;
        }
    }
    return "browser_" + std::to_string(ms) + "_" + std::to_string(::getpid());
}

// Keeps ASCII letters, digits and hyphens and turns each other character into one underscore, so
// "a/b.c" becomes "a_b_c". Slashes and dots cannot survive, which keeps the result a single folder
// name. Different texts can give the same result, so callers must not treat it as unique.
std::string sanitize_path_segment(std::string const& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        // The lead byte tells the length of a UTF-8 character, so a three-byte character yields
        // one underscore and not three.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // isalnum depends on the locale and may accept bytes above 0x7f, hence the second test.
        if (std::isalnum(c) && c < 0x80)
            out += static_cast<char>(c);
        else if (c == '-')
            out += '-';
        else
            out += '_';
        i += len;
    }
    return out;
}

// The environment variable comes first, then the usual install paths in order, Chrome before
// Chromium before Edge. A configured path that cannot be found is not an error; the search goes on
// with the list.
Result<fs::path> browser_executable_path()
{
    std::vector<std::string> candidates;
    if (char const* env = std::getenv("CALDORA_BROWSER_EXECUTABLE"); env && utf8_valid(env) && !trim(env).empty())
        candidates.emplace_back(env);
    for (char const* p : { "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/opt/google/chrome/chrome",
             "/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium",
             "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge", "/opt/microsoft/msedge/msedge" })
        candidates.emplace_back(p);
    for (auto const& c : candidates) {
        std::error_code ec;
        (void)fs::status(c, ec);
        // status reports an error for a missing path too, so no error means the path exists.
        // Whether it can be run shows up at spawn.
        if (!ec)
            return fs::path(c);
    }
    return Error { "找不到 Chrome/Chromium/Microsoft Edge。请安装浏览器，或设置 CALDORA_BROWSER_EXECUTABLE 指向浏览器可执行文件。" };
}

// Binding to port 0 lets the kernel choose an unused port. The acceptor closes on return, which
// releases the port for the browser to bind.
Result<std::uint16_t> pick_free_port()
{
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc);
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (ec)
        return Error { "分配浏览器调试端口失败: " + ec.message() };
    auto local = acceptor.local_endpoint(ec);
    if (ec)
        return Error { "读取浏览器调试端口失败: " + ec.message() };
    return local.port();
}

// Builds the switches without the executable, which launch_browser puts in front. Root is passed
// in rather than looked up, so the result for either case does not depend on who runs the code.
std::vector<std::string> browser_arguments(std::uint16_t port, fs::path const& profile_dir, LaunchOptions const& options, bool as_root)
{
    // No --remote-allow-origins: our client sends no Origin header, and allowing every origin
    // would let any web page drive the automated browser.
    std::vector<std::string> args {
        "--remote-debugging-port=" + std::to_string(port),
        "--user-data-dir=" + profile_dir.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--new-window",
    };
    // Chromium refuses to start as root inside its sandbox.
    if (as_root)
        args.emplace_back("--no-sandbox");
    if (options.headless) {
        args.emplace_back("--headless=new");
        args.emplace_back("--hide-scrollbars");
    }
    // A height without a width has no effect. A width of 1200 without a height gives
    // "--window-size=1200,900".
    if (options.width)
        args.push_back("--window-size=" + std::to_string(*options.width) + "," + std::to_string(options.height.value_or(900)));
    // A blank user agent adds no switch, which leaves the browser's own in place.
    if (options.user_agent) {
        std::string ua = unicode::trim_unicode(*options.user_agent);
        if (!ua.empty())
            args.push_back("--user-agent=" + ua);
    }
    // Under the test rig the browser reaches the ".test" fakes the way the HTTP client does: the
    // rig's routes carry host and port to the loopback server, while the address guard still
    // judges the addresses of the rig's resolver table.
    if (auto const* rig = test_config()) {
        std::string rules;
        for (auto const& route : rig->connect_to) {
            if (route.host.empty() || route.target_host.empty())
                continue;
            if (!rules.empty())
                rules += ", ";
            rules += "MAP " + route.host + ":" + std::to_string(route.port) + " " + route.target_host + ":"
                + std::to_string(route.target_port);
        }
        if (!rules.empty())
            args.push_back("--host-resolver-rules=" + rules);
    }
    return args;
}

// ---- Discovery ----

Result<std::string> chrome_version(std::uint16_t port)
{
    // The value returned is the browser-level WebSocket URL, not a version. A successful call also
    // proves that the debugging port is up, which wait_for_chrome uses.
    auto res = loopback_get(port, "/json/version");
    if (!res.ok())
        return Error { "读取浏览器调试信息失败: " + res.error() };
    if (res->status < 200 || res->status >= 300)
        return Error { "读取浏览器调试信息失败: " + status_text(*res) };
    auto parsed = parse_json(res->body);
    if (!parsed.ok())
        return Error { "解析浏览器调试信息失败: expected JSON struct ChromeVersion" };
    json body = std::move(*parsed);
    if (!body.is_object())
        return Error { "解析浏览器调试信息失败: invalid type: expected struct ChromeVersion" };
    auto url = required_string(body, "webSocketDebuggerUrl", "struct ChromeVersion");
    if (!url.ok())
        return Error { "解析浏览器调试信息失败: " + url.error() };
    if (trim_ws(*url).empty())
        return Error { "浏览器调试信息缺少 webSocketDebuggerUrl" };
    return *url;
}

// Polls until the version request succeeds. The limit is tested before an attempt, so the call can
// overrun it by one request and one pause.
Result<void> wait_for_chrome(std::uint16_t port, std::chrono::milliseconds limit)
{
    auto const start = std::chrono::steady_clock::now();
    // Keeps the latest failure so that the timeout message says why the browser was not ready.
    std::optional<std::string> last;
    while (true) {
        if (std::chrono::steady_clock::now() - start > limit)
            return Error { last ? "等待浏览器调试端口启动超时: " + *last : std::string("等待浏览器调试端口启动超时") };
        auto r = chrome_version(port);
        if (r.ok())
            return {};
        last = r.error();
        std::this_thread::sleep_for(kPollPause);
    }
}

Result<std::vector<ChromeTarget>> list_chrome_targets(std::uint16_t port)
{
    auto res = loopback_get(port, "/json/list");
    if (!res.ok())
        return Error { "读取浏览器页面列表失败: " + res.error() };
    if (res->status < 200 || res->status >= 300)
        return Error { "读取浏览器页面列表失败: " + status_text(*res) };
    auto parsed = parse_json(res->body);
    // Text that does not parse becomes a null value, which fails the array test and shares its
    // error.
    json body = parsed.ok() ? std::move(*parsed) : json();
    if (!body.is_array())
        return Error { "解析浏览器页面列表失败: invalid type: expected a sequence of struct ChromeTarget" };
    std::vector<ChromeTarget> targets;
    for (auto const& item : body) {
        auto t = decode_target(item);
        // One bad entry fails the whole list; no partial result is returned.
        if (!t.ok())
            return Error { "解析浏览器页面列表失败: " + t.error() };
        targets.push_back(std::move(*t));
    }
    return targets;
}

// Page creation is a browser-level command, so this opens a short connection to the browser's own
// URL. The reply carries just an id, and the page's debugger URL is then looked up through the
// target list.
Result<ChromeTarget> create_chrome_target(std::uint16_t port, std::optional<std::string> const& url)
{
    std::string ws = TRY(chrome_version(port));
    auto browser = TRY(CdpClient::connect(ws));
    std::string page = url ? unicode::trim_unicode(*url) : std::string();
    // A missing or blank URL opens an empty page.
    if (page.empty())
        page = "about:blank";
    json params = json::object();
    params["newWindow"] = true;
    params["url"] = page;
    auto created = browser->request("Target.createTarget", params);
    // Closed before the result is examined, so the failure paths below need no close of their own.
    browser->close();
    if (!created.ok())
        return Error { "创建浏览器页面失败: " + created.error() };
    auto id = created->is_object() ? created->find("targetId") : created->end();
    // The object test is repeated first so that the iterator from a non-object reply is not
    // examined.
    if (!created->is_object() || id == created->end() || !id->is_string())
        return Error { "创建浏览器页面失败: Chrome 未返回 targetId" };
    return wait_for_chrome_target(port, id->get<std::string>());
}

// A failed list request counts as "not there yet" and is tried again until the deadline. A target
// listed with an empty debugger URL is passed over too, since nothing could connect to it.
Result<ChromeTarget> wait_for_chrome_target(std::uint16_t port, std::string const& target_id)
{
    auto const start = std::chrono::steady_clock::now();
    while (true) {
        if (std::chrono::steady_clock::now() - start > scaled(kTargetWait))
            return Error { "等待浏览器页面创建超时" };
        if (auto list = list_chrome_targets(port); list.ok()) {
            for (auto& t : *list) {
                if (t.id == target_id && !t.web_socket_debugger_url.empty())
                    return t;
            }
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

// Best effort: the result is dropped, as the browser may already be gone.
void close_chrome_target(std::uint16_t port, std::string const& target_id)
{
    (void)loopback_get(port, "/json/close/" + target_id);
}

// ---- Profiles ----

Result<fs::path> browser_sessions_dir()
{
    auto data = app_data_dir();
    if (!data.ok())
        return Error { "获取应用数据目录失败: " + data.error() };
    return *data / "browser-sessions";
}

void sweep_stale_profiles()
{
    // Deletes profile folders left behind by earlier runs, sparing those whose lock names a live
    // process on this host. Failures are not passed to the caller.
    auto dir = browser_sessions_dir();
    if (!dir.ok())
        return;
    std::error_code ec;
    if (!fs::is_directory(*dir, ec))
        return;
    // The zeroed buffer and the reduced size keep the name terminated even if it is cut short.
    char host[256] = { 0 };
    ::gethostname(host, sizeof host - 1);
    for (auto const& entry : fs::directory_iterator(*dir, ec)) {
        std::error_code lec;
        if (!entry.is_directory(lec))
            continue;
        // A running browser keeps the link "SingletonLock" -> "<host>-<pid>" in its profile;
        // such a folder may belong to another running instance of the application.
        auto lock_target = fs::read_symlink(entry.path() / "SingletonLock", lec);
        if (!lec) {
            std::string t = lock_target.string();
            // Host names may contain hyphens, so the pid is what follows the last one:
            // "dev-box-4711" splits into "dev-box" and 4711.
            auto dash = t.rfind('-');
            if (dash != std::string::npos && t.substr(0, dash) == host) {
                pid_t pid = static_cast<pid_t>(std::atoi(t.c_str() + dash + 1));
                // Signal 0 delivers nothing and merely tests whether the pid exists. EPERM means
                // it exists but belongs to another user, so the folder stays as well.
                if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
                    continue;
            }
        }
        fs::remove_all(entry.path(), lec);
        // A folder that cannot be removed is logged, and the sweep goes on with the next.
        if (lec)
            log_warn(kTarget, "[browser-cdp] 清理浏览器会话目录失败: " + lec.message());
    }
}

// ---- Launch and teardown ----

void cleanup_browser(std::uint16_t port, std::string const& target_id, BrowserProcess& child, fs::path const& profile_dir)
{
    // The page is closed first, while the browser can still answer. The id is empty when the
    // launch failed before a page was known.
    if (!target_id.empty())
        close_chrome_target(port, target_id);
    // The process must be gone before its profile is deleted, or it could go on writing files
    // there during the removal.
    child.kill_and_wait();
    std::error_code ec;
    fs::remove_all(profile_dir, ec);
}

// Until the spawn succeeds, at most the profile folder has to be undone. After that, each failure
// goes through cleanup_browser, so an error return leaves no browser running.
Result<LaunchedBrowser> launch_browser(std::string const& session_id, LaunchOptions const& options)
{
    fs::path executable = TRY(browser_executable_path());
    std::uint16_t port = TRY(pick_free_port());
    fs::path sessions = TRY(browser_sessions_dir());

    std::error_code ec;
    fs::create_directories(sessions, ec);
    if (ec)
        return Error { "创建浏览器会话目录失败: " + ec.message() };
    // A folder is never shared: a launch in the same millisecond under a name that sanitises to
    // the same text moves on to the next free millisecond.
    std::string const base = sanitize_path_segment(session_id) + "-";
    fs::path profile;
    for (std::uint64_t ms = unix_millis();; ++ms) {
        profile = sessions / (base + std::to_string(ms));
        // create_directory returns false without an error when the folder already exists, which
        // moves on to the next millisecond. A real error must return, or the loop would not end.
        if (fs::create_directory(profile, ec))
            break;
        if (ec)
            return Error { "创建浏览器会话目录失败: " + ec.message() };
    }

    std::vector<std::string> argv { executable.string() };
    for (auto& a : browser_arguments(port, profile, options, ::geteuid() == 0))
        argv.push_back(std::move(a));
    auto spawned = BrowserProcess::spawn(argv);
    if (!spawned.ok()) {
        fs::remove_all(profile, ec);
        return Error { spawned.error() };
    }
    auto child = *spawned;
    // The captures are references to locals, so this may be called only within this function. An
    // empty id means there is no page to close.
    auto const undo = [&](std::string const& target_id) {
        cleanup_browser(port, target_id, *child, profile);
    };

    if (auto ready = wait_for_chrome(port, scaled(std::chrono::seconds(15))); !ready.ok()) {
        undo({});
        return Error { ready.error() };
    }
    auto target = create_chrome_target(port, options.url);
    if (!target.ok()) {
        // No usable page id came back, and killing the browser takes down whatever page it may
        // have opened.
        undo({});
        return Error { target.error() };
    }
    auto client = CdpClient::connect(target->web_socket_debugger_url);
    if (!client.ok()) {
        undo(target->id);
        return Error { client.error() };
    }
    // DevTools sends the events of a domain only after it is enabled, so both are switched on
    // before the client is handed out.
    for (char const* method : { "Runtime.enable", "Page.enable" }) {
        auto enabled = (*client)->request(method, json::object());
        if (!enabled.ok()) {
            (*client)->close();
            undo(target->id);
            return Error { enabled.error() };
        }
    }
    // From here on the caller holds the process, page id and profile path and is responsible for
    // the teardown.
    return LaunchedBrowser { child, port, profile, target->id, *client };
}

} // namespace caldora
