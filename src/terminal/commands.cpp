// The terminal rows of the command table.
#include "terminal/commands.hpp"

#include "common/task_guard.hpp"
#include "common/unsigned_arg.hpp"
#include "terminal/terminal_sessions.hpp"

#include <memory>

namespace caldora {

namespace {

// Commands without a result of their own answer with JSON null on success, while an error is
// passed on with its text.
Result<json> as_null(Result<void> result)
{
    if (!result.ok())
        return Error { std::move(result).error() };
    return json(nullptr);
}

std::uint16_t u16(CommandArgs const& a, std::string_view key)
{
    // An argument for which unsigned_arg yields no value counts as 0.
    return static_cast<std::uint16_t>(unsigned_arg(a, key).value_or(0));
}

} // namespace

void register_terminal_commands(CommandRegistry& registry, EventSink& events, Desktop& desktop)
{
    // The four session handlers each hold a copy of this pointer, so a session made by
    // terminal_create is the one that write, resize and kill find under the same sessionId.
    auto terminals = std::make_shared<TerminalManager>(events);

    registry.bind("terminal_create", [terminals](CommandArgs const& a) {
        // The inner lambda borrows the arguments by reference, so it has to finish before they go
        // away.
        return run_guarded([&] {
            return as_null(terminals->create(a.string("sessionId"), a.opt_string("cwd"), u16(a, "cols"), u16(a, "rows")));
        });
    });
    registry.bind("terminal_write", [terminals](CommandArgs const& a) {
        return run_guarded([&] { return as_null(terminals->write(a.string("sessionId"), a.string("data"))); });
    });
    registry.bind("terminal_resize", [terminals](CommandArgs const& a) {
        return run_guarded([&] {
            return as_null(terminals->resize(a.string("sessionId"), u16(a, "cols"), u16(a, "rows")));
        });
    });
    registry.bind("terminal_kill", [terminals](CommandArgs const& a) {
        return run_guarded([&] { return as_null(terminals->kill(a.string("sessionId"))); });
    });
    // Uses no session. The desktop is captured by reference and must outlive the registered
    // handler.
    registry.bind("open_system_terminal", [&desktop](CommandArgs const& a) {
        return run_guarded([&] { return as_null(desktop.open_terminal(a.string("cwd"))); });
    });
}

} // namespace caldora
