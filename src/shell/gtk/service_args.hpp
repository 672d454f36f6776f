/*
 * Finds typed values in the JSON arguments of a service call and converts byte strings to and from
 * JSON arrays. The lookups share one order: the top level of the arguments first, then the object
 * chosen by call_options. A value of the wrong type counts as absent, so the search goes on; in
 * the end require_string returns an error and the optional readers return nothing.
 */
#pragma once
// Reading the arguments of built-in service calls. Options may come flat or under "options".

#include "common/json.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>

namespace caldora {

// The options object of a call: args["options"] when it is an object, else args itself.
inline json const& call_options(json const& args)
{
    if (args.is_object() && args.contains("options") && args["options"].is_object())
        return args["options"];
    return args;
}

// For {"path": 5, "options": {"path": "/a"}} the number is passed over and "/a" is returned. An
// empty string counts as present, so callers that need text must test for it.
inline Result<std::string> require_string(json const& args, char const* key)
{
    json const& o = call_options(args);
    for (json const* source : { &args, &o })
        if (source->is_object() && source->contains(key) && (*source)[key].is_string())
            return (*source)[key].get<std::string>();
    return Error { std::string("missing required key ") + key };
}

inline std::optional<std::string> optional_string(json const& args, char const* key)
{
    json const& o = call_options(args);
    for (json const* source : { &args, &o })
        if (source->is_object() && source->contains(key) && (*source)[key].is_string())
            return (*source)[key].get<std::string>();
    return std::nullopt;
}

inline std::optional<bool> optional_bool(json const& args, char const* key)
{
    json const& o = call_options(args);
    for (json const* source : { &args, &o })
        if (source->is_object() && source->contains(key) && (*source)[key].is_boolean())
            return (*source)[key].get<bool>();
    return std::nullopt;
}

inline std::optional<double> optional_number(json const& args, char const* key)
{
    json const& o = call_options(args);
    for (json const* source : { &args, &o })
        if (source->is_object() && source->contains(key) && (*source)[key].is_number())
            return (*source)[key].get<double>();
    return std::nullopt;
}

// Bytes as a JSON array of 0-255.
inline Result<std::string> json_bytes(json const& value, char const* key)
{
    if (!value.is_array())
        return Error { std::string("invalid args `") + key + "`: expected an array of bytes" };
    std::string out;
    out.reserve(value.size());
    for (auto const& b : value) {
        // Negative numbers and fractions are not unsigned in parsed JSON, so they are refused
        // along with 256 and above. [72, 105] becomes "Hi"; one bad element fails the whole array.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
            return Error { std::string("invalid args `") + key + "`: expected an array of bytes" };
        out.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    return out;
}

// Iterating as unsigned char makes the byte 0xFF come out as 255 and not -1, so json_bytes can
// read the result back.
inline json bytes_json(std::string_view bytes)
{
    json out = json::array();
    for (unsigned char c : bytes)
        out.push_back(c);
    return out;
}

} // namespace caldora
