/*
 * Connects command names to small handlers that unpack the JSON arguments, call the workspace
 * manager, the move functions or the desktop, and turn the outcome into a JSON result. The answer
 * overloads do that last step, so errors travel on unchanged and a success becomes JSON. Missing
 * optional numbers get their defaults here, while the manager clamps the listing and reading
 * limits. The workspace handlers share ownership of one manager; the reveal handler holds a plain
 * reference, so the desktop must outlive the registered handler.
 */
#include "workspace/commands.hpp"

#include "workspace/fs_moves.hpp"
#include "workspace/strict_base64.hpp"
#include "common/unicode_text.hpp"
#include "workspace/workspace_manager.hpp"

namespace caldora {

namespace {

// Moves an error over as it is. On success the payload type decides at compile time: json passes
// through, and another type goes through its to_json overload, so a new return type needs one
// before it can be used here.
template<class T>
Result<json> answer(Result<T> result)
{
    if (!result.ok())
        return Error { std::move(result).error() };
    if constexpr (std::is_same_v<T, json>)
        return std::move(result).value();
    else
        return to_json(result.value());
}

// A success without a value has nothing to convert, so the caller gets JSON null. The template
// cannot serve this case, since there is no value to hand to to_json.
Result<json> answer(Result<void> result)
{
    if (!result.ok())
        return Error { std::move(result).error() };
    return json(nullptr);
}

} // namespace

void register_workspace_commands(CommandRegistry& registry, std::shared_ptr<WorkspaceManager> workspace, Desktop& desktop)
{
    // Each workspace lambda copies this pointer, which keeps the manager alive after this function
    // returns.
    auto ws = std::move(workspace);

    registry.bind("workspace_open", [ws](CommandArgs const& a) { return answer(ws->open_project(a.string("root"))); });
    // The return type is spelled out because json(nullptr) alone would make the lambda return json
    // instead of Result<json>.
    registry.bind("workspace_close", [ws](CommandArgs const&) -> Result<json> {
        ws->close_project();
        return json(nullptr);
    });
    registry.bind("workspace_get_info", [ws](CommandArgs const&) { return answer(ws->get_info()); });
    registry.bind("workspace_list_files", [ws](CommandArgs const& a) {
        // The defaults apply to omitted arguments. An explicit 0 is passed on and clamped by
        // list_files to 1, so maxEntries 0 gives one entry, not 120.
        return answer(ws->list_files(a.opt_string("relativePath"), a.opt_u64("maxEntries").value_or(120),
            a.opt_u64("maxDepth").value_or(2)));
    });
    registry.bind("workspace_read_file", [ws](CommandArgs const& a) {
        return answer(ws->read_file(a.string("relativePath"), a.opt_u64("maxChars").value_or(16000)));
    });
    registry.bind("workspace_list_checkpoints", [ws](CommandArgs const& a) {
        auto listed = ws->list_checkpoints(a.opt_string("relativePath"), a.opt_u64("limit").value_or(40));
        if (!listed.ok())
            return Result<json>(Error { std::move(listed).error() });
        // Starts as an array so that a project without checkpoints answers [] and not null.
        json out = json::array();
        for (auto const& checkpoint : *listed)
            out.push_back(to_json(checkpoint));
        return Result<json>(std::move(out));
    });
    registry.bind("workspace_write_file", [ws](CommandArgs const& a) {
        // Leaving overwrite out means false, so an existing file is refused.
        return answer(ws->write_file(a.string("relativePath"), a.string("content"), a.opt_boolean("overwrite").value_or(false)));
    });
    registry.bind("workspace_delete_file", [ws](CommandArgs const& a) { return answer(ws->delete_file(a.string("relativePath"))); });
    registry.bind("workspace_restore_checkpoint", [ws](CommandArgs const& a) { return answer(ws->restore_checkpoint(a.i64("id"))); });
    registry.bind("workspace_run_shell", [ws](CommandArgs const& a) {
        return answer(ws->run_shell(a.string("command"), a.opt_u64("timeoutSeconds").value_or(10), a.opt_u64("maxChars").value_or(12000)));
    });
    registry.bind("workspace_run_python", [ws](CommandArgs const& a) {
        return answer(ws->run_python(a.string("code"), a.opt_u64("timeoutSeconds").value_or(10), a.opt_u64("maxChars").value_or(12000)));
    });
    registry.bind("workspace_save_artifact", [ws](CommandArgs const& a) {
        return answer(ws->save_artifact(a.string("title"), a.string("content"), static_cast<std::uint32_t>(a.u64("version")),
            a.opt_string("displayName"), a.opt_string("diskName")));
    });
    registry.bind("workspace_save_attachment", [ws](CommandArgs const& a) {
        return answer(ws->save_attachment_file(a.string("sourcePath"), a.opt_string("fileName")));
    });
    registry.bind("workspace_save_attachment_data", [ws](CommandArgs const& a) -> Result<json> {
        // Bad data is reported before anything else, also with no project open.
        auto bytes = decode_base64_strict(unicode::trim_unicode(a.string("base64")));
        if (!bytes.ok())
            return Error { "附件数据不是有效的 base64: " + bytes.error() };
        return answer(ws->save_attachment_bytes(*bytes, a.string("fileName")));
    });

    registry.bind("fs_move_path", [](CommandArgs const& a) {
        return answer(fs_move_path_impl(a.string("src"), a.string("dest"), a.opt_string("scope")));
    });
    registry.bind("fs_move_entry_to_dir", [](CommandArgs const& a) -> Result<json> {
        auto moved = fs_move_entry_to_dir_impl(a.string("src"), a.string("destDir"), a.boolean("isDirectory"), a.opt_string("scope"));
        if (!moved.ok())
            return Error { std::move(moved).error() };
        return json(*moved);
    });
    // Captured by reference, not owned.
    registry.bind("reveal_in_file_system", [&desktop](CommandArgs const& a) {
        return answer(desktop.reveal(a.string("path"), a.boolean("isDirectory")));
    });
}

} // namespace caldora
