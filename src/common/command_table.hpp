#pragma once
// The table of every command the frontend can invoke: name, arguments (key, type, optional),
// injected state and mode. Fixed at build time; the dispatcher and the tests read it.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace caldora {

enum class ArgType { String, Boolean, Number, U16, U32, U64, I64, Json, Bytes, Strings, Record };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
    std::string_view record = {}; // record name for ArgType::Record
};

enum class CommandMode { Sync, Async };

// Managed state or handles a command receives besides its arguments.
enum Injected : std::uint32_t {
    InjectNone = 0,
    InjectAppHandle = 1u << 0,
    InjectWorkspace = 1u << 1,
    InjectBrowser = 1u << 2,
    InjectMcp = 1u << 3,
    InjectHub = 1u << 4,
    InjectBridge = 1u << 5,
};

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    CommandMode mode = CommandMode::Async;
    std::uint32_t injected = InjectNone;
};

std::span<CommandSpec const> command_table();

// Exact, case-sensitive lookup; nullptr when the name is not a command.
CommandSpec const* find_command(std::string_view name);

// Checks the argument object against the row, parameter by parameter in order, and fails with the
// first rejection message ("command X missing required key Y", "invalid args `Y` for command `X`: ...").
// bytes_payload: the call carried a raw byte body instead of a JSON object.
Result<void> validate_args(CommandSpec const& spec, json const& args, bool bytes_payload = false);

// Checks one member against an argument type; the error is the mismatch description.
Result<void> check_arg_type(ArgType type, json const& value);

} // namespace caldora
