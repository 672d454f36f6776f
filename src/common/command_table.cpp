// The command table: all commands of the frontend, in the order of their owners.
#include "common/command_table.hpp"
#include "common/text.hpp"

namespace caldora {

namespace {

// Holds the rows in a function-local static, built once on the first call and kept until the
// program ends. command_table and find_command hand out views and pointers into this vector, which
// stay valid only because it is const and never grows or moves. Names must be unique: find_command
// stops at the first match, so a second row with the same name would never be found.
std::vector<CommandSpec> const& table()
{
    // A row gives the command name, its arguments, its mode and the injection flags, which combine
    // with | as in browser_create_session. An argument is required unless its third member is
    // true; Record arguments spell out false there so that a record name can follow. Argument
    // order matters for errors: validate_args goes from left to right and reports the first
    // failure. Keys are matched exactly, including case, so renaming one here breaks callers that
    // send the old key and handlers that read it.
    static std::vector<CommandSpec> const rows = {
    // frontend log
    { "frontend_log", { {"level", ArgType::String}, {"message", ArgType::String} }, CommandMode::Sync, InjectNone },
    // WeChat publishing and image services
    { "mp_get_access_token", { {"appId", ArgType::String}, {"appSecret", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_get_account_basic_info", { {"accessToken", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_upload_image", { {"accessToken", ArgType::String}, {"fileBytes", ArgType::Bytes}, {"fileName", ArgType::String}, {"mimeType", ArgType::String}, {"saveToMaterial", ArgType::Boolean}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_upload_material", { {"accessToken", ArgType::String}, {"fileBytes", ArgType::Bytes}, {"fileName", ArgType::String}, {"mimeType", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_upload_news", { {"accessToken", ArgType::String}, {"articles", ArgType::Json}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_add_news", { {"accessToken", ArgType::String}, {"articles", ArgType::Json}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_add_draft", { {"accessToken", ArgType::String}, {"articles", ArgType::Json}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_draft_get", { {"accessToken", ArgType::String}, {"mediaId", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_freepublish_submit", { {"accessToken", ArgType::String}, {"mediaId", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_freepublish_get", { {"accessToken", ArgType::String}, {"publishId", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_mass_preview", { {"accessToken", ArgType::String}, {"mediaId", ArgType::String}, {"toUser", ArgType::String, true}, {"toWxName", ArgType::String, true}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_user_get", { {"accessToken", ArgType::String}, {"nextOpenid", ArgType::String, true}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "mp_user_info", { {"accessToken", ArgType::String}, {"openid", ArgType::String}, {"proxyOrigin", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "fetch_unsplash", { {"query", ArgType::String, true}, {"page", ArgType::U32, true}, {"perPage", ArgType::U32, true}, {"orientation", ArgType::String, true}, {"color", ArgType::String, true}, {"orderBy", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "unsplash_track_download", { {"downloadLocation", ArgType::String} }, CommandMode::Async, InjectNone },
    { "fetch_pexels", { {"query", ArgType::String, true}, {"page", ArgType::U32, true}, {"perPage", ArgType::U32, true}, {"orientation", ArgType::String, true}, {"size", ArgType::String, true}, {"color", ArgType::String, true}, {"locale", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "fetch_pixabay", { {"query", ArgType::String, true}, {"page", ArgType::U32, true}, {"perPage", ArgType::U32, true}, {"imageType", ArgType::String, true}, {"orientation", ArgType::String, true}, {"category", ArgType::String, true}, {"safesearch", ArgType::Boolean, true}, {"lang", ArgType::String, true}, {"userApiKey", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "http_get_image_bytes", { {"url", ArgType::String} }, CommandMode::Async, InjectNone },
    { "openai_image_api_request", { {"url", ArgType::String}, {"apiKey", ArgType::String}, {"body", ArgType::Json} }, CommandMode::Async, InjectNone },
    { "kling_image_api_request", { {"url", ArgType::String}, {"token", ArgType::String}, {"method", ArgType::String}, {"body", ArgType::Json, true} }, CommandMode::Async, InjectNone },
    // AI gateway, research and web content
    { "ai_chat_completion_request", { {"url", ArgType::String}, {"apiKey", ArgType::String}, {"provider", ArgType::String}, {"body", ArgType::Json} }, CommandMode::Async, InjectNone },
    { "ai_chat_completion_stream", { {"requestId", ArgType::String}, {"url", ArgType::String}, {"apiKey", ArgType::String}, {"provider", ArgType::String}, {"body", ArgType::Json} }, CommandMode::Async, InjectAppHandle },
    { "fetch_ai_models", { {"apiKey", ArgType::String}, {"localModelConfig", ArgType::Record, false, "LocalAIModelConfig"} }, CommandMode::Async, InjectNone },
    { "fetch_deepseek_balance", { {"apiKey", ArgType::String}, {"baseUrl", ArgType::String} }, CommandMode::Async, InjectNone },
    { "ai_research_tool_request", { {"provider", ArgType::String}, {"query", ArgType::String}, {"maxResults", ArgType::U32, true}, {"userApiKey", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "tavily_search", { {"query", ArgType::String}, {"maxResults", ArgType::U32, true}, {"includeAnswer", ArgType::Boolean, true}, {"includeImages", ArgType::Boolean, true}, {"includeRawContent", ArgType::Boolean, true}, {"userApiKey", ArgType::String} }, CommandMode::Async, InjectNone },
    { "metaso_search", { {"query", ArgType::String}, {"scope", ArgType::String, true}, {"size", ArgType::String, true}, {"includeSummary", ArgType::Boolean, true}, {"includeRawContent", ArgType::Boolean, true}, {"conciseSnippet", ArgType::Boolean, true}, {"userApiKey", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "metaso_reader", { {"url", ArgType::String}, {"userApiKey", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "fetch_webpage", { {"url", ArgType::String}, {"maxChars", ArgType::U64, true} }, CommandMode::Async, InjectNone },
    { "mineru_convert_local_file_to_markdown", { {"filePath", ArgType::String}, {"token", ArgType::String, true}, {"modelVersion", ArgType::String, true}, {"inlineAssets", ArgType::Boolean, true}, {"isOcr", ArgType::Boolean, true}, {"enableFormula", ArgType::Boolean, true}, {"enableTable", ArgType::Boolean, true}, {"language", ArgType::String, true}, {"requestId", ArgType::String, true} }, CommandMode::Async, InjectAppHandle },
    { "attachment_extract_text", { {"filePath", ArgType::String}, {"maxChars", ArgType::U64, true} }, CommandMode::Async, InjectNone },
    // Workspace and files
    { "workspace_open", { {"root", ArgType::String} }, CommandMode::Async, InjectWorkspace },
    { "workspace_close", {  }, CommandMode::Async, InjectWorkspace },
    { "workspace_get_info", {  }, CommandMode::Async, InjectWorkspace },
    { "workspace_list_files", { {"relativePath", ArgType::String, true}, {"maxEntries", ArgType::U64, true}, {"maxDepth", ArgType::U64, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_read_file", { {"relativePath", ArgType::String}, {"maxChars", ArgType::U64, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_write_file", { {"relativePath", ArgType::String}, {"content", ArgType::String}, {"overwrite", ArgType::Boolean, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_delete_file", { {"relativePath", ArgType::String} }, CommandMode::Async, InjectWorkspace },
    { "workspace_list_checkpoints", { {"relativePath", ArgType::String, true}, {"limit", ArgType::U64, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_restore_checkpoint", { {"id", ArgType::I64} }, CommandMode::Async, InjectWorkspace },
    { "workspace_save_artifact", { {"title", ArgType::String}, {"content", ArgType::String}, {"version", ArgType::U32}, {"displayName", ArgType::String, true}, {"diskName", ArgType::String, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_save_attachment", { {"sourcePath", ArgType::String}, {"fileName", ArgType::String, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_save_attachment_data", { {"base64", ArgType::String}, {"fileName", ArgType::String} }, CommandMode::Async, InjectWorkspace },
    { "workspace_run_shell", { {"command", ArgType::String}, {"timeoutSeconds", ArgType::U64, true}, {"maxChars", ArgType::U64, true} }, CommandMode::Async, InjectWorkspace },
    { "workspace_run_python", { {"code", ArgType::String}, {"timeoutSeconds", ArgType::U64, true}, {"maxChars", ArgType::U64, true} }, CommandMode::Async, InjectWorkspace },
    { "fs_move_entry_to_dir", { {"src", ArgType::String}, {"destDir", ArgType::String}, {"isDirectory", ArgType::Boolean}, {"scope", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "fs_move_path", { {"src", ArgType::String}, {"dest", ArgType::String}, {"scope", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "reveal_in_file_system", { {"path", ArgType::String}, {"isDirectory", ArgType::Boolean} }, CommandMode::Sync, InjectNone },
    // Agent memory and proactive context
    { "memory_root_dir", {  }, CommandMode::Async, InjectNone },
    { "memory_read_file", { {"name", ArgType::String} }, CommandMode::Async, InjectNone },
    { "memory_write_file", { {"name", ArgType::String}, {"content", ArgType::String} }, CommandMode::Async, InjectNone },
    { "memory_append_daily", { {"date", ArgType::String}, {"content", ArgType::String} }, CommandMode::Async, InjectNone },
    { "memory_read_daily_files", { {"limit", ArgType::U64, true} }, CommandMode::Async, InjectNone },
    { "memory_cleanup_daily", { {"input", ArgType::Record, false, "MemoryCleanupDailyInput"} }, CommandMode::Async, InjectNone },
    { "memory_add_fact", { {"input", ArgType::Record, false, "MemoryAddFactInput"} }, CommandMode::Async, InjectNone },
    { "memory_list_facts", { {"input", ArgType::Record, false, "MemoryListFactsInput"} }, CommandMode::Async, InjectNone },
    { "memory_search", { {"input", ArgType::Record, false, "MemorySearchInput"} }, CommandMode::Async, InjectNone },
    { "memory_update_fact_statuses", { {"input", ArgType::Record, false, "MemoryUpdateFactStatusesInput"} }, CommandMode::Async, InjectNone },
    { "memory_delete_fact", { {"id", ArgType::I64} }, CommandMode::Async, InjectNone },
    { "memory_clear_all", {  }, CommandMode::Async, InjectNone },
    { "memory_import_backup", { {"payload", ArgType::Record, false, "MemoryBackupPayload"} }, CommandMode::Async, InjectNone },
    { "proactive_recent_browser_history", { {"hours", ArgType::U32, true}, {"limit", ArgType::U32, true} }, CommandMode::Async, InjectNone },
    { "proactive_browser_history_permission_status", {  }, CommandMode::Async, InjectNone },
    { "proactive_open_browser_history_privacy_settings", {  }, CommandMode::Async, InjectNone },
    // Git and terminal
    { "git_init", { {"repoPath", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_status", { {"repoPath", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_head_info", { {"repoPath", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_stage", { {"repoPath", ArgType::String}, {"paths", ArgType::Strings} }, CommandMode::Async, InjectNone },
    { "git_stage_all", { {"repoPath", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_unstage", { {"repoPath", ArgType::String}, {"paths", ArgType::Strings} }, CommandMode::Async, InjectNone },
    { "git_commit", { {"repoPath", ArgType::String}, {"message", ArgType::String}, {"authorName", ArgType::String, true}, {"authorEmail", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "git_log", { {"repoPath", ArgType::String}, {"limit", ArgType::U32, true} }, CommandMode::Async, InjectNone },
    { "git_diff_cached", { {"repoPath", ArgType::String}, {"maxChars", ArgType::U32, true} }, CommandMode::Async, InjectNone },
    { "git_branch_rename_current", { {"repoPath", ArgType::String}, {"newName", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_branch_create", { {"repoPath", ArgType::String}, {"name", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_remote_get_url", { {"repoPath", ArgType::String}, {"name", ArgType::String, true} }, CommandMode::Async, InjectNone },
    { "git_remote_set_url", { {"repoPath", ArgType::String}, {"name", ArgType::String, true}, {"url", ArgType::String} }, CommandMode::Async, InjectNone },
    { "git_push", { {"repoPath", ArgType::String}, {"remote", ArgType::String, true}, {"branch", ArgType::String}, {"setUpstream", ArgType::Boolean, true} }, CommandMode::Async, InjectNone },
    { "git_pull", { {"repoPath", ArgType::String}, {"remote", ArgType::String, true}, {"branch", ArgType::String}, {"rebase", ArgType::Boolean, true} }, CommandMode::Async, InjectNone },
    { "terminal_create", { {"sessionId", ArgType::String}, {"cwd", ArgType::String, true}, {"cols", ArgType::U16}, {"rows", ArgType::U16} }, CommandMode::Async, InjectAppHandle },
    { "terminal_write", { {"sessionId", ArgType::String}, {"data", ArgType::String} }, CommandMode::Async, InjectNone },
    { "terminal_resize", { {"sessionId", ArgType::String}, {"cols", ArgType::U16}, {"rows", ArgType::U16} }, CommandMode::Async, InjectNone },
    { "terminal_kill", { {"sessionId", ArgType::String} }, CommandMode::Async, InjectNone },
    { "open_system_terminal", { {"cwd", ArgType::String} }, CommandMode::Async, InjectNone },
    // MCP client
    { "mcp_list_servers", {  }, CommandMode::Async, InjectMcp },
    { "mcp_get_server_config", { {"serverId", ArgType::String} }, CommandMode::Async, InjectMcp },
    { "mcp_add_server", { {"config", ArgType::Record, false, "McpServerConfig"} }, CommandMode::Async, InjectMcp },
    { "mcp_remove_server", { {"serverId", ArgType::String} }, CommandMode::Async, InjectMcp },
    { "mcp_connect", { {"serverId", ArgType::String} }, CommandMode::Async, InjectMcp },
    { "mcp_disconnect", { {"serverId", ArgType::String} }, CommandMode::Async, InjectMcp },
    { "mcp_list_tools", { {"serverId", ArgType::String, true} }, CommandMode::Async, InjectMcp },
    { "mcp_call_tool", { {"serverId", ArgType::String}, {"toolName", ArgType::String}, {"arguments", ArgType::Json} }, CommandMode::Async, InjectMcp },
    // Browser automation
    { "browser_create_session", { {"sessionId", ArgType::String, true}, {"url", ArgType::String, true}, {"headless", ArgType::Boolean, true}, {"width", ArgType::U32, true}, {"height", ArgType::U32, true}, {"userAgent", ArgType::String, true}, {"waitUntil", ArgType::String, true}, {"guarded", ArgType::Boolean, true} }, CommandMode::Async, InjectAppHandle | InjectBrowser },
    { "browser_navigate", { {"sessionId", ArgType::String}, {"url", ArgType::String}, {"waitUntil", ArgType::String, true}, {"guarded", ArgType::Boolean, true} }, CommandMode::Async, InjectBrowser },
    { "browser_snapshot", { {"sessionId", ArgType::String}, {"maxChars", ArgType::U32, true} }, CommandMode::Async, InjectBrowser },
    { "browser_click", { {"sessionId", ArgType::String}, {"refId", ArgType::String, true}, {"selector", ArgType::String, true}, {"text", ArgType::String, true}, {"exact", ArgType::Boolean, true}, {"x", ArgType::Number, true}, {"y", ArgType::Number, true} }, CommandMode::Async, InjectBrowser },
    { "browser_type", { {"sessionId", ArgType::String}, {"refId", ArgType::String, true}, {"selector", ArgType::String, true}, {"text", ArgType::String}, {"clear", ArgType::Boolean, true} }, CommandMode::Async, InjectBrowser },
    { "browser_press", { {"sessionId", ArgType::String}, {"key", ArgType::String}, {"refId", ArgType::String, true}, {"selector", ArgType::String, true} }, CommandMode::Async, InjectBrowser },
    { "browser_scroll", { {"sessionId", ArgType::String}, {"deltaX", ArgType::Number, true}, {"deltaY", ArgType::Number, true} }, CommandMode::Async, InjectBrowser },
    { "browser_screenshot", { {"sessionId", ArgType::String}, {"fullPage", ArgType::Boolean, true} }, CommandMode::Async, InjectBrowser },
    { "browser_close_session", { {"sessionId", ArgType::String} }, CommandMode::Async, InjectBrowser },
    // Task hub, notifications and desktop integrations
    { "hub_register_cron", { {"task", ArgType::Record, false, "CronTaskInput"} }, CommandMode::Async, InjectHub },
    { "hub_list_cron_tasks", {  }, CommandMode::Async, InjectHub },
    { "hub_toggle_cron_task", { {"id", ArgType::String}, {"enabled", ArgType::Boolean} }, CommandMode::Async, InjectHub },
    { "hub_delete_cron_task", { {"id", ArgType::String} }, CommandMode::Async, InjectHub },
    { "hub_get_pending_artifacts", {  }, CommandMode::Async, InjectHub },
    { "hub_claim_pending_artifact", { {"id", ArgType::String} }, CommandMode::Async, InjectHub },
    { "hub_complete_pending_artifact", { {"input", ArgType::Record, false, "HubCompleteArtifactInput"} }, CommandMode::Async, InjectHub },
    { "hub_fail_pending_artifact", { {"input", ArgType::Record, false, "HubFailArtifactInput"} }, CommandMode::Async, InjectHub },
    { "hub_cancel_pending_artifact", { {"id", ArgType::String} }, CommandMode::Async, InjectHub },
    { "hub_dismiss_pending_artifact", { {"id", ArgType::String} }, CommandMode::Async, InjectHub },
    { "hub_clear_completed_artifacts", {  }, CommandMode::Async, InjectHub },
    { "hub_send_notification", { {"title", ArgType::String}, {"body", ArgType::String, true} }, CommandMode::Async, InjectAppHandle },
    { "mac_calendar_authorization_status", {  }, CommandMode::Sync, InjectNone },
    { "mac_calendar_request_access", {  }, CommandMode::Sync, InjectAppHandle },
    { "mac_calendar_events", { {"startTs", ArgType::Number}, {"endTs", ArgType::Number} }, CommandMode::Sync, InjectNone },
    { "mac_calendar_save_event", { {"title", ArgType::String}, {"startTs", ArgType::Number}, {"endTs", ArgType::Number}, {"allDay", ArgType::Boolean}, {"location", ArgType::String, true}, {"notes", ArgType::String, true} }, CommandMode::Sync, InjectNone },
    { "mac_calendar_save_reminder", { {"reminderId", ArgType::String, true}, {"title", ArgType::String}, {"dueDate", ArgType::String}, {"completed", ArgType::Boolean} }, CommandMode::Sync, InjectNone },
    { "mac_calendar_delete_reminder", { {"reminderId", ArgType::String} }, CommandMode::Sync, InjectNone },
    { "mac_notes_create", { {"title", ArgType::String}, {"body", ArgType::String} }, CommandMode::Sync, InjectNone },
    { "mac_notes_search", { {"query", ArgType::String}, {"limit", ArgType::U64, true} }, CommandMode::Sync, InjectNone },
    { "share_text", { {"text", ArgType::String} }, CommandMode::Sync, InjectAppHandle },
    // IM bridge
    { "bridge_connect_feishu", { {"appId", ArgType::String}, {"appSecret", ArgType::String} }, CommandMode::Async, InjectBridge },
    { "bridge_disconnect", { {"platform", ArgType::String} }, CommandMode::Async, InjectBridge },
    { "bridge_get_status", {  }, CommandMode::Async, InjectBridge },
    { "bridge_send_reply", { {"platform", ArgType::String}, {"chatId", ArgType::String}, {"text", ArgType::String} }, CommandMode::Async, InjectBridge },
    { "bridge_update_reply", { {"platform", ArgType::String}, {"messageId", ArgType::String}, {"text", ArgType::String} }, CommandMode::Async, InjectBridge },
    };
    return rows;
}

} // namespace

// The span does not own the rows; it views the static vector, so callers may keep it for the life
// of the program. Iterating it gives the commands in the order written above.
std::span<CommandSpec const> command_table() { return table(); }

// Scans the rows from the top and compares whole names with case, so "Git_Log" does not find
// git_log. An unknown name gives nullptr, which the caller must test before using the result. The
// pointer belongs to the table and must not be deleted.
CommandSpec const* find_command(std::string_view name)
{
    // The loop variable has to be a reference, since its address is returned. A copy would die at
    // the end of the iteration and leave the caller with a dangling pointer.
    for (auto const& spec : table()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

} // namespace caldora

namespace caldora {

namespace {

// Gives the words that follow "expected" in an error. The sized integers appear under their short
// names, so a bad terminal_create column count ends in "expected u16". The switch has no default
// label, which lets a compiler warn when an ArgType is added without its wording here.
std::string type_expectation(ArgType type)
{
    switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::U16: return "u16";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::I64: return "i64";
    case ArgType::Json: return "any valid JSON value";
    case ArgType::Bytes: return "a sequence of bytes";
    case ArgType::Strings: return "a sequence of strings";
    case ArgType::Record: return "a map";
    }
    // Reached only by a value that matches none of the cases; it keeps the function from running
    // off its end without a result.
    return "a value";
}

// Names the kind of a value and, for scalars other than null, shows the value itself. For example,
// true becomes "boolean `true`", 1.5 becomes "floating point `1.5`" and -3 becomes "integer `-3`".
// Null, arrays and objects fall through to json_type_name, so their contents are not written into
// the message.
std::string describe_value(json const& value)
{
    // Wrapping the text in a json value and dumping it adds the surrounding quotes and escapes any
    // quotes, backslashes and line breaks inside, so the text cannot break up the message around
    // it.
    if (value.is_string())
        return "string " + json(quote_prefix(value.get_ref<std::string const&>())).dump();
    if (value.is_boolean())
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Must come before the is_number test, which is true for floats as well; in the other order
    // 1.5 would be described as an integer.
    if (value.is_number_float())
        return "floating point `" + value.dump() + "`";
    if (value.is_number())
        return "integer `" + value.dump() + "`";
    return json_type_name(value);
}

// For values of the wrong JSON kind, whereas "invalid value" is used for numbers of the right kind
// but outside the range. With true and ArgType::U32 the result is "invalid type: boolean `true`,
// expected u32". The command and the key are not known here; validate_args puts them in front.
Result<void> mismatch(json const& value, ArgType type)
{
    return Error { "invalid type: " + describe_value(value) + ", expected " + type_expectation(type) };
}

// Shared by the U16, U32 and U64 cases, which differ only in max and in the name shown. It tests
// kind, then sign, then upper limit, and each step relies on the one before. With U16, 65535
// passes, while 70000 fails with "invalid value: integer `70000`, expected u16" and -1 already
// fails at the sign test.
Result<void> check_unsigned(json const& value, std::uint64_t max, ArgType type)
{
    // Floats are refused even when they are whole: 3.0 is a type mismatch, not the integer 3. They
    // need their own test because is_number accepts them.
    if (value.is_number_float() || !value.is_number())
        return mismatch(value, type);
    // Signed storage alone does not mean negative, since integers built in C++ are stored signed,
    // so the value has to be looked at too. This must precede the unsigned read below: there -1
    // would turn into 18446744073709551615, which passes the U64 limit.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
        return Error { "invalid value: " + describe_value(value) + ", expected " + type_expectation(type) };
    // The value is known to be a non-negative integer by now, so reading it as 64-bit unsigned
    // loses nothing. The limit itself is allowed.
    if (value.get<std::uint64_t>() > max)
        return Error { "invalid value: " + describe_value(value) + ", expected " + type_expectation(type) };
    return {};
}

} // namespace

// Checks one value against one argument type and returns either success or the reason for refusal,
// without the command or key. It does not convert or change the value; the CommandArgs readers do
// the conversion later and depend on what is established here. A new ArgType needs a case here and
// wording in type_expectation.
Result<void> check_arg_type(ArgType type, json const& value)
{
    switch (type) {
    case ArgType::String:
        return value.is_string() ? Result<void>() : mismatch(value, type);
    case ArgType::Boolean:
        return value.is_boolean() ? Result<void>() : mismatch(value, type);
    case ArgType::Number:
        // Integers and floats both pass, so a browser_click x may be sent as 10 or 10.5;
        // CommandArgs::number reads either as a double.
        return value.is_number() ? Result<void>() : mismatch(value, type);
    case ArgType::U16:
        return check_unsigned(value, 65535, type);
    case ArgType::U32:
        return check_unsigned(value, 4294967295ull, type);
    case ArgType::U64:
        // No 64-bit unsigned value exceeds this limit, so for U64 only the kind and sign tests can
        // refuse.
        return check_unsigned(value, UINT64_MAX, type);
    case ArgType::I64:
        // Negative numbers are welcome here, so this case cannot use check_unsigned; it only
        // shares the rule that floats are refused.
        if (value.is_number_float() || !value.is_number())
            return mismatch(value, type);
        // Only a number stored as unsigned can be too large, since one stored as signed already
        // fits. 9223372036854775807 passes and 9223372036854775808 is refused. The cast makes both
        // sides of the comparison unsigned, and the refusal keeps the later read in
        // CommandArgs::opt_i64 from wrapping to a negative number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return Error { "invalid value: " + describe_value(value) + ", expected i64" };
        return {};
    case ArgType::Json:
        // Even null is accepted, which matters for a required Json argument such as "arguments" of
        // mcp_call_tool: the key must be present, but its value may be null.
        return {};
    case ArgType::Bytes:
        // Bytes travel as a JSON array of numbers, not as a string. An empty array passes and is
        // read as an empty vector.
        if (!value.is_array())
            return mismatch(value, type);
        for (auto const& b : value) {
            // The order of the tests matters: the kind is settled first because reading a string
            // as a number would throw, and the sign before the unsigned read because a negative
            // would wrap. The error describes the offending element, not the array, and gives no
            // index: [1, 256] yields "invalid value: integer `256`, expected u8". An element of
            // the wrong kind also gets "invalid value" here. CommandArgs::bytes relies on this
            // range when it narrows each element.
            if (b.is_number_float() || !b.is_number() || (b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0) || b.get<std::uint64_t>() > 255)
                return Error { "invalid value: " + describe_value(b) + ", expected u8" };
        }
        return {};
    case ArgType::Strings:
        if (!value.is_array())
            return mismatch(value, type);
        // Stops at the first element that is not a string and reports that element with "expected
        // a string"; the wording "a sequence of strings" is used only when the value is not an
        // array at all. An empty array passes, so git_stage can be called with no paths.
        for (auto const& s : value) {
            if (!s.is_string())
                return mismatch(s, ArgType::String);
        }
        return {};
    case ArgType::Record:
        // Records come as an object, or as the positional array of their fields.
        return value.is_object() || value.is_array() ? Result<void>() : mismatch(value, type);
    }
    // Each case above returns, so this is reached only by a value outside them.
    return {};
}

// Goes through the arguments of the row in order and returns the first failure, or success when
// none fails. If mp_draft_get receives only a valid accessToken, that passes, and the result is
// "command mp_draft_get missing required key mediaId". Keys that the row does not list are
// ignored, as the loop never looks at them. Handlers should run only after success, since the
// CommandArgs readers give defaults instead of errors.
Result<void> validate_args(CommandSpec const& spec, json const& args, bool bytes_payload)
{
    for (auto const& arg : spec.args) {
        std::string const key(arg.key);
        std::string const name(spec.name);
        // Being inside the loop, this refuses a bytes payload only for commands that take
        // arguments, and it names the first one even when that is optional:
        // memory_read_daily_files fails on limit. A command with an empty list, such as git-free
        // memory_root_dir, passes.
        if (bytes_payload)
            return Error { "command " + name + " expected a value for key " + key + " but the IPC call used a bytes payload" };
        // Anything but an object has no keys, so each argument counts as absent. A command whose
        // arguments are all optional therefore still passes with null args, while one with a
        // required argument gets the missing-key error.
        auto it = args.is_object() ? args.find(key) : args.end();
        // The end test comes first because the iterator may not be dereferenced there. For an
        // optional argument null means the same as absent, matching CommandArgs::find, so its type
        // is not checked.
        if (it == args.end() || (arg.optional && it->is_null())) {
            if (arg.optional)
                continue;
            // A required argument comes here only when its key is absent. One that is present but
            // null skips this block and goes to the type check, which refuses null for all types
            // except Json.
            if (it == args.end())
                return Error { "command " + name + " missing required key " + key };
        }
        // Adds the command and key to the bare reason. Calling git_log with a valid repoPath and
        // limit set to true gives "invalid args `limit` for command `git_log`: invalid type:
        // boolean `true`, expected u32". The iterator is valid here, as both paths for an absent
        // key have already left this round of the loop.
        if (auto checked = check_arg_type(arg.type, *it); !checked.ok())
            return Error { "invalid args `" + key + "` for command `" + name + "`: " + checked.error() };
    }
    return {};
}

} // namespace caldora
