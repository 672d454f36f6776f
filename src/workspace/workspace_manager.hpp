#pragma once
// The open project: its root and settings, and every operation the workspace commands run inside
// it. One manager per process, created empty at start-up; commands copy the root and hold no lock
// while they work on disk, so a close or re-open never stops a command under way.

#include "common/events.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "workspace/project_config.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace caldora {

namespace fs = std::filesystem;

struct FileEntry {
    std::string path;
    std::string name;
    bool is_directory = false;
    std::optional<std::uint64_t> size;
    std::optional<std::vector<FileEntry>> children;
};
json to_json(FileEntry const& entry);
json to_json(std::vector<FileEntry> const& entries);

struct FileContent {
    std::string path;
    std::string content;
    std::uint64_t size = 0;
    bool truncated = false;
};
json to_json(FileContent const& content);

struct WriteResult {
    std::string path;
    std::string absolute_path;
    std::uint64_t bytes_written = 0;
};
json to_json(WriteResult const& result);

struct WorkspaceCheckpoint {
    std::int64_t id = 0;
    std::string relative_path;
    std::string operation;
    std::optional<std::string> title;
    std::string content;
    std::uint64_t bytes = 0;
    std::string created_at;
};
json to_json(WorkspaceCheckpoint const& checkpoint);

struct ProcessRunResult {
    bool success = false;
    std::optional<std::int32_t> exit_code;
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
    bool truncated = false;
};
json to_json(ProcessRunResult const& result);

struct ArtifactSaveResult {
    std::string title;
    std::uint32_t version = 0;
    std::optional<std::string> display_name;
    std::string disk_name;
    std::string path;
    std::string absolute_path;
};
json to_json(ArtifactSaveResult const& result);

// Cuts a text to at most max_chars characters; the flag tells whether anything was cut.
std::pair<std::string, bool> truncate_chars(std::string_view text, std::uint64_t max_chars);

inline constexpr char const* kEventWorkspaceOpened = "caldor://workspace-opened";
inline constexpr char const* kEventWorkspaceClosed = "caldor://workspace-closed";
inline constexpr char const* kEventFileChanged = "caldor://file-changed";
inline constexpr char const* kEventArtifactSaved = "caldor://artifact-saved";

class WorkspaceManager {
public:
    explicit WorkspaceManager(EventSink& events);

    Result<fs::path> get_root() const;
    Result<ProjectConfig> get_config() const;

    Result<ProjectConfig> open_project(std::string const& root_text);
    void close_project();
    Result<json> get_info() const;

    void emit_event(std::string const& name, json const& payload);
    void emit_file_changed(std::string const& path, std::string const& kind);

    Result<fs::path> resolve_safe_path(std::string_view text) const;

    Result<std::vector<FileEntry>> list_files(std::optional<std::string> const& relative_path,
        std::uint64_t max_entries, std::uint64_t max_depth) const;
    Result<FileContent> read_file(std::string const& relative_path, std::uint64_t max_chars) const;

    Result<std::vector<WorkspaceCheckpoint>> list_checkpoints(std::optional<std::string> const& relative_path,
        std::uint64_t limit) const;

    Result<WriteResult> write_file(std::string const& relative_path, std::string const& content, bool overwrite);
    Result<void> delete_file(std::string const& relative_path);
    Result<WriteResult> restore_checkpoint(std::int64_t id);

    Result<ProcessRunResult> run_shell(std::string const& command, std::uint64_t timeout_seconds, std::uint64_t max_chars) const;
    Result<ProcessRunResult> run_python(std::string const& code, std::uint64_t timeout_seconds, std::uint64_t max_chars) const;

    Result<ArtifactSaveResult> save_artifact(std::string const& title, std::string const& content, std::uint32_t version,
        std::optional<std::string> const& display_name, std::optional<std::string> const& disk_name);
    Result<void> update_artifact_index(std::string const& title, std::string const& safe_title,
        std::string const& date, std::uint32_t version);
    Result<WriteResult> save_attachment_file(std::string const& source_path, std::optional<std::string> const& file_name);
    Result<WriteResult> save_attachment_bytes(std::string const& bytes, std::string const& file_name);

private:
    static Result<ProjectConfig> initialize_project(fs::path const& root, fs::path const& project_dir);

    EventSink& m_events;
    // Root and config change together under one lock, so no reader sees a new root beside the
    // previous project's settings.
    mutable std::shared_mutex m_lock;
    std::mutex m_open_lock; // held through a whole open_project
    std::optional<fs::path> m_root;
    std::optional<ProjectConfig> m_config;
    // Serialises read-modify-write of the artifact index so concurrent saves lose no entry.
    std::mutex m_index_lock;
};

} // namespace caldora
