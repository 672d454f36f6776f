/*
 * Connects the names of the memory commands to the functions that carry them out. Each handler
 * takes its arguments from CommandArgs by name, passes them on and returns the outcome as JSON or
 * an error. Most only forward, leaving the checks of an "input" record to the function behind
 * them; the cleanup command decodes its record here.
 */
#include "memory/commands.hpp"

#include "memory/fact_store.hpp"
#include "memory/memory_files.hpp"

namespace caldora {

void register_memory_commands(CommandRegistry& registry)
{
    registry.bind("memory_root_dir", [](CommandArgs const&) -> Result<json> {
        auto root = TRY(memory_root());
        return json(root.string());
    });
    registry.bind("memory_read_file", [](CommandArgs const& a) -> Result<json> { return memory_read_file(a.string("name")); });
    registry.bind("memory_write_file", [](CommandArgs const& a) -> Result<json> { return memory_write_file(a.string("name"), a.string("content")); });
    registry.bind("memory_append_daily", [](CommandArgs const& a) -> Result<json> { return memory_append_daily(a.string("date"), a.string("content")); });
    registry.bind("memory_read_daily_files", [](CommandArgs const& a) -> Result<json> { return memory_read_daily_files(a.opt_u64("limit")); });
    // Accepts its record as an object or as an array of one element: {"retentionDays":7} and [7]
    // both give 7.
    registry.bind("memory_cleanup_daily", [](CommandArgs const& a) -> Result<json> {
        auto const& input = a.value("input");
        // An empty array gives null here only so that input[0] is not read; the length check below
        // then rejects it, as it does [7,8].
        json days = input.is_array() ? (input.empty() ? json(nullptr) : input[0]) : input.value("retentionDays", json(nullptr));
        if (input.is_array() && input.size() != 1)
            return invalid_args(a.command(), "input", "invalid length " + std::to_string(input.size()) + ", expected 1 element");
        std::optional<std::uint64_t> retention;
        // A null or missing number of days leaves retention empty, and memory_cleanup_daily
        // decides what that means.
        if (!days.is_null()) {
            auto n = json_to_u64(days);
            if (!n.ok())
                return invalid_args(a.command(), "input", n.error());
            retention = *n;
        }
        return json(TRY(memory_cleanup_daily(retention)));
    });
    registry.bind("memory_add_fact", [](CommandArgs const& a) -> Result<json> { return memory_add_fact(a.value("input")); });
    registry.bind("memory_list_facts", [](CommandArgs const& a) -> Result<json> { return memory_list_facts(a.value("input")); });
    registry.bind("memory_search", [](CommandArgs const& a) -> Result<json> { return memory_search(a.value("input")); });
    registry.bind("memory_update_fact_statuses", [](CommandArgs const& a) -> Result<json> { return memory_update_fact_statuses(a.value("input")); });
    registry.bind("memory_delete_fact", [](CommandArgs const& a) -> Result<json> { return memory_delete_fact(a.i64("id")); });
    registry.bind("memory_clear_all", [](CommandArgs const&) -> Result<json> { return memory_clear_all(); });
    registry.bind("memory_import_backup", [](CommandArgs const& a) -> Result<json> { return memory_import_backup(a.value("payload")); });
}

} // namespace caldora
