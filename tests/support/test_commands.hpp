#pragma once
// Calls commands in-process the way the dispatcher does (arguments checked against the command
// table, then the bound handler), without threads. For subsystem tests.

#include "common/command_registry.hpp"

#include <map>
#include <string>

namespace caldora::test {

class TestCommands final : public CommandRegistry {
public:
    void bind(std::string_view name, CommandHandler handler) override;
    Result<json> call(std::string_view name, json const& args = json::object()) const;
    bool bound(std::string_view name) const { return m_handlers.contains(std::string(name)); }

private:
    std::map<std::string, CommandHandler> m_handlers;
};

// Runs the caldora-invoke test driver (path from the CALDORA_INVOKE environment variable, set by
// ctest) with JSON lines on standard input, in the current environment. Returns every output
// line parsed as JSON, in order.
std::vector<json> invoke_lines(std::vector<json> const& requests, std::chrono::seconds timeout = std::chrono::seconds(120));

} // namespace caldora::test
