#pragma once
// The MCP client's managed state: every configured server with its connection, the handshake and
// tool listing, automatic connect at start, and a monitor that reconnects lost servers with
// back-off.

#include "common/json.hpp"
#include "common/result.hpp"
#include "mcp/mcp_config.hpp"
#include "mcp/stdio_client.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace caldora {

struct McpToolInfo {
    std::string server_id;
    std::string server_name;
    std::string name;
    std::string description;
    json input_schema;
};

json mcp_tool_to_json(McpToolInfo const& tool);

// Tool records from a "tools/list" result.
std::vector<McpToolInfo> parse_tools(json const& result, McpServerConfig const& config);

class McpManager : public std::enable_shared_from_this<McpManager> {
public:
    struct Options {
        std::chrono::milliseconds monitor_period = std::chrono::seconds(5);
        bool background_tasks = true;
    };

    // Creates the folder, loads mcp_servers.json and starts the background tasks.
    static Result<std::shared_ptr<McpManager>> init(std::filesystem::path const& data_dir);
    static Result<std::shared_ptr<McpManager>> init(std::filesystem::path const& data_dir, Options options);
    ~McpManager();

    Result<std::vector<McpToolInfo>> connect(std::string const& id);
    void reconnect_server(std::string const& id, std::string const& reason);
    json list_servers();
    std::vector<McpToolInfo> list_tools(std::optional<std::string> const& id);
    Result<void> disconnect(std::string const& id);
    Result<McpServerConfig> server_config(std::string const& id);
    Result<void> add_server(McpServerConfig config);
    Result<void> remove_server(std::string const& id);
    Result<json> call_tool(std::string const& id, std::string const& tool, json const& arguments);
    Result<void> save_config();

    // Stops the background tasks and every server's process (application exit).
    void shutdown();

private:
    struct Entry {
        McpServerConfig config;
        std::string status = "disconnected";
        std::vector<McpToolInfo> tools;
        std::optional<std::string> last_error;
        std::shared_ptr<StdioMcpClient> client;
        bool desired_connected = false;
        std::uint32_t reconnect_attempts = 0;
        std::optional<std::chrono::steady_clock::time_point> next_retry_at;
    };

    explicit McpManager(std::filesystem::path config_path, Options options);
    void set_error(std::string const& id, std::string const& message);
    void set_desired_connected(std::string const& id, bool desired);
    void connect_auto_servers();
    void monitor_loop();
    void reconnect_unhealthy_servers();

    std::filesystem::path m_config_path;
    Options m_options;
    std::shared_mutex m_lock;
    std::mutex m_save_mutex;
    std::map<std::string, Entry> m_servers;
    std::set<std::shared_ptr<StdioMcpClient>> m_connecting; // spawned, handshake under way
    bool m_stopping_clients = false;                        // guarded by m_lock, unlike m_stopping
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::thread m_auto_connect;
    std::thread m_monitor;
    std::string m_bad_file_note;
};

} // namespace caldora
