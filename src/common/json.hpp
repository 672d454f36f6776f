#pragma once
// One JSON type for the whole core. Objects keep insertion order, so records the core
// answers with keep the key order the behaviour declares.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caldora {

using json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects any JSON entering the process may have. Copying,
// printing and comparing values recurse once per level, so a hostile document of a hundred
// thousand brackets would otherwise exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when no array or object in text (outside strings) is nested deeper than max_depth.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses text, refusing documents nested deeper than kMaxJsonDepth; the error is the parser's
// description. Every JSON from outside (page calls, command lines, answers of servers and
// children, files) enters through here.
Result<json> parse_json(std::string_view text);
// The same with a parser callback (to spot duplicate keys, for instance).
Result<json> parse_json(std::string_view text, json::parser_callback_t const& callback);

// Compact serialisation with non-ASCII kept as UTF-8 and invalid UTF-8 replaced.
std::string dump_json(json const& value);

// Strict readers for whole numbers: a fraction, a negative number for an unsigned target, or a
// value out of range is a mismatch, never silently converted. The error describes the mismatch.
Result<std::uint64_t> json_to_u64(json const& value, std::uint64_t max = UINT64_MAX);
Result<std::int64_t> json_to_i64(json const& value);

// Reads an optional string member; absent or null gives nullopt.
std::optional<std::string> json_opt_string(json const& object, std::string_view key);

// A copy with the members of every object, nested ones included, in byte order of their names:
// the form of JSON the core writes for a peer.
json with_sorted_keys(json const& value);

// The JSON type name used in mismatch descriptions ("string", "boolean", ...).
std::string json_type_name(json const& value);

} // namespace caldora
