// Rows of the command table whose subsystem is not built yet. Each answers "<name>: 尚未实现".
// When a subsystem lands, its block is deleted here and its register function binds the rows.
#include "app/not_yet_built.hpp"

namespace caldora {

std::vector<std::string_view> const& not_yet_built_commands()
{
    static std::vector<std::string_view> const names = {
    // ---- Workspace and files ----
    "workspace_open", "workspace_close", "workspace_get_info",
    "workspace_list_files", "workspace_read_file", "workspace_write_file",
    "workspace_delete_file", "workspace_list_checkpoints", "workspace_restore_checkpoint",
    "workspace_save_artifact", "workspace_save_attachment", "workspace_save_attachment_data",
    "workspace_run_shell", "workspace_run_python", "fs_move_entry_to_dir",
    "fs_move_path", "reveal_in_file_system",



    // ---- Browser automation ----
    "browser_create_session", "browser_navigate", "browser_snapshot",
    "browser_click", "browser_type", "browser_press",
    "browser_scroll", "browser_screenshot", "browser_close_session",


    };
    return names;
}

} // namespace caldora
