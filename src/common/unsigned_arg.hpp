#pragma once
// Reads an unsigned integer argument whatever JSON number kind carries it: the table has already
// checked it is a whole number in range, but a caller building JSON in C++ stores small numbers
// as signed, which CommandArgs::opt_u64 and json_to_u64 do not read.

#include "common/command_registry.hpp"
#include "common/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace caldora {

inline std::optional<std::uint64_t> unsigned_arg(CommandArgs const& args, std::string_view key)
{
    auto const value = args.opt_value(key);
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

} // namespace caldora
