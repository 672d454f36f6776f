/*
 * Keeps the root and settings of the open project, and turns workspace results into JSON. Opening
 * does its disk work first, then sets root and settings together under m_lock, and announces the
 * project last, so a failed open leaves the previous project in place. Readers get copies through
 * get_root and get_config, which return the "not open" error while there is no project; get_info
 * and resolve_safe_path start from these and pass that error on.
 */
#include "workspace/workspace_manager.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "workspace/workspace_error.hpp"

#include <sys/stat.h>

namespace caldora {

namespace {
constexpr auto kLogTarget = "caldora_lib::workspace_manager";
}

// Absent optional values are written as null, so the keys are always present. For children, null
// means no list was set, while an empty list gives []. Nested entries recurse through the vector
// overload below.
json to_json(FileEntry const& entry)
{
    json out = json::object();
    out["path"] = entry.path;
    out["name"] = entry.name;
    out["isDirectory"] = entry.is_directory;
    out["size"] = entry.size ? json(*entry.size) : json(nullptr);
    out["children"] = entry.children ? to_json(*entry.children) : json(nullptr);
    return out;
}

// Starts from an explicit array, so no entries give [] rather than null.
json to_json(std::vector<FileEntry> const& entries)
{
    json out = json::array();
    for (auto const& entry : entries)
        out.push_back(to_json(entry));
    return out;
}

json to_json(FileContent const& content)
{
    json out = json::object();
    out["path"] = content.path;
    out["content"] = content.content;
    out["size"] = content.size;
    out["truncated"] = content.truncated;
    return out;
}

json to_json(WriteResult const& result)
{
    json out = json::object();
    out["path"] = result.path;
    out["absolutePath"] = result.absolute_path;
    out["bytesWritten"] = result.bytes_written;
    return out;
}

json to_json(WorkspaceCheckpoint const& checkpoint)
{
    json out = json::object();
    out["id"] = checkpoint.id;
    out["relativePath"] = checkpoint.relative_path;
    out["operation"] = checkpoint.operation;
    out["title"] = checkpoint.title ? json(*checkpoint.title) : json(nullptr);
    out["content"] = checkpoint.content;
    out["bytes"] = checkpoint.bytes;
    out["createdAt"] = checkpoint.created_at;
    return out;
}

// exitCode is null when the result holds no exit code, which keeps that case apart from exit code
// 0.
json to_json(ProcessRunResult const& result)
{
    json out = json::object();
    out["success"] = result.success;
    out["exitCode"] = result.exit_code ? json(*result.exit_code) : json(nullptr);
    out["timedOut"] = result.timed_out;
    out["stdout"] = result.stdout_text;
    out["stderr"] = result.stderr_text;
    out["truncated"] = result.truncated;
    return out;
}

json to_json(ArtifactSaveResult const& result)
{
    json out = json::object();
    out["title"] = result.title;
    out["version"] = result.version;
    out["displayName"] = result.display_name ? json(*result.display_name) : json(nullptr);
    out["diskName"] = result.disk_name;
    out["path"] = result.path;
    out["absolutePath"] = result.absolute_path;
    return out;
}

// Only a reference is stored, so the sink must outlive the manager.
WorkspaceManager::WorkspaceManager(EventSink& events) : m_events(events) { }

Result<fs::path> WorkspaceManager::get_root() const
{
    std::shared_lock lock(m_lock);
    if (!m_root)
        return ws_not_open();
    // The copy is made before the lock is released, so the caller can use it freely while another
    // thread closes or replaces the project.
    return *m_root;
}

Result<ProjectConfig> WorkspaceManager::get_config() const
{
    std::shared_lock lock(m_lock);
    if (!m_config)
        return ws_not_open();
    return *m_config;
}

// A sink that throws a standard exception is logged and otherwise ignored, so a failed
// notification does not turn finished work into an error.
void WorkspaceManager::emit_event(std::string const& name, json const& payload)
{
    try {
        m_events.emit(name, payload);
    } catch (std::exception const& e) {
        log_warn(kLogTarget, std::string("[workspace] emit ") + name + " failed: " + e.what());
    }
}

void WorkspaceManager::emit_file_changed(std::string const& path, std::string const& kind)
{
    json payload = json::object();
    payload["path"] = path;
    payload["kind"] = kind;
    emit_event(kEventFileChanged, payload);
}

Result<ProjectConfig> WorkspaceManager::open_project(std::string const& root_text)
{
    // One open at a time: of two windows (or a page and the page that replaced it) opening
    // folders, the later call is the folder that stays open.
    std::lock_guard opening(m_open_lock);
    if (root_text.empty())
        return ws_io("项目根路径不是目录");
    fs::path root(root_text);
    std::error_code ec;
    // This fails for a folder that does not exist yet; the path then stays as typed and is created
    // below.
    if (auto canonical = fs::canonical(root, ec); !ec)
        root = canonical;
    if (!exists_following(root)) {
        fs::create_directories(root, ec);
        if (ec)
            return ws_io(ec);
    }
    // A plain file passes the existence test above and is stopped here.
    if (!is_directory_following(root))
        return ws_io("项目根路径不是目录");
    // Stored canonical even when just created, so paths resolved later compare against it.
    root = fs::canonical(root, ec);
    if (ec)
        return ws_io(ec);

    fs::path const project_dir = root / ".caldor";
    fs::path const project_file = project_dir / "project.json";
    ProjectConfig config;
    // An existing project file is only read. If it is unreadable, not UTF-8 or does not parse, the
    // open ends with an error and the file stays as it is.
    if (exists_following(project_file)) {
        std::string text = TRY(read_whole_file(project_file));
        if (!utf8_valid(text))
            return ws_io("stream did not contain valid UTF-8");
        auto parsed = project_config_from_text(text);
        if (!parsed.ok())
            return ws_config(parsed.error());
        config = std::move(parsed).value();
    } else {
        config = TRY(initialize_project(root, project_dir));
    }

    if (auto removed = remove_stale_save_temporaries(root); removed > 0)
        log_warn(kLogTarget, "[workspace] removed " + std::to_string(removed) + " temporary files of interrupted saves");
    {
        // The block ends before the event is sent, so a sink may call get_root or get_config
        // without deadlock. m_open_lock is still held at that point, so a sink must not call
        // open_project from inside emit.
        std::unique_lock lock(m_lock);
        m_root = root;
        m_config = config;
    }
    emit_event(kEventWorkspaceOpened, to_json(config));
    return config;
}

// Sets up a folder that has no project file: first the project's own folders, then project.json,
// the artifact index and the default sub folders. Returns the settings it wrote; open_project
// makes them current.
Result<ProjectConfig> WorkspaceManager::initialize_project(fs::path const& root, fs::path const& project_dir)
{
    std::error_code ec;
    // Folders that already exist are no error, so this also works when part of the layout is
    // there.
    fs::create_directories(project_dir / "sessions", ec);
    if (ec)
        return ws_io(ec);
    fs::create_directories(project_dir / "artifacts", ec);
    if (ec)
        return ws_io(ec);
    // Nothing below may land outside the root through a planted ".caldor" link.
    TRY(ensure_folder_inside(root, project_dir / "artifacts", ".caldor/artifacts"));

    std::string const last = root.filename().native();
    ProjectConfig config = default_project_config();
    // The root "/" has no last component, and a folder name may hold bytes that are not UTF-8;
    // both cases get the fixed name.
    config.name = !last.empty() && utf8_valid(last) ? last : std::string("Caldor 项目");

    // Turned into text before the file is touched, so a failure here leaves no project.json
    // behind.
    auto text = pretty_json(to_json(config));
    if (!text.ok())
        return ws_config(text.error());
    fs::path const project_file = TRY(checked_write_target(root, project_dir / "project.json", ".caldor/project.json"));
    TRY(write_file_atomic(project_file, *text));

    fs::path const index = project_dir / "artifacts" / "index.json";
    struct stat st {};
    // Uses lstat, so a link counts as present even when its target is missing. Whatever already
    // has this name is left alone, which keeps an earlier index.
    if (::lstat(index.c_str(), &st) != 0)
        TRY(write_new_file(index, "[]"));

    for (auto const& sub : config.workspace.default_sub_dirs)
        fs::create_directories(root / sub, ec);
    return config;
}

// Also works with no project open: there is nothing to reset, but the event is still sent. As in
// open_project, m_lock is released before the sink runs.
void WorkspaceManager::close_project()
{
    {
        std::unique_lock lock(m_lock);
        m_root.reset();
        m_config.reset();
    }
    emit_event(kEventWorkspaceClosed, nullptr);
}

Result<json> WorkspaceManager::get_info() const
{
    fs::path const root = TRY(get_root());
    ProjectConfig const config = TRY(get_config());
    // Asks for at most 50 entries at depth 1, with no sub path. An error from the listing fails
    // the whole call.
    auto entries = TRY(list_files(std::nullopt, 50, 1));
    json out = json::object();
    out["root"] = path_text(root);
    out["config"] = to_json(config);
    out["topLevelEntries"] = to_json(entries);
    return out;
}

Result<fs::path> WorkspaceManager::resolve_safe_path(std::string_view text) const
{
    // Taking a copy of the root first means no lock is held while the path is resolved on disk.
    // With no project open, the caller gets the "not open" error rather than "out of root".
    fs::path const root = TRY(get_root());
    return resolve_inside_root(root, text);
}

} // namespace caldora
