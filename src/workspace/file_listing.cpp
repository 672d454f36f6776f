// Listing and reading files of the open project.
#include "workspace/workspace_manager.hpp"

#include "common/text.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "common/unicode_text.hpp"
#include "workspace/workspace_error.hpp"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace caldora {

namespace {

// Lets unique_ptr close the directory on each early return, including those made by TRY.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One level of a listing; the budget counts only this level's own entries, and the directory stops
// being read as soon as it is met.
Result<std::vector<FileEntry>> list_directory_recursive(fs::path const& root, fs::path const& dir,
    std::uint64_t max_entries, std::uint64_t max_depth, std::uint64_t depth)
{
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle)
        return ws_io_errno(errno);
    std::vector<FileEntry> entries;
    for (;;) {
        if (entries.size() >= max_entries)
            break;
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it first is what tells the two apart.
        errno = 0;
        dirent* item = ::readdir(handle.get());
        if (!item) {
            if (errno != 0)
                return ws_io_errno(errno);
            break;
        }
        std::string const raw = item->d_name;
        if (raw == "." || raw == "..")
            continue;
        // The cleaned name is for display and JSON. The path below is built from the raw bytes,
        // since a cleaned name may not exist on disk.
        std::string const name = utf8_sanitize(raw);
        if (name.starts_with(".") && name != ".caldor")
            continue;
        fs::path const child = dir / raw;
        struct stat st {};
        // lstat describes a link itself, so a link to a folder is listed as a file with the link's
        // own size and is not entered, which also rules out loops through links.
        if (::lstat(child.c_str(), &st) != 0)
            return ws_io_errno(errno);
        FileEntry entry;
        entry.path = relative_from_root(root, child);
        entry.name = name;
        entry.is_directory = S_ISDIR(st.st_mode);
        if (entry.is_directory) {
            // A child level gets what this level has left: with 120 allowed and 1 entry stored, it
            // may hold 119. This folder is not stored yet, so at least 1 remains. With max_depth
            // 2, folders at depth 0 are opened and those at depth 1 keep children unset.
            if (depth + 1 < max_depth)
                entry.children = TRY(list_directory_recursive(root, child, max_entries - entries.size(), max_depth, depth + 1));
        } else {
            entry.size = static_cast<std::uint64_t>(st.st_size);
        }
        entries.push_back(std::move(entry));
    }
    // Folders come before files, then names go in byte order. Sorting follows the cut-off, so a
    // full budget keeps the entries readdir delivered first, not the first by name.
    std::stable_sort(entries.begin(), entries.end(), [](FileEntry const& a, FileEntry const& b) {
        if (a.is_directory != b.is_directory)
            return a.is_directory;
        return a.name < b.name; // std::string compares bytes as unsigned char
    });
    return entries;
}

} // namespace

// The limit counts characters, the comparison bytes: "中文字" with limit 2 keeps 6 of 9 bytes, so the
// flag is true.
std::pair<std::string, bool> truncate_chars(std::string_view text, std::uint64_t max_chars)
{
    std::string_view const head = utf8_prefix_chars(text, static_cast<std::size_t>(std::min<std::uint64_t>(max_chars, SIZE_MAX)));
    return { std::string(head), head.size() < text.size() };
}

Result<std::vector<FileEntry>> WorkspaceManager::list_files(std::optional<std::string> const& relative_path,
    std::uint64_t max_entries, std::uint64_t max_depth) const
{
    fs::path const root = TRY(get_root());
    max_entries = std::clamp<std::uint64_t>(max_entries, 1, 300);
    max_depth = std::clamp<std::uint64_t>(max_depth, 1, 5);
    fs::path dir = root;
    // A missing or blank path lists the root itself.
    if (relative_path && !unicode::trim_unicode(*relative_path).empty())
        dir = TRY(resolve_inside_root(root, *relative_path));
    if (!is_directory_following(dir))
        return ws_io("目标路径不是目录");
    return list_directory_recursive(root, dir, max_entries, max_depth, 0);
}

Result<FileContent> WorkspaceManager::read_file(std::string const& relative_path, std::uint64_t max_chars) const
{
    fs::path const root = TRY(get_root());
    fs::path const path = TRY(resolve_inside_root(root, relative_path));
    if (is_directory_following(path))
        return ws_io("目标路径是目录");
    // Refuses FIFOs and devices, whose reading might block or not end.
    std::string text = TRY(read_whole_file(path, { .regular_only = true }));
    if (!utf8_valid(text))
        return ws_io("stream did not contain valid UTF-8");
    // A request for 10 characters still returns up to 1000, and one for 100000 at most 60000.
    auto [cut, truncated] = truncate_chars(text, std::clamp<std::uint64_t>(max_chars, 1000, 60000));
    FileContent out;
    out.path = relative_from_root(root, path);
    out.content = std::move(cut);
    // The size of the whole file in bytes, so a caller can see how much a cut content leaves out.
    out.size = text.size();
    out.truncated = truncated;
    return out;
}

} // namespace caldora
