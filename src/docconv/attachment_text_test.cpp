/*
 * Calls the registered attachment_extract_text command on files in a temporary directory and
 * compares the JSON record field by field. Tables of cases cover documents, images around the size
 * limits, and failures. They go through Attachments, which writes files, builds the arguments and
 * expects the command itself to succeed even when the record holds an error.
 */
#include "docconv/commands.hpp"
#include "docconv/test_documents.hpp"

#include "common/events.hpp"
#include "common/text.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace caldora;
using namespace caldora::test;

namespace {

struct Attachments {
    TempDir dir;
    TestCommands commands;

    // Extraction sends no events, so a null sink is enough to register the commands.
    Attachments() { register_docconv_commands(commands, null_event_sink()); }

    std::string file(std::string const& name, std::string const& bytes) const
    {
        auto const path = dir.path() / name;
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // A null max_chars leaves the argument out of the call altogether.
    json extract(std::string const& path, json max_chars = nullptr) const
    {
        json args = { { "filePath", path } };
        if (!max_chars.is_null())
            args["maxChars"] = max_chars;
        auto answer = commands.call("attachment_extract_text", args);
        // Problems with the file belong in the record's error field, so a failed call is itself a
        // test failure.
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? answer.value() : json();
    }
};

} // namespace

TEST(AttachmentText, TextDocumentsAndTheirLimits)
{
    Attachments a;
    std::string const ten = "一二三四五六七八九十";
    struct Case {
        std::string name;
        std::string bytes;
        json max_chars;
        std::string text;
        bool truncated;
    };
    // The limit counts characters, not bytes: the ten characters take 30 bytes, and a limit of 4
    // keeps the first 12. A limit of 0 cuts nothing. The byte FF becomes U+FFFD, written EF BF BD.
    // The name ".docx" has no extension, so its content is returned as plain text. The last file
    // is exactly as large as the general limit allows.
    Case const cases[] = {
        { "notes", "plain text\n", nullptr, "plain text\n", false },
        { "ten.md", ten, 4u, "一二三四", true },
        { "exact.txt", ten, 10u, ten, false },
        { "zero.txt", ten, 0u, ten, false },
        { "bad.txt", "a\xFF" "b", nullptr, "a\xEF\xBF\xBD" "b", false },
        { ".docx", "<not a docx>", nullptr, "<not a docx>", false },
        { "Report.DOCX", make_docx(wrap_body("<w:p><w:t>docx body</w:t></w:p>")), nullptr, "docx body\n", false },
        { "one.pdf", make_pdf("Page text"), nullptr, "", false },
        { "limit.txt", std::string(5'242'880, 'x'), 3u, "xxx", true },
    };
    for (auto const& c : cases) {
        std::string const path = a.file(c.name, c.bytes);
        // The added blanks and line end must be trimmed off for the file to be found.
        json const answer = a.extract("  " + path + "\n", c.max_chars);
        // The spacing around PDF text comes from the library, so only the presence of the words is
        // checked.
        if (c.name == "one.pdf") {
            EXPECT_NE(answer["text"].get<std::string>().find("Page text"), std::string::npos) << answer.dump();
        } else {
            EXPECT_EQ(answer["text"], c.text) << c.name;
        }
        EXPECT_EQ(answer["truncated"], c.truncated) << c.name;
        EXPECT_EQ(answer["size"], c.bytes.size()) << c.name;
        EXPECT_TRUE(answer["modified_ms"].is_number_unsigned()) << c.name;
        EXPECT_EQ(answer["media_kind"], "text") << c.name;
        EXPECT_EQ(answer["error"], nullptr) << c.name;
        EXPECT_EQ(answer["mime_type"], nullptr) << c.name;
    }
    // Keys in the record's order.
    json const answer = a.extract(a.file("order.txt", "x"));
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "text", "truncated", "size", "modified_ms", "mime_type", "data_url", "media_kind", "error" }));
}

TEST(AttachmentText, Images)
{
    Attachments a;
    struct Case {
        std::string name;
        std::size_t size;
        json mime;
        json media_kind;
        json error;
        std::string text;
    };
    // The sizes sit at the edges: 1025 bytes round up to 2KB, 4,194,304 are just accepted, and one
    // more is refused with the type still filled in. The last, 6 * 2^20 bytes, exceeds the general
    // limit first and so has neither type nor kind.
    Case const cases[] = {
        { "a.gif", 0, "image/gif", "image", nullptr, "[图片附件：a.gif，0KB]" },
        { "b.png", 1025, "image/png", "image", nullptr, "[图片附件：b.png，2KB]" },
        { "Photo.JPEG", 10, "image/jpeg", "image", nullptr, "[图片附件：Photo.JPEG，1KB]" },
        { "max.webp", 4'194'304, "image/webp", "image", nullptr, "[图片附件：max.webp，4096KB]" },
        { "over.png", 4'194'305, "image/png", "image", "图片过大（>4MB），请压缩后再上传", "" },
        { "huge.jpg", 6u << 20, nullptr, nullptr, "文件过大（>5MB），建议先提取关键内容后再上传", "" },
    };
    for (auto const& c : cases) {
        // The filler is not a real image, which shows that the type comes from the name alone.
        std::string const bytes(c.size, '\x89');
        json const answer = a.extract(a.file(c.name, bytes));
        EXPECT_EQ(answer["mime_type"], c.mime) << c.name;
        EXPECT_EQ(answer["media_kind"], c.media_kind) << c.name;
        EXPECT_EQ(answer["error"], c.error) << c.name;
        EXPECT_EQ(answer["text"], c.text) << c.name;
        EXPECT_EQ(answer["size"], c.size) << c.name;
        if (c.error.is_null())
            EXPECT_EQ(answer["data_url"], "data:" + c.mime.get<std::string>() + ";base64," + base64_encode(bytes)) << c.name;
        else
            EXPECT_EQ(answer["data_url"], nullptr) << c.name;
    }
}

TEST(AttachmentText, FailuresStayInsideTheRecord)
{
    Attachments a;
    std::string const fifo = (a.dir.path() / "pipe.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
        // Whether the file's information was read before the failure, and so whether modified_ms
        // is set.
        bool sized;
    };
    // Ordered by how far each gets: the blank path and the missing file fail before there is any
    // file information, the directory and the pipe fail on reading, and the last three are read
    // but cannot be parsed.
    Case const cases[] = {
        { "   ", "文件路径为空", false },
        { (a.dir.path() / "missing.txt").string(), "读取文件信息失败: No such file or directory", false },
        { a.dir.path().string(), "读取文件失败: Is a directory", true },
        { fifo, "读取文件失败: Not a regular file", true }, // never waits for a writer
        { a.file("x.docx", "PK not really"), "解析 DOCX 失败: not a ZIP archive: end of central directory not found", true },
        { a.file("sheet.docx", make_zip({ { "xl/workbook.xml", "<x/>", 8 } })), "解析 DOCX 失败: 缺少 word/document.xml", true },
        { a.file("broken.pdf", "%PDF-1.7 nothing"), "解析 PDF 失败: not a readable PDF document", true },
    };
    // Apart from the error and the file's information, a failed record must keep its empty
    // defaults.
    for (auto const& c : cases) {
        json const answer = a.extract(c.path);
        EXPECT_EQ(answer["error"], c.error) << c.path;
        EXPECT_EQ(answer["text"], "") << c.path;
        EXPECT_EQ(answer["truncated"], false) << c.path;
        EXPECT_EQ(answer["media_kind"], nullptr) << c.path;
        EXPECT_EQ(answer["data_url"], nullptr) << c.path;
        EXPECT_EQ(answer["modified_ms"].is_null(), !c.sized) << c.path;
    }
}
