/*
 * Resolves configurable values by trying sources in a fixed order: endpoint and endpoint_list use
 * the test rig or the settings file and then the caller's default, while installation_setting
 * tries the environment first. Under a test rig the first two never read the file. No result is
 * cached, so an edit to settings.json takes effect on the next lookup that reaches it.
 */
#include "common/endpoints.hpp"

#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/test_rig.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace caldora {

namespace {

// The installation's settings file, read on each lookup (it is small and rarely consulted).
json installation_settings()
{
    // An unknown data directory, an unreadable file, malformed JSON and a non-object root all end
    // as an empty object, so callers just find no entry.
    auto dir = app_data_dir();
    if (!dir.ok())
        return json::object();
    std::ifstream in(*dir / "settings.json");
    if (!in)
        return json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = parse_json(ss.str());
    return parsed.ok() && parsed->is_object() ? *parsed : json::object();
}

// "wechat.api-key" becomes "CALDORA_WECHAT_API_KEY"; digits and other characters pass unchanged.
std::string env_name(std::string_view key)
{
    std::string name = "CALDORA_";
    for (char c : key) {
        if (c == '.' || c == '-')
            name += '_';
        else
            name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return name;
}

} // namespace

std::string endpoint(std::string_view key, std::string_view default_origin)
{
    if (auto const* rig = test_config()) {
        if (auto it = rig->endpoints.find(key); it != rig->endpoints.end() && it->is_string())
            return it->get<std::string>();
        return std::string(default_origin); // the HTTP client refuses it if it is not a test host
    }
    auto settings = installation_settings();
    if (auto it = settings.find("endpoints"); it != settings.end() && it->is_object()) {
        // The key is matched whole, dots included, not as a nested path. An empty string counts as
        // unset here.
        if (auto e = it->find(key); e != it->end() && e->is_string() && !e->get<std::string>().empty())
            return e->get<std::string>();
    }
    return std::string(default_origin);
}

std::vector<std::string> endpoint_list(std::string_view key, std::vector<std::string> defaults)
{
    if (auto const* rig = test_config()) {
        if (auto it = rig->lists.find(key); it != rig->lists.end() && it->is_array())
            return it->get<std::vector<std::string>>();
        return defaults;
    }
    auto settings = installation_settings();
    if (auto it = settings.find("lists"); it != settings.end() && it->is_object()) {
        // An empty array is a valid override and replaces the defaults with an empty list.
        if (auto e = it->find(key); e != it->end() && e->is_array())
            return e->get<std::vector<std::string>>();
    }
    return defaults;
}

std::optional<std::string> installation_setting(std::string_view key)
{
    if (char const* value = std::getenv(env_name(key).c_str()); value && *value)
        return std::string(value);
    // Unlike the two functions above, a rig without the key falls through to the settings file.
    if (auto const* rig = test_config()) {
        if (auto it = rig->settings.find(key); it != rig->settings.end() && it->is_string())
            return it->get<std::string>();
    }
    auto settings = installation_settings();
    if (auto it = settings.find(key); it != settings.end() && it->is_string() && !it->get<std::string>().empty())
        return it->get<std::string>();
    return std::nullopt;
}

} // namespace caldora
