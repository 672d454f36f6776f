// Writing, deleting and restoring files of the open project, each after a checkpoint of the text
// it replaces.
#include "workspace/workspace_manager.hpp"

#include "workspace/checkpoint_store.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "common/unicode_text.hpp"
#include "workspace/workspace_error.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <cerrno>

#include <unistd.h>

namespace caldora {

namespace {

Result<void> create_parent(fs::path const& target)
{
    // A bare file name has no parent to create. A folder that already exists is no error either.
    if (!target.has_parent_path())
        return {};
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return ws_io(ec);
    return {};
}

// Both sides are cleaned first, so two spellings that clean to the same path count as equal.
bool same_path(fs::path const& a, fs::path const& b) { return lexically_clean(a) == lexically_clean(b); }

// The project's own records (its settings, restore points, artifacts and their index) change only
// through the commands made for them.
Result<void> refuse_project_records(fs::path const& root, fs::path const& path, std::string_view display)
{
    if (path_inside(lexically_clean(path), root / ".caldor"))
        return ws_io("不能通过文件命令修改项目记录 .caldor：" + std::string(display));
    return {};
}

// Serialises the checkpoint-then-replace of one file, so that of parallel writers each one's
// checkpoint holds the text the writer before it left. Paths share a few locks by hash.
std::unique_lock<std::mutex> lock_path(fs::path const& path)
{
    // Static, so all managers in this process share the locks, while other processes are not held
    // back. Two files that fall on the same slot merely wait for each other. The callers here hold
    // one lock at a time, so they cannot deadlock among themselves.
    static std::array<std::mutex, 64> locks;
    return std::unique_lock(locks[std::hash<std::string>()(lexically_clean(path).native()) % locks.size()]);
}

} // namespace

Result<std::vector<WorkspaceCheckpoint>> WorkspaceManager::list_checkpoints(
    std::optional<std::string> const& relative_path, std::uint64_t limit) const
{
    fs::path const root = TRY(get_root());
    std::optional<std::string> path;
    if (relative_path) {
        std::string trimmed = unicode::trim_unicode(*relative_path);
        if (!trimmed.empty())
            path = std::move(trimmed);
    }
    // query_checkpoints expects a limit that is already clamped, so it is done here.
    return query_checkpoints(root, path, std::clamp<std::uint64_t>(limit, 1, 100));
}

Result<WriteResult> WorkspaceManager::write_file(std::string const& relative_path, std::string const& content, bool overwrite)
{
    fs::path const root = TRY(get_root());
    fs::path target = TRY(resolve_write_path(root, relative_path));
    // The link is resolved before the check for project records, so a link inside the project that
    // points into .caldor is refused as well. The lock below also takes the resolved path, which
    // makes writes through a link and direct writes wait for each other.
    target = TRY(checked_write_target(root, target, unicode::trim_unicode(relative_path)));
    TRY(refuse_project_records(root, target, unicode::trim_unicode(relative_path)));
    auto const lock = lock_path(target);
    if (exists_following(target)) {
        if (is_directory_following(target))
            return ws_io("目标路径是目录");
        if (!overwrite)
            return ws_io("文件已存在：" + relative_path);
    }
    // Overwriting is also allowed when the file is missing: no checkpoint is stored and the file
    // is created.
    if (overwrite) {
        // Must come before the replacement, while the old text is still there. If it fails, TRY
        // returns and the file stays untouched.
        TRY(checkpoint_existing_file(root, target, "write_file", relative_path));
        TRY(create_parent(target));
        TRY(write_file_atomic(target, content));
    } else {
        TRY(create_parent(target));
        // Another process may create the name between the check above and here.
        if (!TRY(create_file_atomic(target, content)))
            return ws_io("文件已存在：" + relative_path);
    }

    // The byte count is that of the content just written.
    WriteResult result { relative_from_root(root, target), path_text(target), content.size() };
    emit_file_changed(result.path, "created_or_modified");
    return result;
}

Result<void> WorkspaceManager::delete_file(std::string const& relative_path)
{
    fs::path const root = TRY(get_root());
    std::string const trimmed = unicode::trim_unicode(relative_path);
    // An empty path would join to the root itself, so it is refused before any path is built.
    if (trimmed.empty())
        return ws_io("不能删除项目根目录");

    // A link is removed itself, never what it points to.
    fs::path const candidate = lexically_clean(trimmed.front() == '/' ? fs::path(trimmed) : root / trimmed);
    // A NUL would end the path early in system calls, so such input skips this branch. Links must
    // be caught here, before the code below treats the path as a file or folder.
    if (trimmed.find('\0') == std::string::npos && is_symlink_itself(candidate)) {
        std::error_code ec;
        // Only the parent is resolved, since resolving the candidate would follow the link. For a
        // link in the root that points outside, the parent is the root, so the check passes and
        // just the link is removed.
        fs::path const parent = fs::canonical(candidate.parent_path(), ec);
        if (ec)
            return ws_io(ec);
        if (!path_inside(parent, root) || candidate.filename() == "..")
            return ws_out_of_root(trimmed);
        // Uses the real parent, so a link within .caldor is protected even when reached through a
        // linked folder.
        TRY(refuse_project_records(root, parent / candidate.filename(), trimmed));
        if (::unlink(candidate.c_str()) != 0)
            return ws_io_errno(errno);
        emit_file_changed(relative_path, "deleted");
        return {};
    }

    fs::path const path = TRY(resolve_inside_root(root, relative_path));
    // Catches other spellings of the root, such as ".", which the test for an empty path does not.
    if (same_path(path, root))
        return ws_io("不能删除项目根目录");
    if (same_path(path, root / ".caldor"))
        return ws_io("不能删除项目文件夹 .caldor");
    TRY(refuse_project_records(root, path, trimmed));
    auto const lock = lock_path(path);
    // A folder stores nothing here, so deleting one leaves no checkpoints of the files in it.
    TRY(checkpoint_existing_file(root, path, "delete_file", relative_path));
    std::error_code ec;
    // remove returns false without an error when the name is already gone; that is turned into an
    // error, so a delete that removed nothing is not reported as success.
    if (is_directory_following(path))
        fs::remove_all(path, ec);
    else if (!fs::remove(path, ec) && !ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return ws_io(ec);
    emit_file_changed(relative_path, "deleted");
    return {};
}

Result<WriteResult> WorkspaceManager::restore_checkpoint(std::int64_t id)
{
    fs::path const root = TRY(get_root());
    // The text is loaded before the lock is taken, so it stays in memory whatever other writers do
    // to the file.
    WorkspaceCheckpoint const checkpoint = TRY(load_checkpoint(root, id));
    fs::path target = TRY(resolve_write_path(root, checkpoint.relative_path));
    // The stored path is checked again, because since the checkpoint its name may have become a
    // link that leads elsewhere.
    target = TRY(checked_write_target(root, target, checkpoint.relative_path));
    TRY(refuse_project_records(root, target, checkpoint.relative_path));
    auto const lock = lock_path(target);
    // Saves the present text first, so a restore can itself be undone with the checkpoint made
    // here.
    TRY(checkpoint_existing_file(root, target, "restore", checkpoint.relative_path));
    // The file may have been deleted together with its folders since, so these are created again.
    TRY(create_parent(target));
    TRY(write_file_atomic(target, checkpoint.content));

    WriteResult result { relative_from_root(root, target), path_text(target), checkpoint.bytes };
    emit_file_changed(result.path, "restored_from_checkpoint");
    return result;
}

} // namespace caldora
