// Clearing the whole memory and replacing it with a backup.
#include "common/command_registry.hpp"
#include "common/text.hpp"
#include "memory/fact_store.hpp"
#include "memory/memory_files.hpp"

#include <SQLiteCpp/Statement.h>

namespace caldora {

namespace fs = std::filesystem;

namespace {

std::string system_error(std::error_code const& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

Result<void> reset_memory_files(fs::path const& root, char const* message)
{
    for (auto name : kMemoryFileNames) {
        if (auto written = write_text_atomically(root / std::string(name), ""); !written.ok())
            return Error { message + written.error() };
    }
    return {};
}

Result<void> recreate_daily(fs::path const& root, char const* remove_message, char const* create_message)
{
    std::error_code ec;
    auto daily = root / "daily";
    if (fs::exists(fs::symlink_status(daily, ec))) {
        fs::remove_all(daily, ec);
        if (ec)
            return Error { remove_message + system_error(ec) };
    }
    fs::create_directories(daily, ec);
    if (ec)
        return Error { create_message + system_error(ec) };
    return {};
}

} // namespace

Result<json> memory_clear_all()
{
    auto root = TRY(memory_root());
    std::lock_guard lock(memory_write_mutex());
    TRY(reset_memory_files(root, "清空记忆文件失败: "));
    TRY(recreate_daily(root, "清空每日记忆失败: ", "重建每日记忆目录失败: "));
    auto db = TRY(open_fact_db());
    try {
        db->exec("DELETE FROM facts");
    } catch (std::exception const& e) {
        return Error { std::string("清空事实数据库失败: ") + e.what() };
    }
    try {
        db->exec("INSERT INTO facts_fts(facts_fts) VALUES('rebuild')");
    } catch (std::exception const& e) {
        return Error { std::string("重建事实索引失败: ") + e.what() };
    }
    return json(true);
}

Result<json> memory_import_backup(json const& payload)
{
    // Read and check the whole backup before anything changes, so a bad backup leaves the old
    // memory whole.
    json files, daily, facts_in;
    std::vector<MemoryImportFact> facts;
    auto decoded = [&]() -> Result<void> {
    if (payload.is_array()) {
        if (payload.size() != 3)
            return Error { "invalid length " + std::to_string(payload.size()) + ", expected 3 elements" };
        files = payload[0];
        daily = payload[1];
        facts_in = payload[2];
    } else {
        if (!payload.contains("files"))
            return Error { "missing field `files`" };
        files = payload["files"];
        daily = payload.value("daily", json(nullptr));
        facts_in = payload.value("facts", json(nullptr));
    }
    auto check_strings = [](json const& object, char const* field) -> Result<void> {
        if (!object.is_object())
            return Error { "invalid type: " + json_type_name(object) + ", expected a map for field `" + field + "`" };
        for (auto const& [k, v] : object.items()) {
            if (!v.is_string())
                return Error { "invalid type: " + json_type_name(v) + ", expected a string for field `" + field + "`" };
        }
        return {};
    };
    TRY(check_strings(files, "files"));
    if (!daily.is_null())
        TRY(check_strings(daily, "daily"));
    if (!facts_in.is_null()) {
        if (!facts_in.is_array())
            return Error { "invalid type: " + json_type_name(facts_in) + ", expected a sequence for field `facts`" };
        for (auto const& f : facts_in)
            facts.push_back(TRY(import_fact_from_json(f, false)));
    }
    return {};
    }();
    if (!decoded.ok())
        return invalid_args("memory_import_backup", "payload", decoded.error());
    return [&]() -> Result<json> {
        if (!daily.is_null()) {
            for (auto const& [key, text] : daily.items())
                TRY(validate_daily_date(key));
        }
        for (auto const& f : facts)
            TRY(validate_fact_record(f));

        auto root = TRY(memory_root());
        std::lock_guard lock(memory_write_mutex());
        TRY(reset_memory_files(root, "重置记忆文件失败: "));
        std::uint64_t file_count = 0, daily_count = 0, fact_count = 0;
        for (auto const& [name, text] : files.items()) {
            if (std::find(kMemoryFileNames.begin(), kMemoryFileNames.end(), name) == kMemoryFileNames.end())
                continue;
            if (auto written = write_text_atomically(root / name, text.get<std::string>()); !written.ok())
                return Error { "导入记忆文件失败: " + written.error() };
            ++file_count;
        }
        TRY(recreate_daily(root, "重置每日记忆目录失败: ", "创建每日记忆目录失败: "));
        if (!daily.is_null()) {
            for (auto const& [key, text] : daily.items()) {
                if (auto written = write_text_atomically(root / "daily" / (key + ".md"), text.get<std::string>()); !written.ok())
                    return Error { "导入每日记忆失败: " + written.error() };
                ++daily_count;
            }
        }
        auto db = TRY(open_fact_db());
        // The facts are replaced in one transaction: all of the backup's facts, or the old ones.
        try {
            db->exec("BEGIN IMMEDIATE");
        } catch (std::exception const& e) {
            return Error { std::string("清空事实数据库失败: ") + e.what() };
        }
        auto rollback = [&] {
            try {
                db->exec("ROLLBACK");
            } catch (...) {
            }
        };
        try {
            db->exec("DELETE FROM facts_fts");
        } catch (std::exception const& e) {
            rollback();
            return Error { std::string("清空事实索引失败: ") + e.what() };
        }
        try {
            db->exec("DELETE FROM facts");
        } catch (std::exception const& e) {
            rollback();
            return Error { std::string("清空事实数据库失败: ") + e.what() };
        }
        for (auto const& f : facts) {
            auto inserted = insert_fact_record(*db, f);
            if (!inserted.ok()) {
                rollback();
                return Error { inserted.error() };
            }
            ++fact_count;
        }
        try {
            db->exec("INSERT INTO facts_fts(facts_fts) VALUES('rebuild')");
            db->exec("COMMIT");
        } catch (std::exception const& e) {
            rollback();
            return Error { std::string("重建事实索引失败: ") + e.what() };
        }
        return json { { "fileCount", file_count }, { "dailyCount", daily_count }, { "factCount", fact_count } };
    }();
}

} // namespace caldora
