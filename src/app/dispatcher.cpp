#include "app/dispatcher.hpp"

#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace caldora {

std::string command_not_found(std::string_view name)
{
    return "Command " + quote_prefix(name) + " not found";
}

void Dispatcher::bind(std::string_view name, CommandHandler handler)
{
    if (!find_command(name)) {
        std::fprintf(stderr, "binding unknown command %.*s\n", int(name.size()), name.data());
        std::abort();
    }
    if (m_handlers.contains(name)) {
        std::fprintf(stderr, "command %.*s bound twice\n", int(name.size()), name.data());
        std::abort();
    }
    m_handlers.emplace(std::string(name), std::move(handler));
}

std::vector<std::string> Dispatcher::unbound() const
{
    std::vector<std::string> names;
    for (auto const& spec : command_table()) {
        if (!m_handlers.contains(spec.name))
            names.emplace_back(spec.name);
    }
    return names;
}

namespace {

// The manager a row needs, and whether setup created it.
std::optional<std::string_view> missing_state(CommandSpec const& spec, AppState const& state)
{
    if ((spec.injected & InjectWorkspace) && !state.workspace)
        return "WorkspaceManager";
    if ((spec.injected & InjectBrowser) && !state.browser)
        return "BrowserRunnerManager";
    if ((spec.injected & InjectMcp) && !state.mcp)
        return "McpManager";
    if ((spec.injected & InjectHub) && !state.hub)
        return "CaldorHub";
    if ((spec.injected & InjectBridge) && !state.bridge)
        return "BridgeManager";
    return std::nullopt;
}

} // namespace

Result<json> Dispatcher::run(CommandSpec const& spec, json const& args, bool bytes_payload) const
{
    TRY(validate_args(spec, args, bytes_payload));
    if (auto missing = missing_state(spec, m_state)) {
        return Error { "state not managed for field `state` on command `" + std::string(spec.name)
            + "`. You must call `.manage()` before using this command" };
    }
    auto it = m_handlers.find(spec.name);
    if (it == m_handlers.end())
        return Error { std::string(spec.name) + ": 尚未实现" };
    try {
        CommandArgs command_args(spec.name, args);
        return it->second(command_args);
    } catch (std::exception const& e) {
        // A handler must not throw; if one does, the caller still gets one answer.
        log_error("caldora_lib", "[backend] command " + std::string(spec.name) + " failed: " + e.what());
        return Error { std::string(spec.name) + ": " + e.what() };
    }
}

bool Dispatcher::dispatch(std::string const& name, json args, Reply reply, bool bytes_payload)
{
    auto const* spec = find_command(name);
    if (!spec)
        return false;
    if (spec->mode == CommandMode::Sync) {
        reply(run(*spec, args, bytes_payload));
        return true;
    }
    Runtime::instance().spawn_blocking([this, spec, args = std::move(args), reply = std::move(reply), bytes_payload] {
        reply(run(*spec, args, bytes_payload));
    });
    return true;
}

} // namespace caldora
