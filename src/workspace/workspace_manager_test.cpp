/*
 * Drives the workspace code from three sides: the text formatting and parsing of project files is
 * called directly, the workspace commands go through the fixture's call and call_error, and one
 * case talks to the manager object itself. The usual path is to prepare folders under base, send a
 * command, then compare the answer with what is on disk and with the events collected meanwhile.
 * Events are a shared queue that take() empties, so the point where a test takes them decides
 * which commands it is judging. Error texts are compared literally, because callers see them as
 * they are.
 */
#include "workspace/workspace_manager.hpp"

#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace caldora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// The fraction has 0, 3, 6 or 9 digits, whichever is the fewest that loses nothing: 100 ms gives
// .100 and not .1, 123456 us gives six digits, and a whole second has no fraction at all. The
// offset is written +00:00, not Z.
TEST(ProjectFile, TimesAreRfc3339WithShortestFraction)
{
    using namespace std::chrono;
    system_clock::time_point const epoch {};
    std::vector<std::pair<nanoseconds, std::string>> const cases = {
        { nanoseconds(0), "1970-01-01T00:00:00+00:00" },
        { milliseconds(125), "1970-01-01T00:00:00.125+00:00" },
        { milliseconds(100), "1970-01-01T00:00:00.100+00:00" },
        { microseconds(123456), "1970-01-01T00:00:00.123456+00:00" },
        { nanoseconds(1), "1970-01-01T00:00:00.000000001+00:00" },
        { seconds(1740816902) + milliseconds(125), "2025-03-01T08:15:02.125+00:00" },
    };
    // The cast is needed because system_clock may tick more coarsely than a nanosecond and such a
    // narrowing is not implicit. The 1 ns case holds only where the clock keeps nanoseconds; a
    // coarser one would truncate it to zero.
    for (auto const& [offset, text] : cases)
        EXPECT_EQ(rfc3339_utc(epoch + duration_cast<system_clock::duration>(offset)), text);
}

// Unknown keys and an empty name are accepted. A missing or duplicated key, a wrong type, a root
// that is not an object and truncated text are refused. The version has to fit an unsigned 32-bit
// integer, so -1, 1.5 and 4294967296 (one above the maximum) all fail.
TEST(ProjectFile, StrictReading)
{
    std::string const settings = R"("workspace":{"defaultSubDirs":["a"],"artifactAutoSave":false,"artifactThreshold":7})";
    // Puts a valid workspace section behind the given head, so that a case built with it can fail
    // only because of its head. Cases about the section itself build their text by hand.
    auto with = [&](std::string head) { return "{" + head + "," + settings + "}"; };
    std::string const good_head = R"("version":2,"name":"n","createdAt":"t","caldorVersion":"v")";
    struct Case {
        std::string text;
        bool ok;
    };
    std::vector<Case> const cases = {
        { with(good_head), true },
        { with(good_head + R"(,"extra":[1,2])"), true },
        { with(R"("version":1,"name":"","createdAt":"t","caldorVersion":"v")"), true },
        { "{" + good_head + "}", false },
        { with(R"("version":1,"name":"a","name":"b","createdAt":"t","caldorVersion":"v")"), false },
        { with(R"("version":-1,"name":"n","createdAt":"t","caldorVersion":"v")"), false },
        { with(R"("version":4294967296,"name":"n","createdAt":"t","caldorVersion":"v")"), false },
        { with(R"("version":1.5,"name":"n","createdAt":"t","caldorVersion":"v")"), false },
        { with(R"("version":1,"name":3,"createdAt":"t","caldorVersion":"v")"), false },
        { with(R"("version":1,"createdAt":"t","caldorVersion":"v")"), false },
        { "{" + good_head + R"(,"workspace":{"defaultSubDirs":[],"artifactAutoSave":"yes","artifactThreshold":1}})", false },
        { "{" + good_head + R"(,"workspace":{"defaultSubDirs":[],"artifactAutoSave":true}})", false },
        { "[]", false },
        { "{", false },
    };
    for (auto const& c : cases) {
        auto config = project_config_from_text(c.text);
        // error() is asked for only when parsing failed, since a successful result has none to
        // give.
        EXPECT_EQ(config.ok(), c.ok) << c.text << (config.ok() ? "" : " : " + config.error());
    }
    // Accepting the text is not enough: these values differ from what a fresh project gets
    // (version 1, saving on, threshold 200), so a reader that fell back to defaults would be
    // caught here. The assertion has to come before the arrows, which need a successful result.
    auto config = project_config_from_text(with(good_head));
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->version, 2u);
    EXPECT_EQ(config->workspace.default_sub_dirs, std::vector<std::string> { "a" });
    EXPECT_FALSE(config->workspace.artifact_auto_save);
    EXPECT_EQ(config->workspace.artifact_threshold, 7u);
}

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class OpenTest : public test::WorkspaceTest { };

TEST_F(OpenTest, FreshFolderIsInitialisedWithExactProjectFile)
{
    // Two levels below base, so opening has to create the parent as well; the last component
    // becomes the project name.
    root = base / "deep" / "notes";
    json const config = call("workspace_open", { { "root", root.string() } });
    // The creation time cannot be known in advance, so it is checked by pattern and then spliced
    // into the expected texts. The empty default turns a missing key into a failed match instead
    // of an exception.
    std::string const created = config.value("createdAt", "");
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << created;
    std::string const expected = "{\n  \"version\": 1,\n  \"name\": \"notes\",\n  \"createdAt\": \"" + created
        + "\",\n  \"caldorVersion\": \"5.0.1\",\n  \"workspace\": {\n    \"defaultSubDirs\": [\n      \"文章\",\n"
          "      \"素材\",\n      \"排版记录\"\n    ],\n    \"artifactAutoSave\": true,\n    \"artifactThreshold\": 200\n  }\n}";
    EXPECT_EQ(read_text(root / ".caldor" / "project.json"), expected);
    // The answer to the caller carries the same keys in the same order as the file, here in
    // compact form.
    EXPECT_EQ(config.dump(), R"({"version":1,"name":"notes","createdAt":")" + created
            + R"(","caldorVersion":"5.0.1","workspace":{"defaultSubDirs":["文章","素材","排版记录"],"artifactAutoSave":true,"artifactThreshold":200}})");
    EXPECT_EQ(read_text(root / ".caldor" / "artifacts" / "index.json"), "[]");
    for (auto dir : { ".caldor/sessions", "文章", "素材", "排版记录" })
        EXPECT_TRUE(fs::is_directory(root / dir)) << dir;

    // Taken before the next command, so exactly one event must have come from the opening, with
    // the same config the caller received.
    auto sent = events.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "caldor://workspace-opened");
    EXPECT_EQ(sent[0].second, config);

    json const info = call("workspace_get_info");
    EXPECT_EQ(info["root"], root.string());
    EXPECT_EQ(info["config"], config);
    std::vector<std::string> names;
    for (auto const& entry : info["topLevelEntries"]) {
        names.push_back(entry["name"]);
        // Null, not an empty array: the overview names the top level without descending into the
        // folders.
        EXPECT_TRUE(entry["children"].is_null());
    }
    // The order is that of the UTF-8 bytes, not of the config: U+6392, U+6587, U+7D20 after the
    // dot. The .caldor folder is listed too.
    EXPECT_EQ(names, (std::vector<std::string> { ".caldor", "排版记录", "文章", "素材" }));
}

// The last component does not exist yet when the path is given, so the symlink in front of it has
// to be resolved all the same: alias/fresh must be stored as real/fresh.
TEST_F(OpenTest, RootIsStoredCanonicalEvenWhenCreated)
{
    fs::create_directories(base / "real");
    fs::create_directory_symlink(base / "real", base / "alias");
    call("workspace_open", { { "root", (base / "alias" / "fresh").string() } });
    EXPECT_EQ(call("workspace_get_info")["root"], (base / "real" / "fresh").string());
    // Files of the fresh project can be used at once.
    call("workspace_write_file", { { "relativePath", "a.md" }, { "content", "x" } });
    EXPECT_EQ(call("workspace_read_file", { { "relativePath", "a.md" } })["content"], "x");
    call("workspace_delete_file", { { "relativePath", "a.md" } });
    // Looked up through the real path, which shows that the relative path was applied below the
    // resolved root.
    EXPECT_FALSE(fs::exists(base / "real" / "fresh" / "a.md"));
}

// A project is opened first so that each failed opening has something it could wrongly replace.
// The event check further down also relies on open_project() leaving no event of its own in the
// queue.
TEST_F(OpenTest, RefusalsLeaveTheOpenProjectInPlace)
{
    open_project();
    write_text(base / "plain.txt", "x");
    write_text(base / "bad" / ".caldor" / "project.json", "{not json");
    write_text(base / "noworkspace" / ".caldor" / "project.json",
        R"({"version":1,"name":"n","createdAt":"t","caldorVersion":"v"})");
    // These two bytes are never valid UTF-8. Text that cannot be decoded counts as a reading error
    // and gets the IO prefix, while decodable text with bad JSON gets the parsing prefix.
    write_text(base / "binary" / ".caldor" / "project.json", "\xff\xfe");
    struct Case {
        std::string root;
        std::string prefix;
    };
    std::vector<Case> const cases = {
        { (base / "plain.txt").string(), "IO 错误：项目根路径不是目录" },
        { "", "IO 错误：项目根路径不是目录" },
        { (base / "bad").string(), "配置解析错误：" },
        { (base / "noworkspace").string(), "配置解析错误：missing field `workspace`" },
        { (base / "binary").string(), "IO 错误：" },
    };
    for (auto const& c : cases) {
        std::string const error = call_error("workspace_open", { { "root", c.root } });
        // rfind with position 0 can match only at the start, so this is a starts-with test; what
        // the parser adds after the prefix is left open.
        EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.root << " -> " << error;
    }
    EXPECT_FALSE(fs::exists(base / "plain.txt" / ".caldor"));
    // A damaged project file is reported and kept, not replaced by a default one.
    EXPECT_EQ(read_text(base / "bad" / ".caldor" / "project.json"), "{not json");
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(call("workspace_get_info")["root"], root.string());
}

// Each file is judged on its own: one that exists is kept, one that is missing is created.
TEST_F(OpenTest, ExistingFilesAreUsedAsTheyAre)
{
    write_text(base / "kept" / ".caldor" / "project.json",
        R"({"version":3,"name":"Mine","createdAt":"c","caldorVersion":"1","extra":1,)"
        R"("workspace":{"defaultSubDirs":["missing"],"artifactAutoSave":false,"artifactThreshold":0}})");
    json const config = call("workspace_open", { { "root", (base / "kept").string() } });
    EXPECT_EQ(config["name"], "Mine");
    EXPECT_EQ(config["version"], 3);
    // Default folders are made for a fresh project only; an existing config that names a folder
    // does not bring it into being.
    EXPECT_FALSE(fs::exists(base / "kept" / "missing"));

    write_text(base / "indexed" / ".caldor" / "artifacts" / "index.json", R"([{"title":"t"}])");
    call("workspace_open", { { "root", (base / "indexed").string() } });
    // The folder had an index but no project file, so only the latter is written.
    EXPECT_TRUE(fs::exists(base / "indexed" / ".caldor" / "project.json"));
    EXPECT_EQ(read_text(base / "indexed" / ".caldor" / "artifacts" / "index.json"), R"([{"title":"t"}])");

    fs::create_directories(base / "\xff\xfe");
    // JSON cannot carry such a name; the manager can be handed one.
    auto odd = workspace->open_project((base / "\xff\xfe").string());
    ASSERT_TRUE(odd.ok()) << odd.error();
    // The folder name is not valid UTF-8 and cannot become a JSON string, so the fixed fallback
    // name is used.
    EXPECT_EQ(odd->name, "Caldor 项目");

    auto sent = events.take();
    ASSERT_EQ(sent.size(), 3u); // each open announces itself, no close in between
    for (auto const& [name, payload] : sent)
        EXPECT_EQ(name, "caldor://workspace-opened");
}

// Closing with nothing open behaves like closing a project: null as the answer and one event with
// a null payload. The events of both closings are gathered and checked together.
TEST_F(OpenTest, CloseAlwaysAnswersNullAndAnnounces)
{
    EXPECT_EQ(call("workspace_close"), json(nullptr));
    auto sent = events.take();
    open_project();
    EXPECT_EQ(call("workspace_close"), json(nullptr));
    auto more = events.take();
    sent.insert(sent.end(), more.begin(), more.end());
    ASSERT_EQ(sent.size(), 2u);
    for (auto const& [name, payload] : sent) {
        EXPECT_EQ(name, "caldor://workspace-closed");
        EXPECT_TRUE(payload.is_null());
    }
    EXPECT_EQ(call_error("workspace_get_info"), "未打开项目，请先选择工作目录");
    // Closing forgets the project but leaves its files on disk.
    EXPECT_TRUE(fs::exists(root / ".caldor" / "project.json"));
}

// Each command gets the arguments it expects, so that the refusal comes from the missing project
// and not from a missing argument.
TEST_F(OpenTest, EveryProjectCommandNeedsAnOpenProject)
{
    std::vector<std::pair<std::string, json>> const calls = {
        { "workspace_get_info", json::object() },
        { "workspace_list_files", json::object() },
        { "workspace_read_file", { { "relativePath", "a" } } },
        { "workspace_write_file", { { "relativePath", "a" }, { "content", "" } } },
        { "workspace_delete_file", { { "relativePath", "a" } } },
        { "workspace_list_checkpoints", json::object() },
        { "workspace_restore_checkpoint", { { "id", 1 } } },
        { "workspace_run_shell", { { "command", "true" } } },
        { "workspace_run_python", { { "code", "" } } },
        { "workspace_save_artifact", { { "title", "t" }, { "content", "c" }, { "version", 1 } } },
        { "workspace_save_attachment", { { "sourcePath", "/etc/hostname" } } },
        { "workspace_save_attachment_data", { { "base64", "" }, { "fileName", "a" } } },
    };
    for (auto const& [name, args] : calls)
        EXPECT_EQ(call_error(name, args), "未打开项目，请先选择工作目录") << name;
}

} // namespace
} // namespace caldora
