/*
 * Reads typed values out of the JSON arguments of one command call. Each keyed reader goes through
 * find, which treats a missing key, a null member and a non-object alike. The opt_ readers turn
 * that, or a value of the wrong kind, into nullopt, and most plain readers replace it with a
 * default. The call must have passed validate_args first, because bytes and strings convert their
 * elements unchecked.
 */
#include "common/command_registry.hpp"

namespace caldora {

// The pointer refers into the caller's JSON object, so it holds only while that object lives
// unchanged.
json const* CommandArgs::find(std::string_view key) const
{
    if (!m_object.is_object())
        return nullptr;
    auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool CommandArgs::has(std::string_view key) const { return find(key) != nullptr; }

std::string CommandArgs::string(std::string_view key) const
{
    auto const* v = find(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> CommandArgs::opt_string(std::string_view key) const
{
    auto const* v = find(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const { return opt_boolean(key).value_or(false); }

std::optional<bool> CommandArgs::opt_boolean(std::string_view key) const
{
    auto const* v = find(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

double CommandArgs::number(std::string_view key) const { return opt_number(key).value_or(0.0); }

std::optional<double> CommandArgs::opt_number(std::string_view key) const
{
    auto const* v = find(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::uint64_t CommandArgs::u64(std::string_view key) const { return opt_u64(key).value_or(0); }

// The sign is tested before the conversion: -5 gives nullopt instead of wrapping to
// 18446744073709551611.
std::optional<std::uint64_t> CommandArgs::opt_u64(std::string_view key) const
{
    auto const* v = find(key);
    // Values built in C++ are signed integers even when non-negative; the table has checked the range.
    if (!v || !v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0))
        return std::nullopt;
    return v->get<std::uint64_t>();
}

std::int64_t CommandArgs::i64(std::string_view key) const { return opt_i64(key).value_or(0); }

std::optional<std::int64_t> CommandArgs::opt_i64(std::string_view key) const
{
    auto const* v = find(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->get<std::int64_t>();
}

json const& CommandArgs::value(std::string_view key) const
{
    // A static null gives the returned reference something to refer to when the key is absent.
    static json const null_value;
    auto const* v = find(key);
    return v ? *v : null_value;
}

std::optional<json> CommandArgs::opt_value(std::string_view key) const
{
    auto const* v = find(key);
    if (!v)
        return std::nullopt;
    return *v;
}

// The cast keeps only the low eight bits, so 300 would become 44; check_arg_type has already
// limited elements to 0..255.
std::vector<std::uint8_t> CommandArgs::bytes(std::string_view key) const
{
    std::vector<std::uint8_t> out;
    if (auto const* v = find(key); v && v->is_array()) {
        out.reserve(v->size());
        for (auto const& b : *v)
            out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
}

// get<std::string> throws on an element that is not a string, which the Strings check rules out
// beforehand.
std::vector<std::string> CommandArgs::strings(std::string_view key) const
{
    std::vector<std::string> out;
    if (auto const* v = find(key); v && v->is_array()) {
        for (auto const& s : *v)
            out.push_back(s.get<std::string>());
    }
    return out;
}

// Builds the same wording as validate_args, so errors found while decoding a record read like
// those of the table check.
Error invalid_args(std::string_view command, std::string_view key, std::string_view description)
{
    return Error { "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(description) };
}

} // namespace caldora
