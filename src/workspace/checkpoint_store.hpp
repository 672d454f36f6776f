#pragma once
// The checkpoint store ".caldor/checkpoints.db": the text a file held before each overwrite,
// delete or restore. It only grows; a connection serves one operation.

#include "common/result.hpp"
#include "workspace/workspace_manager.hpp"

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

Result<std::unique_ptr<SQLite::Database>> open_checkpoint_db(fs::path const& root);

// Stores the current text of an existing UTF-8 regular file before it changes. Nothing is stored
// (and nothing fails) for a missing path, a folder or a file that is not UTF-8 text.
Result<std::optional<WorkspaceCheckpoint>> checkpoint_existing_file(fs::path const& root, fs::path const& path,
    std::string const& operation, std::optional<std::string> const& title);

Result<WorkspaceCheckpoint> load_checkpoint(fs::path const& root, std::int64_t id);

// Newest first; an empty path lists every file. limit is already clamped.
Result<std::vector<WorkspaceCheckpoint>> query_checkpoints(fs::path const& root,
    std::optional<std::string> const& relative_path, std::uint64_t limit);

} // namespace caldora
