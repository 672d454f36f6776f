/*
 * Moves a file or folder either to an exact path or into a folder under a free name. Both entry
 * points trim their arguments, check that the ends exist, resolve links, compare the real
 * locations with the scope and then hand over to rename_or_copy. That tries a rename which refuses
 * an existing target, and copies and deletes when the two ends lie on different file systems. The
 * first failure ends the call with its message.
 */
#include "workspace/fs_moves.hpp"

#include "common/text.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "common/unicode_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace caldora {

namespace {

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// lstat does not follow links, so a link with no target still counts as an occupied name. A failed
// lstat for whatever reason reads as absent.
bool exists_itself(fs::path const& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A path that cannot be resolved, for example because it does not exist, is used as given.
fs::path canonical_or_same(fs::path const& path)
{
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

// The scope both ends of a move must lie in. A scope given by the caller must itself lie inside
// the home folder, so a call cannot widen its own reach to the whole disk.
Result<fs::path> move_scope(std::optional<std::string> const& scope)
{
    auto const home = get_home_dir();
    // A missing scope and a blank one are treated alike: both mean the home folder.
    std::string const trimmed = scope ? unicode::trim_unicode(*scope) : std::string();
    if (!home)
        return Error { "无法获取用户主目录" };
    // Home and scope are both resolved before they are compared, so a home folder reached through
    // a link still matches. With home /home/u, a scope of "/" is refused.
    fs::path const home_path = canonical_or_same(fs::path(*home));
    if (trimmed.empty())
        return home_path;
    fs::path const chosen = canonical_or_same(fs::path(trimmed));
    if (!path_inside(chosen, home_path))
        return Error { "仅允许移动根目录范围内的文件或文件夹: " + path_text(home_path) };
    return chosen;
}

// Lets a unique_ptr close the folder on every return path of entry_names.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Renames without ever replacing an entry that appeared at the target after the checks.
int rename_no_replace(fs::path const& from, fs::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL can also mean that a folder would move into itself; the plain rename below then
    // reports it again.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: the checks already ran, so fall back to a plain rename.
    if (exists_itself(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<void> rename_or_copy(fs::path const& from, fs::path const& to)
{
    int const err = rename_no_replace(from, to);
    if (err == 0)
        return {};
    // A rename cannot cross file systems, and EXDEV is how the system says so; other errors are
    // final.
    if (err == EXDEV)
        return fs_copy_then_remove(from, to);
    if (err == EEXIST)
        return Error { "目标路径已存在" };
    return Error { "移动失败: " + system_text(err) };
}

} // namespace

// An unset HOME or one that is not valid UTF-8 gives nullopt, which move_scope turns into an
// error. An empty HOME comes back as an empty string.
std::optional<std::string> get_home_dir()
{
    char const* home = std::getenv("HOME");
    if (!home || !utf8_valid(home))
        return std::nullopt;
    return std::string(home);
}

Result<void> fs_move_path_impl(std::string const& src, std::string const& dest, std::optional<std::string> const& scope)
{
    std::string const source = unicode::trim_unicode(src);
    std::string const target = unicode::trim_unicode(dest);
    if (source.empty() || target.empty())
        return Error { "路径不能为空" };
    if (!exists_following(source))
        return Error { "源路径不存在" };
    if (exists_following(target))
        return Error { "目标路径已存在" };
    fs::path const target_path(target);
    fs::path const clean = lexically_clean(target_path);
    // A bare name such as "a.md" has no parent to check against the scope, and the root folder
    // cannot be a target, so both are refused.
    if (!clean.has_parent_path() || clean == clean.root_path() || !clean.has_filename())
        return Error { "目标目录无效" };
    // The parent must already exist; a move does not create it.
    if (!is_directory_following(clean.parent_path()))
        return Error { "目标目录不存在或不是文件夹" };
    fs::path const scope_path = TRY(move_scope(scope));
    std::error_code ec;
    // Resolving links here means that a link inside the scope which points outside it is refused.
    fs::path const source_real = fs::canonical(source, ec);
    if (ec)
        return Error { "解析源路径失败: " + ec.message() };
    // canonical needs an existing path and the target must not exist yet, so its parent is
    // resolved instead.
    fs::path const parent_real = fs::canonical(clean.parent_path(), ec);
    if (ec)
        return Error { "解析目标目录失败: " + ec.message() };
    if (!path_inside(source_real, scope_path) || !path_inside(parent_real, scope_path))
        return Error { "仅允许移动根目录范围内的文件或文件夹: " + path_text(scope_path) };
    // The unresolved source is passed on, so if it is a link, the link moves and not the file
    // behind it.
    return rename_or_copy(source, target);
}


namespace {

// The names in a folder, without "." and "..".
Result<std::vector<std::string>> entry_names(fs::path const& folder)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return Error { "读取目录失败: " + system_text(errno) };
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0)
                return Error { "读取目录项失败: " + system_text(errno) };
            return names;
        }
        // Copied at once because the next readdir may overwrite the entry.
        std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
}

} // namespace

// Unlike fs_move_path_impl, a taken name is no error here: a number is added, and the path finally
// used is returned.
Result<std::string> fs_move_entry_to_dir_impl(std::string const& src, std::string const& dest_dir, bool is_directory,
    std::optional<std::string> const& scope)
{
    std::string const source = unicode::trim_unicode(src);
    std::string const folder = unicode::trim_unicode(dest_dir);
    if (source.empty() || folder.empty())
        return Error { "路径不能为空" };
    if (!exists_following(source))
        return Error { "源路径不存在" };
    if (!is_directory_following(folder))
        return Error { "目标目录不存在或不是文件夹" };
    fs::path const scope_path = TRY(move_scope(scope));
    std::error_code ec;
    fs::path const source_real = fs::canonical(source, ec);
    if (ec)
        return Error { "解析源路径失败: " + ec.message() };
    fs::path const folder_real = fs::canonical(folder, ec);
    if (ec)
        return Error { "解析目标目录失败: " + ec.message() };
    if (!path_inside(source_real, scope_path) || !path_inside(folder_real, scope_path))
        return Error { "仅允许移动根目录范围内的文件或文件夹: " + path_text(scope_path) };
    // Moving /h/a into /h/a/b would place the folder beneath itself. is_directory is the caller's
    // statement and also selects the naming rule below.
    if (is_directory && path_inside(folder_real, source_real))
        return Error { "不能将文件夹移动到其自身或子目录" };

    // Taken from the path as given, not from source_real, so a link keeps its own name.
    std::string const wanted = lexically_clean(fs::path(source)).filename().native();
    if (wanted.empty() || wanted == ".." || wanted == "/" || !utf8_valid(wanted))
        return Error { "无法解析文件名" };

    std::set<std::string> existing;
    // Names that are not UTF-8 can be skipped: wanted is valid and the added number is ASCII, so
    // no candidate can equal one of them.
    for (auto& name : TRY(entry_names(folder))) {
        if (utf8_valid(name))
            existing.insert(std::move(name));
    }
    // A move into the folder that already holds the source finds the source's own name taken, so
    // doc.md becomes "doc (2).md".
    std::string const chosen = is_directory ? ensure_unique_dir_name(existing, wanted) : ensure_unique_file_name(existing, wanted);
    fs::path const target = fs::path(folder) / chosen;
    // The name may have been taken since the folder was listed.
    if (exists_following(target))
        return Error { "目标路径已存在" };
    TRY(rename_or_copy(source, target));
    return path_text(target);
}

// The source is removed after the copy has succeeded, so a failed copy leaves it whole.
Result<void> fs_copy_then_remove(fs::path const& src, fs::path const& dest)
{
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0)
        return Error { "读取源信息失败: " + system_text(errno) };
    if (S_ISDIR(st.st_mode)) {
        TRY(fs_copy_dir_recursive(src, dest));
        std::error_code ec;
        // If this fails, the complete copy is already at dest, while the source may be partly
        // gone.
        fs::remove_all(src, ec);
        if (ec)
            return Error { "删除源目录失败: " + ec.message() };
        return {};
    }
    if (S_ISREG(st.st_mode)) {
        auto copied = copy_file_to_new(src, dest);
        if (!copied.ok())
            return Error { "复制文件失败: " + copied.error() };
        if (::unlink(src.c_str()) != 0)
            return Error { "删除源文件失败: " + system_text(errno) };
        return {};
    }
    // Links are refused on this path alone; a rename within one file system moves them.
    if (S_ISLNK(st.st_mode))
        return Error { "暂不支持移动符号链接" };
    return Error { "不支持移动该类型的文件系统条目" };
}

Result<void> fs_copy_dir_recursive(fs::path const& src, fs::path const& dest)
{
    // Checked again at every level of the recursion, so a copy never merges into an existing
    // folder.
    if (exists_itself(dest))
        return Error { "目标路径已存在" };
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec)
        return Error { "创建目标目录失败: " + ec.message() };
    for (auto const& name : TRY(entry_names(src))) {
        fs::path const from = src / name;
        fs::path const to = dest / name;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0)
            return Error { "读取文件类型失败: " + system_text(errno) };
        if (S_ISDIR(st.st_mode)) {
            TRY(fs_copy_dir_recursive(from, to));
        } else if (S_ISLNK(st.st_mode)) {
            // The first entry that cannot be copied ends the whole copy, and the error passes up
            // through every level, so fs_copy_then_remove does not reach its delete.
            return Error { "暂不支持移动符号链接" };
        } else if (S_ISREG(st.st_mode)) {
            auto copied = copy_file_to_new(from, to);
            if (!copied.ok())
                return Error { "复制文件失败: " + copied.error() };
        } else {
            return Error { "不支持移动该类型的文件系统条目" };
        }
    }
    return {};
}

// Counting starts at 2 because the existing entry is the first: with "a" and "a (2)" taken, the
// result is "a (3)". Dots have no meaning here, so "v1.2" becomes "v1.2 (2)". The set is finite,
// so the loop ends.
std::string ensure_unique_dir_name(std::set<std::string> const& existing, std::string const& wanted)
{
    if (!existing.contains(wanted))
        return wanted;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = wanted + " (" + std::to_string(n) + ")";
        if (!existing.contains(candidate))
            return candidate;
    }
}

std::string ensure_unique_file_name(std::set<std::string> const& existing, std::string const& wanted)
{
    if (!existing.contains(wanted))
        return wanted;
    std::string stem = wanted;
    std::string extension;
    auto const dot = wanted.rfind('.');
    // A dot at the start or end does not begin an extension: ".env" gives ".env (2)" and "note."
    // gives "note. (2)". Otherwise the last dot counts, so "a.tar.gz" gives "a.tar (2).gz".
    if (dot != std::string::npos && dot != 0 && dot + 1 != wanted.size()) {
        stem = wanted.substr(0, dot);
        extension = wanted.substr(dot);
    }
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!existing.contains(candidate))
            return candidate;
    }
}

} // namespace caldora
