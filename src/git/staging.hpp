#pragma once
// Changing the index and making commits.

#include "common/json.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

Result<json> git_stage_impl(std::string_view repo_path, std::vector<std::string> const& paths);
Result<json> git_stage_all_impl(std::string_view repo_path);
// Also before the first commit, when there is no HEAD to reset from.
Result<json> git_unstage_impl(std::string_view repo_path, std::vector<std::string> const& paths);
// Answers the full id of the new commit.
Result<json> git_commit_impl(std::string_view repo_path, std::string_view message,
    std::optional<std::string> const& author_name, std::optional<std::string> const& author_email);

} // namespace caldora
