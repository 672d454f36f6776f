// Artifacts (versioned texts with their index) and attachments of the open project.
#include "workspace/workspace_manager.hpp"

#include "common/text.hpp"
#include "workspace/checkpoint_store.hpp"
#include "workspace/file_io.hpp"
#include "workspace/safe_paths.hpp"
#include "common/unicode_text.hpp"
#include "workspace/workspace_error.hpp"

#include <sys/stat.h>

namespace caldora {

namespace {

// Saves artifact texts under .caldor/artifacts and attachments under a dated folder below it,
// always inside the root of the open project. An artifact save passes the project's switch and
// threshold, checkpoints the file it is about to replace, writes the text and then updates
// index.json, whose rows are held in this struct between parsing and writing. Attachments skip the
// index and the checkpoints and take a fresh name instead of replacing a file. Events go out only
// after the disk work has succeeded. The index lock covers just the index update, not the artifact
// file.
struct ArtifactIndexEntry {
    std::string title;
    std::string safe_title;
    std::string date;
    std::uint32_t latest_version = 0;
    std::string created_at;
    std::string updated_at;
};

// The keys are set in the order that parse_index expects of the array form, so both forms list the
// same six values alike.
json to_json(ArtifactIndexEntry const& entry)
{
    json out = json::object();
    out["title"] = entry.title;
    out["safeTitle"] = entry.safe_title;
    out["date"] = entry.date;
    out["latestVersion"] = entry.latest_version;
    out["createdAt"] = entry.created_at;
    out["updatedAt"] = entry.updated_at;
    return out;
}

// Reads the index: an array of entries, each an object with the six keys or an array of the six
// values in order. nullopt when the text is not such an array.
std::optional<std::vector<ArtifactIndexEntry>> parse_index(std::string_view text)
{
    auto parsed = parse_json_unique_keys(text);
    if (!parsed.ok() || !parsed->is_array())
        return std::nullopt;
    // The position in this list is the position in values below and in the array form, so 3 is
    // latestVersion in all of them.
    static constexpr char const* kKeys[] = { "title", "safeTitle", "date", "latestVersion", "createdAt", "updatedAt" };
    std::vector<ArtifactIndexEntry> entries;
    for (auto const& item : *parsed) {
        // Points into parsed, which outlives the loop; nothing is copied until the whole entry has
        // been checked.
        json const* values[6] = {};
        if (item.is_object()) {
            // Looks up just the six known keys. Further keys are accepted, but they are not
            // carried into the entry and so disappear at the next rewrite.
            for (int i = 0; i < 6; ++i) {
                auto it = item.find(kKeys[i]);
                if (it == item.end())
                    return std::nullopt;
                values[i] = &*it;
            }
        } else if (item.is_array() && item.size() == 6) {
            for (int i = 0; i < 6; ++i)
                values[i] = &item[static_cast<std::size_t>(i)];
        } else {
            return std::nullopt;
        }
        // Skips 3, the version, which is a number and is checked separately.
        for (int i : { 0, 1, 2, 4, 5 })
            if (!values[i]->is_string())
                return std::nullopt;
        // The limit is the largest value the 32-bit field holds, so the cast below loses nothing.
        auto version = json_to_u64(*values[3], UINT32_MAX);
        if (!version.ok())
            return std::nullopt;
        entries.push_back({ values[0]->get<std::string>(), values[1]->get<std::string>(), values[2]->get<std::string>(),
            static_cast<std::uint32_t>(*version), values[4]->get<std::string>(), values[5]->get<std::string>() });
    }
    return entries;
}

Result<fs::path> attachment_folder(fs::path const& root)
{
    std::string const date = local_date_today();
    std::string const display = ".caldor/artifacts/files/" + date;
    return ensure_folder_inside(root, root / ".caldor" / "artifacts" / "files" / date, display);
}

} // namespace

// Returns at the first step that fails. The switch and the threshold come before any folder is
// created, so a refused save leaves no trace on disk.
Result<ArtifactSaveResult> WorkspaceManager::save_artifact(std::string const& title, std::string const& content,
    std::uint32_t version, std::optional<std::string> const& display_name, std::optional<std::string> const& disk_name)
{
    fs::path const root = TRY(get_root());
    ProjectConfig const config = TRY(get_config());
    if (!config.workspace.artifact_auto_save)
        return ws_io("当前项目已关闭 Artifact 自动落盘");
    // Counts bytes, not characters: 70 CJK characters of three bytes each are 210 and pass a
    // threshold of 200. A size equal to the threshold passes too.
    if (content.size() < config.workspace.artifact_threshold)
        return ws_io("内容未达到 Artifact 自动落盘阈值");

    std::string const date = local_date_today();
    std::string const safe_title = sanitize_filename(title);
    fs::path const folder = TRY(ensure_folder_inside(root, root / ".caldor" / "artifacts", ".caldor/artifacts"));
    std::string file_name;
    // A missing or blank disk name falls back to title and version: "Re/port" with version 3
    // becomes "Re_port-V3.md".
    if (disk_name && !unicode::trim_unicode(*disk_name).empty())
        file_name = sanitize_filename(unicode::trim_unicode(*disk_name));
    else
        file_name = safe_title + "-V" + std::to_string(version) + ".md";
    // These names belong to the index, the attachments and the folders themselves.
    if (file_name == "index.json" || file_name == "files" || file_name == "." || file_name == "..")
        return ws_io("Artifact 文件名不可用：" + file_name);

    // The order matters. The old text must be in the checkpoint store before the atomic write
    // replaces it, and the index comes last so that it does not name a version whose file could
    // not be written.
    fs::path const target = TRY(checked_write_target(root, folder / file_name, ".caldor/artifacts/" + file_name));
    TRY(checkpoint_existing_file(root, target, "save_artifact", title));
    TRY(write_file_atomic(target, content));
    TRY(update_artifact_index(title, safe_title, date, version));

    ArtifactSaveResult result;
    result.title = title;
    result.version = version;
    result.display_name = display_name;
    result.disk_name = file_name;
    result.path = relative_from_root(root, target);
    result.absolute_path = path_text(target);
    emit_event(kEventArtifactSaved, to_json(result));
    emit_file_changed(result.path, "artifact_saved");
    return result;
}

// Reads, changes and rewrites the whole index. Entries are keyed by safe title, so titles that
// clean to the same name share one row.
Result<void> WorkspaceManager::update_artifact_index(std::string const& title, std::string const& safe_title,
    std::string const& date, std::uint32_t version)
{
    // Held from the read to the write. Without it two saves could start from the same list, and
    // the later write would drop the other's entry.
    std::lock_guard guard(m_index_lock);
    fs::path const root = TRY(get_root());
    fs::path const folder = root / ".caldor" / "artifacts";
    fs::path const index = TRY(checked_write_target(root, folder / "index.json", ".caldor/artifacts/index.json"));

    std::vector<ArtifactIndexEntry> entries;
    // A missing index is not an error; the list simply starts empty.
    if (exists_following(index)) {
        std::string text = TRY(read_whole_file(index, { .no_follow = true, .regular_only = true }));
        if (!utf8_valid(text))
            return ws_io("stream did not contain valid UTF-8");
        if (auto parsed = parse_index(text)) {
            entries = std::move(*parsed);
        } else {
            // Kept aside rather than silently replaced: it may hold entries worth recovering.
            fs::path const backup = unique_child_path(folder, "index.json.bak");
            // If the damaged index cannot be moved away, the update stops here rather than writing
            // over it.
            if (::rename(index.c_str(), backup.c_str()) != 0)
                return ws_io_errno(errno);
        }
    }

    auto found = std::find_if(entries.begin(), entries.end(), [&](auto const& e) { return e.safe_title == safe_title; });
    if (found != entries.end()) {
        // Takes the version just saved, not the highest: 3 followed by 1 leaves 1. Title, date and
        // creation time stay those of the first save.
        found->latest_version = version;
        found->updated_at = rfc3339_utc_now();
    } else {
        ArtifactIndexEntry entry { title, safe_title, date, version, rfc3339_utc_now(), "" };
        entry.updated_at = rfc3339_utc_now();
        entries.push_back(std::move(entry));
    }
    json list = json::array();
    for (auto const& entry : entries)
        list.push_back(to_json(entry));
    auto text = pretty_json(list);
    if (!text.ok())
        return ws_config(text.error());
    return write_file_atomic(index, *text);
}

// Copies a file from outside the project. Without a given name the last component of the source
// path is used.
Result<WriteResult> WorkspaceManager::save_attachment_file(std::string const& source_path,
    std::optional<std::string> const& file_name)
{
    fs::path const root = TRY(get_root());
    fs::path const source(source_path);
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted, while a folder or a missing
    // path is refused.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ws_io("附件源文件不存在");
    fs::path const folder = TRY(attachment_folder(root));

    std::string wanted;
    if (file_name) {
        wanted = *file_name;
    } else {
        std::string const last = lexically_clean(source).filename().native();
        // A path that ends in no usable name, or in one that is not UTF-8, is stored as
        // "attachment".
        wanted = !last.empty() && last != ".." && utf8_valid(last) ? last : std::string("attachment");
    }
    // A taken name gets a number, so a second report.pdf becomes report-1.pdf and the first stays
    // untouched.
    fs::path const target = unique_child_path(folder, sanitize_filename(wanted));
    auto copied = copy_file_to_new(source, target);
    if (!copied.ok())
        return ws_io(copied.error());

    WriteResult result { relative_from_root(root, target), path_text(target), *copied };
    emit_file_changed(result.path, "artifact_attachment_saved");
    return result;
}

// Takes bytes that are already decoded. Empty input is stored as an empty file with a size of 0.
Result<WriteResult> WorkspaceManager::save_attachment_bytes(std::string const& bytes, std::string const& file_name)
{
    fs::path const root = TRY(get_root());
    fs::path const folder = TRY(attachment_folder(root));
    fs::path const target = unique_child_path(folder, sanitize_filename(file_name));
    TRY(write_new_file(target, bytes));

    WriteResult result { relative_from_root(root, target), path_text(target), bytes.size() };
    emit_file_changed(result.path, "artifact_attachment_saved");
    return result;
}

} // namespace caldora
