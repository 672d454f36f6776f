#pragma once
// Read-only questions about a repository: file states, HEAD, recent commits, staged changes.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <string_view>

namespace caldora {

// Array of GitStatusEntry {path, index, worktree, conflicted, ignored}, in git's order.
Result<json> git_status_impl(std::string_view repo_path);
// GitStatusEntry records parsed from `git status --porcelain=v1 -z` output.
json parse_porcelain_status(std::string_view nul_separated);

// GitHeadInfo {branch, oid, detached}.
Result<json> git_head_info_impl(std::string_view repo_path);

// Array of GitCommitEntry (snake_case keys), newest first; limit is raised to 1, capped at 200.
Result<json> git_log_impl(std::string_view repo_path, std::uint64_t limit);
json parse_log_records(std::string_view output);

// "[name-status]\n…\n\n[stat]\n…", cut to max_chars characters.
Result<json> git_diff_cached_impl(std::string_view repo_path, std::uint64_t max_chars);

} // namespace caldora
