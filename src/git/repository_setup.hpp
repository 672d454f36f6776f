#pragma once
// Setting a repository up and connecting it with a remote: init, remotes, branch rename and creation, push, pull.
// Every value the caller chooses follows git's end-of-options marker, so it is never an option.

#include "common/json.hpp"
#include "common/result.hpp"

#include <string_view>

namespace caldora {

Result<json> git_init_impl(std::string_view repo_path);
// The remote's URL, or null when there is no such remote.
Result<json> git_remote_get_url_impl(std::string_view repo_path, std::string_view name);
// Sets the URL, adding the remote when it does not exist.
Result<json> git_remote_set_url_impl(std::string_view repo_path, std::string_view name, std::string_view url);
Result<json> git_branch_rename_current_impl(std::string_view repo_path, std::string_view new_name);
// Creates a branch at the current commit and switches to it.
Result<json> git_branch_create_impl(std::string_view repo_path, std::string_view name);
Result<json> git_push_impl(std::string_view repo_path, std::string_view remote, std::string_view branch, bool set_upstream);
Result<json> git_pull_impl(std::string_view repo_path, std::string_view remote, std::string_view branch, bool rebase);

} // namespace caldora
