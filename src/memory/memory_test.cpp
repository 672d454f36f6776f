/*
 * Runs the memory commands by their registered names and then checks the answers against the
 * folder, the files and facts.db on disk. The fixture registers the commands and works out the
 * folder's path without creating it, so a test can first lay out files by hand and then let the
 * first command find them. The process tests start the program named by CALDORA_INVOKE with one
 * JSON request per line and read its answers from a file, which lets them kill an import midway or
 * run many writers at once.
 */
#include "memory/commands.hpp"
#include "memory/fact_store.hpp"
#include "memory/memory_files.hpp"

#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace caldora;
namespace fs = std::filesystem;

namespace {

struct MemoryFixture : ::testing::Test {
    test::TestEnv env;
    test::TestCommands commands;
    // Uses env, so env has to stay declared above it: members are initialised in order of
    // declaration.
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
    // Dereferences the result unchecked, so it suits facts that must be accepted; tests of
    // refusals use call.
    json add(json input) { return *call("memory_add_fact", { { "input", input } }); }
};

} // namespace

TEST_F(MemoryFixture, FileWhitelistAndReadWrite)
{
    // A capital letter, a leading space and a path each make the name differ from the listed one.
    for (auto name : { "MEMORY.md", " memory.md", "daily/2024-01-01.md", "../memory.md", "notes.md" }) {
        EXPECT_EQ(call("memory_read_file", { { "name", name } }).error(), "不允许访问该记忆文件") << name;
    }
    // Has to come before the first accepted name, because that call creates the folder.
    EXPECT_FALSE(fs::exists(env.home() / ".caldor")) << "a refused name creates no folder";

    auto before = call("memory_read_file", { { "name", "today.md" } });
    // Reading a file that was never written succeeds, and as a side effect leaves the daily folder
    // in place.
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
        // nullopt means there is no note and "" means an empty one. The two give different
        // results: "abc\n" against "\nabc\n".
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
    // Creates the daily folder, without which the streams below could not write their notes.
    ASSERT_TRUE(memory_root().ok());
    for (auto const& c : cases) {
        auto note = memory / "daily" / "2024-05-01.md";
        // Each case starts from its own state and not from the note left by the case before.
        fs::remove(note);
        if (c.existing)
            std::ofstream(note) << *c.existing;
        auto r = call("memory_append_daily", { { "date", "2024-05-01" }, { "content", c.content } });
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["content"], c.expected);
        EXPECT_EQ(read(note), c.expected);
    }
    // In turn: nine characters, slashes in place of dashes, a trailing space, and full-width
    // digits that take three bytes each.
    for (auto bad : { "2024-5-01", "2024/05/01", "2024-05-01 ", "２０２４-05-01" })
        EXPECT_EQ(call("memory_append_daily", { { "date", bad }, { "content", "x" } }).error(), "日期格式必须为 YYYY-MM-DD") << bad;
    // Month 13 and day 45 are accepted because only the positions of digits and dashes are
    // checked.
    EXPECT_TRUE(call("memory_append_daily", { { "date", "2024-13-45" }, { "content", "x" } }).ok());
}

// Each append rewrites the whole note, so without the lock spanning read and write a thread could
// overwrite a line another had just added.
TEST_F(MemoryFixture, ConcurrentAppendsAreAllKept)
{
    std::vector<std::thread> threads;
    // i is captured by value, since the loop changes it while earlier threads still run.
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
    // Three of the six names are daily notes, the doubled suffix included. Each file holds its own
    // name, so the content shows which file came back in which place.
    for (auto name : { "2024-01-01.md", "2024-03-01.md", "2024-02-01.md.md", "notes.md", "2024-01-01.txt", "2024-1-1.md" })
        std::ofstream(daily / name) << name;
    auto list = call("memory_read_daily_files", json::object());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]["content"], "2024-03-01.md");
    EXPECT_EQ((*list)[1]["content"], "2024-02-01.md.md");
    EXPECT_EQ((*list)[2]["content"], "2024-01-01.md");
    // A limit of 0 is raised to 1 and does not mean an empty list.
    EXPECT_EQ(call("memory_read_daily_files", { { "limit", 0 } })->size(), 1u);

    // Age is judged by the modification time, never by the name.
    auto age = [&](char const* name, int days) {
        // utimes takes the access time first and the modification time second; both are set to the
        // same moment in the past.
        timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= days * 86400;
        times[1] = times[0];
        ::utimes((daily / name).c_str(), times);
    };
    age("notes.md", 40);
    age("2024-01-01.md", 2);
    // With the default of 30 days only notes.md, aged 40 days, goes, although its name holds no
    // date. The note aged 2 days and the fresh ones stay, whatever date they are named after.
    auto removed = call("memory_cleanup_daily", { { "input", json::object() } });
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 1);
    EXPECT_FALSE(fs::exists(daily / "notes.md"));
    EXPECT_TRUE(fs::exists(daily / "2024-03-01.md"));
    // Zero days is raised to one, so the note aged 2 days goes while those written just now
    // survive.
    EXPECT_EQ(*call("memory_cleanup_daily", { { "input", { { "retentionDays", 0 } } } }), 1);
    EXPECT_FALSE(fs::exists(daily / "2024-01-01.md"));
}

TEST_F(MemoryFixture, LegacyFolderIsMovedOnce)
{
    auto legacy = env.home() / ".caldor" / "memory";
    // Laid out before any command runs: once the new folder exists, the legacy one would be left
    // where it is.
    fs::create_directories(legacy / "daily");
    std::ofstream(legacy / "memory.md") << "old";
    EXPECT_EQ((*call("memory_read_file", { { "name", "memory.md" } }))["content"], "old");
    EXPECT_FALSE(fs::exists(legacy));
}

TEST(FactText, NgramsSearchTextAndQueries)
{
    // The letter between the two characters is dropped and its neighbours are joined into one
    // pair.
    EXPECT_EQ(cjk_ngrams("中a文"), std::vector<std::string> { "中文" });
    EXPECT_EQ(cjk_ngrams("中文字"), (std::vector<std::string> { "中文", "文字", "中文字" }));
    // The pair 中文 occurs twice but is listed once; pairs come before triples.
    EXPECT_EQ(cjk_ngrams("中文中文"), (std::vector<std::string> { "中文", "文中", "中文中", "文中文" }));
    EXPECT_TRUE(cjk_ngrams("a中").empty());
    // The terms are the two words, the whole query and the pairs and triples that run across the
    // space, with repeats dropped and the rest sorted.
    EXPECT_EQ(build_fts_query("写作 风格"), R"("作风" OR "作风格" OR "写作" OR "写作 风格" OR "写作风" OR "风格")");
    // A quote inside a word is doubled within the quoted term, so it cannot end the term early.
    // The second "say" is dropped.
    EXPECT_EQ(build_fts_query(R"(say "hi" say)"), R"("""hi""" OR "say")");
    EXPECT_EQ(build_fts_query("   "), "");
    // Thirteen characters have 12 pairs and 11 triples, well above the 16 terms expected below, so
    // this shows the cap.
    auto thirteen = build_fts_query("一二三四五六七八九十百千万");
    // Starts at one because n separators stand between n + 1 terms.
    std::size_t terms = 1;
    for (std::size_t p = thirteen.find(" OR "); p != std::string::npos; p = thirteen.find(" OR ", p + 1))
        ++terms;
    EXPECT_EQ(terms, 16u);
    // Spaces and hashes around a tag are removed, tags left empty disappear and repeats are
    // dropped, but "B" and "b" remain two tags.
    EXPECT_EQ(normalize_tags(std::vector<std::string> { " #a ", "a", "", "##", "B", "b" }), (std::vector<std::string> { "a", "B", "b" }));
    // The space behind the hash stays, as the text is not trimmed again once the hash is gone.
    EXPECT_EQ(normalize_tags(std::vector<std::string> { "# a" }), std::vector<std::string> { " a" });
    // Categories match exactly, so a capital or a leading space turns "style" into the fallback.
    EXPECT_EQ(normalize_category("Style"), "preference");
    EXPECT_EQ(normalize_category(" style"), "preference");
    EXPECT_EQ(normalize_category("audience"), "audience");
}

TEST_F(MemoryFixture, AddingFacts)
{
    auto fact = add({ { "fact", "我喜欢短句" }, { "category", "style" }, { "tags", { "写作" } }, { "sessionId", "s1" } });
    // The fact, category and tag come first, then the n-grams. The fact's five characters and the
    // tag's two are read as one run of seven, giving six pairs and five triples, among them 句写,
    // which joins fact and tag.
    EXPECT_EQ(fact["searchText"], "我喜欢短句 style 写作 我喜 喜欢 欢短 短句 句写 写作 我喜欢 喜欢短 欢短句 短句写 句写作");
    EXPECT_EQ(fact["time"].get<std::string>().size(), 16u);
    // After trimming, the same text, category and session count as the same fact. The stored one
    // is returned with its first tags, and the new tag is ignored.
    auto again = add({ { "fact", "  我喜欢短句 " }, { "category", "style" }, { "tags", { "other" } }, { "sessionId", "s1" } });
    EXPECT_EQ(again["id"], fact["id"]);
    EXPECT_EQ(again["tags"], json { "写作" });
    // Without the session id the same text and category make a new fact.
    EXPECT_NE(add({ { "fact", "我喜欢短句" }, { "category", "style" } })["id"], fact["id"]);

    EXPECT_EQ(call("memory_add_fact", { { "input", { { "fact", "   " } } } }).error(), "事实内容不能为空");
    // The limit counts characters, not bytes: these 500 take 1500 bytes and are accepted, and one
    // more is refused.
    std::string five_hundred;
    for (int i = 0; i < 500; ++i)
        five_hundred += "字";
    EXPECT_TRUE(call("memory_add_fact", { { "input", { { "fact", five_hundred } } } }).ok());
    EXPECT_EQ(call("memory_add_fact", { { "input", { { "fact", five_hundred + "字" } } } }).error(), "事实内容过长，请保持为原子事实");
    EXPECT_EQ(call("memory_add_fact", { { "input", { { "tags", json::array() } } } }).error(),
        "invalid args `input` for command `memory_add_fact`: missing field `fact`");

    // The quote and the SQL must come back as plain text. A time that is given is stored as it
    // stands, spaces included.
    auto sql = add({ { "fact", "Robert'); DROP TABLE facts;--" }, { "time", " 2020-01-01 " } });
    EXPECT_EQ(sql["fact"], "Robert'); DROP TABLE facts;--");
    EXPECT_EQ(sql["time"], " 2020-01-01 ");
    // The input may also be an array whose values are matched to fields by position; the category
    // is the third.
    auto positional = call("memory_add_fact", { { "input", { "positional", nullptr, "topic", nullptr, nullptr } } });
    ASSERT_TRUE(positional.ok()) << positional.error();
    EXPECT_EQ((*positional)["category"], "topic");
}

TEST_F(MemoryFixture, SearchingListingAndStatuses)
{
    // The four times rise from a to d, so a newest-first list must read d, c, b, a.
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
    // The percent sign has to match literally; as a wildcard it would also find "reads 100 books".
    EXPECT_EQ(ids(search({ { "query", "10%" } })), std::vector<std::int64_t> { b["id"] });
    EXPECT_EQ(ids(search({ { "query", "短" } })), std::vector<std::int64_t> { a["id"] }) << "a single CJK character falls back to LIKE";
    EXPECT_EQ(ids(search({ { "query", "C:\\docs" } })), std::vector<std::int64_t> { c["id"] });
    // A blank query lists the newest facts instead of finding nothing.
    EXPECT_EQ(ids(search({ { "query", "  " }, { "limit", 2 } })), (std::vector<std::int64_t> { d["id"], c["id"] }));
    // The capital keeps this filter from matching a fact stored under "style", so the matching
    // text alone is not enough.
    EXPECT_EQ(ids(search({ { "query", "风格" }, { "categories", { "Style" } } })).size(), 0u);
    // The hash is stripped from the filter's tag before it is compared.
    EXPECT_EQ(ids(search({ { "query", "风格" }, { "tags", { "#写作" } } })), std::vector<std::int64_t> { a["id"] });

    auto first_search = search({ { "query", "风格" } });
    ASSERT_TRUE(first_search.ok()) << first_search.error();
    // There is no fact 999, so that entry is passed over without an error and the count is 1, not
    // 2.
    auto updated = call("memory_update_fact_statuses", { { "input", { { "updates", { { { "id", a["id"] }, { "score", 3 }, { "promoted", true } }, { { "id", 999 }, { "score", 0.5 }, { "promoted", false } } } } } } });
    EXPECT_EQ(*updated, 1);
    EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 4u);
    auto unpromoted = call("memory_list_facts", { { "input", { { "includePromoted", false } } } });
    EXPECT_EQ(unpromoted->size(), 3u);
    auto listed = call("memory_list_facts", { { "input", { { "limit", 5000 } } } });
    // Index 3 is a, the oldest. Its score was sent as 3 and comes back as 1.0, the upper bound.
    EXPECT_EQ((*listed)[3]["score"], 1.0);
    EXPECT_EQ((*listed)[3]["promoted"], true);

    EXPECT_EQ(*call("memory_delete_fact", { { "id", b["id"] } }), true);
    // Deleting a fact that is already gone answers false and is not an error.
    EXPECT_EQ(*call("memory_delete_fact", { { "id", b["id"] } }), false);
    SQLite::Database db((memory / "facts.db").string(), SQLite::OPEN_READWRITE);
    // FTS5 makes this special insert fail when the index is inconsistent, so it tests what the
    // updates and the delete left behind.
    EXPECT_NO_THROW(db.exec("INSERT INTO facts_fts(facts_fts) VALUES('integrity-check')"));
    EXPECT_EQ(ids(search({ { "query", "10%" } })).size(), 0u);
}

TEST_F(MemoryFixture, ClearAndImport)
{
    auto first = add({ { "fact", "old fact" } });
    ASSERT_TRUE(call("memory_append_daily", { { "date", "2024-01-01" }, { "content", "old" } }).ok());
    EXPECT_EQ(*call("memory_clear_all", json::object()), true);
    // The test has not written memory.md itself, so it is the clear that leaves the file in place.
    EXPECT_EQ((*call("memory_read_file", { { "name", "memory.md" } }))["exists"], true);
    EXPECT_EQ(call("memory_read_daily_files", json::object())->size(), 0u);
    // Ids keep rising across a clear, so an id remembered from before cannot point to a newer
    // fact.
    EXPECT_GT(add({ { "fact", "new fact" } })["id"].get<std::int64_t>(), first["id"].get<std::int64_t>());

    // The two names outside the list are skipped without failing the import, which is why
    // fileCount below is 1.
    json backup = { { "files", { { "memory.md", "M" }, { "notes.md", "x" }, { "../profile.md", "y" } } },
        { "daily", { { "2024-05-01", "a" }, { "2024-05-02", "b" } } },
        { "facts", { { { "fact", "same" } }, { { "fact", "same" } }, { { "fact", "other" }, { "score", 0.7 } } } } };
    auto summary = call("memory_import_backup", { { "payload", backup } });
    ASSERT_TRUE(summary.ok()) << summary.error();
    // factCount counts the facts in the payload, so the repeated "same" makes it 3 while only two
    // facts are stored.
    EXPECT_EQ(summary->dump(), R"({"fileCount":1,"dailyCount":2,"factCount":3})");
    // An import stores the note as given, without the final newline that an append would add.
    EXPECT_EQ(read(memory / "daily" / "2024-05-01.md"), "a");
    EXPECT_FALSE(fs::exists(memory.parent_path() / "profile.md"));
    EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 2u);

    // A bad backup changes nothing.
    for (json bad : { json { { "files", { { "memory.md", "NEW" } } }, { "daily", { { "2024-5-1", "x" } } } },
             json { { "files", { { "memory.md", "NEW" } } }, { "facts", { { { "fact", " " } } } } } }) {
        // The first backup has a misshapen date and the second a blank fact, but both also carry a
        // good memory.md. Finding "M" afterwards shows that the good part was not applied either.
        EXPECT_FALSE(call("memory_import_backup", { { "payload", bad } }).ok());
        EXPECT_EQ(read(memory / "memory.md"), "M");
        EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 2u);
    }
    EXPECT_EQ(call("memory_import_backup", { { "payload", { { "daily", json::object() } } } }).error(),
        "invalid args `payload` for command `memory_import_backup`: missing field `files`");
}

namespace {

std::string slurp(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts caldora-invoke with the request lines of a file on its standard input and its answers
// written to another file.
pid_t start_invoke(fs::path const& requests, fs::path const& answers)
{
    // Looked up before the fork, so a missing setting throws in the test process and not in a
    // child.
    char const* binary = std::getenv("CALDORA_INVOKE");
    if (!binary)
        throw std::runtime_error("CALDORA_INVOKE is not set");
    pid_t pid = ::fork();
    // The child replaces its three standard streams and then its program. If execl fails, it
    // leaves through _exit, so it does not carry on running the tests or their exit handlers as a
    // second copy.
    if (pid == 0) {
        int in = ::open(requests.c_str(), O_RDONLY);
        int out = ::open(answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        ::execl(binary, binary, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    // This is the raw wait status: 0 means a normal exit with code 0, and a process ended by a
    // signal gives another value.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::vector<json> answer_lines(fs::path const& answers)
{
    std::ifstream in(answers);
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, a line that is not JSON, such as one cut short, is discarded
        // and skipped.
        auto parsed = json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.contains("id"))
            out.push_back(parsed);
    }
    return out;
}

std::vector<std::string> leftovers(fs::path const& memory)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::recursive_directory_iterator(memory)) {
        auto name = entry.path().filename().string();
        // Matches the temporary files of single writes as well as folders named like
        // ".import.tmp-<pid>-0".
        if (name.find(".tmp-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

} // namespace

TEST_F(MemoryFixture, FailedImportLeavesTheOldMemoryWhole)
{
    ASSERT_TRUE(call("memory_write_file", { { "name", "memory.md" }, { "content", "old memory" } }).ok());
    ASSERT_TRUE(call("memory_write_file", { { "name", "profile.md" }, { "content", "old profile" } }).ok());
    ASSERT_TRUE(call("memory_append_daily", { { "date", "2024-01-01" }, { "content", "old day" } }).ok());
    add({ { "fact", "old fact" } });
    // The facts database refuses one of the backup's facts, after the files are written.
    SQLite::Database((memory / "facts.db").string(), SQLite::OPEN_READWRITE)
        .exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON facts WHEN NEW.fact = 'boom' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

    // "fine" comes before "boom", so at least one fact can already be inserted when the trigger
    // refuses; the old fact standing alone afterwards proves that it was taken back.
    json backup = { { "files", { { "memory.md", "new memory" }, { "profile.md", "new profile" } } },
        { "daily", { { "2024-02-02", "new day" } } }, { "facts", { { { "fact", "fine" } }, { { "fact", "boom" } } } } };
    auto failed = call("memory_import_backup", { { "payload", backup } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "写入事实失败: injected failure");
    EXPECT_EQ(read(memory / "memory.md"), "old memory");
    EXPECT_EQ(read(memory / "profile.md"), "old profile");
    EXPECT_EQ(read(memory / "daily" / "2024-01-01.md"), "old day\n");
    EXPECT_FALSE(fs::exists(memory / "daily" / "2024-02-02.md"));
    auto facts = call("memory_list_facts", { { "input", json::object() } });
    ASSERT_EQ(facts->size(), 1u);
    EXPECT_EQ((*facts)[0]["fact"], "old fact");
    EXPECT_EQ(leftovers(memory), std::vector<std::string> {});
    for (auto const& entry : fs::directory_iterator(memory))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".import")) << entry.path();
}

TEST(MemoryProcesses, KilledImportLeavesTheOldOrTheNewMemoryWhole)
{
    // One MiB of text, used for two files, lengthens the import so that kills can land within its
    // writes.
    std::string big(1 << 20, 'N');
    json daily = json::object(), facts = json::array();
    for (int i = 1; i <= 28; ++i)
        daily[std::string("2024-03-") + (i < 10 ? "0" : "") + std::to_string(i)] = "new day " + std::to_string(i);
    for (int i = 0; i < 300; ++i)
        facts.push_back({ { "fact", "new fact " + std::to_string(i) } });
    json const backup = { { "files", { { "memory.md", big }, { "profile.md", "new profile" }, { "today.md", big } } }, { "daily", daily }, { "facts", facts } };

    // One import run to its end tells how long a whole run takes; the kills are spread over it.
    auto run_time = std::chrono::microseconds(0);
    // Trial t kills after run_time * t / 24: trial 0 at once, trial 12 halfway and trial 23
    // shortly before the expected end. Trial -1 is the timed run.
    int const trials = 24;
    for (int trial = -1; trial < trials; ++trial) {
        // Built anew for each trial, so every import starts from the same old memory.
        test::TestEnv env;
        test::TestCommands commands;
        register_memory_commands(commands);
        ASSERT_TRUE(commands.call("memory_write_file", { { "name", "memory.md" }, { "content", "old memory" } }).ok());
        ASSERT_TRUE(commands.call("memory_write_file", { { "name", "profile.md" }, { "content", "old profile" } }).ok());
        ASSERT_TRUE(commands.call("memory_append_daily", { { "date", "2024-01-01" }, { "content", "old day" } }).ok());
        ASSERT_TRUE(commands.call("memory_add_fact", { { "input", { { "fact", "old fact" } } } }).ok());
        fs::path const memory = *memory_root();

        fs::path const requests = env.root() / "requests", answers = env.root() / "answers";
        std::ofstream(requests) << json { { "id", 1 }, { "cmd", "memory_import_backup" }, { "args", { { "payload", backup } } } }.dump() << "\n";
        auto const started = std::chrono::steady_clock::now();
        pid_t const pid = start_invoke(requests, answers);
        if (trial < 0) {
            ASSERT_EQ(wait_for(pid), 0);
            run_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
            auto lines = answer_lines(answers);
            ASSERT_EQ(lines.size(), 1u);
            ASSERT_TRUE(lines[0].contains("ok")) << lines[0].dump();
            continue;
        }
        ::usleep(static_cast<useconds_t>(run_time.count() * trial / trials));
        ::kill(pid, SIGKILL);
        // Reaps the killed process. Until then its pid would still exist, and temporary files are
        // kept while the process in their name is running.
        wait_for(pid);

        // The next start finishes or forgets what the killed one left.
        std::ofstream(requests) << json { { "id", 1 }, { "cmd", "memory_root_dir" } }.dump() << "\n";
        // This has to be another process: memory_root tidies a folder once per process, and this
        // one already did so when it wrote the old memory.
        ASSERT_EQ(wait_for(start_invoke(requests, answers)), 0);

        std::vector<std::string> notes, fact_texts;
        auto const daily_files = commands.call("memory_read_daily_files", json::object());
        auto const fact_list = commands.call("memory_list_facts", { { "input", json::object() } });
        ASSERT_TRUE(daily_files.ok() && fact_list.ok());
        for (auto const& note : *daily_files)
            notes.push_back(note["content"]);
        for (auto const& fact : *fact_list)
            fact_texts.push_back(fact["fact"]);
        std::string const memory_text = slurp(memory / "memory.md");
        // Every part must be old, or every part new. A mix, such as the new memory.md beside the
        // old note, fails both tests. The count of 28 notes also means that the old day is gone.
        bool const old_memory = memory_text == "old memory" && slurp(memory / "profile.md") == "old profile"
            && notes == std::vector<std::string> { "old day\n" } && fact_texts == std::vector<std::string> { "old fact" };
        bool const new_memory = memory_text == big && slurp(memory / "profile.md") == "new profile"
            && slurp(memory / "today.md") == big && notes.size() == 28 && fact_texts.size() == 300;
        EXPECT_TRUE(old_memory || new_memory) << "trial " << trial << ": memory.md of " << memory_text.size() << " bytes, "
                                              << notes.size() << " notes, " << fact_texts.size() << " facts";
        EXPECT_EQ(leftovers(memory), std::vector<std::string> {}) << "trial " << trial;
    }
}

TEST(MemoryProcesses, SixteenProcessesDeleteAndAddFactsWithoutLockErrors)
{
    test::TestEnv env;
    test::TestCommands commands;
    register_memory_commands(commands);
    // Makes 240 facts to delete and as many to add, 30 requests for each process.
    int const processes = 16, per_process = 15;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < processes * per_process; ++i)
        ids.push_back((*commands.call("memory_add_fact", { { "input", { { "fact", "doomed " + std::to_string(i) } } } }))["id"]);

    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        std::ofstream requests(env.root() / ("requests-" + std::to_string(p)));
        for (int k = 0; k < per_process; ++k) {
            // Each process gets its own slice of ids, so no two delete the same fact: process 2
            // with k = 3 takes ids[33].
            requests << json { { "id", k }, { "cmd", "memory_delete_fact" }, { "args", { { "id", ids[p * per_process + k] } } } }.dump() << "\n";
            // Answer ids from 1000 up mark the adds, which lets the check below tell them from the
            // deletes.
            requests << json { { "id", 1000 + k }, { "cmd", "memory_add_fact" }, { "args", { { "input", { { "fact", "kept " + std::to_string(p) + "-" + std::to_string(k) } } } } } }.dump() << "\n";
        }
        // Flushes the requests to disk before the child opens the file.
        requests.close();
        pids.push_back(start_invoke(env.root() / ("requests-" + std::to_string(p)), env.root() / ("answers-" + std::to_string(p))));
    }
    for (int p = 0; p < processes; ++p) {
        EXPECT_EQ(wait_for(pids[p]), 0);
        auto lines = answer_lines(env.root() / ("answers-" + std::to_string(p)));
        ASSERT_EQ(lines.size(), 2u * per_process) << "process " << p;
        for (auto const& line : lines) {
            ASSERT_TRUE(line.contains("ok")) << "process " << p << ": " << line.dump();
            // A delete must answer true, meaning that this process removed the fact; an add
            // answers with something else and only has to succeed.
            if (line["id"].get<int>() < 1000)
                EXPECT_EQ(line["ok"], true) << line.dump();
        }
    }
    // A failed listing becomes an empty array, which the size check then reports.
    auto const facts = commands.call("memory_list_facts", { { "input", json::object() } }).value_or(json::array());
    EXPECT_EQ(facts.size(), static_cast<std::size_t>(processes * per_process));
    for (auto const& fact : facts)
        EXPECT_TRUE(fact["fact"].get<std::string>().starts_with("kept ")) << fact.dump();
    SQLite::Database db((*memory_root() / "facts.db").string(), SQLite::OPEN_READWRITE);
    EXPECT_NO_THROW(db.exec("INSERT INTO facts_fts(facts_fts) VALUES('integrity-check')"));
}

TEST_F(MemoryFixture, DeletingAFactReportsAFailingIndexRow)
{
    auto fact = add({ { "fact", "indexed" } });
    // An index that cannot take the removal (here: a plain table in its place) must not leave
    // the fact half removed behind a success.
    {
        SQLite::Database db((memory / "facts.db").string(), SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE facts_fts; CREATE TABLE facts_fts (x)");
    }
    auto removed = call("memory_delete_fact", { { "id", fact["id"] } });
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(removed.error().starts_with("删除事实索引失败: ")) << removed.error();
    // The fact is still listed, so the failed index step also undid the removal of its row.
    EXPECT_EQ(call("memory_list_facts", { { "input", json::object() } })->size(), 1u);
}

TEST_F(MemoryFixture, StaleTemporaryFilesAreRemovedAtTheNextStart)
{
    // A process that has ended and one that still runs (this one).
    pid_t gone = ::fork();
    // Exits at once; after wait_for its pid no longer belongs to a running process.
    if (gone == 0)
        ::_exit(0);
    wait_for(gone);
    // Made by hand and not through memory_root, so the leftovers are already there when the folder
    // is first tidied.
    fs::create_directories(memory / "daily");
    for (std::string const& name : std::vector<std::string> { "memory.md.tmp-" + std::to_string(gone), "daily/2024-01-01.md.tmp-" + std::to_string(gone),
             "profile.md.tmp-" + std::to_string(::getpid()), "notes.tmp-x" })
        std::ofstream(memory / name) << "secret";
    fs::create_directories(memory / (".import.tmp-" + std::to_string(gone) + "-0") / "daily");
    // This first call for the folder does the tidying.
    ASSERT_TRUE(memory_root().ok());
    std::vector<std::string> left;
    for (auto const& entry : fs::recursive_directory_iterator(memory))
        if (entry.path().filename().string().find("tmp") != std::string::npos)
            left.push_back(fs::relative(entry.path(), memory).string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    // Two names stay: one ends in no process id, and the other belongs to this process, which is
    // still running. The ended process loses its files and its import folder, contents included.
    EXPECT_EQ(left, (std::vector<std::string> { "notes.tmp-x", "profile.md.tmp-" + std::to_string(::getpid()) }));
}
