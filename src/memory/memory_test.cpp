#include "memory/commands.hpp"
#include "memory/fact_store.hpp"
#include "memory/memory_files.hpp"

#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace caldora;
namespace fs = std::filesystem;

namespace {

struct MemoryFixture : ::testing::Test {
    test::TestEnv env;
    test::TestCommands commands;
    fs::path memory = env.home() / ".caldor" / "agents" / "creation-agent" / "memory";
    MemoryFixture() { register_memory_commands(commands); }
    Result<json> call(std::string const& name, json const& args) { return commands.call(name, args); }
    std::string read(fs::path const& p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    json add(json input) { return *call("memory_add_fact", { { "input", input } }); }
};

} // namespace

TEST_F(MemoryFixture, FileWhitelistAndReadWrite)
{
    for (auto name : { "MEMORY.md", " memory.md", "daily/2024-01-01.md", "../memory.md", "notes.md" }) {
        EXPECT_EQ(call("memory_read_file", { { "name", name } }).error(), "不允许访问该记忆文件") << name;
    }
    EXPECT_FALSE(fs::exists(env.home() / ".caldor")) << "a refused name creates no folder";

    auto before = call("memory_read_file", { { "name", "today.md" } });
    EXPECT_EQ(*before, (json { { "path", (memory / "today.md").string() }, { "content", "" }, { "exists", false } }));
    EXPECT_TRUE(fs::is_directory(memory / "daily"));
    auto written = call("memory_write_file", { { "name", "today.md" }, { "content", "今天\n" } });
    EXPECT_EQ((*written)["exists"], true);
    EXPECT_EQ((*call("memory_read_file", { { "name", "today.md" } }))["content"], "今天\n");
    EXPECT_EQ(*call("memory_root_dir", json::object()), memory.string());
}

TEST_F(MemoryFixture, DailyAppendTable)
{
    struct Case {
        std::optional<std::string> existing;
        std::string content;
        std::string expected;
    } const cases[] = {
        { std::nullopt, "abc", "abc\n" },
        { "x", "abc", "x\nabc\n" },
        { "", "abc", "\nabc\n" },
        { "x\n", "abc\n", "x\nabc\n" },
        { std::nullopt, "", "\n" },
    };
    ASSERT_TRUE(memory_root().ok());
    for (auto const& c : cases) {
        auto note = memory / "daily" / "2024-05-01.md";
        fs::remove(note);
        if (c.existing)
            std::ofstream(note) << *c.existing;
        auto r = call("memory_append_daily", { { "date", "2024-05-01" }, { "content", c.content } });
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["content"], c.expected);
        EXPECT_EQ(read(note), c.expected);
    }
    for (auto bad : { "2024-5-01", "2024/05/01", "2024-05-01 ", "２０２４-05-01" })
        EXPECT_EQ(call("memory_append_daily", { { "date", bad }, { "content", "x" } }).error(), "日期格式必须为 YYYY-MM-DD") << bad;
    EXPECT_TRUE(call("memory_append_daily", { { "date", "2024-13-45" }, { "content", "x" } }).ok());
}

TEST_F(MemoryFixture, ConcurrentAppendsAreAllKept)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] { (void)call("memory_append_daily", { { "date", "2024-06-01" }, { "content", "line " + std::to_string(i) } }); });
    for (auto& t : threads)
        t.join();
    auto text = read(memory / "daily" / "2024-06-01.md");
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(text.find("line " + std::to_string(i) + "\n"), std::string::npos) << i;
}

TEST_F(MemoryFixture, DailyListingAndCleanup)
{
    ASSERT_TRUE(memory_root().ok());
    auto daily = memory / "daily";
    for (auto name : { "2024-01-01.md", "2024-03-01.md", "2024-02-01.md.md", "notes.md", "2024-01-01.txt", "2024-1-1.md" })
        std::ofstream(daily / name) << name;
    auto list = call("memory_read_daily_files", json::object());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]["content"], "2024-03-01.md");
    EXPECT_EQ((*list)[1]["content"], "2024-02-01.md.md");
    EXPECT_EQ((*list)[2]["content"], "2024-01-01.md");
    EXPECT_EQ(call("memory_read_daily_files", { { "limit", 0 } })->size(), 1u);

    // Age is judged by the modification time, never by the name.
    auto age = [&](char const* name, int days) {
        timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= days * 86400;
        times[1] = times[0];
        ::utimes((daily / name).c_str(), times);
    };
    age("notes.md", 40);
    age("2024-01-01.md", 2);
    auto removed = call("memory_cleanup_daily", { { "input", json::object() } });
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 1);
    EXPECT_FALSE(fs::exists(daily / "notes.md"));
    EXPECT_TRUE(fs::exists(daily / "2024-03-01.md"));
    EXPECT_EQ(*call("memory_cleanup_daily", { { "input", { { "retentionDays", 0 } } } }), 1);
    EXPECT_FALSE(fs::exists(daily / "2024-01-01.md"));
}

TEST_F(MemoryFixture, LegacyFolderIsMovedOnce)
{
    auto legacy = env.home() / ".caldor" / "memory";
    fs::create_directories(legacy / "daily");
    std::ofstream(legacy / "memory.md") << "old";
    EXPECT_EQ((*call("memory_read_file", { { "name", "memory.md" } }))["content"], "old");
    EXPECT_FALSE(fs::exists(legacy));
}

TEST(FactText, NgramsSearchTextAndQueries)
{
    EXPECT_EQ(cjk_ngrams("中a文"), std::vector<std::string> { "中文" });
    EXPECT_EQ(cjk_ngrams("中文字"), (std::vector<std::string> { "中文", "文字", "中文字" }));
    EXPECT_EQ(cjk_ngrams("中文中文"), (std::vector<std::string> { "中文", "文中", "中文中", "文中文" }));
    EXPECT_TRUE(cjk_ngrams("a中").empty());
    EXPECT_EQ(build_fts_query("写作 风格"), R"("作风" OR "作风格" OR "写作" OR "写作 风格" OR "写作风" OR "风格")");
    EXPECT_EQ(build_fts_query(R"(say "hi" say)"), R"("""hi""" OR "say")");
    EXPECT_EQ(build_fts_query("   "), "");
    auto thirteen = build_fts_query("一二三四五六七八九十百千万");
    std::size_t terms = 1;
    for (std::size_t p = thirteen.find(" OR "); p != std::string::npos; p = thirteen.find(" OR ", p + 1))
        ++terms;
    EXPECT_EQ(terms, 16u);
    EXPECT_EQ(normalize_tags(std::vector<std::string> { " #a ", "a", "", "##", "B", "b" }), (std::vector<std::string> { "a", "B", "b" }));
    EXPECT_EQ(normalize_tags(std::vector<std::string> { "# a" }), std::vector<std::string> { " a" });
    EXPECT_EQ(normalize_category("Style"), "preference");
    EXPECT_EQ(normalize_category(" style"), "preference");
    EXPECT_EQ(normalize_category("audience"), "audience");
}

TEST_F(MemoryFixture, AddingFacts)
{
    auto fact = add({ { "fact", "我喜欢短句" }, { "category", "style" }, { "tags", { "写作" } }, { "sessionId", "s1" } });
    EXPECT_EQ(fact["searchText"], "我喜欢短句 style 写作 我喜 喜欢 欢短 短句 句写 写作 我喜欢 喜欢短 欢短句 短句写 句写作");
    EXPECT_EQ(fact["time"].get<std::string>().size(), 16u);
    auto again = add({ { "fact", "  我喜欢短句 " }, { "category", "style" }, { "tags", { "other" } }, { "sessionId", "s1" } });
    EXPECT_EQ(again["id"], fact["id"]);
    EXPECT_EQ(again["tags"], json { "写作" });
    EXPECT_NE(add({ { "fact", "我喜欢短句" }, { "category", "style" } })["id"], fact["id"]);

    EXPECT_EQ(call("memory_add_fact", { { "input", { { "fact", "   " } } } }).error(), "事实内容不能为空");
    std::string five_hundred;
    for (int i = 0; i < 500; ++i)
        five_hundred += "字";
    EXPECT_TRUE(call("memory_add_fact", { { "input", { { "fact", five_hundred } } } }).ok());
    EXPECT_EQ(call("memory_add_fact", { { "input", { { "fact", five_hundred + "字" } } } }).error(), "事实内容过长，请保持为原子事实");
    EXPECT_EQ(call("memory_add_fact", { { "input", { { "tags", json::array() } } } }).error(),
        "invalid args `input` for command `memory_add_fact`: missing field `fact`");

    auto sql = add({ { "fact", "Robert'); DROP TABLE facts;--" }, { "time", " 2020-01-01 " } });
    EXPECT_EQ(sql["fact"], "Robert'); DROP TABLE facts;--");
    EXPECT_EQ(sql["time"], " 2020-01-01 ");
    auto positional = call("memory_add_fact", { { "input", { "positional", nullptr, "topic", nullptr, nullptr } } });
    ASSERT_TRUE(positional.ok()) << positional.error();
    EXPECT_EQ((*positional)["category"], "topic");
}

TEST_F(MemoryFixture, SearchingListingAndStatuses)
{
    auto a = add({ { "fact", "写作风格偏好短句" }, { "category", "style" }, { "tags", { "写作" } }, { "time", "2024-01-02T00:00" } });
    auto b = add({ { "fact", "涨幅达到 10% 以上才算" }, { "time", "2024-01-03T00:00" } });
    auto c = add({ { "fact", "path C:\\docs\\notes" }, { "time", "2024-01-04T00:00" } });
    auto d = add({ { "fact", "reads 100 books" }, { "time", "2024-01-05T00:00" } });

    auto ids = [](Result<json> const& r) {
        std::vector<std::int64_t> out;
        for (auto const& f : *r)
            out.push_back(f["id"].get<std::int64_t>());
        return out;
    };
    auto search = [&](json input) { return call("memory_search", { { "input", input } }); };
    EXPECT_EQ(ids(search({ { "query", "风格" } })), std::vector<std::int64_t> { a["id"] });
    EXPECT_EQ(ids(search({ { "query", "10%" } })), std::vector<std::int64_t> { b["id"] });
    EXPECT_EQ(ids(search({ { "query", "短" } })), std::vector<std::int64_t> { a["id"] }) << "a single CJK character falls back to LIKE";
    EXPECT_EQ(ids(search({ { "query", "C:\\docs" } })), std::vector<std::int64_t> { c["id"] });
    EXPECT_EQ(ids(search({ { "query", "  " }, { "limit", 2 } })), (std::vector<std::int64_t> { d["id"], c["id"] }));
    EXPECT_EQ(ids(search({ { "query", "风格" }, { "categories", { "Style" } } })).size(), 0u);
    EXPECT_EQ(ids(search({ { "query", "风格" }, { "tags", { "#写作" } } })), std::vector<std::int64_t> { a["id"] });

    auto first_search = search({ { "query", "风格" } });
    ASSERT_TRUE(first_search.ok()) << first_search.error();
    auto updated = call("memory_update_fact_statuses", { { "input", { { "updates", { { { "id", a["id"] }, { "score", 3 }, { "promoted", true } }, { { "id", 999 }, { "score", 0.5 }, { "promoted", false } } } } } } });
    EXPECT_EQ(*updated, 1);
    EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 4u);
    auto unpromoted = call("memory_list_facts", { { "input", { { "includePromoted", false } } } });
    EXPECT_EQ(unpromoted->size(), 3u);
    auto listed = call("memory_list_facts", { { "input", { { "limit", 5000 } } } });
    EXPECT_EQ((*listed)[3]["score"], 1.0);
    EXPECT_EQ((*listed)[3]["promoted"], true);

    EXPECT_EQ(*call("memory_delete_fact", { { "id", b["id"] } }), true);
    EXPECT_EQ(*call("memory_delete_fact", { { "id", b["id"] } }), false);
    SQLite::Database db((memory / "facts.db").string(), SQLite::OPEN_READWRITE);
    EXPECT_NO_THROW(db.exec("INSERT INTO facts_fts(facts_fts) VALUES('integrity-check')"));
    EXPECT_EQ(ids(search({ { "query", "10%" } })).size(), 0u);
}

TEST_F(MemoryFixture, ClearAndImport)
{
    auto first = add({ { "fact", "old fact" } });
    ASSERT_TRUE(call("memory_append_daily", { { "date", "2024-01-01" }, { "content", "old" } }).ok());
    EXPECT_EQ(*call("memory_clear_all", json::object()), true);
    EXPECT_EQ((*call("memory_read_file", { { "name", "memory.md" } }))["exists"], true);
    EXPECT_EQ(call("memory_read_daily_files", json::object())->size(), 0u);
    EXPECT_GT(add({ { "fact", "new fact" } })["id"].get<std::int64_t>(), first["id"].get<std::int64_t>());

    json backup = { { "files", { { "memory.md", "M" }, { "notes.md", "x" }, { "../profile.md", "y" } } },
        { "daily", { { "2024-05-01", "a" }, { "2024-05-02", "b" } } },
        { "facts", { { { "fact", "same" } }, { { "fact", "same" } }, { { "fact", "other" }, { "score", 0.7 } } } } };
    auto summary = call("memory_import_backup", { { "payload", backup } });
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->dump(), R"({"fileCount":1,"dailyCount":2,"factCount":3})");
    EXPECT_EQ(read(memory / "daily" / "2024-05-01.md"), "a");
    EXPECT_FALSE(fs::exists(memory.parent_path() / "profile.md"));
    EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 2u);

    // A bad backup changes nothing.
    for (json bad : { json { { "files", { { "memory.md", "NEW" } } }, { "daily", { { "2024-5-1", "x" } } } },
             json { { "files", { { "memory.md", "NEW" } } }, { "facts", { { { "fact", " " } } } } } }) {
        EXPECT_FALSE(call("memory_import_backup", { { "payload", bad } }).ok());
        EXPECT_EQ(read(memory / "memory.md"), "M");
        EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 2u);
    }
    EXPECT_EQ(call("memory_import_backup", { { "payload", { { "daily", json::object() } } } }).error(),
        "invalid args `payload` for command `memory_import_backup`: missing field `files`");
}
