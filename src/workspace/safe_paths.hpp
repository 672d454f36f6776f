#pragma once
// Paths inside the project root. Every path that comes from the frontend or the agent passes
// through one of these resolvers before anything touches the disk.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace caldora::inline ws {

namespace fs = std::filesystem;

// The path without "." and empty components (".." is kept: it is never resolved lexically).
fs::path lexically_clean(fs::path const& path);

// Component-wise prefix test: /a/bc does not lie inside /a/b; the root lies inside itself.
bool path_inside(fs::path const& path, fs::path const& root);

// A path as display text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(fs::path const& path);

// An existing (or missing but plainly named) path, proven inside the root after resolving links.
Result<fs::path> resolve_inside_root(fs::path const& root, std::string_view text);

// A path about to be written: parents resolved inside the root, final name appended unchanged.
Result<fs::path> resolve_write_path(fs::path const& root, std::string_view text);

// "/"-separated path relative to the root ("" for the root itself); the whole path when outside.
std::string relative_from_root(fs::path const& root, fs::path const& path);

// Replaces the characters file systems refuse by "_", trims; "Untitled" when nothing is left.
std::string sanitize_filename(std::string_view name);

// The folder joined with the name, or with name-N.ext (N up to 999) when that is taken.
fs::path unique_child_path(fs::path const& folder, std::string const& name);

} // namespace caldora::ws
