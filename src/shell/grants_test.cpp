/*
 * Checks what the compiled grant table allows and refuses, how its glob matching behaves, and that
 * the compiled application configuration holds the expected identity and window. The grant tests
 * share one parsed table through compiled(), and most run a list of cases through it, printing the
 * failing key, URL or pattern. A command is checked first, by key, window label and content
 * origin; the resulting check is then handed to path_allowed for file paths, while URLs are tested
 * on the table directly. Malformed tables and version comparison are tested apart from that shared
 * table.
 */
#include "shell/app_context.hpp"
#include "shell/grants.hpp"

#include <gtest/gtest.h>

using namespace caldora;

namespace {

// The table is parsed at the first call and kept for the rest of the run, so the expectations
// inside the initializer are evaluated once, within whichever test calls first. Callers get a
// reference to the static and must not expect a fresh copy.
GrantTable const& compiled()
{
    static GrantTable const table = [] {
        auto doc = parse_json(compiled_grants_text());
        EXPECT_TRUE(doc.ok());
        auto t = GrantTable::parse(*doc);
        EXPECT_TRUE(t.ok()) << t.error();
        return std::move(t).value();
    }();
    return table;
}

TEST(Grants, CompiledTableHasEveryServiceCommand)
{
    // 158 keys of the shell's services (the trash, the PDF opener and the clipboard image among
    // them), the four of the credential store, and the tray host, sponsorship images and usable
    // font families of this shell.
    EXPECT_EQ(compiled().size(), 166u);
}

TEST(Grants, WindowsAndContent)
{
    // Each row varies one thing: the label, the content origin or the command. "mainx" is refused
    // although it starts with "main", so a label has to match as a whole, and "plugin:FS" is
    // refused because keys are case-sensitive.
    struct Case {
        char const* key;
        char const* label;
        bool app_content;
        bool allowed;
    } const cases[] = {
        { "plugin:fs|read_dir", "main", true, true },
        { "plugin:fs|read_dir", "editor-1734400000000", true, true },
        { "plugin:fs|read_dir", "settings", true, false },
        { "plugin:fs|read_dir", "mainx", true, false },
        { "plugin:fs|read_dir", "main", false, false },           // remote content
        { "plugin:window|minimize", "main", true, false },        // not granted
        { "plugin:window|set_position", "main", true, false },
        { "plugin:window|set_title", "main", true, false },
        { "plugin:window|set_always_on_top", "main", true, false },
        { "plugin:window|show", "main", true, true },
        { "plugin:window|hide", "editor-5", true, true },
        { "plugin:window|maximize", "main", true, true },
        { "plugin:window|set_size", "main", true, true },
        { "plugin:window|set_focus", "main", true, true },
        { "plugin:window|center", "main", true, true },
        { "plugin:window|close", "main", true, true },
        { "plugin:window|start_dragging", "main", true, true },
        { "plugin:store|get", "main", true, false },              // nothing for the store
        { "plugin:log|log", "main", true, false },
        { "plugin:credentials|get", "editor-2", true, true },
        { "plugin:updater|check", "main", true, true },
        { "plugin:FS|read_dir", "main", true, false },
    };
    for (auto const& c : cases) {
        auto check = compiled().check(c.key, c.label, c.app_content);
        EXPECT_EQ(check.allowed, c.allowed) << c.key << " " << c.label;
        // A refusal has to name the command, so that the message alone tells which grant is
        // lacking.
        if (!check.allowed)
            EXPECT_NE(check.refusal.find(c.key), std::string::npos);
    }
}

TEST(Grants, FileSystemPathsAnywhereOnDisk)
{
    for (auto key : { "plugin:fs|read_dir", "plugin:fs|write_text_file", "plugin:fs|rename", "plugin:fs|remove",
             "plugin:fs|trash", "plugin:fs|read_file", "plugin:fs|exists" }) {
        auto check = compiled().check(key, "main", true);
        // path_allowed works on the result of the check, so a refused key ends the test here
        // instead of going on to the paths.
        ASSERT_TRUE(check.allowed) << key;
        EXPECT_TRUE(GrantTable::path_allowed(check, "/home/user/Documents/a.md")) << key;
        EXPECT_TRUE(GrantTable::path_allowed(check, "/tmp/x")) << key;
    }
}

TEST(Grants, OpenerUrls)
{
    struct Case {
        char const* url;
        bool allowed;
    } const cases[] = {
        { "mailto:someone@example.com", true },
        { "tel:+123", true },
        { "https://example.com/a?b=c", true },
        { "http://example.com", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://x", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(compiled().url_allowed(c.url), c.allowed) << c.url;
}

TEST(Grants, GlobPatterns)
{
    struct Case {
        char const* pattern;
        char const* text;
        bool path_mode;
        bool match;
    } const cases[] = {
        { "editor-*", "editor-123", false, true },
        { "editor-*", "editor-", false, true },
        { "editor-*", "xeditor-1", false, false },
        { "main", "main", false, true },
        { "**", "/a/b/c", true, true },
        { "/a/*", "/a/b", true, true },
        { "/a/*", "/a/b/c", true, false },
        { "/a/**", "/a/b/c", true, true },
        { "/a/**/c", "/a/c", true, true },
        { "/a/?", "/a/b", true, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text, c.path_mode), c.match) << c.pattern << " " << c.text;
}

TEST(Grants, InvalidTablesAreRefused)
{
    // All four texts are well-formed JSON, so the refusal comes from GrantTable::parse and not
    // from the JSON parser.
    for (auto text : { R"({"windows": [""], "commands": {}})", R"({"windows": ["main"], "context": "remote", "commands": {}})",
             R"({"windows": ["main"], "commands": {"fs|x": [null]}})", R"({"windows": ["main"], "commands": {"plugin:fs|x": [9]}})" })
        EXPECT_FALSE(GrantTable::parse(*parse_json(text)).ok()) << text;
}

TEST(AppConfig, CompiledIdentityAndWindow)
{
    auto config = parse_app_config(compiled_app_config_text());
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->product_name, "Caldora");
    EXPECT_EQ(config->version, "5.0.1");
    EXPECT_EQ(config->identifier, "com.caldora.app");
    EXPECT_EQ(config->main_window.label, "main");
    EXPECT_EQ(config->main_window.width, 1400.0);
    EXPECT_EQ(config->main_window.height, 900.0);
    EXPECT_EQ(config->main_window.background, "#F5F8F3");
    // The size is asserted before element 1 is read. The placeholder in that element is still
    // unexpanded at this stage.
    ASSERT_EQ(config->updater.query.size(), 7u);
    EXPECT_EQ(config->updater.query[1], "versionName={{current_version}}");
    // Parts are compared from the left: 5.1.0 beats 5.0.9 because 1 > 0 in the second part decides
    // before 0 < 9 in the third. A pre-release sorts below its release, and a version with two
    // parts does not parse.
    EXPECT_EQ(compare_semver("5.0.1", "5.0.2"), -1);
    EXPECT_EQ(compare_semver("5.1.0", "5.0.9"), 1);
    EXPECT_EQ(compare_semver("5.0.1-beta", "5.0.1"), -1);
    EXPECT_FALSE(parse_semver("5.0"));
}

} // namespace
