#pragma once
// How a subsystem hands its command handlers to the command table. Each subsystem has one
// register_<subsystem>_commands function that binds its rows; handlers are plain functions of
// already-validated arguments.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

// Arguments of one call, already checked against the command's row: readers of required
// arguments never fail; optional readers give nullopt for a missing or null member.
class CommandArgs {
public:
    CommandArgs(std::string_view command, json const& object) : m_command(command), m_object(object) { }

    std::string_view command() const { return m_command; }
    json const& object() const { return m_object; }
    bool has(std::string_view key) const;

    std::string string(std::string_view key) const;
    std::optional<std::string> opt_string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const; // also for u16 and u32 arguments
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    std::optional<std::int64_t> opt_i64(std::string_view key) const;
    json const& value(std::string_view key) const; // json and record arguments; null when absent
    std::optional<json> opt_value(std::string_view key) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    std::vector<std::string> strings(std::string_view key) const;

private:
    json const* find(std::string_view key) const;
    std::string_view m_command;
    json const& m_object;
};

// "invalid args `key` for command `command`: description" (for record decoding in subsystems).
Error invalid_args(std::string_view command, std::string_view key, std::string_view description);

using CommandHandler = std::function<Result<json>(CommandArgs const&)>;

class CommandRegistry {
public:
    virtual ~CommandRegistry() = default;
    // Binds the handler of one row of the command table. Binding an unknown name or a row twice
    // is a programming error and aborts.
    virtual void bind(std::string_view name, CommandHandler handler) = 0;
};

} // namespace caldora
