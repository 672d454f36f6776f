// Writing, deleting and restoring files of the open project, each after a checkpoint of the text
// it replaces.
#include "workspace/workspace_manager.hpp"

#include "workspace/checkpoint_store.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "common/unicode_text.hpp"
#include "workspace/workspace_error.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace caldora {

namespace {

Result<void> create_parent(fs::path const& target)
{
    if (!target.has_parent_path())
        return {};
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return ws_io(ec);
    return {};
}

bool same_path(fs::path const& a, fs::path const& b) { return lexically_clean(a) == lexically_clean(b); }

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
    return query_checkpoints(root, path, std::clamp<std::uint64_t>(limit, 1, 100));
}

Result<WriteResult> WorkspaceManager::write_file(std::string const& relative_path, std::string const& content, bool overwrite)
{
    fs::path const root = TRY(get_root());
    fs::path target = TRY(resolve_write_path(root, relative_path));
    target = TRY(checked_write_target(root, target, unicode::trim_unicode(relative_path)));
    if (exists_following(target)) {
        if (is_directory_following(target))
            return ws_io("目标路径是目录");
        if (!overwrite)
            return ws_io("文件已存在：" + relative_path);
    }
    TRY(checkpoint_existing_file(root, target, "write_file", relative_path));
    TRY(create_parent(target));
    TRY(write_file_atomic(target, content));

    WriteResult result { relative_from_root(root, target), path_text(target), content.size() };
    emit_file_changed(result.path, "created_or_modified");
    return result;
}

Result<void> WorkspaceManager::delete_file(std::string const& relative_path)
{
    fs::path const root = TRY(get_root());
    std::string const trimmed = unicode::trim_unicode(relative_path);
    if (trimmed.empty())
        return ws_io("不能删除项目根目录");

    // A link is removed itself, never what it points to.
    fs::path const candidate = lexically_clean(trimmed.front() == '/' ? fs::path(trimmed) : root / trimmed);
    if (trimmed.find('\0') == std::string::npos && is_symlink_itself(candidate)) {
        std::error_code ec;
        fs::path const parent = fs::canonical(candidate.parent_path(), ec);
        if (ec)
            return ws_io(ec);
        if (!path_inside(parent, root) || candidate.filename() == "..")
            return ws_out_of_root(trimmed);
        if (::unlink(candidate.c_str()) != 0)
            return ws_io_errno(errno);
        emit_file_changed(relative_path, "deleted");
        return {};
    }

    fs::path const path = TRY(resolve_inside_root(root, relative_path));
    if (same_path(path, root))
        return ws_io("不能删除项目根目录");
    if (same_path(path, root / ".caldor"))
        return ws_io("不能删除项目文件夹 .caldor");
    TRY(checkpoint_existing_file(root, path, "delete_file", relative_path));
    std::error_code ec;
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
    WorkspaceCheckpoint const checkpoint = TRY(load_checkpoint(root, id));
    fs::path target = TRY(resolve_write_path(root, checkpoint.relative_path));
    target = TRY(checked_write_target(root, target, checkpoint.relative_path));
    TRY(checkpoint_existing_file(root, target, "restore", checkpoint.relative_path));
    TRY(create_parent(target));
    TRY(write_file_atomic(target, checkpoint.content));

    WriteResult result { relative_from_root(root, target), path_text(target), checkpoint.bytes };
    emit_file_changed(result.path, "restored_from_checkpoint");
    return result;
}

} // namespace caldora
