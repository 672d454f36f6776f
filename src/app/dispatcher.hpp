#pragma once
// The command dispatcher: the one handler of the application's own commands. Matches the name
// against the command table, checks the arguments, and runs the handler at once (sync commands) or
// as a task on the runtime (async commands). Each accepted call is answered exactly once.

#include "app/app_state.hpp"
#include "common/command_registry.hpp"
#include "common/command_table.hpp"

#include <functional>
#include <map>
#include <string>

namespace caldora {

using Reply = std::function<void(Result<json>)>;

class Dispatcher final : public CommandRegistry {
public:
    explicit Dispatcher(AppState& state) : m_state(state) { }

    void bind(std::string_view name, CommandHandler handler) override;

    // false: not a command of the table ("not handled"; the caller answers "Command X not found").
    // true: reply is called exactly once, now (sync) or later from a runtime thread (async).
    bool dispatch(std::string const& name, json args, Reply reply, bool bytes_payload = false);

    // Names of table rows that have no handler bound.
    std::vector<std::string> unbound() const;

private:
    Result<json> run(CommandSpec const& spec, json const& args, bool bytes_payload) const;
    AppState& m_state;
    std::map<std::string, CommandHandler, std::less<>> m_handlers;
};

// Binds every subsystem's commands.
void register_all_commands(Dispatcher& dispatcher, AppState& state);

// The rejection text for a name that matches no command.
std::string command_not_found(std::string_view name);

} // namespace caldora
