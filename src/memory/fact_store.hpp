#pragma once
// The facts database facts.db: short atomic facts with an FTS5 index over the fact and a search
// text that carries CJK n-grams, so Chinese queries match without a word segmenter.

#include "common/json.hpp"
#include "common/result.hpp"

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

struct MemoryFact {
    std::int64_t id = 0;
    std::string fact;
    std::string search_text;
    std::vector<std::string> tags;
    std::string category;
    std::string time;
    std::string session_id;
    double score = 0;
    bool promoted = false;
};

struct MemoryImportFact {
    std::string fact;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> category;
    std::optional<std::string> time;
    std::optional<std::string> session_id;
    std::optional<double> score;
    std::optional<bool> promoted;
};

json fact_to_json(MemoryFact const& fact);

Result<std::unique_ptr<SQLite::Database>> open_fact_db();
// The same for a memory folder already resolved (callers holding the memory write lock).
Result<std::unique_ptr<SQLite::Database>> open_fact_db_at(std::filesystem::path const& root);
std::string normalize_category(std::optional<std::string> const& category);
std::vector<std::string> normalize_tags(std::optional<std::vector<std::string>> const& tags);
bool is_cjk_char(char32_t c);
std::vector<std::string> cjk_ngrams(std::string_view text);
std::string build_fts_query(std::string_view query);

// Checks a record the way insert_fact_record does, without touching the database.
Result<void> validate_fact_record(MemoryImportFact const& record);
Result<MemoryFact> insert_fact_record(SQLite::Database& db, MemoryImportFact const& record);

// Record decoding of command arguments (object or positional array); errors describe the field.
Result<MemoryImportFact> import_fact_from_json(json const& value, bool add_input);

Result<json> memory_add_fact(json const& input);
Result<json> memory_search(json const& input);
Result<json> memory_list_facts(json const& input);
Result<json> memory_update_fact_statuses(json const& input);
Result<json> memory_delete_fact(std::int64_t id);
Result<json> memory_clear_all();
Result<json> memory_import_backup(json const& payload);

} // namespace caldora
