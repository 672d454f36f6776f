#pragma once
// MCP server configurations: the record, its JSON forms, the built-in servers, and the file
// mcp_servers.json (read in the widely used desktop-client shape, written in the same shape).

#include "common/json.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

enum class McpTransportType { Stdio, Sse };

struct McpServerConfig {
    std::string id;
    std::string name;
    bool builtin = false;
    McpTransportType transport = McpTransportType::Stdio;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> url;
    bool auto_connect = false;
};

std::string_view transport_name(McpTransportType transport);

// The command argument: an object (camelCase keys, "auto_connect" alias) or the positional array.
// The error is the reader's description of the mismatch.
Result<McpServerConfig> mcp_config_from_json(json const& value);
json mcp_config_to_json(McpServerConfig const& config);

std::vector<McpServerConfig> builtin_mcp_server_configs();
bool is_builtin_mcp_server_id(std::string_view id);

// Drops the lone-backtick arguments that a broken copy-paste leaves in the github server's args.
void apply_github_rule(McpServerConfig& config);

// Loads the user's servers from the file (no file or a blank one: none), then merges the built-ins
// that the file does not override. Errors: "读取 MCP 配置失败: ..." / "解析 MCP 配置失败: ...".
Result<std::vector<McpServerConfig>> load_mcp_config(std::filesystem::path const& path);

// The file's text for these servers (two-space indentation, no trailing newline).
std::string persisted_mcp_config(std::vector<McpServerConfig> const& servers);

} // namespace caldora
