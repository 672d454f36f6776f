// Sessions against Debian's chromium, headless, with pages served by a loopback server.
#include "browser/browser_runner.hpp"
#include "browser/commands.hpp"

#include "common/text.hpp"
#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace caldora;
using namespace caldora::test;
namespace fs = std::filesystem;

namespace {

// The capture-phase listeners log clicks and input events with their isTrusted flag, so a test can
// tell real browser input from events made by script. Eight elements are visible candidates for a
// snapshot (q, go, clicker, the two links, the role=button div, the LONGTEXT field and far). The
// four hidden buttons each use a different way of hiding. The 3000px spacer keeps the last button
// below the fold.
constexpr char const* kFormPage = R"HTML(<!doctype html>
<html><head><title>Form page</title>
<script>
  window.__events = [];
  document.addEventListener('click', e => __events.push('click:' + e.isTrusted + ':' + (e.target.id || '')), true);
  document.addEventListener('input', e => __events.push('input:' + e.isTrusted), true);
</script></head>
<body>
<form action="/search" method="get"><input id="q" name="q" placeholder="Search" value="old"><button id="go" type="submit">Go</button></form>
<button id="clicker">Click me</button>
<button style="display:none">hidden one</button>
<button style="visibility:hidden">hidden two</button>
<button style="opacity:0">hidden three</button>
<button style="width:0;padding:0;border:0;overflow:hidden">hidden four</button>
<a id="a.b" href="/dotted">dotted link</a>
<a aria-label='say "hi"' href="/quoted">quoted</a>
<div>one</div><div>two</div><div role="button">third div</div>
<input name="long" value="LONGTEXT">
<div style="height:3000px"></div>
<button id="far">Far away</button>
</body></html>)HTML";

// Buttons carry the ids b1 to bn and the labels B1 to Bn, so position, selector and text can be
// checked against each other: the 200th button is #b200.
std::string many_buttons(int n)
{
    std::string html = "<!doctype html><html><head><title>Many</title></head><body>";
    for (int i = 1; i <= n; ++i)
        html += "<button id=\"b" + std::to_string(i) + "\">B" + std::to_string(i) + "</button>";
    return html + "</body></html>";
}

// Processes (not zombies) whose command line mentions the text.
int processes_mentioning(std::string const& text)
{
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    // Only entries made up entirely of digits are processes; /proc also holds many other names.
    while (auto* entry = readdir(proc)) {
        std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string statline;
        std::getline(stat, statline);
        // The command name in stat stands in parentheses and may itself contain spaces or a ')',
        // so the last ')' is the one that ends it. The state letter follows after one space: in
        // "12 (a) b) S 1" the last ')' is followed by " S", which puts the state at close + 2.
        auto close = statline.rfind(')');
        if (close == std::string::npos || close + 2 >= statline.size() || statline[close + 2] == 'Z')
            continue;
        std::ifstream cmd("/proc/" + name + "/cmdline");
        std::stringstream ss;
        // Arguments in cmdline are separated by NUL bytes. Reading the whole buffer into a
        // std::string keeps them, so the search reaches arguments after the first.
        ss << cmd.rdbuf();
        if (ss.str().find(text) != std::string::npos)
            ++count;
    }
    closedir(proc);
    return count;
}

int profile_folders(fs::path const& data_dir)
{
    // With the error code a folder that does not exist gives an empty iteration and a count of 0
    // instead of an exception.
    std::error_code ec;
    int n = 0;
    for ([[maybe_unused]] auto const& e : fs::directory_iterator(data_dir / "browser-sessions", ec))
        ++n;
    return n;
}

// Asks the page through the session's own connection instead of a registered command, so the
// page's state is checked apart from the command that changed it. A failed evaluation is recorded
// as a test failure and gives null.
json eval(BrowserRunnerManager& m, std::string const& id, std::string const& expression)
{
    auto s = m.get_session(id);
    EXPECT_TRUE(s.ok());
    auto v = (*s)->client->evaluate(expression);
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? *v : json();
}

// Polls a page expression until it is true (navigation after a submit is asynchronous).
bool eventually(BrowserRunnerManager& m, std::string const& id, std::string const& expression)
{
    // The pauses alone add up to 20 s (200 times 100 ms). A failed evaluation counts as "not yet",
    // because a page that is being replaced may be unable to answer.
    for (int i = 0; i < 200; ++i) {
        auto s = m.get_session(id);
        if (s.ok()) {
            auto v = (*s)->client->evaluate(expression);
            if (v.ok() && v->is_boolean() && v->get<bool>())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Gives each test its own data folder, loopback server and session manager, with the commands
// registered as the application would call them. The data folder's path doubles as the mark by
// which the test's browser processes are found, so browsers belonging to anything else are not
// counted.
class BrowserSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.on("GET", "/form", [](FakeRequest const&) { return FakeResponse::text(kFormPage, "text/html; charset=utf-8"); });
        server.on("GET", "/search", [](FakeRequest const& r) {
            return FakeResponse::text("<!doctype html><title>Results</title><p>q=" + r.query_param("q") + "</p>", "text/html; charset=utf-8");
        });
        server.on("GET", "/small", [](FakeRequest const&) {
            return FakeResponse::text("<!doctype html><title>Small</title><button>Only</button>", "text/html; charset=utf-8");
        });
        server.on("GET", "/many", [](FakeRequest const&) { return FakeResponse::text(many_buttons(250), "text/html; charset=utf-8"); });
        manager = std::make_shared<BrowserRunnerManager>();
        register_browser_commands(commands, manager);
    }
    void TearDown() override
    {
        // Shutdown comes before the counts, since a test may leave sessions open. After it neither
        // a process nor a profile folder may remain.
        manager->shutdown();
        EXPECT_EQ(processes_mentioning(env.data_dir().string()), 0);
        EXPECT_EQ(profile_folders(env.data_dir()), 0);
    }

    // An error fails the test but does not stop it: the caller goes on with a null value, and the
    // message names the command.
    json call(std::string const& name, json const& args)
    {
        auto r = commands.call(name, args);
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
        return r.ok() ? *r : json();
    }
    // The reverse of call: success is the failure here, and the unexpected result is printed. The
    // result is dumped only when there is one.
    std::string call_error(std::string const& name, json const& args)
    {
        auto r = commands.call(name, args);
        EXPECT_FALSE(r.ok()) << name << " succeeded: " << (r.ok() ? r->dump() : "");
        return r.ok() ? std::string() : r.error();
    }

    // Members are destroyed in reverse order, so the commands and the manager go before the server
    // and the environment that they work with.
    TestEnv env;
    FakeServer server;
    std::shared_ptr<BrowserRunnerManager> manager;
    TestCommands commands;
};

TEST_F(BrowserSessionTest, PageCommandsDriveARealBrowser)
{
    // The spaces around the id are deliberate: the session must be stored under the trimmed name,
    // while the inner space and the slash stay.
    json state = call("browser_create_session", { { "sessionId", "  my session/1 " }, { "url", server.origin() + "/form" },
        { "headless", true }, { "width", 1000 }, { "height", 700 }, { "waitUntil", "load" } });
    EXPECT_EQ(state["sessionId"], "my session/1");
    EXPECT_EQ(state["url"], server.origin() + "/form");
    EXPECT_EQ(state["title"], "Form page");
    EXPECT_TRUE(state["viewport"]["width"].is_number());
    EXPECT_EQ(state["consoleLogs"], json::array());
    std::vector<std::string> keys;
    for (auto const& [k, v] : state.items())
        keys.push_back(k);
    // Comparing the keys as a vector pins their order as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string> { "sessionId", "url", "title", "viewport", "consoleLogs" }));
    std::string const id = "my session/1";

    // One browser and one profile folder named after the sanitised id.
    std::vector<std::string> folders;
    for (auto const& e : fs::directory_iterator(env.data_dir() / "browser-sessions"))
        folders.push_back(e.path().filename().string());
    ASSERT_EQ(folders.size(), 1u);
    // The space and the slash of the id both become underscores in the folder name. rfind with
    // position 0 tests for a prefix, so what follows the dash is left open.
    EXPECT_EQ(folders[0].rfind("my_session_1-", 0), 0u) << folders[0];
    EXPECT_GT(processes_mentioning(env.data_dir().string()), 0);

    // The same id answers the existing session without a second browser.
    json again = call("browser_create_session", { { "sessionId", id }, { "url", server.origin() + "/small" } });
    // The title is still that of the first page, which shows that the second call did not open its
    // url either.
    EXPECT_EQ(again["title"], "Form page");
    EXPECT_EQ(profile_folders(env.data_dir()), 1);
    // Only creation trims the id. Navigation looks it up exactly as given, so the padded form is
    // unknown and is echoed with its spaces.
    EXPECT_EQ(call_error("browser_navigate", { { "sessionId", "  my session/1 " }, { "url", "x" } }), "浏览器会话不存在:   my session/1 ");
    EXPECT_EQ(call_error("browser_navigate", { { "sessionId", id }, { "url", "  " } }), "url 不能为空");
    // A full-width space and a no-break space count as blank too, so this url is as empty as the
    // one made of ASCII spaces.
    EXPECT_EQ(call_error("browser_navigate", { { "sessionId", id }, { "url", "\u3000\u00a0" } }), "url 不能为空");
    // Full-width spaces around an id are trimmed like ASCII ones: the same session answers.
    EXPECT_EQ(call("browser_create_session", { { "sessionId", "\u3000" + id + "\u3000" } })["title"], "Form page");
    EXPECT_EQ(profile_folders(env.data_dir()), 1);
    // An unknown id of 10 MiB must not be echoed whole: the message keeps 64 characters and an
    // ellipsis.
    EXPECT_EQ(call_error("browser_snapshot", { { "sessionId", std::string(10 << 20, 's') } }), "浏览器会话不存在: " + std::string(64, 's') + "…");

    // Snapshot: hidden candidates take no number; selectors for odd ids, quoted attributes, positions.
    json snap = call("browser_snapshot", { { "sessionId", id } });
    // The body text starts at "Go" although the search field stands before it, because a field's
    // value is not part of the page's text.
    EXPECT_EQ(snap["bodyText"].get<std::string>().rfind("Go Click me", 0), 0u) << snap["bodyText"];
    std::map<std::string, json> by_text;
    std::vector<std::string> refs;
    for (auto const& e : snap["elements"]) {
        // The text of an element need not be its content: a field is listed by its value ("old",
        // "LONGTEXT") and the labelled link by its aria-label.
        by_text[e["text"].get<std::string>()] = e;
        refs.push_back(e["ref"]);
    }
    // The numbers have no gaps. Had the hidden buttons taken numbers, the references after "Click
    // me" would be shifted by four.
    EXPECT_EQ(refs, (std::vector<std::string> { "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8" }));
    for (auto const* hidden : { "hidden one", "hidden two", "hidden three", "hidden four" })
        EXPECT_FALSE(by_text.contains(hidden)) << hidden;
    EXPECT_EQ(by_text["old"]["selector"], "#q");
    EXPECT_EQ(by_text["old"]["tag"], "input");
    EXPECT_EQ(by_text["old"]["name"], "q");
    EXPECT_EQ(by_text["Go"]["type"], "submit");
    // The dot has to be escaped, since "#a.b" would select the id "a" with the class "b".
    EXPECT_EQ(by_text["dotted link"]["selector"], "#a\\.b");
    EXPECT_EQ(by_text["dotted link"]["href"], server.origin() + "/dotted");
    // The quotes inside the label must be escaped, or the attribute value would end at the first
    // of them.
    EXPECT_EQ(by_text["say \"hi\""]["selector"], "a[aria-label=\"say \\\"hi\\\"\"]");
    // This div has neither an id nor a name, so its place has to do: it is the third div among its
    // siblings, after "one" and "two".
    EXPECT_EQ(by_text["third div"]["selector"], "div:nth-of-type(3)");
    EXPECT_EQ(by_text["third div"]["role"], "button");
    EXPECT_EQ(by_text["LONGTEXT"]["selector"], "input[name=\"long\"]");
    EXPECT_EQ(by_text["Far away"]["disabled"], false);
    EXPECT_GT(by_text["Far away"]["rect"]["y"].get<double>(), 2000.0); // below the fold, still listed
    EXPECT_EQ(snap["sessionId"], id);

    // Click by reference: trusted, scrolled into view.
    std::string far_ref = by_text["Far away"]["ref"];
    // Spaces around a reference are trimmed before it is looked up.
    call("browser_click", { { "sessionId", id }, { "refId", " " + far_ref + " " } });
    // Comparing the whole joined list also proves that exactly one click has reached the page so
    // far.
    EXPECT_EQ(eval(*manager, id, "__events.filter(e => e.startsWith('click')).join(',')"), "click:true:far");
    EXPECT_GT(eval(*manager, id, "window.scrollY").get<double>(), 1000.0);
    // By visible text, then at coordinates.
    call("browser_click", { { "sessionId", id }, { "text", "Click m" } });
    EXPECT_EQ(eval(*manager, id, "__events.filter(e => e.startsWith('click')).pop()"), "click:true:clicker");
    // "Click m" is only a part of "Click me", so the search that just succeeded finds nothing once
    // exact is set.
    EXPECT_EQ(call_error("browser_click", { { "sessionId", id }, { "text", "Click m" }, { "exact", true } }).rfind("Error: 找不到浏览器页面目标元素", 0), 0u);
    EXPECT_EQ(call_error("browser_click", { { "sessionId", id }, { "refId", "e99" } }), "元素引用不存在或已过期: e99，请重新调用 browser_snapshot");

    // Typing replaces the old text with trusted input; without clear it is inserted beside it.
    call("browser_type", { { "sessionId", id }, { "refId", by_text["old"]["ref"] }, { "text", "hello" } });
    EXPECT_EQ(eval(*manager, id, "document.getElementById('q').value"), "hello");
    EXPECT_EQ(eval(*manager, id, "__events.filter(e => e.startsWith('input')).pop()"), "input:true");
    call("browser_type", { { "sessionId", id }, { "selector", "#q" }, { "text", " world" }, { "clear", false } });
    EXPECT_EQ(eval(*manager, id, "document.getElementById('q').value"), "hello world");
    // For typing, "text" is what gets typed and never a way to find the target. Without a
    // reference or selector there is no target, even though the page has a "Go" button.
    EXPECT_EQ(call_error("browser_type", { { "sessionId", id }, { "text", "Go" } }).rfind("Error: 找不到浏览器页面目标元素", 0), 0u);

    // Scroll and screenshots.
    call("browser_navigate", { { "sessionId", id }, { "url", server.origin() + "/form" } });
    json scrolled = call("browser_scroll", { { "sessionId", id } });
    EXPECT_EQ(scrolled["title"], "Form page");
    EXPECT_TRUE(eventually(*manager, id, "window.scrollY > 0"));
    for (bool full : { false, true }) {
        json shot = call("browser_screenshot", { { "sessionId", id }, { "fullPage", full } });
        EXPECT_EQ(shot["mimeType"], "image/png");
        auto png = base64_decode(shot["base64"].get<std::string>());
        ASSERT_TRUE(png.has_value());
        // The first eight bytes are the PNG signature, so this checks the decoded image itself and
        // not just the declared type.
        EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << full;
    }

    // Enter in the field submits the GET form.
    call("browser_type", { { "sessionId", id }, { "selector", "#q" }, { "text", "needle" } });
    call("browser_press", { { "sessionId", id }, { "key", "Enter" }, { "selector", "#q" } });
    // Both conditions are needed: the path alone may match while the result page is still loading.
    EXPECT_TRUE(eventually(*manager, id, "location.pathname === '/search' && document.readyState === 'complete'"));
    EXPECT_EQ(eval(*manager, id, "location.search"), "?q=needle");

    // References of an older snapshot go stale after the next one.
    call("browser_navigate", { { "sessionId", id }, { "url", server.origin() + "/small" }, { "waitUntil", "load" } });
    json small = call("browser_snapshot", { { "sessionId", id }, { "maxChars", 5 } });
    EXPECT_EQ(small["elements"].size(), 1u);
    // The far button was the last of eight elements, so its reference is e8, while the snapshot of
    // the small page knows only e1.
    EXPECT_EQ(call_error("browser_click", { { "sessionId", id }, { "refId", far_ref } }),
        "元素引用不存在或已过期: " + far_ref + "，请重新调用 browser_snapshot");

    // Closing ends the browser and removes its folder; closing again still answers.
    for (int i = 0; i < 2; ++i) {
        json closed = call("browser_close_session", { { "sessionId", id } });
        EXPECT_EQ(closed, (json { { "sessionId", id }, { "closed", true } }));
    }
    EXPECT_TRUE(manager->session_ids().empty());
    EXPECT_EQ(processes_mentioning(env.data_dir().string()), 0);
    EXPECT_EQ(profile_folders(env.data_dir()), 0);
    EXPECT_EQ(call_error("browser_snapshot", { { "sessionId", id } }), "浏览器会话不存在: " + id);
}

TEST_F(BrowserSessionTest, ConcurrentCreationsShareOneBrowserAndSnapshotsCapAt200)
{
    std::vector<std::future<Result<json>>> creations;
    for (int i = 0; i < 3; ++i) {
        // The three calls overlap on purpose. Whichever comes first creates the browser, and the
        // others must wait for it and then answer from the same session.
        creations.push_back(std::async(std::launch::async, [&] {
            return commands.call("browser_create_session", { { "sessionId", "shared" }, { "url", server.origin() + "/many" }, { "headless", true } });
        }));
    }
    for (auto& c : creations) {
        auto r = c.get();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["title"], "Many");
    }
    EXPECT_EQ(profile_folders(env.data_dir()), 1);
    EXPECT_EQ(manager->session_ids(), std::vector<std::string> { "shared" });

    json snap = call("browser_snapshot", { { "sessionId", "shared" } });
    // The page has 250 buttons, of which the element list keeps the first 200.
    ASSERT_EQ(snap["elements"].size(), 200u);
    EXPECT_EQ(snap["elements"][199]["ref"], "e200");
    EXPECT_EQ(snap["elements"][199]["selector"], "#b200");
    // The limit applies to the element list alone: the label of the last button still appears in
    // the body text.
    EXPECT_NE(snap["bodyText"].get<std::string>().find("B250"), std::string::npos);
    // The session keeps the selector for each reference handed out, which is what a later click by
    // reference is resolved with.
    auto refs = (*manager->get_session("shared"))->refs();
    EXPECT_EQ(refs.size(), 200u);
    EXPECT_EQ(refs["e1"], "#b1");
    // The application quitting (TearDown) closes the session.
}

} // namespace
