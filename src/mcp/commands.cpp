/*
 * Exposes the MCP manager through the command registry: each handler reads its arguments by key,
 * calls one manager method and turns the outcome into JSON. TRY hands a failed Result straight
 * back to the caller, and commands with nothing to report answer null.
 */
#include "mcp/commands.hpp"

#include "mcp/mcp_manager.hpp"

namespace caldora {

namespace {

json tools_json(std::vector<McpToolInfo> const& tools)
{
    // Starts as an array so that an empty tool list is sent as [] and not as null.
    json list = json::array();
    for (auto const& t : tools)
        list.push_back(mcp_tool_to_json(t));
    return list;
}

} // namespace

// Each lambda holds its own shared_ptr copy, so the manager stays alive for as long as a bound
// handler does.
void register_mcp_commands(CommandRegistry& registry, std::shared_ptr<McpManager> manager)
{
    registry.bind("mcp_list_servers", [manager](CommandArgs const&) -> Result<json> { return manager->list_servers(); });
    registry.bind("mcp_get_server_config", [manager](CommandArgs const& a) -> Result<json> {
        return mcp_config_to_json(TRY(manager->server_config(a.string("serverId"))));
    });
    registry.bind("mcp_add_server", [manager](CommandArgs const& a) -> Result<json> {
        auto config = mcp_config_from_json(a.value("config"));
        // A malformed config is reported against the command and its argument name; failures
        // inside the manager are passed on by the TRY below.
        if (!config.ok())
            return invalid_args(a.command(), "config", config.error());
        TRY(manager->add_server(std::move(*config)));
        return json(nullptr);
    });
    registry.bind("mcp_remove_server", [manager](CommandArgs const& a) -> Result<json> {
        TRY(manager->remove_server(a.string("serverId")));
        return json(nullptr);
    });
    registry.bind("mcp_connect", [manager](CommandArgs const& a) -> Result<json> {
        return tools_json(TRY(manager->connect(a.string("serverId"))));
    });
    registry.bind("mcp_disconnect", [manager](CommandArgs const& a) -> Result<json> {
        TRY(manager->disconnect(a.string("serverId")));
        return json(nullptr);
    });
    registry.bind("mcp_list_tools", [manager](CommandArgs const& a) -> Result<json> {
        return tools_json(manager->list_tools(a.opt_string("serverId")));
    });
    registry.bind("mcp_call_tool", [manager](CommandArgs const& a) -> Result<json> {
        return manager->call_tool(a.string("serverId"), a.string("toolName"), a.value("arguments"));
    });
}

} // namespace caldora
