/*
 * Turns path text from callers into paths checked against the project root, and picks names for
 * new files. resolve_inside_root and resolve_write_path trim the text, refuse NUL bytes, resolve
 * what already exists on disk and compare the result with the root through path_inside. That
 * comparison works on path parts alone, so root must be passed in canonical form. The remaining
 * functions turn paths back into text relative to the root, clean file names and find a free name
 * in a folder.
 */
#include "workspace/safe_paths.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "workspace/workspace_error.hpp"

#include <chrono>
#include <optional>

namespace caldora::inline ws {

namespace {

// Dropping empty parts and "." makes "/w/p/" and "/w/./p" equal to "/w/p". The leading "/" is a
// part of its own, and ".." is kept.
std::vector<std::string> parts_of(fs::path const& path)
{
    std::vector<std::string> parts;
    for (auto const& part : path) {
        auto const& s = part.native();
        if (s.empty() || s == ".")
            continue;
        parts.push_back(s);
    }
    return parts;
}

// Follows links, so a dangling link does not exist here; an error, such as a folder that may not
// be searched, also reads as absent.
bool exists_following(fs::path const& path)
{
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// Looks at the entry itself, so a dangling link does exist here.
bool exists_itself(fs::path const& path)
{
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// True when the relative text is made only of plain names and ".".
bool plain_relative(std::string_view text)
{
    if (!text.empty() && text.front() == '/')
        return false;
    // Only a whole part counts: "a/../b" is refused even though it stays inside, while "a..b" is
    // an ordinary name.
    for (auto const& part : split(text, '/'))
        if (part == "..")
            return false;
    return true;
}

} // namespace

// Removes "." and empty parts but keeps "..", because dropping "link/.." from the text could name
// another place than the disk does when link is a symbolic link.
fs::path lexically_clean(fs::path const& path)
{
    fs::path out;
    for (auto const& part : path) {
        auto const& s = part.native();
        if (s.empty() || s == ".")
            continue;
        out /= part;
    }
    return out;
}

// Compares part by part, so /w/project2 is not inside /w/project as a plain prefix test would say;
// the root is inside itself. The disk is not consulted and ".." is just another part, so callers
// must resolve or refuse it first.
bool path_inside(fs::path const& path, fs::path const& root)
{
    auto const p = parts_of(path);
    auto const r = parts_of(root);
    if (p.size() < r.size())
        return false;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (p[i] != r[i])
            return false;
    return true;
}

std::string path_text(fs::path const& path) { return utf8_sanitize(path.native()); }

// Empty text means the root itself. An existing target may be given as an absolute path or with
// "..", since canonical finds its real place before the comparison; a target that does not exist
// must be plain relative text.
Result<fs::path> resolve_inside_root(fs::path const& root, std::string_view text)
{
    std::string const trimmed = unicode::trim_unicode(text);
    if (trimmed.find('\0') != std::string::npos)
        return ws_out_of_root(trimmed);

    fs::path candidate = trimmed.empty() ? root : trimmed.front() == '/' ? fs::path(trimmed) : root / trimmed;
    fs::path resolved;
    if (exists_following(candidate)) {
        std::error_code ec;
        resolved = fs::canonical(candidate, ec);
        if (ec)
            return ws_io(ec);
    } else {
        fs::path const clean = lexically_clean(candidate);
        if (!clean.has_parent_path() || clean == clean.root_path()) {
            resolved = candidate;
        } else {
            if (!plain_relative(trimmed))
                return ws_out_of_root(trimmed);
            // With the last name missing, the folder is resolved instead: if docs is a link to
            // notes in the root, "docs/new.md" becomes notes/new.md there.
            fs::path parent = clean.parent_path();
            if (exists_following(parent)) {
                std::error_code ec;
                parent = fs::canonical(parent, ec);
                if (ec)
                    return ws_io(ec);
            }
            if (!clean.has_filename())
                return ws_out_of_root(trimmed);
            resolved = parent / clean.filename();
        }
    }
    if (!path_inside(resolved, root))
        return ws_out_of_root(trimmed);
    return resolved;
}

// Works out where a file would be written, though folders on the way may not exist yet; it creates
// nothing. Unlike resolve_inside_root it refuses empty text and accepts absolute paths to missing
// files under the root.
Result<fs::path> resolve_write_path(fs::path const& root, std::string_view text)
{
    std::string const trimmed = unicode::trim_unicode(text);
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos)
        return ws_out_of_root(trimmed);

    bool const absolute = trimmed.front() == '/';
    fs::path candidate;
    if (absolute) {
        fs::path const given = lexically_clean(trimmed);
        if (!path_inside(given, root))
            return ws_out_of_root(trimmed);
        // The part below the root must be plain names too.
        auto const rest = parts_of(given);
        // path_inside lets /w/p/../x through for the root /w/p, as the first three parts match.
        // The scan starts at index 3 and finds the "..".
        for (std::size_t i = parts_of(root).size(); i < rest.size(); ++i)
            if (rest[i] == "..")
                return ws_out_of_root(trimmed);
        candidate = given;
    } else {
        if (!plain_relative(trimmed))
            return ws_out_of_root(trimmed);
        candidate = lexically_clean(root / trimmed);
    }
    if (!path_inside(candidate, root))
        return ws_out_of_root(trimmed);
    if (!candidate.has_filename() || !candidate.has_parent_path() || candidate == candidate.root_path())
        return ws_out_of_root(trimmed);
    // Text such as "." gives the root itself as candidate; its parent then lies above the root and
    // is refused.
    fs::path const parent = candidate.parent_path();
    if (!path_inside(parent, root))
        return ws_out_of_root(trimmed);

    // Climbs to the nearest folder that exists, noting the names passed. For "a/b/c.md" in an
    // empty root, missing becomes b, a and existing ends at the root.
    fs::path existing = parent;
    std::vector<fs::path> missing;
    while (!exists_following(existing)) {
        if (!existing.has_filename())
            return ws_out_of_root(trimmed);
        missing.push_back(existing.filename());
        if (!existing.has_parent_path() || existing.parent_path() == existing)
            return ws_out_of_root(trimmed);
        existing = existing.parent_path();
    }
    std::error_code ec;
    fs::path folder = fs::canonical(existing, ec);
    if (ec)
        return ws_io(ec);
    // An existing folder that is a link to a place outside passes the text checks above and is
    // refused here, once its real place is known.
    if (!path_inside(folder, root))
        return ws_out_of_root(trimmed);
    // The names were gathered from the innermost outward, so they go back on in reverse: a, then
    // b.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        folder /= *it;
    if (!path_inside(folder, root))
        return ws_out_of_root(trimmed);
    return folder / candidate.filename();
}

// The root itself gives empty text, and a path outside the root comes back whole. Backslashes
// become slashes in both cases.
std::string relative_from_root(fs::path const& root, fs::path const& path)
{
    std::string text;
    if (path_inside(path, root)) {
        auto const p = parts_of(path);
        for (std::size_t i = parts_of(root).size(); i < p.size(); ++i) {
            if (!text.empty())
                text += '/';
            text += p[i];
        }
    } else {
        text = path.native();
    }
    text = utf8_sanitize(text);
    for (auto& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

std::string sanitize_filename(std::string_view name)
{
    std::string out(name);
    for (auto& c : out) {
        switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    // Trimmed after the replacement, so "a/b: c? " becomes "a_b_ c_", while a name made only of
    // blanks becomes Untitled.
    out = unicode::trim_unicode(out);
    return out.empty() ? std::string("Untitled") : out;
}

// Returns the name itself if free, otherwise the first free one numbered from 1: photo.png gives
// photo-1.png. The number goes before the last extension, so a.tar.gz gives a.tar-1.gz. Nothing is
// created here.
fs::path unique_child_path(fs::path const& folder, std::string const& name)
{
    fs::path const first = folder / name;
    // A dangling link counts as taken: a write must never land behind one.
    if (!exists_itself(first))
        return first;

    std::optional<std::string> stem;
    std::optional<std::string> extension;
    // A name that is empty, "." or "..", or not valid UTF-8 has no usable stem and falls back to
    // "attachment". A leading dot starts no extension, so .env gives .env-1, and a trailing dot is
    // dropped: "notes." gives notes-1.
    if (!name.empty() && name != "." && name != ".." && utf8_valid(name)) {
        auto const dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            stem = name;
        } else {
            stem = name.substr(0, dot);
            if (dot + 1 < name.size())
                extension = name.substr(dot + 1);
        }
    }
    std::string const base = stem.value_or("attachment");
    for (int n = 1; n <= 999; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (extension)
            candidate += "." + *extension;
        fs::path const path = folder / candidate;
        if (!exists_itself(path))
            return path;
    }
    // With all 999 numbers taken, the current time in milliseconds serves as the suffix.
    auto const now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return folder / (base + "-" + std::to_string(now_ms));
}

} // namespace caldora::ws
