#pragma once
// The agent's memory folder under the home folder: the seven memory files and the daily notes.

#include "common/json.hpp"
#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

inline constexpr std::array<std::string_view, 7> kMemoryFileNames = {
    "memory.md", "profile.md", "today.md", "week.md", "facts.md", "summaries.json", "promotion-scores.json",
};

// HOME/.caldor/agents/creation-agent/memory, created with its daily folder (and the legacy folder
// moved into place once).
Result<std::filesystem::path> memory_root();
Result<std::filesystem::path> resolve_memory_file(std::string_view name);
Result<void> validate_daily_date(std::string_view date);
std::string clean_agent_id(std::string_view id);

// Serialises every write to the memory folder, so concurrent appends, clears and imports never
// lose each other's changes.
std::mutex& memory_write_mutex();

// Replaces a file's content through a temporary file ("NAME.tmp-<pid>"), synced, and a rename.
Result<void> write_text_atomically(std::filesystem::path const& path, std::string_view text);

// Finishes an interrupted import and removes stale temporary files and folders. Called once per
// folder and process by memory_root, under the write lock.
void tidy_memory_folder(std::filesystem::path const& root);
Result<std::string> read_utf8_file(std::filesystem::path const& path);

json memory_file_payload(std::filesystem::path const& path, std::string const& content, bool exists);

Result<json> memory_read_file(std::string_view name);
Result<json> memory_write_file(std::string_view name, std::string const& content);
Result<json> memory_append_daily(std::string_view date, std::string const& content);
Result<json> memory_read_daily_files(std::optional<std::uint64_t> limit);
Result<std::uint64_t> memory_cleanup_daily(std::optional<std::uint64_t> retention_days);

// Unicode White_Space helpers for fact texts and queries.
std::string trim_white_space(std::string_view text);
std::vector<std::string> split_unicode_whitespace(std::string_view text);
std::vector<char32_t> decode_utf8(std::string_view text);
std::string encode_utf8(char32_t cp);

} // namespace caldora
