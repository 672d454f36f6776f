#pragma once
// The project file ".caldor/project.json": its record, strict reading and exact writing, and the
// RFC 3339 time text the workspace's JSON files use.

#include "common/json.hpp"
#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace caldora::inline ws {

inline constexpr char const* kCaldorVersion = "5.0.1";

struct WorkspaceSettings {
    std::vector<std::string> default_sub_dirs;
    bool artifact_auto_save = true;
    std::uint32_t artifact_threshold = 200;
};

struct ProjectConfig {
    std::uint32_t version = 1;
    std::string name;
    std::string created_at;
    std::string caldor_version;
    WorkspaceSettings workspace;
};

// A fresh default record, created now.
ProjectConfig default_project_config();

json to_json(ProjectConfig const& config);

// Reads a record strictly: every key required, no key repeated, exact types, u32 range; unknown
// keys ignored. The error is the reader's description of the fault.
Result<ProjectConfig> project_config_from_text(std::string_view text);

// Parses JSON text refusing repeated keys in any object.
Result<json> parse_json_unique_keys(std::string_view text);

// Two-space pretty form with non-ASCII kept as UTF-8; the error is the writer's description
// (invalid UTF-8 in a string).
Result<std::string> pretty_json(json const& value);

// UTC time as RFC 3339 with "+00:00" and the shortest exact fraction of 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string rfc3339_utc_now();

// Today's local date as "%Y-%m-%d".
std::string local_date_today();

} // namespace caldora::ws
