#pragma once
// Moving files and folders anywhere inside a scope folder (the home folder by default): a rename on
// one file system, a copy then delete across file systems. Errors are plain message texts.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace caldora {

namespace fs = std::filesystem;

std::optional<std::string> get_home_dir();

Result<void> fs_move_path_impl(std::string const& src, std::string const& dest, std::optional<std::string> const& scope);
Result<std::string> fs_move_entry_to_dir_impl(std::string const& src, std::string const& dest_dir, bool is_directory,
    std::optional<std::string> const& scope);

Result<void> fs_copy_then_remove(fs::path const& src, fs::path const& dest);
Result<void> fs_copy_dir_recursive(fs::path const& src, fs::path const& dest);

// "name (2)", "name (3)", ... for folders; "stem (2).ext" for files.
std::string ensure_unique_dir_name(std::set<std::string> const& existing, std::string const& wanted);
std::string ensure_unique_file_name(std::set<std::string> const& existing, std::string const& wanted);

} // namespace caldora
