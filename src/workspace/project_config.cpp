/*
 * Builds, writes and reads the project record, and makes the time and date text that goes with it.
 * Reading runs from parse_json_unique_keys, which refuses repeated keys, through the small typed
 * readers to project_config_from_text, where TRY hands back the first fault met. Writing goes
 * through to_json and then pretty_json. The key names in to_json and in the reader must stay the
 * same, since the reader requires each of them.
 */
#include "workspace/project_config.hpp"

#include <ctime>
#include <set>

namespace caldora::inline ws {

// The name is left empty for the caller to fill in.
ProjectConfig default_project_config()
{
    ProjectConfig config;
    config.version = 1;
    config.created_at = rfc3339_utc_now();
    config.caldor_version = kCaldorVersion;
    config.workspace.default_sub_dirs = { "文章", "素材", "排版记录" };
    config.workspace.artifact_auto_save = true;
    config.workspace.artifact_threshold = 200;
    return config;
}

json to_json(ProjectConfig const& config)
{
    json settings = json::object();
    settings["defaultSubDirs"] = config.workspace.default_sub_dirs;
    settings["artifactAutoSave"] = config.workspace.artifact_auto_save;
    settings["artifactThreshold"] = config.workspace.artifact_threshold;
    json out = json::object();
    out["version"] = config.version;
    out["name"] = config.name;
    out["createdAt"] = config.created_at;
    out["caldorVersion"] = config.caldor_version;
    out["workspace"] = std::move(settings);
    return out;
}

// The parser alone would accept a repeated key, so a callback keeps one set of seen keys for each
// object still open, innermost last. {"a":1,"b":{"a":2}} passes, because the inner "a" goes into a
// second set; {"a":1,"a":2} fails with duplicate field `a`. Only the first repeat is remembered.
Result<json> parse_json_unique_keys(std::string_view text)
{
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            // Back to the enclosing object's keys; without this, later outer keys would be checked
            // against the inner set.
            if (!open_objects.empty())
                open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !open_objects.empty() && duplicate.empty()) {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second)
                duplicate = key;
        }
        // True keeps the value in the result; false would make the parser drop it.
        return true;
    };
    // A syntax error takes precedence: the duplicate is reported only when the text parsed.
    auto value = parse_json(text, check);
    if (value.ok() && !duplicate.empty())
        return Error { "duplicate field `" + duplicate + "`" };
    return value;
}

namespace {

// The returned pointer leads into object, so it is good only while that json lives and is not
// changed.
Result<json const*> member(json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return Error { std::string("missing field `") + key + "`" };
    return &*it;
}

Error wrong_type(char const* key, char const* expected, json const& value)
{
    return Error { std::string("invalid type for `") + key + "`: " + json_type_name(value) + ", expected " + expected };
}

Result<std::uint32_t> read_u32(json const& object, char const* key)
{
    json const* value = TRY(member(object, key));
    // The limit is passed here so that the cast below cannot cut off high bits.
    auto number = json_to_u64(*value, UINT32_MAX);
    if (!number.ok())
        return Error { std::string("invalid value for `") + key + "`: " + number.error() };
    return static_cast<std::uint32_t>(*number);
}

Result<std::string> read_string(json const& object, char const* key)
{
    json const* value = TRY(member(object, key));
    if (!value->is_string())
        return wrong_type(key, "a string", *value);
    return value->get<std::string>();
}

Result<bool> read_bool(json const& object, char const* key)
{
    json const* value = TRY(member(object, key));
    if (!value->is_boolean())
        return wrong_type(key, "a boolean", *value);
    return value->get<bool>();
}

} // namespace

// Fields are read in a fixed order, so with several faults the earliest in that order is reported:
// a bad version hides a missing name. Defaults in ProjectConfig never stand in for a missing key.
Result<ProjectConfig> project_config_from_text(std::string_view text)
{
    json root = TRY(parse_json_unique_keys(text));
    if (!root.is_object())
        return Error { "invalid type: " + json_type_name(root) + ", expected struct ProjectConfig" };
    ProjectConfig config;
    config.version = TRY(read_u32(root, "version"));
    config.name = TRY(read_string(root, "name"));
    config.created_at = TRY(read_string(root, "createdAt"));
    config.caldor_version = TRY(read_string(root, "caldorVersion"));
    json const* settings = TRY(member(root, "workspace"));
    if (!settings->is_object())
        return wrong_type("workspace", "struct WorkspaceSettings", *settings);
    json const* dirs = TRY(member(*settings, "defaultSubDirs"));
    if (!dirs->is_array())
        return wrong_type("defaultSubDirs", "a sequence", *dirs);
    // One element that is not a string refuses the whole record; an empty array is accepted.
    for (auto const& dir : *dirs) {
        if (!dir.is_string())
            return wrong_type("defaultSubDirs", "a string", dir);
        config.workspace.default_sub_dirs.push_back(dir.get<std::string>());
    }
    config.workspace.artifact_auto_save = TRY(read_bool(*settings, "artifactAutoSave"));
    config.workspace.artifact_threshold = TRY(read_u32(*settings, "artifactThreshold"));
    return config;
}

// The strict handler makes dump throw on invalid UTF-8, and the exception is turned into an Error
// here.
Result<std::string> pretty_json(json const& value)
{
    try {
        return value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (json::exception const& e) {
        return Error { e.what() };
    }
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    auto const ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    // Integer division rounds toward zero, so times before 1970 leave a negative remainder. Half a
    // second before the epoch gives secs 0 and frac -500000000, which becomes secs -1 and frac
    // 500000000: 1969-12-31T23:59:59.500+00:00.
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t const t = static_cast<std::time_t>(secs);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    // A whole second gets no fraction. Otherwise 120000000 ns prints as .120, 120450000 as .120450
    // and 1 as .000000001; the zero padding keeps each digit at its place.
    if (frac != 0) {
        char digits[16];
        if (frac % 1'000'000 == 0)
            std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(frac / 1'000'000));
        else if (frac % 1000 == 0)
            std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(frac / 1000));
        else
            std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
        out += digits;
    }
    return out + "+00:00";
}

std::string rfc3339_utc_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

// Uses the local zone, so near midnight the day can differ from the one in rfc3339_utc_now: at
// 02:00 in UTC+8 the UTC date is still the day before.
std::string local_date_today()
{
    std::time_t const t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

} // namespace caldora::ws
