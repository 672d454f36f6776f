/*
 * Runs the local-file-to-Markdown command end to end and checks the returned text or error, the
 * requests that reached the fake server and the progress events. Each test builds a Service, which
 * registers default routes for the upload link and the upload, replaces routes or scripts poll
 * answers where needed, and then calls convert. Routes have to be in place before convert, because
 * the whole exchange happens inside that call. A Service keeps its request log and poll counter
 * between calls, so a second conversion on the same one finds its requests at later indices.
 */
#include "docconv/commands.hpp"
#include "docconv/mineru_convert.hpp"
#include "docconv/test_zip_writer.hpp"

#include "common/text.hpp"
#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

using namespace caldora;
using namespace caldora::test;

namespace {

// Keeps events in the order they were emitted, so tests can compare whole sequences. The mutex
// lets emit and messages run on different threads; tests that read events directly do so after
// convert has returned.
struct RecordingSink final : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> events;
    void emit(std::string const& name, json const& payload) override
    {
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
    }
    // Needs a string under "message" in each payload: the payload is const here, so a missing key
    // is not inserted, and another type makes get throw.
    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto const& [name, payload] : events)
            out.push_back(payload["message"].get<std::string>());
        return out;
    }
};

// Shapes a successful link answer with a one-element file_urls array. Its batch_id "b-1" has to
// match the path that script_polls registers, or the polls would find no route.
json link_answer(std::string const& upload_url)
{
    return { { "code", 0 }, { "msg", "ok" }, { "data", { { "batch_id", "b-1" }, { "file_urls", { upload_url } } } } };
}

// Builds one extract_result element per name, in the given order, so a test can send the same
// states in a different order.
json states(std::vector<std::string> const& names)
{
    json results = json::array();
    for (auto const& n : names)
        results.push_back({ { "file_name", "report.pdf" }, { "state", n } });
    return { { "code", 0 }, { "data", { { "batch_id", "b-1" }, { "extract_result", results } } } };
}

// The conversion service, its upload storage and its result host, all on one fake server.
struct Service {
    // Declaration order matters: env is built from server.route_for, so server has to come first.
    // Members are destroyed in reverse, so commands goes before the sink it was registered with.
    FakeServer server;
    TestEnv env;
    RecordingSink sink;
    TestCommands commands;
    // Counts the polls answered by the script_polls route. It is atomic because the handler
    // increments it while the test body reads it.
    std::atomic<int> polls { 0 };

    // Plain HTTP keeps the six hundred polls of the time-out case quick; the rest speak TLS.
    explicit Service(double time_scale = 0.001, bool tls = true)
        : server(FakeServer::Options { .tls = tls })
        , env(json { { "endpoints", { { "docconv.mineru", tls ? "https://mineru.test" : "http://mineru.test" } } },
              { "connectTo", { server.route_for("mineru.test"), server.route_for("oss.test"), server.route_for("cdn.test") } },
              { "timeScale", time_scale } })
    {
        // A token from the machine running the tests would otherwise stand in for a blank one, and
        // the missing-token case could not fail as expected.
        env.env().unset("MINERU_API_TOKEN");
        env.env().unset("MINERU_BUILTIN_TOKEN");
        register_docconv_commands(commands, sink);
        std::string const upload = std::string(tls ? "https" : "http") + "://oss.test/up/report?sig=s";
        // The URL is handed out wrapped in blanks and backticks, so an upload reaches the PUT
        // route only if the command cuts the bare URL out of the surrounding text.
        server.on("POST", "/api/v4/file-urls/batch",
            [upload](FakeRequest const&) { return FakeResponse::json(link_answer(" `" + upload + "` ")); });
        server.on("PUT", "/up/report", [](FakeRequest const&) { return FakeResponse { .status = 200 }; });
    }

    // Answers polls from a script; the last answer repeats.
    void script_polls(std::vector<FakeResponse> answers)
    {
        // The handler owns a copy of the answers but keeps a pointer to this Service for the
        // counter. The list must not be empty, since size() - 1 would wrap around and the index
        // would run past the end.
        server.on("GET", "/api/v4/extract-results/batch/b-1", [this, answers](FakeRequest const&) {
            // With three answers, polls 0, 1 and 2 get their own answer, and poll 3 is clamped to
            // index 2 again.
            int const n = polls++;
            return answers[std::min<std::size_t>(n, answers.size() - 1)];
        });
    }

    std::string file(std::string const& name, std::string const& bytes) const
    {
        auto const path = env.root() / name;
        // Binary mode keeps the bytes unchanged, which the data_id hash and the upload body checks
        // depend on. The temporary stream closes at the end of the statement, so the content is
        // written before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Matches the path without its query, which is kept in a separate field. The result holds
    // copies, so a caller may copy one element out with at() after the server has moved on.
    std::vector<FakeRequest> requests(std::string const& method, std::string const& path) const
    {
        std::vector<FakeRequest> out;
        for (auto const& r : server.requests())
            if (r.method == method && r.path == path)
                out.push_back(r);
        return out;
    }

    Result<json> convert(json args) { return commands.call("mineru_convert_local_file_to_markdown", args); }
};

} // namespace

// The full successful route: link, upload, two unfinished polls, a finished one, then the archive
// with its image inlined.
TEST(MineruConvert, UploadsPollsAndInlinesTheArchive)
{
    Service s;
    // The hex escape ends at P, which is no hex digit, so this is four bytes. The first one is not
    // ASCII, so damage from text handling would show up in the Base64 comparison.
    std::string const png = "\x89PNG";
    std::string const zip = make_zip({ { "out/full.md", "# Result\n![f](images/f.png)\n", 8 }, { "out/images/f.png", png, 8 } });
    s.server.on("GET", "/r.zip", [zip](FakeRequest const&) {
        return FakeResponse { .headers = { { "Content-Type", "application/zip" } }, .body = zip };
    });
    json done = states({ "done" });
    done["data"]["extract_result"][0]["full_zip_url"] = "https://cdn.test/r.zip";
    // The first two polls report the same two states in opposite order. They must lead to a single
    // progress message, "pending / running", which the message list below checks.
    s.script_polls({ FakeResponse::json(states({ "running", "pending" })), FakeResponse::json(states({ "pending", "running" })),
        FakeResponse::json(done) });
    std::string const path = s.file("report.pdf", "PDFDATA");

    // The path, token, language and request id carry outer blanks that must be gone from the
    // requests and the event name.
    auto answer = s.convert({ { "filePath", " " + path + " " }, { "token", " tok " }, { "modelVersion", "vlm" }, { "isOcr", true },
        { "enableFormula", true }, { "language", " ch " }, { "requestId", " req-7 " } });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "# Result\n![f](data:image/png;base64," + base64_encode(png) + ")");

    auto const link = s.requests("POST", "/api/v4/file-urls/batch").at(0);
    EXPECT_EQ(link.header("Authorization"), "Bearer tok");
    EXPECT_EQ(link.header("Content-Type"), "application/json");
    // The id is the first 16 hex digits of the SHA-256 over the file bytes followed directly by
    // the file name, so the same content under another name gets another id.
    std::string const data_id = sha256_hex("PDFDATAreport.pdf").substr(0, 16);
    // The body is compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(link.body, R"({"enable_formula":true,"files":[{"data_id":")" + data_id
            + R"(","is_ocr":true,"name":"report.pdf"}],"language":"ch","model_version":"vlm"})");

    // The query of the signed link has to survive the extraction from its backticks, and the body
    // has to be the bare file bytes, not a form.
    auto const upload = s.requests("PUT", "/up/report").at(0);
    EXPECT_EQ(upload.body, "PDFDATA");
    EXPECT_EQ(upload.query, "sig=s");
    EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(upload.header("Connection"), "close");
    EXPECT_EQ(upload.header("Authorization"), "");
    EXPECT_EQ(s.requests("GET", "/api/v4/extract-results/batch/b-1").at(0).header("Authorization"), "Bearer tok");

    // The first upload message has no counter; the attempt that follows announces itself as 1/5.
    EXPECT_EQ(s.sink.messages(), (std::vector<std::string> { "正在申请上传链接…", "正在上传文件…", "正在上传文件…（1/5）",
                                     "文件上传完成，等待 MinerU 解析…", "MinerU 处理中…（pending / running）", "正在下载解析结果…" }));
    for (auto const& [name, payload] : s.sink.events) {
        EXPECT_EQ(name, "mineru_progress_req-7");
        EXPECT_EQ(payload.begin().key(), "elapsed_ms");
        EXPECT_TRUE(payload["elapsed_ms"].is_number_unsigned());
    }
}

// A signature mismatch is retried up to five times with a changing Content-Type, while a plain
// server error ends the upload at once.
TEST(MineruConvert, RetriesUploadsTheWayTheStorageNeeds)
{
    Service s;
    std::vector<std::string> types;
    std::mutex mutex;
    // Takes the place of the default upload route. The type is recorded for each attempt before
    // answering, so the list shows the order in which the variants were tried.
    s.server.on("PUT", "/up/report", [&](FakeRequest const& r) {
        std::lock_guard lock(mutex);
        types.push_back(r.header("Content-Type"));
        return FakeResponse::text("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml", 403);
    });
    // The extension is in upper case, yet application/pdf has to appear among the types tried. The
    // token already has its prefix, and the link request must not show a second one.
    auto answer = s.convert({ { "filePath", s.file("report.PDF", "bytes") }, { "token", "Bearer abc" }, { "requestId", "" } });
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "上传文件失败: HTTP 403 Forbidden, 响应: <Error><Code>SignatureDoesNotMatch</Code></Error>");
    EXPECT_EQ(types, (std::vector<std::string> { "application/octet-stream", "", "application/pdf", "application/octet-stream",
                         "application/octet-stream" }));
    EXPECT_EQ(s.requests("POST", "/api/v4/file-urls/batch").at(0).header("Authorization"), "Bearer abc");
    EXPECT_EQ(s.sink.events.at(0).first, "mineru_progress_");
    EXPECT_EQ(s.sink.messages().back(), "正在上传文件…（5/5）");

    // HTTP 500 is not retried: one PUT is logged, and the error carries its status and body.
    Service once;
    once.server.on("PUT", "/up/report", [](FakeRequest const&) { return FakeResponse::text("boom", "text/plain", 500); });
    auto failed = once.convert({ { "filePath", once.file("notes", "bytes") }, { "token", "t" } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "上传文件失败: HTTP 500 Internal Server Error, 响应: boom");
    EXPECT_EQ(once.requests("PUT", "/up/report").size(), 1u);
    EXPECT_TRUE(once.sink.events.empty()); // no requestId, no events
}

TEST(MineruConvert, RetriesAnUploadWhoseConnectionDropped)
{
    // However the client words it ("Empty reply from server", "Connection reset by peer"), a
    // dropped upload is tried again.
    for (auto const drop : { FakeResponse::Drop::Close, FakeResponse::Drop::Reset }) {
        // A new Service for each kind of drop, so the second round starts with fresh routes,
        // requests and polls.
        Service s;
        std::atomic<int> attempts { 0 };
        s.server.on("PUT", "/up/report", [&](FakeRequest const&) {
            // The counter rises before the answer is chosen, so attempt 0 is dropped, attempt 1
            // gets 200, and the final count is 2.
            return attempts++ == 0 ? FakeResponse { .drop = drop } : FakeResponse { .status = 200 };
        });
        s.script_polls({ FakeResponse::json({ { "code", 0 }, { "data", { { "extract_result", { { { "state", "done" }, { "md", "text" } } } } } } }) });
        auto answer = s.convert({ { "filePath", s.file("a.pdf", "x") }, { "token", "t" } });
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), "text");
        EXPECT_EQ(attempts, 2);
    }
}

// Ten failed polls in a row end the conversion; a poll that succeeds in between starts the count
// again.
TEST(MineruConvert, CountsOnlyConsecutiveFailedPolls)
{
    Service s;
    // Nine failures, one unparsable body, nine more failures, then the result. The 18 failures
    // would pass the limit of 10 if they were added up, and so would 9 + 1 if the unparsable body
    // counted as a failure, so that body must reset the count.
    std::vector<FakeResponse> answers(9, FakeResponse::text("bad", "text/plain", 502));
    answers.push_back(FakeResponse::text("not json"));
    answers.insert(answers.end(), 9, FakeResponse::text("bad", "text/plain", 502));
    answers.push_back(FakeResponse::json({ { "code", 0 }, { "data", { { "extract_result", { { { "state", "done" }, { "md", " text " } } } } } } }));
    s.script_polls(answers);
    auto answer = s.convert({ { "filePath", s.file("a.pdf", "x") }, { "token", "t" } });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "text");

    // The other side of the limit: with an endless 502 the tenth poll is the last, and the error
    // quotes its status and body.
    Service failing;
    failing.script_polls({ FakeResponse::text("bad", "text/plain", 502) });
    auto failed = failing.convert({ { "filePath", failing.file("a.pdf", "x") }, { "token", "t" } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "查询任务进度失败次数过多（HTTP 502 Bad Gateway）。最后响应: bad");
    EXPECT_EQ(failing.polls, 10);
}

// A Markdown link that answers with an error status must not end the search while the same element
// also offers an archive.
TEST(MineruConvert, FindsResultsBehindLinksAndDoneElements)
{
    Service s;
    s.server.on("GET", "/expired.md", [](FakeRequest const&) { return FakeResponse::text("<Error>expired</Error>", "application/xml", 403); });
    s.server.on("GET", "/r.zip", [](FakeRequest const&) { return FakeResponse { .body = make_zip({ { "full.md", "from zip", 8 } }) }; });
    json answer_json = states({ "done" });
    answer_json["data"]["extract_result"][0]["full_md_url"] = "https://cdn.test/expired.md";
    answer_json["data"]["extract_result"][0]["full_zip_url"] = "https://cdn.test/r.zip";
    s.script_polls({ FakeResponse::json(answer_json) });
    auto answer = s.convert({ { "filePath", s.file("a.pdf", "x") }, { "token", "t" }, { "requestId", "r" } });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "from zip"); // the expired link's error page is not the document
    EXPECT_EQ(s.sink.messages().back(), "正在下载解析结果…");

    // An archive that cannot be opened is fetched twice before the conversion fails, and the error
    // is the one from extract_markdown_from_zip.
    Service broken;
    broken.server.on("GET", "/broken.zip", [](FakeRequest const&) { return FakeResponse { .body = "not a zip" }; });
    json broken_json = states({ "done" });
    broken_json["data"]["extract_result"][0]["full_zip_url"] = "https://cdn.test/broken.zip";
    broken.script_polls({ FakeResponse::json(broken_json) });
    auto failed = broken.convert({ { "filePath", broken.file("a.pdf", "x") }, { "token", "t" } });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "解析压缩包失败: not a ZIP archive: end of central directory not found");
    EXPECT_EQ(broken.requests("GET", "/broken.zip").size(), 2u);
}

TEST(MineruConvert, FailureMessages)
{
    struct Case {
        // A null setup leaves the default routes as they are, for cases that fail before the
        // server matters.
        std::function<void(Service&)> setup;
        json args; // filePath filled in when absent
        std::string message;
    };
    // Builds a setup that replaces the link route. The response is captured by value at both
    // levels, because the handler runs long after this lambda has returned.
    auto const link = [](FakeResponse response) {
        return [response](Service& s) { s.server.on("POST", "/api/v4/file-urls/batch", [response](FakeRequest const&) { return response; }); };
    };
    auto const poll = [](FakeResponse response) { return [response](Service& s) { s.script_polls({ response }); }; };
    // The rows follow the steps of a conversion: token, file, link request, polls. In a link
    // answer a missing code counts as a failure, and a msg that is not a string is reported as
    // "unknown". The last row has no code at all, so its failure comes from the state alone,
    // matched despite its capital letter, and the whole body is quoted.
    Case const cases[] = {
        { nullptr, { { "token", "  " } }, "请填写 MinerU API Token，或在环境变量 MINERU_API_TOKEN 中配置默认 Token" },
        { nullptr, { { "token", "t" }, { "filePath", "/no/such/file.pdf" } }, "文件不存在" },
        { [](Service&) {}, { { "token", "t" }, { "filePath", "" } }, "文件为空" },
        { link(FakeResponse::text("denied", "text/plain", 401)), { { "token", "t" } }, "申请上传链接失败: HTTP 401 Unauthorized, 响应: denied" },
        { link(FakeResponse::json({ { "code", -10002 }, { "msg", "token expired" } })), { { "token", "t" } }, "申请上传链接失败: token expired" },
        { link(FakeResponse::json({ { "msg", 5 } })), { { "token", "t" } }, "申请上传链接失败: unknown" },
        { link(FakeResponse::json({ { "code", 0 }, { "data", { { "file_urls", { "u" } } } } })), { { "token", "t" } },
            R"(申请上传链接响应缺少 batch_id: {"code":0,"data":{"file_urls":["u"]}})" },
        { link(FakeResponse::json({ { "code", 0 }, { "data", { { "batch_id", "b" } } } })), { { "token", "t" } },
            R"(申请上传链接响应缺少 file_urls: {"code":0,"data":{"batch_id":"b"}})" },
        { poll(FakeResponse::json({ { "code", 3 }, { "msg", "quota" } })), { { "token", "t" } }, "MinerU 解析失败: quota" },
        { poll(FakeResponse::text(R"({"data":{"extract_result":[{"state":"Failed","err_msg":"bad pdf"}]}})")), { { "token", "t" } },
            R"(MinerU 解析失败: {"data":{"extract_result":[{"state":"Failed","err_msg":"bad pdf"}]}})" },
    };
    for (auto const& c : cases) {
        Service s;
        // Calling an empty std::function would throw.
        if (c.setup)
            c.setup(s);
        // Copied because the table is const and the path is known only once this Service has its
        // own directory.
        json args = c.args;
        // A case without a path gets a real file with content, so it can get past the file checks.
        // The path that does not exist is passed on unchanged.
        if (!args.contains("filePath"))
            args["filePath"] = s.file("doc.pdf", "content");
        else if (args["filePath"] == "")
            args["filePath"] = s.file("empty.pdf", "");
        auto answer = s.convert(args);
        ASSERT_FALSE(answer.ok()) << c.message;
        EXPECT_EQ(answer.error(), c.message);
    }
}

// A blank or absent token argument falls back to the environment, where MINERU_API_TOKEN wins over
// MINERU_BUILTIN_TOKEN.
TEST(MineruConvert, TokenFromTheEnvironment)
{
    Service s;
    s.env.env().set("MINERU_BUILTIN_TOKEN", " builtin ");
    // An answer without a code is accepted here, and its inline text saves a download.
    s.script_polls({ FakeResponse::json({ { "data", { { "markdown", "ok" } } } }) });
    auto answer = s.convert({ { "filePath", s.file("a.docx", "x") }, { "token", " " } });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(s.requests("POST", "/api/v4/file-urls/batch").at(0).header("Authorization"), "Bearer builtin");
    // Both variables are set from here on. The value already has a prefix in lower case, which
    // must be recognised and kept as written. This is the second conversion on the Service, hence
    // index 1 below.
    s.env.env().set("MINERU_API_TOKEN", "bearer first");
    ASSERT_TRUE(s.convert({ { "filePath", s.file("a.docx", "x") } }).ok());
    EXPECT_EQ(s.requests("POST", "/api/v4/file-urls/batch").at(1).header("Authorization"), "bearer first");
    EXPECT_EQ(normalize_bearer_token("  ").error(), "token 不能为空");
}

TEST(MineruConvert, GivesUpAfterSixHundredPolls)
{
    // Half the default time scale, since this case waits between hundreds of polls.
    Service s(0.0005, false);
    s.script_polls({ FakeResponse::json(states({ "running" })) });
    auto answer = s.convert({ { "filePath", s.file("a.pdf", "x") }, { "token", "t" }, { "requestId", "q" } });
    ASSERT_FALSE(answer.ok());
    // The expected body comes from the same helper that produced the answer, so the last response
    // must be quoted exactly as it was sent.
    EXPECT_EQ(answer.error(), "MinerU 解析超时（未获取到 Markdown）。最后响应: " + FakeResponse::json(states({ "running" })).body);
    EXPECT_EQ(s.polls, 600);
    EXPECT_EQ(s.sink.messages().back(), "MinerU 处理中…（running）");
}
