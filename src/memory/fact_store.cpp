/*
 * Keeps short facts in a SQLite database and finds them again by full text, category and tag. Each
 * command first decodes its JSON, then opens the database, so malformed input never touches the
 * file. Facts live in one table and their index in an FTS5 table that does not follow it by
 * itself: code that adds or removes a fact must change both together. At insert, a search text
 * with overlapping pieces of CJK text is stored, and queries are cut up in the same way so that
 * the two meet. Tags and categories also pass through the same clean-up when stored and when
 * searched.
 */
#include "memory/fact_store.hpp"

#include "common/command_registry.hpp"
#include "common/sqlite.hpp"
#include "common/text.hpp"
#include "memory/memory_files.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>

namespace caldora {

namespace {

// Run at every open, hence IF NOT EXISTS throughout. The UNIQUE rule is what lets an insert
// recognise a fact it already has; session_id is '' and not NULL when absent, since SQLite treats
// NULLs as different from each other and would let duplicates in. facts_fts reads its text from
// facts by id and has no triggers, so a change to fact or search_text needs a matching index
// change.
constexpr char const* kSchema =
    "CREATE TABLE IF NOT EXISTS facts (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  fact TEXT NOT NULL,\n"
    "  search_text TEXT NOT NULL,\n"
    "  tags TEXT NOT NULL DEFAULT '[]',\n"
    "  category TEXT NOT NULL DEFAULT 'preference',\n"
    "  time TEXT NOT NULL,\n"
    "  session_id TEXT NOT NULL DEFAULT '',\n"
    "  score REAL NOT NULL DEFAULT 0,\n"
    "  promoted INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  UNIQUE(fact, category, session_id)\n"
    ");\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS facts_fts\n"
    "USING fts5(fact, search_text, content='facts', content_rowid='id');\n"
    // An import whose facts are committed but whose files may not all be in place yet.
    "CREATE TABLE IF NOT EXISTS pending_imports (staging TEXT NOT NULL);\n";

constexpr std::string_view kCategories[] = { "preference", "style", "topic", "identity", "audience" };

// Reads columns by name, so the query must select all of those used here.
MemoryFact row_to_fact(SQLite::Statement& row)
{
    MemoryFact f;
    f.id = row.getColumn("id").getInt64();
    f.fact = row.getColumn("fact").getString();
    f.search_text = row.getColumn("search_text").getString();
    // Stored tags that are not a JSON array of strings must not make the fact unreadable. They
    // count as no tags at all: ["a",1] gives an empty list, not "a".
    try {
        auto tags = json::parse(row.getColumn("tags").getString());
        if (tags.is_array()) {
            for (auto const& t : tags) {
                if (!t.is_string()) {
                    f.tags.clear();
                    break;
                }
                f.tags.push_back(t.get<std::string>());
            }
        }
    } catch (...) {
        f.tags.clear();
    }
    f.category = row.getColumn("category").getString();
    f.time = row.getColumn("time").getString();
    f.session_id = row.getColumn("session_id").getString();
    f.score = row.getColumn("score").getDouble();
    f.promoted = row.getColumn("promoted").getInt64() != 0;
    return f;
}

// Runs a reader statement; each stage failure gets its own message.
Result<std::vector<MemoryFact>> read_facts(SQLite::Database& db, char const* sql, std::function<void(SQLite::Statement&)> const& bind,
    char const* prepare_error, char const* bind_error, char const* rows_error)
{
    // Held by pointer, so that the statement made inside this step lives on through the binding
    // and reading steps.
    auto statement = TRY(sqlite_try(prepare_error, [&] { return std::make_unique<SQLite::Statement>(db, sql); }));
    TRY(sqlite_try(bind_error, [&] { bind(*statement); }));
    return sqlite_try(rows_error, [&] {
        std::vector<MemoryFact> facts;
        // A failure partway through the rows fails the whole read; no partial list is returned.
        while (statement->executeStep())
            facts.push_back(row_to_fact(*statement));
        return facts;
    });
}

Result<std::vector<MemoryFact>> query_recent_facts(SQLite::Database& db, std::int64_t limit)
{
    // time is text and is compared as text, which is also date order for the form
    // insert_fact_record generates, such as 2024-05-01T09:30. Among equal times the higher id
    // comes first.
    return read_facts(db, "SELECT * FROM facts ORDER BY time DESC, id DESC LIMIT ?1", [&](auto& s) { s.bind(1, limit); },
        "准备事实查询失败: ", "查询事实失败: ", "读取事实结果失败: ");
}

Result<std::vector<MemoryFact>> query_fts_facts(SQLite::Database& db, std::string_view query, std::int64_t limit)
{
    auto expression = build_fts_query(query);
    // A query of nothing but white space yields no terms, and FTS5 rejects an empty expression, so
    // the newest facts are returned instead.
    if (trim(expression).empty())
        return query_recent_facts(db, limit);
    // bm25 gives better matches smaller numbers, so ascending order puts the best first; time and
    // id only settle ties.
    return read_facts(db,
        "\n            SELECT f.*\n            FROM facts_fts\n            JOIN facts f ON f.id = facts_fts.rowid\n"
        "            WHERE facts_fts MATCH ?1\n            ORDER BY bm25(facts_fts), f.time DESC, f.id DESC\n            LIMIT ?2\n            ",
        [&](auto& s) {
            s.bind(1, expression);
            s.bind(2, limit);
        },
        "准备 FTS 查询失败: ", "查询 FTS 失败: ", "读取 FTS 结果失败: ");
}

// Finds the query as a substring, which the index cannot do since it matches whole tokens. The
// price is a scan of the table.
Result<std::vector<MemoryFact>> query_like_facts(SQLite::Database& db, std::string_view query, std::int64_t limit)
{
    // The backslash is the escape character, so it is escaped too: a query is matched literally.
    std::string escaped;
    for (char c : trim_white_space(query)) {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';
        escaped += c;
    }
    // For the query 50%_a the pattern is %50\%\_a%, so only the outer two percent signs act as
    // wildcards.
    std::string pattern = "%" + escaped + "%";
    return read_facts(db,
        "\n            SELECT * FROM facts\n            WHERE fact LIKE ?1 ESCAPE '\\' OR search_text LIKE ?1 ESCAPE '\\'\n"
        "            ORDER BY time DESC, id DESC\n            LIMIT ?2\n            ",
        [&](auto& s) {
            s.bind(1, pattern);
            s.bind(2, limit);
        },
        "准备 LIKE 查询失败: ", "查询 LIKE 失败: ", "读取 LIKE 结果失败: ");
}

Result<json> facts_json(std::vector<MemoryFact> const& facts)
{
    json list = json::array();
    for (auto const& f : facts)
        list.push_back(fact_to_json(f));
    return list;
}

// Field readers for record arguments: absent and null mean "not given".
bool given(json const& object, char const* key) { return object.contains(key) && !object[key].is_null(); }

Result<std::optional<std::string>> opt_string_field(json const& v, char const* key)
{
    // The caller passes null for an absent field too, so a missing key and an explicit null both
    // come back as "not given"; any other type is an error.
    if (!v.is_null() && !v.is_string())
        return Error { std::string("invalid type: ") + json_type_name(v) + ", expected a string for field `" + key + "`" };
    return v.is_null() ? std::optional<std::string>() : std::optional<std::string>(v.get<std::string>());
}

// An empty array stays distinct from "not given". One element that is not a string fails the whole
// field, unlike the lenient reading of stored tags.
Result<std::optional<std::vector<std::string>>> opt_strings_field(json const& v, char const* key)
{
    if (v.is_null())
        return std::optional<std::vector<std::string>>();
    if (!v.is_array())
        return Error { std::string("invalid type: ") + json_type_name(v) + ", expected a sequence for field `" + key + "`" };
    std::vector<std::string> out;
    for (auto const& s : v) {
        if (!s.is_string())
            return Error { std::string("invalid type: ") + json_type_name(s) + ", expected a string for field `" + key + "`" };
        out.push_back(s.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(out);
}

// The fields of a record in declared order, from an object or a positional array of exactly n.
Result<std::vector<json>> record_fields(json const& value, std::vector<char const*> const& keys, std::size_t required)
{
    // Every field starts as null, so an optional one that is left out looks the same as one sent
    // as null.
    std::vector<json> fields(keys.size());
    if (value.is_array()) {
        // The positional form has no way to skip a field: a record of four needs all four, with
        // null for those not given.
        if (value.size() != keys.size())
            return Error { "invalid length " + std::to_string(value.size()) + ", expected " + std::to_string(keys.size()) + " elements" };
        for (std::size_t i = 0; i < keys.size(); ++i)
            fields[i] = value[i];
    } else if (value.is_object()) {
        // required counts from the front of keys, so mandatory fields must be listed first. A
        // mandatory key that is present but null passes here, and the caller's type check has to
        // catch it. Keys not in the list are ignored.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (value.contains(keys[i]))
                fields[i] = value[keys[i]];
            else if (i < required)
                return Error { std::string("missing field `") + keys[i] + "`" };
        }
    } else {
        return Error { "invalid type: " + json_type_name(value) + ", expected a map" };
    }
    return fields;
}

// Null means "not given"; a value json_to_u64 refuses is reported with the field's name added.
Result<std::optional<std::uint64_t>> opt_u64_field(json const& v, char const* key)
{
    if (v.is_null())
        return std::optional<std::uint64_t>();
    auto n = json_to_u64(v);
    if (!n.ok())
        return Error { n.error() + " for field `" + key + "`" };
    return std::optional<std::uint64_t>(*n);
}

std::string joined(std::vector<std::string> const& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? " " : "") + parts[i];
    return out;
}

} // namespace

// The keys are those import_fact_from_json reads, plus id and searchText, which it ignores, so an
// object made here can be read back as an import record.
json fact_to_json(MemoryFact const& f)
{
    return json {
        { "id", f.id },
        { "fact", f.fact },
        { "searchText", f.search_text },
        { "tags", f.tags },
        { "category", f.category },
        { "time", f.time },
        { "sessionId", f.session_id },
        { "score", f.score },
        { "promoted", f.promoted },
    };
}

Result<std::unique_ptr<SQLite::Database>> open_fact_db()
{
    return open_fact_db_at(TRY(memory_root()));
}

Result<std::unique_ptr<SQLite::Database>> open_fact_db_at(std::filesystem::path const& root)
{
    auto db = TRY(sqlite_try("打开事实数据库失败: ", [&] {
        // The 5000 is the busy timeout in milliseconds: a connection that finds the database
        // locked waits that long before it fails.
        return std::make_unique<SQLite::Database>((root / "facts.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI, 5000);
    }));
    // The journal mode is set before the schema runs, so table creation already goes through the
    // write-ahead log.
    if (auto wal = use_write_ahead_log(*db); !wal.ok())
        return Error { "初始化事实数据库失败: " + wal.error() };
    TRY(sqlite_try("初始化事实数据库失败: ", [&] { db->exec(kSchema); }));
    return db;
}

// Matching is exact, including case: "style" is kept, while "Style", an unknown word or no
// category all become "preference".
std::string normalize_category(std::optional<std::string> const& category)
{
    if (category && std::find(std::begin(kCategories), std::end(kCategories), *category) != std::end(kCategories))
        return *category;
    return "preference";
}

// Trims each tag, drops leading # signs and skips empty and repeated ones, so " ##work " and
// "work" give a single "work". Order is kept and the list stops at 12 tags. Case is not folded.
std::vector<std::string> normalize_tags(std::optional<std::vector<std::string>> const& tags)
{
    std::vector<std::string> out;
    if (!tags)
        return out;
    for (auto const& raw : *tags) {
        auto tag = trim_white_space(raw);
        // A tag made only of # signs has no other character to stop at, so it is erased whole and
        // then skipped as empty.
        tag.erase(0, tag.find_first_not_of('#') == std::string::npos ? tag.size() : tag.find_first_not_of('#'));
        if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end())
            continue;
        out.push_back(tag);
        if (out.size() == 12)
            break;
    }
    return out;
}

// Covers Han characters with their extensions and compatibility forms, Japanese kana and Korean
// syllables. CJK punctuation such as U+3002 lies outside, so it never becomes part of a piece.
bool is_cjk_char(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F)
        || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF)
        || (c >= 0xAC00 && c <= 0xD7AF);
}

// Returns the distinct runs of two and of three CJK characters: 喜欢猫 gives 喜欢, 欢猫 and 喜欢猫. They are
// needed because the default FTS5 tokenizer keeps unspaced CJK text as one token, so a word inside
// it would not be found.
std::vector<std::string> cjk_ngrams(std::string_view text)
{
    std::vector<std::string> chars;
    for (char32_t c : decode_utf8(text)) {
        // Other characters are dropped before pairing, so CJK characters on either side of a space
        // or a Latin letter count as neighbours.
        if (is_cjk_char(c))
            chars.push_back(encode_utf8(c));
    }
    std::vector<std::string> grams;
    // A single character makes no piece, and the early return also avoids needless work on text
    // without CJK.
    if (chars.size() < 2)
        return grams;
    auto add = [&](std::string g) {
        if (std::find(grams.begin(), grams.end(), g) == grams.end())
            grams.push_back(std::move(g));
    };
    for (std::size_t i = 0; i + 1 < chars.size(); ++i)
        add(chars[i] + chars[i + 1]);
    if (chars.size() >= 3) {
        for (std::size_t i = 0; i + 2 < chars.size(); ++i)
            add(chars[i] + chars[i + 1] + chars[i + 2]);
    }
    return grams;
}

// Turns free text into alternatives of which one is enough for a match. The query "red 猫咪" becomes
// "red" OR "red 猫咪" OR "猫咪": the words, the pieces, which here repeat a word, and the whole query
// because it contains CJK.
std::string build_fts_query(std::string_view query)
{
    auto terms = split_unicode_whitespace(query);
    for (auto& g : cjk_ngrams(query))
        terms.push_back(std::move(g));
    auto const trimmed = trim_white_space(query);
    auto cps = decode_utf8(trimmed);
    if (std::any_of(cps.begin(), cps.end(), is_cjk_char))
        terms.push_back(trimmed);
    // Sorting brings equal terms together, which unique needs. It also means the cut to 16 keeps
    // the first terms in byte order, not in the order typed.
    std::stable_sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    if (terms.size() > 16)
        terms.resize(16);
    std::string out;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // Inside double quotes FTS5 reads a term as plain text, so words such as AND or signs such
        // as * in a query do not act as operators. A quote within the term is doubled to stay part
        // of it.
        std::string quoted = "\"";
        for (char c : terms[i]) {
            if (c == '"')
                quoted += '"';
            quoted += c;
        }
        quoted += '"';
        out += (i ? " OR " : "") + quoted;
    }
    return out;
}

Result<void> validate_fact_record(MemoryImportFact const& record)
{
    auto fact = trim_white_space(record.fact);
    if (fact.empty())
        return Error { "事实内容不能为空" };
    // Measured after trimming and in characters instead of bytes, so Chinese text gets the same
    // room as English; exactly 500 still passes.
    if (utf8_char_count(fact) > 500)
        return Error { "事实内容过长，请保持为原子事实" };
    return {};
}

// Stores a fact with its index row and returns the row as it stands in the table. If the same
// fact, category and session are already there, that row comes back unchanged, and the new tags,
// time, score and promoted flag are not applied.
Result<MemoryFact> insert_fact_record(SQLite::Database& db, MemoryImportFact const& record)
{
    TRY(validate_fact_record(record));
    auto const fact = trim_white_space(record.fact);
    auto const tags = normalize_tags(record.tags);
    auto const category = normalize_category(record.category);
    auto const session_id = record.session_id.value_or("");
    std::string time;
    // A given time is stored as it is, without a check of its form. Otherwise the local time to
    // the minute is used.
    if (record.time && !trim_white_space(*record.time).empty()) {
        time = *record.time;
    } else {
        auto now = sqlite_try([&] {
            SQLite::Statement now(db, "SELECT strftime('%Y-%m-%dT%H:%M','now','localtime')");
            return now.executeStep() ? now.getColumn(0).getString() : std::string();
        });
        // A failed clock query does not stop the insert; the fixed early time sorts such a fact
        // behind those with later ones.
        time = now.ok() && !now->empty() ? *now : "1970-01-01T00:00";
    }
    auto const tags_text = json(tags).dump(-1, ' ', false, json::error_handler_t::replace);
    std::vector<std::string> parts { fact, category };
    parts.insert(parts.end(), tags.begin(), tags.end());
    auto const base = joined(parts);
    // Pieces are made from the fact, category and tags joined together, so they also span the
    // borders. Fact 喜欢猫, category topic and tag 宠物 add 喜欢, 欢猫, 猫宠, 宠物, 喜欢猫, 欢猫宠 and 猫宠物 to the
    // text.
    for (auto& g : cjk_ngrams(base))
        parts.push_back(std::move(g));
    auto const search_text = joined(parts);
    // A score outside 0 to 1 is pulled to the nearer end, so 1.7 is stored as 1; a missing one is
    // 0.
    double const score = std::clamp(record.score.value_or(0.0), 0.0, 1.0);
    int const promoted = record.promoted.value_or(false) ? 1 : 0;

    // The fact and its index row are written together or not at all.
    TRY(sqlite_try("写入事实失败: ", [&] { db.exec("SAVEPOINT insert_fact"); }));
    // A savepoint, unlike BEGIN, also works inside a transaction the caller has already opened.
    // The steps run in a lambda so that an early return from any of them still reaches the release
    // or rollback below.
    auto written = [&]() -> Result<std::int64_t> {
        auto changes = TRY(sqlite_try("写入事实失败: ", [&] {
            SQLite::Statement insert(db,
                "\n        INSERT OR IGNORE INTO facts\n          (fact, search_text, tags, category, time, session_id, score, promoted)\n"
                "        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n        ");
            insert.bind(1, fact);
            insert.bind(2, search_text);
            insert.bind(3, tags_text);
            insert.bind(4, category);
            insert.bind(5, time);
            insert.bind(6, session_id);
            insert.bind(7, score);
            insert.bind(8, promoted);
            return insert.exec();
        }));
        // The row count has to be checked before the last rowid is read: an ignored duplicate
        // inserts nothing, and the rowid would then belong to some earlier insert.
        if (changes > 0) {
            auto const id = db.getLastInsertRowid();
            TRY(sqlite_try("写入事实索引失败: ", [&] {
                SQLite::Statement index(db, "INSERT INTO facts_fts(rowid, fact, search_text) VALUES (?1, ?2, ?3)");
                index.bind(1, id);
                index.bind(2, fact);
                index.bind(3, search_text);
                index.exec();
            }));
            return id;
        }
        // No row was added, so the fact is already stored. Its index row exists as well, and
        // adding another would index the text twice.
        auto existing = TRY(sqlite_try("读取已有事实失败: ", [&] {
            SQLite::Statement query(db, "SELECT * FROM facts WHERE fact = ?1 AND category = ?2 AND session_id = ?3");
            query.bind(1, fact);
            query.bind(2, category);
            query.bind(3, session_id);
            return query.executeStep() ? std::optional<std::int64_t>(row_to_fact(query).id) : std::nullopt;
        }));
        if (!existing)
            return Error { "事实写入后无法读取" };
        return *existing;
    }();
    if (written.ok()) {
        // With no outer transaction the release is the commit and can fail itself, so its error is
        // treated like a failed write.
        if (auto released = sqlite_try("写入事实失败: ", [&] { db.exec("RELEASE insert_fact"); }); !released.ok())
            written = Error { released.error() };
    }
    if (!written.ok()) {
        (void)sqlite_try([&] {
            // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it
            // is what removes it.
            db.exec("ROLLBACK TO insert_fact");
            db.exec("RELEASE insert_fact");
        });
        return Error { written.error() };
    }
    // Read back from the table, because for a duplicate the stored values may differ from those in
    // the record.
    auto row = TRY(sqlite_try("读取事实失败: ", [&] {
        SQLite::Statement read(db, "SELECT * FROM facts WHERE id = ?1");
        read.bind(1, *written);
        return read.executeStep() ? std::optional<MemoryFact>(row_to_fact(read)) : std::nullopt;
    }));
    if (!row)
        return Error { "读取事实失败: Query returned no rows" };
    return *row;
}

// Decodes one fact for both uses. With add_input the record has five fields, and a score or
// promoted key in an object is ignored; without it there are seven. A positional array must have
// exactly that many elements.
Result<MemoryImportFact> import_fact_from_json(json const& value, bool add_input)
{
    std::vector<char const*> keys = { "fact", "tags", "category", "time", "sessionId" };
    if (!add_input) {
        keys.push_back("score");
        keys.push_back("promoted");
    }
    // Only the first field, fact, is mandatory.
    auto fields = TRY(record_fields(value, keys, 1));
    MemoryImportFact r;
    // Also catches a fact that is present but null, which record_fields lets through.
    if (!fields[0].is_string())
        return Error { "invalid type: " + json_type_name(fields[0]) + ", expected a string for field `fact`" };
    r.fact = fields[0].get<std::string>();
    r.tags = TRY(opt_strings_field(fields[1], "tags"));
    r.category = TRY(opt_string_field(fields[2], "category"));
    r.time = TRY(opt_string_field(fields[3], "time"));
    r.session_id = TRY(opt_string_field(fields[4], "sessionId"));
    // Fields 5 and 6 exist only in the longer form, so they must not be read for add_input.
    if (!add_input) {
        if (!fields[5].is_null()) {
            if (!fields[5].is_number())
                return Error { "invalid type: " + json_type_name(fields[5]) + ", expected f64 for field `score`" };
            r.score = fields[5].get<double>();
        }
        if (!fields[6].is_null()) {
            if (!fields[6].is_boolean())
                return Error { "invalid type: " + json_type_name(fields[6]) + ", expected a boolean for field `promoted`" };
            r.promoted = fields[6].get<bool>();
        }
    }
    return r;
}

Result<json> memory_add_fact(json const& input)
{
    auto record = import_fact_from_json(input, true);
    if (!record.ok())
        return invalid_args("memory_add_fact", "input", record.error());
    auto db = TRY(open_fact_db());
    return fact_to_json(TRY(insert_fact_record(*db, *record)));
}

// Collects more candidates than asked for, by index or by substring, then filters them by category
// and tag and cuts the list to the limit.
Result<json> memory_search(json const& input)
{
    std::string query;
    std::optional<std::vector<std::string>> categories_in, tags_in;
    std::optional<std::uint64_t> limit_in;
    auto decoded = [&]() -> Result<void> {
        auto fields = TRY(record_fields(input, { "query", "categories", "tags", "limit" }, 0));
        query = TRY(opt_string_field(fields[0], "query")).value_or("");
        categories_in = TRY(opt_strings_field(fields[1], "categories"));
        tags_in = TRY(opt_strings_field(fields[2], "tags"));
        limit_in = TRY(opt_u64_field(fields[3], "limit"));
        return {};
    }();
    if (!decoded.ok())
        return invalid_args("memory_search", "input", decoded.error());

    auto db = TRY(open_fact_db());
    std::vector<std::string> categories;
    if (categories_in) {
        // Filters are normalized like stored values, so an unknown category here selects
        // "preference", the same one it would have been stored under.
        for (auto const& c : *categories_in)
            categories.push_back(normalize_category(c));
    }
    auto const tags = normalize_tags(tags_in);
    // The default is 10 and the range 1 to 50. Clamping comes before the cast, so a huge unsigned
    // value cannot turn negative.
    std::int64_t const limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit_in.value_or(10), 1, 50));
    // Filtering happens after the query, so five times the limit is fetched, within 20 to 200: a
    // limit of 10 fetches 50, 3 fetches 20 and 50 fetches 200. A strict filter can still leave
    // fewer results than the limit.
    std::int64_t const candidates_count = std::clamp<std::int64_t>(limit * 5, 20, 200);

    std::vector<MemoryFact> candidates;
    if (trim_white_space(query).empty()) {
        candidates = TRY(query_recent_facts(*db, candidates_count));
    } else {
        // An index query that fails or finds nothing falls back to the substring search, and only
        // an error from that one is reported. Searching 猫 alone needs this: a single character
        // makes no piece, and the fact 喜欢猫 is indexed only under longer tokens.
        auto fts = query_fts_facts(*db, query, candidates_count);
        if (fts.ok() && !fts->empty())
            candidates = std::move(*fts);
        else
            candidates = TRY(query_like_facts(*db, query, candidates_count));
    }
    // A fact needs one of the categories and at least one of the tags; an empty filter lets every
    // fact pass. The order of the candidates is kept.
    std::erase_if(candidates, [&](MemoryFact const& f) {
        bool category_ok = categories.empty() || std::find(categories.begin(), categories.end(), f.category) != categories.end();
        bool tag_ok = tags.empty() || std::any_of(f.tags.begin(), f.tags.end(), [&](auto const& t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); });
        return !(category_ok && tag_ok);
    });
    if (static_cast<std::int64_t>(candidates.size()) > limit)
        candidates.resize(static_cast<std::size_t>(limit));
    return facts_json(candidates);
}

Result<json> memory_list_facts(json const& input)
{
    std::optional<std::uint64_t> limit_in;
    bool exclude_promoted = false;
    auto decoded = [&]() -> Result<void> {
        auto fields = TRY(record_fields(input, { "limit", "includePromoted" }, 0));
        limit_in = TRY(opt_u64_field(fields[0], "limit"));
        if (!fields[1].is_null() && !fields[1].is_boolean())
            return Error { "invalid type: " + json_type_name(fields[1]) + ", expected a boolean for field `includePromoted`" };
        // Only an explicit false hides promoted facts; null or a missing field includes them.
        exclude_promoted = fields[1].is_boolean() && !fields[1].get<bool>();
        return {};
    }();
    if (!decoded.ok())
        return invalid_args("memory_list_facts", "input", decoded.error());
    auto db = TRY(open_fact_db());
    // The default is 500 and the range 1 to 1000, so a limit of 0 still returns one fact.
    std::int64_t const limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit_in.value_or(500), 1, 1000));
    auto facts = TRY(read_facts(*db,
        exclude_promoted ? "SELECT * FROM facts WHERE promoted = 0 ORDER BY time DESC, id DESC LIMIT ?1"
                         : "SELECT * FROM facts ORDER BY time DESC, id DESC LIMIT ?1",
        [&](auto& s) { s.bind(1, limit); }, "准备事实列表失败: ", "查询事实列表失败: ", "读取事实列表失败: "));
    return facts_json(facts);
}

// Sets score and promoted for a batch of facts in one transaction and returns how many rows were
// changed. The index is left alone, since neither column is part of it.
Result<json> memory_update_fact_statuses(json const& input)
{
    struct Update {
        std::int64_t id;
        double score;
        bool promoted;
    };
    // The whole batch is decoded before the database is opened, so one bad entry means no fact is
    // changed.
    std::vector<Update> updates;
    auto decoded = [&]() -> Result<void> {
        auto fields = TRY(record_fields(input, { "updates" }, 1));
        if (!fields[0].is_array())
            return Error { "invalid type: " + json_type_name(fields[0]) + ", expected a sequence for field `updates`" };
        for (auto const& u : fields[0]) {
            // All three fields are mandatory. An entry may be an object or an array in this order,
            // such as [12, 0.8, true].
            auto f = TRY(record_fields(u, { "id", "score", "promoted" }, 3));
            auto id = json_to_i64(f[0]);
            if (!id.ok())
                return Error { id.error() + " for field `id`" };
            if (!f[1].is_number())
                return Error { "invalid type: " + json_type_name(f[1]) + ", expected f64 for field `score`" };
            if (!f[2].is_boolean())
                return Error { "invalid type: " + json_type_name(f[2]) + ", expected a boolean for field `promoted`" };
            updates.push_back({ *id, f[1].get<double>(), f[2].get<bool>() });
        }
        return {};
    }();
    if (!decoded.ok())
        return invalid_args("memory_update_fact_statuses", "input", decoded.error());
    auto db = TRY(open_fact_db());
    auto transaction = TRY(SqliteWriteTransaction::begin(*db, "开启事实状态更新事务失败: "));
    auto total = TRY(sqlite_try("更新事实状态失败: ", [&] {
        std::int64_t changed = 0;
        SQLite::Statement update(*db, "UPDATE facts SET score = ?1, promoted = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3");
        for (auto const& u : updates) {
            // One prepared statement serves the whole batch; SQLite refuses new bindings on a
            // statement that has been stepped until it is reset.
            update.reset();
            update.bind(1, std::clamp(u.score, 0.0, 1.0));
            update.bind(2, u.promoted ? 1 : 0);
            update.bind(3, u.id);
            // An id that does not exist adds 0 and is no error. An id listed twice counts twice,
            // and its last entry stands.
            changed += update.exec();
        }
        return changed;
    }));
    TRY(transaction.commit("提交事实状态更新失败: "));
    return json(total);
}

Result<json> memory_delete_fact(std::int64_t id)
{
    auto db = TRY(open_fact_db());
    // Immediate, so parallel deleters wait for the write lock instead of failing on it.
    auto transaction = TRY(SqliteWriteTransaction::begin(*db, "开启事实删除事务失败: "));
    // The index row goes first: an external-content index needs the row's text to remove it.
    // Only a row that exists has an index row to remove.
    TRY(sqlite_try("删除事实索引失败: ", [&] {
        // The text comes from the row itself, inside the write transaction, so it cannot change
        // before the index is updated.
        SQLite::Statement exists(*db, "SELECT fact, search_text FROM facts WHERE id = ?1");
        exists.bind(1, id);
        if (!exists.executeStep())
            return;
        // This insert is the FTS5 form of a delete command. The values must equal those that were
        // indexed, because FTS5 works out from them which entries to remove; other text would
        // leave the index inconsistent.
        SQLite::Statement remove_index(*db, "INSERT INTO facts_fts(facts_fts, rowid, fact, search_text) VALUES('delete', ?1, ?2, ?3)");
        remove_index.bind(1, id);
        remove_index.bind(2, exists.getColumn(0).getString());
        remove_index.bind(3, exists.getColumn(1).getString());
        remove_index.exec();
    }));
    auto removed = TRY(sqlite_try("删除事实失败: ", [&] {
        SQLite::Statement remove(*db, "DELETE FROM facts WHERE id = ?1");
        remove.bind(1, id);
        return remove.exec();
    }));
    TRY(transaction.commit("提交事实删除失败: "));
    // False means no fact had this id, which is not treated as an error, so deleting twice is
    // harmless.
    return json(removed > 0);
}

} // namespace caldora
