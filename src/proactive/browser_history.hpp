#pragma once
// Recent browser history as context for the agent: the Chromium-family browsers' History
// databases, copied to a private folder and read there.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace caldora {

struct BrowserHistoryEntry {
    std::string browser;
    std::string url;
    std::string title;
    std::int64_t visit_count = 0;
    std::int64_t last_visit_ms = 0;
};

json history_entry_to_json(BrowserHistoryEntry const& entry);

// (label, History path) of every supported browser's default profile, in visiting order.
std::vector<std::pair<std::string, std::filesystem::path>> chrome_paths(std::filesystem::path const& home);

Result<std::vector<BrowserHistoryEntry>> read_chrome_history(std::string const& label, std::filesystem::path const& path,
    std::uint32_t hours, std::uint32_t limit, std::int64_t now_ms);

Result<json> proactive_recent_browser_history(std::optional<std::uint64_t> hours, std::optional<std::uint64_t> limit);
Result<json> proactive_browser_history_permission_status();

} // namespace caldora
