/*
 * Checks, parses, prints and reads JSON values. Text is first scanned for nesting depth without
 * building anything and only then handed to the parser, whose exceptions become error results. The
 * number readers look at how a value is stored before converting it, so a mismatch yields a
 * message instead of a changed number. The functions share no state.
 */
#include "common/json.hpp"

#include <cmath>
#include <limits>
#include <map>

namespace caldora {

// Counts open brackets in one pass without recursion, so the check itself cannot exhaust the
// stack. It does not match bracket kinds or judge syntax; malformed text that passes is left for
// the parser to refuse. With max_depth 1, [[1]] fails at its second bracket, where depth becomes
// 2.
bool json_depth_within(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above 0, so a stray closing bracket cannot wrap the unsigned count.
            --depth;
        }
    }
    return true;
}

namespace {

Error too_deep() { return Error { "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" }; }

} // namespace

Result<json> parse_json(std::string_view text)
{
    if (!json_depth_within(text))
        return too_deep();
    try {
        return json::parse(text.begin(), text.end());
    } catch (json::exception const& e) {
        return Error { e.what() };
    }
}

Result<json> parse_json(std::string_view text, json::parser_callback_t const& callback)
{
    if (!json_depth_within(text))
        return too_deep();
    // Only the library's exceptions become errors; one of another type thrown by the callback goes
    // on to the caller.
    try {
        return json::parse(text.begin(), text.end(), callback);
    } catch (json::exception const& e) {
        return Error { e.what() };
    }
}

std::string dump_json(json const& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json with_sorted_keys(json const& value)
{
    if (value.is_object()) {
        // The map does the sorting and the ordered result keeps that insertion order:
        // {"b":1,"a":2} becomes {"a":2,"b":1}. Array elements keep their places.
        std::map<std::string, json> members;
        for (auto const& [k, v] : value.items())
            members.emplace(k, with_sorted_keys(v));
        json out = json::object();
        for (auto& [k, v] : members)
            out[k] = std::move(v);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (auto const& v : value)
            out.push_back(with_sorted_keys(v));
        return out;
    }
    return value;
}

std::string json_type_name(json const& value)
{
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    default: return "value";
    }
}

namespace {

std::string describe_number(json const& value)
{
    if (value.is_number_float())
        return "floating point `" + value.dump() + "`";
    return "integer `" + value.dump() + "`";
}

} // namespace

Result<std::uint64_t> json_to_u64(json const& value, std::uint64_t max)
{
    // The parser stores whole numbers without a minus sign as unsigned, so the signed branch below
    // sees negatives and values built in code from signed integers. With max 255, 300 is an
    // invalid value, while 1.0 is an invalid type although it is whole.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > max)
            return Error { "invalid value: " + describe_number(value) + ", expected an integer from 0 to " + std::to_string(max) };
        return v;
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < 0 || static_cast<std::uint64_t>(v) > max)
            return Error { "invalid value: " + describe_number(value) + ", expected an integer from 0 to " + std::to_string(max) };
        return static_cast<std::uint64_t>(v);
    }
    if (value.is_number_float())
        return Error { "invalid type: " + describe_number(value) + ", expected an integer from 0 to " + std::to_string(max) };
    return Error { "invalid type: " + json_type_name(value) + ", expected an integer from 0 to " + std::to_string(max) };
}

Result<std::int64_t> json_to_i64(json const& value)
{
    // is_number_integer is also true for unsigned storage, so that case is left to the range check
    // below: 9223372036854775808 is one above the largest int64 and is refused.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Error { "invalid value: " + describe_number(value) + ", expected i64" };
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_float())
        return Error { "invalid type: " + describe_number(value) + ", expected i64" };
    return Error { "invalid type: " + json_type_name(value) + ", expected i64" };
}

std::optional<std::string> json_opt_string(json const& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    // A member of another type looks the same to the caller as an absent one.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace caldora
