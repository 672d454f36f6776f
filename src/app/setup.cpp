// Start-up below the window, in the fixed order: logging, then the managers.
#include "app/setup.hpp"

#include "common/log.hpp"
#include "common/paths.hpp"

#include "mcp/mcp_manager.hpp"
#include "browser/browser_runner.hpp"
#include "workspace/workspace_manager.hpp"
#include "bridge/bridge_manager.hpp"
#include "hub/caldor_hub.hpp"

namespace caldora {

namespace {
constexpr auto kTarget = "caldora_lib";
}

Result<void> setup_core(AppState& state)
{
    // Logging.
    auto log_dir = app_log_dir();
    if (!log_dir.ok())
        return Error { "获取应用日志目录失败: " + log_dir.error() };
    TRY(install_logging(*log_dir, &state.events));
    log_info(kTarget, "[backend] log dir: " + log_dir->string());
    log_info(kTarget, "[backend] logger initialized");

    // Application data directory, then the MCP manager.
    auto data_dir = app_data_dir();
    if (!data_dir.ok())
        return Error { "获取应用数据目录失败: " + data_dir.error() };
    log_info(kTarget, "[backend] initializing MCP manager");
    auto mcp = McpManager::init(*data_dir);
    if (!mcp.ok())
        return Error { "初始化 MCP 管理器失败: " + mcp.error() };
    state.mcp = *mcp;
    log_info(kTarget, "[backend] MCP manager initialized");

    state.browser = BrowserRunnerManager::create();
    state.workspace = std::make_shared<WorkspaceManager>(state.events);
    state.bridge = std::make_shared<BridgeManager>(state.events);

    // The hub resolves the data directory again.
    auto hub_dir = app_data_dir();
    if (!hub_dir.ok())
        return Error { "获取 Hub 数据目录失败: " + hub_dir.error() };
    Desktop& desktop = state.desktop;
    auto hub = CaldorHub::create(*hub_dir, system_clock(), [&desktop](std::string const& title, std::string const& body) {
        return desktop.notify(title, body);
    });
    if (!hub.ok())
        return Error { "初始化 Hub 失败: " + hub.error() };
    (*hub)->start(state.events);
    state.hub = *hub;

    log_info(kTarget, "[backend] managed backend state initialized");
    return {};
}

void shutdown_core(AppState& state)
{
    if (state.mcp)
        state.mcp->shutdown();
    if (state.browser)
        state.browser->shutdown();
    if (state.bridge)
        state.bridge->stop_all();
    if (state.hub)
        state.hub->stop();
    // The workspace runs nothing in the background: its runs are awaited by their commands.
    (void)state;
}

} // namespace caldora
