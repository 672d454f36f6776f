#pragma once
// Low-level file work of the workspace: whole-file reads, atomic replacement, exclusive creation,
// and the checks that keep a write from following a link out of the project root. Errors are the
// workspace's display texts ("IO 错误：…", "路径越界：…").

#include "common/result.hpp"

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace caldora::inline ws {

namespace fs = std::filesystem;

struct ReadOptions {
    bool no_follow = false;     // refuse a symbolic link as the final component
    bool regular_only = false;  // refuse FIFOs, devices and sockets (they may block or never end)
};

Result<std::string> read_whole_file(fs::path const& path, ReadOptions options = {});

// Writes to a temporary file in the same folder, then renames it over the target, so a crash never
// leaves a half-written file. An existing regular file keeps its permission bits.
Result<void> write_file_atomic(fs::path const& path, std::string_view data);

// The same for a file that must not exist yet: false (and nothing changed) when the name is
// taken, even by a writer racing this one.
Result<bool> create_file_atomic(fs::path const& path, std::string_view data);

// Removes what interrupted saves left under the root (".NAME.tmp-…" of writers that are gone),
// never following links; returns how many were removed.
std::size_t remove_stale_save_temporaries(fs::path const& root);

// Creates a new file (never replacing anything, links included) and writes the data.
Result<void> write_new_file(fs::path const& path, std::string_view data, mode_t mode = 0666);

// Where a write to target really goes. A final component that is a symbolic link is followed only
// when its target exists inside the root; a dangling link or one leading out is refused with
// "路径越界：{display} 不在项目目录内".
Result<fs::path> checked_write_target(fs::path const& root, fs::path const& target, std::string_view display);

// Creates the folder with its parents and checks that, links resolved, it is inside the root.
Result<fs::path> ensure_folder_inside(fs::path const& root, fs::path const& folder, std::string_view display);

bool exists_following(fs::path const& path);
bool is_directory_following(fs::path const& path);
bool is_symlink_itself(fs::path const& path);

} // namespace caldora::ws

namespace caldora::inline ws {

// Copies a file's contents and permission bits to a new path (never replacing anything). Returns
// the bytes copied; the error is the system's plain text, and a partial copy is removed.
Result<std::uint64_t> copy_file_to_new(fs::path const& source, fs::path const& target);

} // namespace caldora::ws
