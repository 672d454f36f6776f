// Clearing the whole memory and replacing it with a backup.
#include "common/command_registry.hpp"
#include "common/log.hpp"
#include "common/sqlite.hpp"
#include "common/temporary_files.hpp"
#include "common/text.hpp"
#include "memory/fact_store.hpp"
#include "memory/memory_files.hpp"

#include <SQLiteCpp/Statement.h>

#include <fcntl.h>
#include <unistd.h>

namespace caldora {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = "caldora_lib::memory";
// An import is written into a folder ".import.tmp-<pid>-<n>" of the memory folder first.
constexpr std::string_view kStagingPrefix = ".import.tmp-";
// The marker is also part of kStagingPrefix, so the same staleness check works for staging folders
// such as ".import.tmp-4711-3" and for temporary files. A change to one of the two strings has to
// keep that overlap.
constexpr std::string_view kTemporaryMarker = ".tmp-";

// For ENOENT this gives "No such file or directory (os error 2)".
std::string system_error(std::error_code const& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

// Looks at the entry itself, so a dangling symlink counts as present. An entry whose status can't
// be read counts as absent.
bool exists_no_follow(fs::path const& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// Makes the entries of a folder (new names, renames) durable.
Result<void> sync_folder(fs::path const& folder)
{
    // O_DIRECTORY makes the open fail for anything that is not a folder, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error { system_error(std::error_code(errno, std::generic_category())) };
    int const synced = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    int const err = errno;
    ::close(fd);
    if (synced != 0)
        return Error { system_error(std::error_code(err, std::generic_category())) };
    return {};
}

// Empties the files rather than deleting them. The first failure ends the loop, so files earlier
// in kMemoryFileNames are already empty when an error comes back. The message is put in front of
// the error text.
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
    // The link itself is tested, and remove_all doesn't follow links either: if daily is a
    // symlink, the link goes and its target keeps its content.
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

// Moves a complete staged import into place: each memory file by one rename, then the daily
// folder. Safe to run again after an interruption at any step: what was moved is not there
// any more, what was not is moved now.
Result<void> switch_to_staged(fs::path const& root, fs::path const& staging)
{
    std::error_code ec;
    for (auto name : kMemoryFileNames) {
        auto const staged = staging / std::string(name);
        // An import stages a file for each name, empty if need be, so a missing one means that an
        // earlier run has already moved it.
        if (!exists_no_follow(staged))
            continue;
        fs::rename(staged, root / std::string(name), ec);
        if (ec)
            return Error { system_error(ec) };
    }
    auto const staged_daily = staging / "daily";
    if (exists_no_follow(staged_daily)) {
        auto const old_daily = staging / "daily-old";
        // A run stopped between the two renames below leaves daily-old behind. It is cleared first
        // because a folder can't be renamed onto one that has entries.
        fs::remove_all(old_daily, ec);
        if (exists_no_follow(root / "daily")) {
            // The old folder moves into the staging folder, which frees the name daily and lets
            // the old notes be deleted together with the staging folder.
            fs::rename(root / "daily", old_daily, ec);
            if (ec)
                return Error { system_error(ec) };
        }
        fs::rename(staged_daily, root / "daily", ec);
        if (ec)
            return Error { system_error(ec) };
    }
    // The renames are flushed before the callers delete the pending_imports row, which is the only
    // record that a switch is still due.
    return sync_folder(root);
}

Result<void> forget_pending_import(SQLite::Database& db, std::string const& staging_name)
{
    return sqlite_try([&] {
        SQLite::Statement done(db, "DELETE FROM pending_imports WHERE staging = ?1");
        done.bind(1, staging_name);
        done.exec();
    });
}

} // namespace

// Finishing committed imports has to come before the sweep further down, because the sweep deletes
// staging folders together with the files still waiting in them.
void tidy_memory_folder(fs::path const& root)
{
    // An import whose facts were committed is finished, unless its process still runs it.
    if (exists_no_follow(root / "facts.db")) {
        auto db = sqlite_try([&] { return std::make_unique<SQLite::Database>((root / "facts.db").string(), SQLite::OPEN_READWRITE, 5000); });
        // A failed open or query ends as an error in pending, and the loop then runs over an empty
        // list, so the sweep still takes place.
        auto pending = db.ok() ? sqlite_try([&] {
            std::vector<std::string> names;
            SQLite::Statement q(**db, "SELECT staging FROM pending_imports");
            while (q.executeStep())
                names.push_back(q.getColumn(0).getString());
            return names;
        })
                               : Result<std::vector<std::string>>(Error { db.error() });
        for (auto const& name : pending.ok() ? *pending : std::vector<std::string> {}) {
            // The name is joined to root and its files are moved into the live memory, so it must
            // be a plain entry name with the staging prefix; a slash could lead to another folder.
            if (!name.starts_with(kStagingPrefix) || name.find('/') != std::string::npos || !is_stale_temporary(name, kTemporaryMarker))
                continue;
            if (auto switched = switch_to_staged(root, root / name); !switched.ok()) {
                log_warn(kTarget, "[memory] 完成中断的记忆导入失败: " + switched.error());
                continue;
            }
            if (auto forgotten = forget_pending_import(**db, name); !forgotten.ok())
                log_warn(kTarget, "[memory] 完成中断的记忆导入失败: " + forgotten.error());
            else
                log_warn(kTarget, "[memory] 已完成上次中断的记忆导入");
        }
    }
    std::error_code ec;
    // An import stopped before its commit has no pending_imports row, so its folder is removed
    // only here. Folders of imports finished above go too, with the old daily notes inside. A
    // failed removal is ignored.
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (name.starts_with(kStagingPrefix) && is_stale_temporary(name, kTemporaryMarker)) {
            std::error_code removed;
            fs::remove_all(it->path(), removed);
        }
    }
    remove_stale_temporaries(root, kTemporaryMarker);
    remove_stale_temporaries(root / "daily", kTemporaryMarker);
}

// Works in place, without staging. The first failing step returns, so an error can come back with
// the files already empty and the facts still there.
Result<json> memory_clear_all()
{
    auto root = TRY(memory_root());
    std::lock_guard lock(memory_write_mutex());
    TRY(reset_memory_files(root, "清空记忆文件失败: "));
    TRY(recreate_daily(root, "清空每日记忆失败: ", "重建每日记忆目录失败: "));
    auto db = TRY(open_fact_db_at(root));
    TRY(sqlite_try("清空事实数据库失败: ", [&] { db->exec("DELETE FROM facts"); }));
    // 'rebuild' is the FTS5 command that discards the index and builds it again from the content
    // table.
    TRY(sqlite_try("重建事实索引失败: ", [&] { db->exec("INSERT INTO facts_fts(facts_fts) VALUES('rebuild')"); }));
    return json(true);
}

Result<json> memory_import_backup(json const& payload)
{
    // Read and check the whole backup before anything changes, so a bad backup leaves the old
    // memory whole.
    json files, daily, facts_in;
    std::vector<MemoryImportFact> facts;
    auto decoded = [&]() -> Result<void> {
        // The array form is positional: files, daily, facts. It needs all three elements, but the
        // last two may be null, which equals leaving the field out of the object form.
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
    // Each key becomes a file name, key + ".md", so it is checked before any path is built from
    // it.
    if (!daily.is_null()) {
        for (auto const& [key, text] : daily.items())
            TRY(validate_daily_date(key));
    }
    for (auto const& f : facts)
        TRY(validate_fact_record(f));

    auto root = TRY(memory_root());
    std::lock_guard lock(memory_write_mutex());

    // The new memory is written beside the old one; the old one is replaced only when all of it,
    // facts included, is written. The commit of the facts is the switch-over point: it also
    // records the staging folder, so an interrupted switch is finished at the next start.
    std::string const staging_name = std::string(kStagingPrefix) + temporary_suffix();
    // Lying inside the memory folder, the staged files can reach their final place by rename.
    fs::path const staging = root / staging_name;
    bool committed = false;
    // Removes the staging folder on every early return, those inside TRY included. It holds a
    // reference to committed and so sees the later change. After the commit the folder must stay,
    // because the pending_imports row points to it.
    struct DropStaging {
        fs::path const& staging;
        bool const& committed;
        ~DropStaging()
        {
            if (committed)
                return;
            std::error_code ec;
            fs::remove_all(staging, ec);
        }
    } drop_staging { staging, committed };

    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec)
        return Error { "重置记忆文件失败: " + system_error(ec) };
    std::uint64_t file_count = 0, daily_count = 0, fact_count = 0;
    for (auto name : kMemoryFileNames) {
        auto const key = std::string(name);
        // A known file that the backup lacks is staged empty, so the import also clears it.
        // Unknown names in files are ignored. A backup with one known and one unknown name returns
        // fileCount 1.
        bool const given = files.contains(key);
        if (auto written = write_text_atomically(staging / key, given ? files[key].get<std::string>() : ""); !written.ok())
            return Error { "导入记忆文件失败: " + written.error() };
        file_count += given ? 1 : 0;
    }
    // Created even when the backup has no daily part; the switch then replaces the old daily notes
    // with an empty folder.
    fs::create_directory(staging / "daily", ec);
    if (ec)
        return Error { "创建每日记忆目录失败: " + system_error(ec) };
    if (!daily.is_null()) {
        for (auto const& [key, text] : daily.items()) {
            if (auto written = write_text_atomically(staging / "daily" / (key + ".md"), text.get<std::string>()); !written.ok())
                return Error { "导入每日记忆失败: " + written.error() };
            ++daily_count;
        }
    }
    // The new names are flushed before the commit, since from then on these files take the place
    // of the old memory.
    if (auto synced = sync_folder(staging / "daily"); !synced.ok())
        return Error { "导入每日记忆失败: " + synced.error() };
    if (auto synced = sync_folder(staging); !synced.ok())
        return Error { "导入记忆文件失败: " + synced.error() };

    auto db = TRY(open_fact_db_at(root));
    // Deleting the old facts, inserting the new ones and adding the pending row form one
    // transaction. A return before the commit leaves the old facts as they were. A backup without
    // facts ends with none stored.
    auto transaction = TRY(SqliteWriteTransaction::begin(*db, "清空事实数据库失败: "));
    TRY(sqlite_try("清空事实索引失败: ", [&] { db->exec("DELETE FROM facts_fts"); }));
    TRY(sqlite_try("清空事实数据库失败: ", [&] { db->exec("DELETE FROM facts"); }));
    for (auto const& f : facts) {
        TRY(insert_fact_record(*db, f));
        ++fact_count;
    }
    TRY(sqlite_try("重建事实索引失败: ", [&] {
        db->exec("INSERT INTO facts_fts(facts_fts) VALUES('rebuild')");
        SQLite::Statement pending(*db, "INSERT INTO pending_imports (staging) VALUES (?1)");
        pending.bind(1, staging_name);
        pending.exec();
    }));
    TRY(transaction.commit("重建事实索引失败: "));
    // Set before the switch, so a failed switch keeps the staged files.
    committed = true;

    // An error here means that the new facts are already in the database and some files may have
    // been moved; the pending row remains.
    if (auto switched = switch_to_staged(root, staging); !switched.ok())
        return Error { "导入记忆文件失败: " + switched.error() };
    // The row goes first and the folder second. If the row can't be deleted, both stay for
    // tidy_memory_folder, where repeating a finished switch moves nothing.
    if (forget_pending_import(*db, staging_name).ok())
        fs::remove_all(staging, ec);
    return json { { "fileCount", file_count }, { "dailyCount", daily_count }, { "factCount", fact_count } };
}

} // namespace caldora
