/*
 * Runs MCP servers as child processes and keeps a table of their state. connect() spawns a stdio
 * client, performs the handshake, lists the tools and installs the client in m_servers;
 * call_tool() then borrows that client, and a monitor thread calls reconnect_server() for servers
 * that should be up but are not. m_lock guards the table, and slow work such as spawning and
 * requests is done on copies with the lock released. m_stop_mutex guards the stop flag that wakes
 * the monitor. Adding or removing a server rewrites the configuration file through save_config().
 */
#include "mcp/mcp_manager.hpp"

#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/temporary_files.hpp"
#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::mcp_manager";
using SteadyClock = std::chrono::steady_clock;

// Writes the file next to its final place and renames it over, so a crash never leaves half a
// file; the mode is 0600 because servers' env entries often hold tokens.
Result<void> write_file_atomically(std::filesystem::path const& path, std::string const& text)
{
    // Appending to the path keeps the temporary file in the same directory, and so on the same
    // filesystem, which rename needs. The ".tmp-" part must match the prefix init() hands to
    // remove_stale_temporaries.
    auto tmp = path;
    tmp += ".tmp-" + temporary_suffix();
    // O_EXCL makes an existing file or link of that name an error, so nothing already there is
    // written into.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error { std::strerror(errno) };
    std::string_view rest = text;
    while (!rest.empty()) {
        // write may take only part of the text; the loop goes on with what is left, and an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as a failure too, otherwise the loop could spin for ever.
        if (n <= 0) {
            // errno is saved first because close and unlink may overwrite it.
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return Error { std::strerror(e) };
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data is flushed before the rename. In the other order a power cut could leave the final
    // name pointing at content that never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Error { std::strerror(e) };
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Error { std::strerror(e) };
    }
    return {};
}

} // namespace

// The handshake test compares the text of the mcp_connect answer, so both the spelling and the
// order of these keys matter.
json mcp_tool_to_json(McpToolInfo const& tool)
{
    return json {
        { "serverId", tool.server_id },
        { "serverName", tool.server_name },
        { "name", tool.name },
        { "description", tool.description },
        { "inputSchema", tool.input_schema },
    };
}

// Lenient on purpose of use: a result without a "tools" array gives an empty list, not an error,
// so connect() still succeeds with no tools. Elements without a string name are skipped, since a
// tool cannot be called without one.
std::vector<McpToolInfo> parse_tools(json const& result, McpServerConfig const& config)
{
    std::vector<McpToolInfo> tools;
    if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array())
        return tools;
    for (auto const& element : result["tools"]) {
        if (!element.is_object() || !element.contains("name") || !element["name"].is_string())
            continue;
        McpToolInfo tool;
        // The server's identity comes from our configuration, not from its answer.
        tool.server_id = config.id;
        tool.server_name = config.name;
        tool.name = element["name"].get<std::string>();
        tool.description = element.contains("description") && element["description"].is_string() ? element["description"].get<std::string>() : "";
        // Both spellings of the schema key are accepted, the camel-case one first. A tool with
        // neither gets an object schema without properties, so input_schema is filled in every
        // record returned.
        if (element.contains("inputSchema"))
            tool.input_schema = element["inputSchema"];
        else if (element.contains("input_schema"))
            tool.input_schema = element["input_schema"];
        else
            tool.input_schema = json { { "type", "object" }, { "properties", json::object() } };
        tools.push_back(std::move(tool));
    }
    return tools;
}

McpManager::McpManager(std::filesystem::path config_path, Options options)
    : m_config_path(std::move(config_path))
    , m_options(options)
{
}

Result<std::shared_ptr<McpManager>> McpManager::init(std::filesystem::path const& data_dir)
{
    return init(data_dir, Options {});
}

// Order matters here: leftovers are removed and the file is loaded before the manager exists, and
// the threads start only once the table is filled.
Result<std::shared_ptr<McpManager>> McpManager::init(std::filesystem::path const& data_dir, Options options)
{
    // The error_code overloads are used so that filesystem failures come back as an Error and not
    // as an exception.
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec)
        return Error { "创建 MCP 配置目录失败: " + ec.message() };
    auto path = data_dir / "mcp_servers.json";
    // An interrupted save leaves its temporary file, which holds the servers' tokens.
    remove_stale_temporaries(data_dir, "mcp_servers.json.tmp-");
    auto loaded = load_mcp_config(path);
    std::string note;
    // A parse failure is told from other load failures only by the start of its message, so this
    // text must stay in step with load_mcp_config. Other failures make init() fail.
    if (!loaded.ok() && loaded.error().starts_with("解析 MCP 配置失败")) {
        // A file we cannot parse must not keep the application from starting: keep it aside for
        // the user to mend, and start with the built-in servers.
        auto aside = path;
        aside += ".invalid";
        // On POSIX this replaces an older .invalid file. If the rename fails, init() gives up with
        // the parse error, so no later save can overwrite the user's file.
        std::filesystem::rename(path, aside, ec);
        if (ec)
            return Error { loaded.error() };
        log_warn(kTarget, "[mcp] " + loaded.error() + "; 原文件已另存为 " + aside.string());
        loaded = load_mcp_config(path);
    }
    if (!loaded.ok())
        return Error { loaded.error() };
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<McpManager> manager(new McpManager(path, options));
    {
        std::unique_lock lock(manager->m_lock);
        for (auto& config : *loaded) {
            Entry entry;
            // Read before config is moved on the next line. A server marked for automatic
            // connection is thereby also one the monitor looks after.
            entry.desired_connected = config.auto_connect;
            entry.config = std::move(config);
            // std::move is only a cast, so the id is still intact when it serves as the key. If an
            // id occurs twice, the later entry wins.
            manager->m_servers[entry.config.id] = std::move(entry);
        }
    }
    if (options.background_tasks) {
        // The threads get a plain pointer: an owning one would keep the manager alive and its
        // destructor from running. It stays valid because shutdown() joins both threads before the
        // members are destroyed.
        manager->m_auto_connect = std::thread([m = manager.get()] { m->connect_auto_servers(); });
        manager->m_monitor = std::thread([m = manager.get()] { m->monitor_loop(); });
    }
    return manager;
}

McpManager::~McpManager() { shutdown(); }

// Stops in a fixed order: raise the flags, close the clients, then join the threads. Joining first
// could block on a handshake whose server never answers. A repeated call returns early once both
// threads have been joined.
void McpManager::shutdown()
{
    {
        std::lock_guard lock(m_stop_mutex);
        if (m_stopping && !m_monitor.joinable() && !m_auto_connect.joinable())
            return;
        m_stopping = true;
    }
    m_stop_cv.notify_all();
    std::vector<std::shared_ptr<StdioMcpClient>> clients;
    {
        std::unique_lock lock(m_lock);
        // Set under the same lock that guards m_connecting. A connect therefore either has its
        // client in the set and gets it closed here, or sees the flag and closes the client
        // itself.
        m_stopping_clients = true;
        clients.assign(m_connecting.begin(), m_connecting.end());
        for (auto& [id, entry] : m_servers) {
            if (entry.client)
                clients.push_back(std::move(entry.client));
            entry.client.reset();
            entry.desired_connected = false;
        }
    }
    // Closed with m_lock released, because a connect that fails through this needs the lock to
    // record its error and leave m_connecting.
    for (auto& c : clients)
        (void)c->close();
    if (m_auto_connect.joinable())
        m_auto_connect.join();
    if (m_monitor.joinable())
        m_monitor.join();
    // A connect that was under way may have installed a client meanwhile.
    std::unique_lock lock(m_lock);
    for (auto& [id, entry] : m_servers) {
        if (entry.client)
            (void)entry.client->close();
        entry.client.reset();
    }
}

// An unknown id is ignored, as the server may have been removed during the connect. The wish to be
// connected and the retry time stay as they are, so the monitor can still try again.
void McpManager::set_error(std::string const& id, std::string const& message)
{
    std::unique_lock lock(m_lock);
    if (auto it = m_servers.find(id); it != m_servers.end()) {
        it->second.status = "error";
        it->second.last_error = message;
    }
}

void McpManager::set_desired_connected(std::string const& id, bool desired)
{
    std::unique_lock lock(m_lock);
    if (auto it = m_servers.find(id); it != m_servers.end())
        it->second.desired_connected = desired;
}

// Works on a copy of the configuration and takes m_lock only for short updates, so other servers
// stay usable during a slow start. Must be called without m_lock held. A failed spawn or handshake
// leaves desired_connected true, and the monitor retries.
Result<std::vector<McpToolInfo>> McpManager::connect(std::string const& id)
{
    McpServerConfig config;
    {
        std::shared_lock lock(m_lock);
        auto it = m_servers.find(id);
        if (it == m_servers.end())
            return Error { "未找到 MCP Server: " + quote_prefix(id) };
        config = it->second.config;
    }
    // Neither this nor a missing command can be cured by retrying, so desired_connected is cleared
    // to keep the monitor away.
    if (config.transport == McpTransportType::Sse) {
        set_desired_connected(id, false);
        set_error(id, "当前版本暂不支持 SSE MCP Server");
        return Error { "当前版本暂不支持 SSE MCP Server" };
    }
    if (!config.command) {
        set_desired_connected(id, false);
        set_error(id, "stdio MCP Server 缺少 command");
        return Error { "stdio MCP Server 缺少 command" };
    }
    {
        std::unique_lock lock(m_lock);
        if (auto it = m_servers.find(id); it != m_servers.end()) {
            // While the status is "connecting", reconnect_server() and the monitor leave this
            // server alone.
            it->second.status = "connecting";
            it->second.last_error.reset();
            it->second.desired_connected = true;
        }
    }
    auto spawned = StdioMcpClient::spawn(*config.command, config.args, config.env);
    if (!spawned.ok()) {
        set_error(id, spawned.error());
        return Error { spawned.error() };
    }
    auto client = *spawned;
    // While the handshake runs, shutdown can reach this client and end it, so quitting never
    // waits for a server that does not answer.
    {
        std::unique_lock lock(m_lock);
        // Checked and registered under one lock, so no client can slip in between shutdown's
        // snapshot and its registration.
        if (m_stopping_clients) {
            lock.unlock();
            (void)client->close();
            return Error { "MCP 管理器正在关闭" };
        }
        m_connecting.insert(client);
    }
    // Takes the client out of m_connecting on every way out, exceptions included. Its destructor
    // locks m_lock, which is not recursive, so the function must not return while an outer scope
    // still holds that lock.
    struct Handshake {
        McpManager* self;
        std::shared_ptr<StdioMcpClient> client;
        ~Handshake()
        {
            std::unique_lock lock(self->m_lock);
            self->m_connecting.erase(client);
        }
    } handshake { this, client };
    json init_params = {
        { "capabilities", json::object() },
        { "clientInfo", { { "name", "Caldora" }, { "version", "5.0.1" } } },
        { "protocolVersion", "2024-11-05" },
    };
    // The protocol fixes the order: initialize is answered first, then the client notifies, and
    // only then are the tools requested.
    if (auto r = client->request("initialize", init_params); !r.ok()) {
        (void)client->close();
        set_error(id, r.error());
        return Error { r.error() };
    }
    (void)client->notify("notifications/initialized");
    auto listed = client->request("tools/list", json::object());
    if (!listed.ok()) {
        (void)client->close();
        set_error(id, listed.error());
        return Error { listed.error() };
    }
    auto tools = parse_tools(*listed, config);
    // Holds the client of an earlier connection, if there was one. It is closed after the swap and
    // outside the lock, so new calls already find the new client.
    std::shared_ptr<StdioMcpClient> old;
    {
        std::unique_lock lock(m_lock);
        auto it = m_servers.find(id);
        // The table is looked up again because the lock was free during the handshake and the
        // entry may be gone.
        if (it == m_servers.end() || m_stopping_clients) {
            lock.unlock();
            // Removed meanwhile: nobody will ever use this process, so end it.
            (void)client->close();
            return Error { "未找到 MCP Server: " + quote_prefix(id) };
        }
        auto& entry = it->second;
        old = std::move(entry.client);
        entry.client = client;
        entry.tools = tools;
        entry.status = "connected";
        entry.last_error.reset();
        entry.desired_connected = true;
        // A success clears the back-off, so the next loss starts again at the shortest delay.
        entry.reconnect_attempts = 0;
        entry.next_retry_at.reset();
    }
    if (old)
        (void)old->close();
    return tools;
}

// Drops the old client and connects at once, on the caller's thread. The back-off does not delay
// this attempt; it only sets the earliest time for the monitor's next one. Servers that were
// disconnected by the user, or are already connecting, are left alone.
void McpManager::reconnect_server(std::string const& id, std::string const& reason)
{
    std::shared_ptr<StdioMcpClient> old;
    std::uint32_t n = 0;
    {
        std::unique_lock lock(m_lock);
        auto it = m_servers.find(id);
        if (it == m_servers.end())
            return;
        auto& entry = it->second;
        if (!entry.desired_connected || entry.config.transport == McpTransportType::Sse || entry.status == "connecting")
            return;
        if (entry.reconnect_attempts < UINT32_MAX)
            ++entry.reconnect_attempts;
        n = entry.reconnect_attempts;
        // The count is raised first, so the delays are 2, 4, 8, 16 and then 32 seconds: n = 3
        // gives 1 << 3 = 8, and n = 9 is held at 1 << 5 = 32.
        auto const delay_seconds = std::min<std::int64_t>(std::int64_t(1) << std::min<std::uint32_t>(n, 5), 60);
        entry.next_retry_at = SteadyClock::now() + scaled(std::chrono::seconds(delay_seconds));
        entry.status = "reconnecting";
        entry.tools.clear();
        entry.last_error = reason + "，正在自动重连（第 " + std::to_string(n) + " 次）";
        old = std::move(entry.client);
        entry.client.reset();
    }
    if (old)
        (void)old->close();
    auto result = connect(id);
    if (!result.ok())
        log_warn(kTarget, "[mcp] 自动重连 " + id + " 失败: " + result.error());
    else
        log_info(kTarget, "[mcp] 自动重连 " + id + " 成功");
}

// Connects one server after another, so a slow one holds up those behind it. The ids are copied
// first because connect() takes m_lock itself.
void McpManager::connect_auto_servers()
{
    std::vector<std::string> ids;
    {
        std::shared_lock lock(m_lock);
        for (auto const& [id, entry] : m_servers) {
            if (entry.config.auto_connect)
                ids.push_back(id);
        }
    }
    for (auto const& id : ids) {
        {
            std::lock_guard lock(m_stop_mutex);
            if (m_stopping)
                return;
        }
        // An exception leaving a thread's function would end the process.
        try {
            auto result = connect(id);
            if (!result.ok())
                log_warn(kTarget, "[mcp] 自动连接 " + id + " 失败: " + result.error());
        } catch (std::exception const& e) {
            log_error(kTarget, "[mcp] 自动连接 " + id + " 失败: " + e.what());
        }
    }
}

void McpManager::monitor_loop()
{
    for (;;) {
        {
            std::unique_lock lock(m_stop_mutex);
            // Returns true as soon as shutdown sets the flag, so quitting does not wait for the
            // period to end. The first pass comes one full period after the start.
            if (m_stop_cv.wait_for(lock, scaled(m_options.monitor_period), [this] { return m_stopping; }))
                return;
        }
        // Nothing a pass throws may end the monitor (and with it the process).
        try {
            reconnect_unhealthy_servers();
        } catch (std::exception const& e) {
            log_error(kTarget, std::string("[mcp] monitor: ") + e.what());
        }
    }
}

// Picks candidates under the shared lock, then checks and reconnects them without it, since
// reconnect_server() needs the lock exclusively.
void McpManager::reconnect_unhealthy_servers()
{
    struct Candidate {
        std::string id;
        std::string status;
        std::shared_ptr<StdioMcpClient> client;
    };
    std::vector<Candidate> candidates;
    auto const now = SteadyClock::now();
    {
        std::shared_lock lock(m_lock);
        for (auto const& [id, entry] : m_servers) {
            if (!entry.desired_connected || entry.config.transport != McpTransportType::Stdio || entry.status == "connecting")
                continue;
            // Still backing off after an earlier attempt; a later pass will take it.
            if (entry.next_retry_at && *entry.next_retry_at > now)
                continue;
            candidates.push_back({ id, entry.status, entry.client });
        }
    }
    for (auto const& c : candidates) {
        // Only a "connected" server with a live process is healthy. One left in "error" by a
        // failed connect goes on to be retried.
        if (c.status == "connected" && c.client && c.client->is_running())
            continue;
        {
            std::lock_guard lock(m_stop_mutex);
            if (m_stopping)
                return;
        }
        reconnect_server(c.id, "MCP Server 连接中断");
    }
}

json McpManager::list_servers()
{
    std::shared_lock lock(m_lock);
    json list = json::array();
    for (auto const& [id, entry] : m_servers) {
        list.push_back(json {
            { "id", entry.config.id },
            { "name", entry.config.name },
            { "builtin", entry.config.builtin },
            { "transport", transport_name(entry.config.transport) },
            { "status", entry.status },
            { "toolCount", entry.tools.size() },
            { "autoConnect", entry.config.auto_connect },
            { "lastError", entry.last_error ? json(*entry.last_error) : json(nullptr) },
        });
    }
    return list;
}

// Without an id the tools of all servers are joined in order of server id; an unknown id gives an
// empty list, not an error.
std::vector<McpToolInfo> McpManager::list_tools(std::optional<std::string> const& id)
{
    std::shared_lock lock(m_lock);
    std::vector<McpToolInfo> tools;
    for (auto const& [server_id, entry] : m_servers) {
        if (id && entry.config.id != *id)
            continue;
        tools.insert(tools.end(), entry.tools.begin(), entry.tools.end());
    }
    return tools;
}

// Clears desired_connected in the same locked step that takes the client away, so the monitor does
// not bring the server back. The caller gets the result of closing the process.
Result<void> McpManager::disconnect(std::string const& id)
{
    std::shared_ptr<StdioMcpClient> client;
    {
        std::unique_lock lock(m_lock);
        auto it = m_servers.find(id);
        if (it == m_servers.end())
            return Error { "未找到 MCP Server: " + quote_prefix(id) };
        auto& entry = it->second;
        entry.status = "disconnected";
        entry.tools.clear();
        entry.last_error.reset();
        entry.desired_connected = false;
        entry.reconnect_attempts = 0;
        entry.next_retry_at.reset();
        client = std::move(entry.client);
        entry.client.reset();
    }
    if (client)
        return client->close();
    return {};
}

Result<McpServerConfig> McpManager::server_config(std::string const& id)
{
    std::shared_lock lock(m_lock);
    auto it = m_servers.find(id);
    if (it == m_servers.end())
        return Error { "未找到 MCP Server: " + quote_prefix(id) };
    return it->second.config;
}

// Adds a server or replaces the one with the same id. The entry starts afresh as disconnected,
// even with auto_connect set, which init() reads at the next start. If saving fails, the error is
// returned but the change stays in memory.
Result<void> McpManager::add_server(McpServerConfig config)
{
    // Decided by the id alone, whatever the caller put in the field.
    config.builtin = is_builtin_mcp_server_id(config.id);
    apply_github_rule(config);
    std::shared_ptr<StdioMcpClient> replaced;
    {
        std::unique_lock lock(m_lock);
        auto& entry = m_servers[config.id];
        // Taken out before the entry is reset, so that the old process can be closed once the lock
        // is released.
        replaced = std::move(entry.client);
        entry = Entry {};
        entry.config = std::move(config);
    }
    if (replaced)
        (void)replaced->close();
    return save_config();
}

Result<void> McpManager::remove_server(std::string const& id)
{
    std::shared_ptr<StdioMcpClient> client;
    {
        std::unique_lock lock(m_lock);
        auto it = m_servers.find(id);
        if (it != m_servers.end() && it->second.config.builtin)
            return Error { "内置 MCP Server 不能删除: " + quote_prefix(id) };
        if (it == m_servers.end())
            return Error { "未找到 MCP Server: " + quote_prefix(id) };
        client = std::move(it->second.client);
        // A connect still shaking hands for this id will find no entry and end its own process.
        m_servers.erase(it);
    }
    if (client)
        (void)client->close();
    return save_config();
}

Result<json> McpManager::call_tool(std::string const& id, std::string const& tool, json const& arguments)
{
    std::shared_ptr<StdioMcpClient> client;
    {
        std::shared_lock lock(m_lock);
        auto it = m_servers.find(id);
        if (it == m_servers.end())
            return Error { "未找到 MCP Server: " + quote_prefix(id) };
        if (!it->second.client)
            return Error { "MCP Server 未连接: " + quote_prefix(id) };
        // The shared pointer keeps the client alive while the request runs without the lock, even
        // if the server is removed meanwhile. Calls can thus overlap.
        client = it->second.client;
    }
    auto result = client->request("tools/call", json { { "arguments", arguments }, { "name", tool } });
    if (result.ok())
        return result;
    auto const& message = result.error();
    // Reconnects only when the connection is lost, recognised by the client's message texts or a
    // dead process. Tool errors and time-outs from a live server pass straight through. The call
    // is not sent again: the caller gets the first error, after the reconnect attempt has ended.
    if (message.find("写入 MCP") != std::string::npos || message.find("响应通道已关闭") != std::string::npos || !client->is_running())
        reconnect_server(id, message);
    return result;
}

// Callers must have released m_lock, which is taken here after m_save_mutex. The list is copied
// under the lock, and serialising and writing go on without it, so a slow disk does not block the
// table.
Result<void> McpManager::save_config()
{
    // One save at a time, each writing the servers as they are when it starts: the last save to
    // finish holds every change made before it.
    std::lock_guard save_lock(m_save_mutex);
    std::vector<McpServerConfig> servers;
    {
        std::shared_lock lock(m_lock);
        for (auto const& [id, entry] : m_servers)
            servers.push_back(entry.config);
    }
    std::string text;
    try {
        text = persisted_mcp_config(servers);
    } catch (std::exception const& e) {
        return Error { std::string("序列化 MCP 配置失败: ") + e.what() };
    }
    if (auto written = write_file_atomically(m_config_path, text); !written.ok())
        return Error { "保存 MCP 配置失败: " + written.error() };
    return {};
}

} // namespace caldora
