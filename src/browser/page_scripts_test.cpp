// Key events, element targeting descriptions, limits, ids and the browser command line.
#include "browser/browser_launch.hpp"
#include "browser/page_scripts.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using namespace caldora;

// Each combination is built twice: the keyDown payload is compared as a whole, while keyUp must
// name the same key but carry no text.
TEST(KeyEventPayload, KeysAndCombinations)
{
    struct Case {
        char const* combination;
        char const* key;
        char const* code;
        int vk;
        int modifiers;
        char const* text; // on keyDown
    };
    // The modifier column is the OR of the bits, not a sum: "alt+option+meta+command+x" is 1 | 1 |
    // 4 | 4 = 5, and "Ctrl+Control+A" stays at 2. The later rows cover input that splits to
    // nothing, spaces around parts, and keys without a virtual key code.
    Case const cases[] = {
        { "Enter", "Enter", "Enter", 13, 0, "\r" },
        { "return", "Enter", "Enter", 13, 0, "\r" },
        { "Cmd+Enter", "Enter", "Enter", 13, 4, "\r" },
        { "tab", "Tab", "Tab", 9, 0, "\t" },
        { "Esc", "Escape", "Escape", 27, 0, "" },
        { "Backspace", "Backspace", "Backspace", 8, 0, "" },
        { "DELETE", "Delete", "Delete", 46, 0, "" },
        { "up", "ArrowUp", "ArrowUp", 38, 0, "" },
        { "ArrowDown", "ArrowDown", "ArrowDown", 40, 0, "" },
        { "left", "ArrowLeft", "ArrowLeft", 37, 0, "" },
        { "arrowright", "ArrowRight", "ArrowRight", 39, 0, "" },
        { "ctrl+shift+a", "a", "KeyA", 65, 10, "" },
        { "Ctrl+Control+A", "A", "KeyA", 65, 2, "" },
        { "A", "A", "KeyA", 65, 0, "A" },
        { "a", "a", "KeyA", 65, 0, "a" },
        { "1", "1", "Key1", 49, 0, "1" },
        { ";", ";", "Key;", 59, 0, ";" },
        { "alt+option+meta+command+x", "x", "KeyX", 88, 5, "" },
        { "F5", "F5", "F5", 0, 0, "" },
        { "Fn+a", "a", "KeyA", 65, 0, "a" },
        { "+", "+", "Key+", 43, 0, "+" },
        { " Shift + Tab ", "Tab", "Tab", 9, 8, "\t" },
        { "", "", "", 0, 0, "" },
        { "é", "é", "é", 0, 0, "" },
    };
    for (auto const& c : cases) {
        json down = key_event_payload(c.combination, "keyDown");
        json expected = json::object();
        expected["type"] = "keyDown";
        expected["key"] = c.key;
        expected["code"] = c.code;
        expected["windowsVirtualKeyCode"] = c.vk;
        expected["nativeVirtualKeyCode"] = c.vk;
        expected["modifiers"] = c.modifiers;
        expected["text"] = c.text;
        // Comparing the dumps also catches a field that is added or missing, which checks of
        // single fields would not.
        EXPECT_EQ(down.dump(), expected.dump()) << c.combination;
        json up = key_event_payload(c.combination, "keyUp");
        EXPECT_EQ(up["type"], "keyUp");
        EXPECT_EQ(up["text"], "") << c.combination;
        EXPECT_EQ(up["key"], c.key);
    }
}

// Checks which input wins when several are given, and the exact JSON that target_script will
// embed.
TEST(TargetExpression, ReferenceSelectorAndText)
{
    ElementRefs refs { { "e1", "#first" }, { "e2", "a[aria-label=\"x\"]" } };
    struct Case {
        std::optional<std::string> ref, selector, text;
        bool exact;
        char const* expected;
    };
    // In order: a ref beats a selector, a padded ref is trimmed before lookup, a blank ref leaves
    // the selector in force, text stands alone, and script-like text survives with only its double
    // quote escaped.
    Case const cases[] = {
        { "e1", "#ignored", std::nullopt, false, R"({"exact":false,"selector":"#first","text":""})" },
        { " e2 ", std::nullopt, " Go ", true, R"({"exact":true,"selector":"a[aria-label=\"x\"]","text":"Go"})" },
        { "  ", " #sel ", std::nullopt, false, R"({"exact":false,"selector":"#sel","text":""})" },
        { std::nullopt, std::nullopt, "Submit", false, R"({"exact":false,"selector":"","text":"Submit"})" },
        { std::nullopt, std::nullopt, "</script>\"'`${x}", false, R"({"exact":false,"selector":"","text":"</script>\"'`${x}"})" },
    };
    for (auto const& c : cases) {
        auto r = target_expression(c.ref, c.selector, c.text, c.exact, refs);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
    }
    // The usable selector "#x" must not rescue an unknown ref. The message shows the ref after
    // trimming, "e9" without its spaces.
    auto stale = target_expression(std::string(" e9 "), std::string("#x"), std::nullopt, false, refs);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), "元素引用不存在或已过期: e9，请重新调用 browser_snapshot");
}

TEST(Snapshot, LimitsAndReferenceMap)
{
    struct Case {
        std::optional<std::uint64_t> given;
        std::uint32_t limit;
    };
    // Values on and just outside the bounds: 999 rises to 1000, 1000 and 30000 stay, 40000 falls
    // to 30000, and an explicit 0 is clamped rather than treated as absent.
    for (auto const& c : { Case { std::nullopt, 12000 }, Case { 0, 1000 }, Case { 999, 1000 }, Case { 1000, 1000 }, Case { 12000, 12000 },
             Case { 30000, 30000 }, Case { 40000, 30000 } })
        EXPECT_EQ(snapshot_limit(c.given), c.limit);

    // Of six entries two refs survive: one entry lacks a selector, one has a numeric ref, one is
    // not an object, and the second e1 replaces the first.
    json result = json::parse(R"({"elements":[{"ref":"e1","selector":"#a"},{"ref":"e2"},{"ref":3,"selector":"#c"},
        {"ref":"e1","selector":"#later"},"junk",{"ref":"e4","selector":"#d"}]})");
    EXPECT_EQ(refs_from_snapshot(result), (ElementRefs { { "e1", "#later" }, { "e4", "#d" } }));
    EXPECT_TRUE(refs_from_snapshot(json::object()).empty());
    // An elements value of the wrong type yields an empty map, just like a missing one.
    EXPECT_TRUE(refs_from_snapshot(json::parse(R"({"elements":{}})")).empty());

    // Caller text reaches the scripts only as JSON literals.
    std::string script = snapshot_script("id\"); alert(1); (\"", 1500);
    // The quotes in the id must arrive escaped, so the whole id stays inside one string literal
    // and alert is never code.
    EXPECT_NE(script.find(R"("id\"); alert(1); (\"")"), std::string::npos);
    EXPECT_NE(script.find("const limit = 1500;"), std::string::npos);
    // The id holds a single backslash, which the JSON literal doubles; the raw string shows the
    // script text exactly.
    EXPECT_NE(browser_state_script("a\\b").find(R"(sessionId: "a\\b")"), std::string::npos);
}

// Normalizing trims only the ends of an id, while sanitizing replaces characters one for one.
TEST(BrowserLaunch, IdsAndProfileNames)
{
    EXPECT_EQ(normalize_session_id(std::string("  a b/c  ")), "a b/c");
    EXPECT_EQ(sanitize_path_segment("a b/c"), "a_b_c");
    // Replacement goes by character, not byte: the space, "é" and "中" give one underscore each,
    // though the last two take several bytes in UTF-8.
    EXPECT_EQ(sanitize_path_segment("Ab-9_.x é中"), "Ab-9__x___");
    // No id and a blank id are handled alike: both get a generated one that starts with "browser_"
    // and ends with the process id. It must already be a valid path segment, so sanitizing leaves
    // it unchanged.
    for (std::optional<std::string> absent : { std::optional<std::string>(), std::optional<std::string>("  ") }) {
        std::string id = normalize_session_id(absent);
        std::string suffix = "_" + std::to_string(::getpid());
        EXPECT_EQ(id.rfind("browser_", 0), 0u) << id;
        EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix) << id;
        EXPECT_EQ(sanitize_path_segment(id), id);
    }
    // Ids generated back to back never coincide.
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(normalize_session_id(std::nullopt));
    // Sorting comes first because std::unique detects only neighbouring duplicates.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// Covers default options, a full headless set, and options that must add no flags.
TEST(BrowserLaunch, CommandLine)
{
    auto has = [](std::vector<std::string> const& args, std::string const& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    LaunchOptions plain;
    auto args = browser_arguments(9222, "/tmp/p", plain, false);
    // The whole vector is compared, so the order of the flags and the absence of extras are fixed
    // too.
    EXPECT_EQ(args, (std::vector<std::string> { "--remote-debugging-port=9222", "--user-data-dir=/tmp/p", "--no-first-run",
                        "--no-default-browser-check", "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                        "--new-window" }));
    LaunchOptions full;
    full.headless = true;
    // Only the width is set; the expected "800,900" shows that the missing height is filled in as
    // 900.
    full.width = 800;
    full.user_agent = "  Bot/1 ";
    args = browser_arguments(1, "/p", full, true);
    for (char const* a : { "--no-sandbox", "--headless=new", "--hide-scrollbars", "--window-size=800,900", "--user-agent=Bot/1" })
        EXPECT_TRUE(has(args, a)) << a;
    for (auto const& a : args)
        EXPECT_EQ(a.find("remote-allow-origins"), std::string::npos);
    LaunchOptions height_only;
    height_only.height = 500;
    height_only.user_agent = "   ";
    args = browser_arguments(1, "/p", height_only, false);
    // Seven is the count of the plain command line above, so neither a height without headless
    // mode nor a blank user agent adds an argument.
    EXPECT_EQ(args.size(), 7u);
}

// Covers two kinds of failure, a process that cannot be started and one that starts but never
// opens its port; the message prefix tells them apart.
TEST(BrowserLaunch, FailedStartsLeaveNothingBehind)
{
    test::TestEnv env(json { { "timeScale", 0.02 } }); // the 15 s wait for the debugging port becomes 0.3 s
    auto sessions = env.data_dir() / "browser-sessions";
    struct Case {
        std::string executable;
        std::string message_start;
    };
    // A folder taken as the executable cannot start; a program that exits at once never answers.
    for (auto const& c : { Case { env.root().string(), "启动浏览器失败: " }, Case { "/bin/true", "等待浏览器调试端口启动超时: 读取浏览器调试信息失败: " } }) {
        env.env().set("CALDORA_BROWSER_EXECUTABLE", c.executable);
        auto r = launch_browser("s1", LaunchOptions {});
        ASSERT_FALSE(r.ok()) << c.executable;
        EXPECT_EQ(r.error().rfind(c.message_start, 0), 0u) << r.error();
        // The profile folder of the failed launch must be gone. is_empty throws on a missing path,
        // so the parent folder itself has to exist.
        EXPECT_TRUE(std::filesystem::is_empty(sessions)) << c.executable;
    }
    // A missing override falls through to the installed browser; blanks are ignored.
    for (char const* value : { "/nonexistent/browser", "   " }) {
        // Both values must be passed over without an error, which requires an installed browser on
        // the machine running the test.
        env.env().set("CALDORA_BROWSER_EXECUTABLE", value);
        auto path = browser_executable_path();
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_NE(path->string(), value);
    }
}

// Three profiles differ only in their lock: none, one naming a dead process, and one naming a live
// process. Only the last may survive the sweep.
TEST(BrowserLaunch, StaleProfilesAreSweptAtStart)
{
    test::TestEnv env;
    auto sessions = env.data_dir() / "browser-sessions";
    std::filesystem::create_directories(sessions / "old-1" / "Default");
    std::filesystem::create_directories(sessions / "dead-2");
    std::filesystem::create_directories(sessions / "live-3");
    // Zero-filled and passed with one byte less than its size, so the name stays terminated even
    // if gethostname truncates it.
    char host[256] = { 0 };
    ::gethostname(host, sizeof host - 1);
    // The lock is a symlink whose target text is "host-pid"; it points to no real file, which
    // create_symlink allows. The number is above the highest process id Linux can assign, so no
    // running process can match it.
    std::filesystem::create_symlink(std::string(host) + "-999999999", sessions / "dead-2" / "SingletonLock");
    // The test's own process id is certain to be alive during the sweep.
    std::filesystem::create_symlink(std::string(host) + "-" + std::to_string(::getpid()), sessions / "live-3" / "SingletonLock");
    sweep_stale_profiles();
    std::vector<std::string> left;
    for (auto const& e : std::filesystem::directory_iterator(sessions))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "live-3" });
}
