/*
 * Exercises artifact and attachment saving mostly through the workspace commands, and strict
 * base64 decoding directly. Each fixture test works on a project below a base folder and compares
 * returned JSON, files on disk, checkpoints and emitted events. Error texts and JSON are matched
 * literally, so changing a message or the order of keys breaks tests here. The concurrency test
 * calls the manager itself from several threads.
 */
#include "workspace/strict_base64.hpp"

#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <sys/stat.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Exactly 200 bytes, the smallest content that passes the threshold of the project most tests
// open.
std::string const kLong(200, 'x');

// An expected text starting with "=" means success and the rest is the decoded bytes; anything
// else is the exact error. The mark is needed because empty input decodes to empty output.
TEST(StrictBase64, Table)
{
    // The last symbol must leave its unused bits zero. "TQ==" ends in Q, value 16 or 010000, whose
    // low four bits are clear, but R is 17 or 010001 and is refused. In "TWF=" F is 5 or 000101,
    // and its low two bits are not clear. Symbols are reported by byte value: 10 is the line feed
    // and 61 is "=".
    std::vector<std::pair<std::string, std::string>> const cases = {
        { "", "=" },
        { "TWFu", "=Man" },
        { "TWE=", "=Ma" },
        { "TQ==", "=M" },
        { "TWFuTWE=", "=ManMa" },
        { "+/+/", "=\xfb\xff\xbf" },
        { "TWE", "Invalid padding" },
        { "TQ", "Invalid padding" },
        { "TQ=", "Invalid padding" },
        { "TR==", "Invalid last symbol 82, offset 1." },
        { "TWF=", "Invalid last symbol 70, offset 2." },
        { "TWFu\nTWFu", "Invalid symbol 10, offset 4." },
        { "TWFu\n", "Invalid symbol 10, offset 4." },
        { "data:abc", "Invalid symbol 58, offset 4." },
        { "A", "Invalid input length: 1" },
        { "TWFuA", "Invalid input length: 5" },
        { "=", "Invalid symbol 61, offset 0." },
        { "TQ==TQ==", "Invalid symbol 61, offset 2." },
        { "T===", "Invalid symbol 61, offset 1." },
        { "TQ=a", "Invalid symbol 61, offset 2." },
    };
    for (auto const& [in, expected] : cases) {
        auto decoded = decode_base64_strict(in);
        if (expected.starts_with("=")) {
            ASSERT_TRUE(decoded.ok()) << in << ": " << decoded.error();
            EXPECT_EQ(*decoded, expected.substr(1)) << in;
        } else {
            ASSERT_FALSE(decoded.ok()) << in;
            EXPECT_EQ(decoded.error(), expected) << in;
        }
    }
}

class ArtifactsTest : public test::WorkspaceTest {
protected:
    // Takes extra by value, so optional arguments such as displayName can be added per call and
    // the three required ones are then set over them.
    json save(std::string title, std::string content, std::uint32_t version, json extra = json::object())
    {
        extra["title"] = title;
        extra["content"] = content;
        extra["version"] = version;
        return call("workspace_save_artifact", extra);
    }
    // Parses the file afresh at each call, so results taken before and after a save can be
    // compared.
    json index() { return json::parse(read_text(root / ".caldor" / "artifacts" / "index.json")); }
    // Reads the clock when called; a test that keeps the result assumes that the date does not
    // change while it runs.
    std::string today_folder() { return ".caldor/artifacts/files/" + local_date_today(); }
};

TEST_F(ArtifactsTest, ThresholdAndSwitch)
{
    open_project();
    // 70 characters of three UTF-8 bytes make 210 bytes, which passes only because the threshold
    // counts bytes.
    std::string seventy_cjk;
    for (int i = 0; i < 70; ++i)
        seventy_cjk += "字";
    EXPECT_EQ(save("cjk", seventy_cjk, 1)["diskName"], "cjk-V1.md");
    EXPECT_EQ(save("edge", std::string(200, 'a'), 1)["diskName"], "edge-V1.md");
    // One byte below the threshold; the 200-byte save just above shows that the limit itself is
    // accepted.
    EXPECT_EQ(call_error("workspace_save_artifact", { { "title", "t" }, { "content", std::string(199, 'a') }, { "version", 1 } }),
        "IO 错误：内容未达到 Artifact 自动落盘阈值");

    // The threshold is 0 here, so only the switched-off flag can cause the refusal.
    write_text(base / "off" / ".caldor" / "project.json",
        R"({"version":1,"name":"off","createdAt":"c","caldorVersion":"5.0.1",)"
        R"("workspace":{"defaultSubDirs":[],"artifactAutoSave":false,"artifactThreshold":0}})");
    call("workspace_open", { { "root", (base / "off").string() } });
    EXPECT_EQ(call_error("workspace_save_artifact", { { "title", "t" }, { "content", kLong }, { "version", 1 } }),
        "IO 错误：当前项目已关闭 Artifact 自动落盘");
    // The refusal must come before the artifact folder is created.
    EXPECT_FALSE(fs::exists(base / "off" / ".caldor" / "artifacts"));
}

TEST_F(ArtifactsTest, SavesVersionsIndexAndEvents)
{
    open_project();
    // The slash in the title becomes "_" in the file name only; title and display name come back
    // unchanged, including the spaces around "Shown".
    json const first = save("Re/port", kLong + "1", 3, { { "displayName", " Shown " } });
    EXPECT_EQ(first.dump(), R"({"title":"Re/port","version":3,"displayName":" Shown ","diskName":"Re_port-V3.md",)"
                            R"("path":".caldor/artifacts/Re_port-V3.md","absolutePath":")"
            + (root / ".caldor/artifacts/Re_port-V3.md").string() + R"("})");
    // Two events in a fixed order: the saved artifact with the same JSON the command returned,
    // then the general file change.
    auto sent = events.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "caldor://artifact-saved");
    EXPECT_EQ(sent[0].second, first);
    EXPECT_EQ(sent[1].second.dump(), R"({"path":".caldor/artifacts/Re_port-V3.md","kind":"artifact_saved"})");

    json const before = index();
    ASSERT_EQ(before.size(), 1u);
    std::string const text = read_text(root / ".caldor" / "artifacts" / "index.json");
    // Pins the layout of the index: two-space indent, fixed key order and no final line feed. The
    // timestamps are read back since they cannot be predicted.
    EXPECT_EQ(text, "[\n  {\n    \"title\": \"Re/port\",\n    \"safeTitle\": \"Re_port\",\n    \"date\": \"" + local_date_today()
            + "\",\n    \"latestVersion\": 3,\n    \"createdAt\": \"" + before[0]["createdAt"].get<std::string>()
            + "\",\n    \"updatedAt\": \"" + before[0]["updatedAt"].get<std::string>() + "\"\n  }\n]");

    // Same title and version: the file is replaced after a checkpoint; one index entry stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    save("Re/port", kLong + "2", 3, { { "displayName", nullptr } });
    EXPECT_EQ(read_text(root / ".caldor/artifacts/Re_port-V3.md"), kLong + "2");
    json const rows = call("workspace_list_checkpoints");
    // The first save found no file to keep, so two saves give one checkpoint.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["operation"], "save_artifact");
    EXPECT_EQ(rows[0]["title"], "Re/port");
    EXPECT_EQ(rows[0]["relativePath"], ".caldor/artifacts/Re_port-V3.md");
    json const after = index();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["createdAt"], before[0]["createdAt"]);
    // The pause before the second save is what lets the two timestamps differ.
    EXPECT_NE(after[0]["updatedAt"], before[0]["updatedAt"]);

    // A lower version writes its own file and becomes the latest; equal safe titles share the entry.
    save("Re:port", kLong, 1);
    EXPECT_TRUE(fs::exists(root / ".caldor/artifacts/Re_port-V1.md"));
    json const shared = index();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]["latestVersion"], 1);
    // The entry keeps the title of its first save, although "Re:port" was saved last.
    EXPECT_EQ(shared[0]["title"], "Re/port");
}

// Blank and null names fall back to the title and version, and other names are trimmed and
// cleaned. Names that would collide with the index or a folder are refused.
TEST_F(ArtifactsTest, DiskNames)
{
    open_project();
    struct Case {
        json disk_name;
        std::string expected; // "!" refused
    };
    std::vector<Case> const cases = {
        { "   ", "T-V2.md" },
        { nullptr, "T-V2.md" },
        { " notes.txt ", "notes.txt" },
        { "a/b", "a_b" },
        { "index.json", "!" },
        { "files", "!" },
        { "..", "!" },
    };
    for (auto const& c : cases) {
        json args = { { "title", "T" }, { "content", kLong }, { "version", 2 }, { "diskName", c.disk_name } };
        if (c.expected == "!") {
            EXPECT_EQ(call_error("workspace_save_artifact", args), "IO 错误：Artifact 文件名不可用：" + c.disk_name.get<std::string>());
        } else {
            EXPECT_EQ(call("workspace_save_artifact", args)["diskName"], c.expected);
            EXPECT_TRUE(fs::is_regular_file(root / ".caldor" / "artifacts" / c.expected));
        }
    }
    // The content saved is all "x", so a leading "[" proves that the refused name "index.json" did
    // not overwrite the index.
    EXPECT_EQ(read_text(root / ".caldor/artifacts/index.json").substr(0, 1), "[");
}

// An index that cannot be read in full is moved aside with its text intact, and a new one starts
// with the saved entry. The array form and an object with an unknown key are both readable, so the
// old entry stays and the count is 2.
TEST_F(ArtifactsTest, UnreadableIndexIsKeptAside)
{
    open_project();
    fs::path const folder = root / ".caldor" / "artifacts";
    struct Case {
        std::string text;
        std::size_t entries; // after one save
        bool kept_aside;
    };
    std::vector<Case> const cases = {
        { "not json", 1, true },
        { R"([{"title":"a"}])", 1, true },
        { R"([["old","old","2024-01-01",7,"c","u"]])", 2, false },
        { R"([{"title":"old","safeTitle":"old","date":"d","latestVersion":1,"createdAt":"c","updatedAt":"u","x":1}])", 2, false },
    };
    for (auto const& c : cases) {
        // Clears the backup of the previous row too; otherwise the check for index.json.bak could
        // see an old one.
        fs::remove_all(folder);
        write_text(folder / "index.json", c.text);
        save("new", kLong, 1);
        EXPECT_EQ(index().size(), c.entries) << c.text;
        EXPECT_EQ(fs::exists(folder / "index.json.bak"), c.kept_aside) << c.text;
        if (c.kept_aside)
            EXPECT_EQ(read_text(folder / "index.json.bak"), c.text);
    }
    fs::remove(folder / "index.json");
    save("fresh", kLong, 1);
    EXPECT_EQ(index().size(), 1u);
}

// Eight threads save different titles at once. Entries would be lost if the read and the rewrite
// of the index were not under one lock, so the count must be exactly 8.
TEST_F(ArtifactsTest, ConcurrentSavesLoseNoEntry)
{
    open_project();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this, i] { EXPECT_TRUE(workspace->save_artifact("t" + std::to_string(i), kLong, 1, {}, {}).ok()); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(index().size(), 8u);
}

TEST_F(ArtifactsTest, Attachments)
{
    open_project();
    write_text(base / "src" / "report.pdf", "PDFDATA");
    // An unusual mode, so that the check on the copy shows that permissions are carried over.
    fs::permissions(base / "src" / "report.pdf", fs::perms(0640));
    std::string const folder = today_folder();

    json const first = call("workspace_save_attachment", { { "sourcePath", (base / "src" / "report.pdf").string() } });
    EXPECT_EQ(first.dump(), R"({"path":")" + folder + R"(/report.pdf","absolutePath":")" + (root / folder / "report.pdf").string()
            + R"(","bytesWritten":7})");
    EXPECT_EQ(fs::status(root / folder / "report.pdf").permissions(), fs::perms(0640));
    // The same source again must not replace the first copy; the number goes before the extension.
    EXPECT_EQ(call("workspace_save_attachment", { { "sourcePath", (base / "src" / "report.pdf").string() } })["path"],
        folder + "/report-1.pdf");
    EXPECT_EQ(read_text(root / folder / "report.pdf"), "PDFDATA");
    // An empty name is still a given name: it is cleaned to "Untitled" and does not fall back to
    // the source's own name.
    EXPECT_EQ(call("workspace_save_attachment", { { "sourcePath", (base / "src" / "report.pdf").string() }, { "fileName", "" } })["path"],
        folder + "/Untitled");
    // Separators are replaced, so "../x?.pdf" becomes one plain file name and cannot climb out of
    // the dated folder.
    EXPECT_EQ(call("workspace_save_attachment", { { "sourcePath", (base / "src" / "report.pdf").string() }, { "fileName", "../x?.pdf" } })["path"],
        folder + "/.._x_.pdf");
    EXPECT_EQ(call_error("workspace_save_attachment", { { "sourcePath", (base / "src").string() } }), "IO 错误：附件源文件不存在");
    EXPECT_EQ(call_error("workspace_save_attachment", { { "sourcePath", (base / "nope").string() } }), "IO 错误：附件源文件不存在");

    // White space around the base64 text is tolerated, though not inside it: "TWFu" gives the 3
    // bytes of "Man".
    json const data = call("workspace_save_attachment_data", { { "base64", "\n TWFu \r\n" }, { "fileName", "a.bin" } });
    EXPECT_EQ(data["bytesWritten"], 3);
    EXPECT_EQ(read_text(root / folder / "a.bin"), "Man");
    // Blank text is valid and stores an empty file.
    json const empty = call("workspace_save_attachment_data", { { "base64", "   " }, { "fileName", "empty" } });
    EXPECT_EQ(empty["bytesWritten"], 0);
    EXPECT_EQ(call("workspace_save_attachment_data", { { "base64", "TWFu" }, { "fileName", "a.bin" } })["path"], folder + "/a-1.bin");
    EXPECT_EQ(read_text(root / folder / "a-1.bin"), "Man");

    auto sent = events.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].second.dump(), R"({"path":")" + folder + R"(/report.pdf","kind":"artifact_attachment_saved"})");
}

// No project is opened here, so the base64 error has to be found before the project root is asked
// for.
TEST_F(ArtifactsTest, BadBase64IsReportedFirst)
{
    for (auto text : { "TW\nFu", "data:text/plain;base64,TWFu", "TWE" }) {
        std::string const error = call_error("workspace_save_attachment_data", { { "base64", text }, { "fileName", "a" } });
        // Compares only the start, since the decoder's own reason follows the prefix.
        EXPECT_EQ(error.rfind("附件数据不是有效的 base64: ", 0), 0u) << error;
    }
}

} // namespace
} // namespace caldora
