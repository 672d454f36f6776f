// The WeChat commands against fake WeChat and proxy servers over TLS, called through the
// command table's validation.
#include "wechat/commands.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using test::FakeResponse;
using test::FakeServer;

namespace {

// api.weixin.test and proxy.test reach the two fakes; dead.test and dead2.test reach closed ports.
class WechatRig : public ::testing::Test {
protected:
    // env is built from rig(), which asks both fake servers for their routes. That works because
    // wechat and proxy are declared before env and so are constructed first.
    WechatRig()
        : env(rig("https://api.weixin.test"))
    {
        register_wechat_commands(commands);
        // Both servers answer alike except for "from", which lets a test see in the command's
        // result which of them was reached. The errcode 0 lets the answer pass as a success.
        wechat.fallback([](auto const&) { return FakeResponse::json({ { "errcode", 0 }, { "from", "wechat" } }); });
        proxy.fallback([](auto const&) { return FakeResponse::json({ { "errcode", 0 }, { "from", "proxy" } }); });
    }

    // Only the WeChat origin varies between rigs. The two dead names lead to different ports, 1
    // and 9, so a test can tell from a failure message which attempt it describes. The product
    // site is configured too, because a proxy origin naming it counts as no proxy.
    json rig(std::string const& api_origin)
    {
        return json {
            { "endpoints", { { "wechat.api", api_origin }, { "wechat.product_site", "https://caldora.test" } } },
            { "connectTo", { wechat.route_for("api.weixin.test"), proxy.route_for("proxy.test"),
                               "dead.test:443:127.0.0.1:1", "dead2.test:443:127.0.0.1:9" } },
        };
    }

    // The WeChat API origin stops answering at all (nothing listens there).
    void wechat_unreachable() { env.set_rig(rig("https://dead.test")); }

    Result<json> call(std::string_view name, json args) { return commands.call(name, args); }

    // Keep the servers above env: members are constructed in declaration order, and env needs
    // their routes.
    FakeServer wechat { { .tls = true } };
    FakeServer proxy { { .tls = true } };
    test::TestEnv env;
    test::TestCommands commands;
};

// A success is turned into a marked text instead of being asked for an error, so a test that
// expected a failure prints the value it got.
std::string error_of(Result<json> const& result)
{
    return result.ok() ? "<ok: " + dump_json(result.value()) + ">" : result.error();
}

// Sends the body exactly as written, with any status and type, which is how the tests produce
// broken JSON, HTML pages and bytes in other charsets.
FakeResponse raw(int status, std::string body, std::string type = "application/json")
{
    return FakeResponse::text(std::move(body), std::move(type), status);
}

} // namespace

TEST_F(WechatRig, AccessTokenRequestAndCleaning)
{
    wechat.on("POST", "/cgi-bin/stable_token", [](auto const&) {
        return FakeResponse::json({ { "access_token", "TOKEN-1" }, { "expires_in", 7200 } });
    });
    // Both values carry characters that are hard to see when pasted: zero-width space, zero-width
    // joiner and U+FEFF, plus outer spaces, a tab and a newline. All of these must go, but the
    // visible space inside "wx 1234" must stay.
    auto result = call("mp_get_access_token", { { "appId", "\u200Bwx 12\u200D34\n" }, { "appSecret", " sec\uFEFFret\t" } });
    ASSERT_TRUE(result.ok()) << error_of(result);
    EXPECT_EQ(result.value(), "TOKEN-1");

    auto requests = wechat.requests();
    // Fatal, since the lines below read requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/cgi-bin/stable_token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    // Compared as text, so the order of the members counts as well as their cleaned values.
    EXPECT_EQ(requests[0].body, R"({"grant_type":"client_credential","appid":"wx 1234","secret":"secret"})");
}

// Checks that each failure message names the channel really used, WeChat directly or the proxy,
// and that the request went there and nowhere else.
TEST_F(WechatRig, AccessTokenChannelAndMessages)
{
    struct Case {
        std::optional<std::string> proxy_origin;
        FakeResponse response;
        std::string expected;   // whole message, or its prefix when prefix_only
        bool prefix_only = false;
    };
    std::string const token_json = R"({"access_token":"T","expires_in":7200})";
    std::vector<Case> cases = {
        { std::nullopt, raw(500, token_json), "微信直连 HTTP 状态错误：500 Internal Server Error，响应：" + token_json + "。提示：微信接口或代理服务器暂时出错，请稍后重试" },
        { "https://proxy.test/", raw(502, "<html>bad</html>", "text/html"), "公众号代理 HTTP 状态错误：502 Bad Gateway，响应：bad。提示：微信接口或代理服务器暂时出错，请稍后重试" },
        { std::nullopt, raw(200, ""), "微信直连 JSON 解析失败：", true },
        { "https://proxy.test", raw(200, "{oops"), "公众号代理 JSON 解析失败：", true },
        { std::nullopt, raw(200, R"({"errcode":40013,"errmsg":"invalid appid"})"), R"(微信直连响应未包含 access_token：{"errcode":40013,"errmsg":"invalid appid"})" },
        { "HTTPS://WWW.CALDORA.TEST/", raw(200, R"({"access_token":42})"), R"(微信直连响应未包含 access_token：{"access_token":42})" },
        { "https://proxy.test", raw(200, "[1]"), "公众号代理响应未包含 access_token：[1]" },
    };
    // The body would be valid JSON if it arrived whole, but the connection closes part way, so the
    // message must speak of reading and not of parsing.
    FakeResponse mid_body = raw(200, R"({"access_token":"abcdefghijklmnopqrstuvwxyz"})");
    mid_body.close_mid_body = true;
    cases.push_back({ "https://proxy.test", mid_body, "读取公众号代理响应失败：", true });

    for (auto const& c : cases) {
        // Both servers give the same answer, so only the wording and the request counts can show
        // the channel. Clearing the earlier requests makes the counts below belong to this case
        // alone.
        for (auto* server : { &wechat, &proxy }) {
            server->clear_requests();
            server->on("POST", "/cgi-bin/stable_token", [r = c.response](auto const&) { return r; });
        }
        std::string message = error_of(call("mp_get_access_token",
            { { "appId", "wx" }, { "appSecret", "s3cret" }, { "proxyOrigin", c.proxy_origin ? json(*c.proxy_origin) : json(nullptr) } }));
        if (c.prefix_only)
            EXPECT_TRUE(message.starts_with(c.expected)) << message;
        else
            EXPECT_EQ(message, c.expected);
        // The expected text itself says which channel the case is about, so the table needs no
        // extra column for it.
        bool const via_proxy = c.expected.find("公众号代理") != std::string::npos;
        EXPECT_EQ(proxy.request_count(), via_proxy ? 1u : 0u) << message;
        EXPECT_EQ(wechat.request_count(), via_proxy ? 0u : 1u) << message;
        // The app secret is part of the request and must not leak into any message shown to the
        // user.
        EXPECT_EQ(message.find("s3cret"), std::string::npos);
    }

    // No response at all: the channel stands between "通过" and "请求"; no fallback either way.
    proxy.clear_requests();
    std::string proxied = error_of(call("mp_get_access_token", { { "appId", "wx" }, { "appSecret", "s3cret" }, { "proxyOrigin", "https://dead.test" } }));
    EXPECT_TRUE(proxied.starts_with("通过公众号代理请求 access_token 失败：")) << proxied;
    // Stays in force for the rest of this test, so it has to come after the cases that need WeChat
    // to answer.
    wechat_unreachable();
    std::string direct = error_of(call("mp_get_access_token", { { "appId", "wx" }, { "appSecret", "s3cret" } }));
    EXPECT_TRUE(direct.starts_with("通过微信直连请求 access_token 失败：")) << direct;
    // Something must follow the prefix: a message without the reason for the failure would not
    // pass.
    EXPECT_GT(direct.size(), std::string("通过微信直连请求 access_token 失败：").size());
    EXPECT_EQ(proxy.request_count(), 0u);
}

// Runs the commands that make one attempt at one origin, and checks the request each of them
// builds, whichever server receives it.
TEST_F(WechatRig, BaseRuleRequests)
{
    struct Case {
        std::string command;
        json args;
        std::string path, body;
    };
    // The bodies are exact texts. A null "articles" is sent as the JSON text null, and the
    // media_id " m 1 " keeps its spaces, unlike the app id and secret, which are cleaned.
    std::vector<Case> const cases = {
        { "mp_get_account_basic_info", json::object(), "/cgi-bin/account/getaccountbasicinfo", "" },
        { "mp_add_draft", { { "articles", { { "articles", { { { "title", "标题" }, { "need_open_comment", 0 } } } } } } },
            "/cgi-bin/draft/add", R"({"articles":[{"title":"标题","need_open_comment":0}]})" },
        { "mp_add_draft", { { "articles", nullptr } }, "/cgi-bin/draft/add", "null" },
        { "mp_draft_get", { { "mediaId", " m 1 " } }, "/cgi-bin/draft/get", R"({"media_id":" m 1 "})" },
        { "mp_freepublish_submit", { { "mediaId", "M2" } }, "/cgi-bin/freepublish/submit", R"({"media_id":"M2"})" },
        { "mp_freepublish_get", { { "publishId", "2247483" } }, "/cgi-bin/freepublish/get", R"({"publish_id":"2247483"})" },
    };
    for (auto const& c : cases) {
        // Each command runs three times: without an origin, through the proxy with three trailing
        // slashes that must not show up in the path, and with the product site, which must lead to
        // WeChat directly.
        for (std::optional<std::string> origin : { std::optional<std::string>(), std::optional<std::string>("https://proxy.test///"),
                 std::optional<std::string>("https://caldora.test/") }) {
            wechat.clear_requests();
            proxy.clear_requests();
            // A copy, because the table is const and each round adds its own token and origin.
            json args = c.args;
            args["accessToken"] = "tok-1";
            if (origin)
                args["proxyOrigin"] = *origin;
            auto result = call(c.command, args);
            ASSERT_TRUE(result.ok()) << c.command << ": " << error_of(result);
            bool const via_proxy = origin && origin->find("proxy") != std::string::npos;
            EXPECT_EQ(result.value()["from"], via_proxy ? "proxy" : "wechat") << c.command;
            auto requests = (via_proxy ? proxy : wechat).requests();
            ASSERT_EQ(requests.size(), 1u) << c.command;
            EXPECT_EQ(requests[0].method, "POST");
            EXPECT_EQ(requests[0].path, c.path);
            EXPECT_EQ(requests[0].query, "access_token=tok-1");
            EXPECT_EQ(requests[0].body, c.body) << c.command;
            // The account query is a POST with an empty body, so no content type is demanded for
            // it.
            if (!c.body.empty())
                EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        }
    }

    // A proxy that cannot be reached is reported; the WeChat API is not tried instead.
    wechat.clear_requests();
    // The token sits in the URL of the failed request, so this also checks that the description
    // does not repeat the query.
    std::string message = error_of(call("mp_draft_get", { { "accessToken", "secret-token" }, { "mediaId", "m" }, { "proxyOrigin", "https://dead.test" } }));
    EXPECT_TRUE(message.starts_with("请求失败: ")) << message;
    EXPECT_EQ(message.find("secret-token"), std::string::npos) << message;
    EXPECT_EQ(wechat.request_count(), 0u);
}

// One command stands for the common answer check: which answers pass through unchanged, which
// become failures, and with what text.
TEST_F(WechatRig, AnswerCheck)
{
    struct Case {
        FakeResponse response;
        std::optional<json> expected; // the answer, or
        std::string error;            // the whole message, or its prefix when prefix_only
        bool prefix_only = false;
    };
    // Complete JSON cut off in transit. It has to be reported as a reading failure rather than as
    // bad JSON.
    FakeResponse mid_body = raw(200, R"({"errcode":0,"news_item":[{"url":"https://mp.test/s/abcdefgh"}]})");
    mid_body.close_mid_body = true;
    // Only an integer errcode other than 0 is an error. The string "40001", 1.5, null and
    // 9223372036854775808, one more than a signed 64-bit integer holds, all pass as ordinary
    // answers. A 500 fails even with errcode 0, and a status without a known phrase gets a
    // placeholder. The body of 100000 nested arrays must end in a message about the 512-level
    // limit.
    std::vector<Case> const cases = {
        { raw(200, R"({"errcode":0,"news_item":[]})"), json { { "errcode", 0 }, { "news_item", json::array() } } },
        { raw(200, R"({"errcode":40001,"errmsg":"invalid credential"})"), std::nullopt,
            R"(微信API错误: {"errcode":40001,"errmsg":"invalid credential"}。提示：access_token 无效或已过期，请重新获取后再试；若反复出现，请检查 AppSecret 是否已在公众号后台重置)" },
        { raw(200, R"({"errcode":-1})"), std::nullopt, R"(微信API错误: {"errcode":-1})" },
        { raw(200, R"({"errcode":"40001"})"), json { { "errcode", "40001" } } },
        { raw(200, R"({"errcode":1.5})"), json { { "errcode", 1.5 } } },
        { raw(200, R"({"errcode":null,"a":1})"), json { { "errcode", nullptr }, { "a", 1 } } },
        { raw(200, R"({"errcode":9223372036854775808})"), json { { "errcode", 9223372036854775808ull } } },
        { raw(200, "[1,2]"), json { 1, 2 } },
        { raw(200, "\"text\""), json("text") },
        { raw(404, "<html><body>404</body></html>", "text/html"), std::nullopt, "HTTP 状态错误: 404 Not Found，响应: 404" },
        { raw(500, R"({"errcode":0})"), std::nullopt, R"(HTTP 状态错误: 500 Internal Server Error，响应: {"errcode":0}。提示：微信接口或代理服务器暂时出错，请稍后重试)" },
        { raw(599, "x", "text/plain"), std::nullopt, "HTTP 状态错误: 599 <unknown status code>，响应: x。提示：微信接口或代理服务器暂时出错，请稍后重试" },
        // The body is read in the charset the answer names ("错误" in GBK).
        { raw(502, "\xB4\xED\xCE\xF3", "text/html; charset=GBK"), std::nullopt, "HTTP 状态错误: 502 Bad Gateway，响应: 错误。提示：微信接口或代理服务器暂时出错，请稍后重试" },
        { raw(200, "{\"errmsg\":\"\xB4\xED\xCE\xF3\"}", "application/json; charset=gbk"), json { { "errmsg", "错误" } } },
        { raw(200, "not json", "text/plain"), std::nullopt, "JSON 解析失败: ", true },
        { raw(200, ""), std::nullopt, "JSON 解析失败: ", true },
        { raw(200, std::string(100000, '[') + std::string(100000, ']')), std::nullopt, "JSON 解析失败: 响应的 JSON 嵌套过深（超过 512 层）" },
        { mid_body, std::nullopt, "读取响应失败: ", true },
    };
    for (auto const& c : cases) {
        // The handler is registered anew for each case and holds its own copy of the response.
        wechat.on("POST", "/cgi-bin/freepublish/get", [r = c.response](auto const&) { return r; });
        auto result = call("mp_freepublish_get", { { "accessToken", "t" }, { "publishId", "1" } });
        if (c.expected) {
            ASSERT_TRUE(result.ok()) << error_of(result);
            EXPECT_EQ(result.value(), *c.expected);
        } else if (c.prefix_only) {
            EXPECT_TRUE(error_of(result).starts_with(c.error)) << error_of(result);
            // The prefix alone is not enough; the detail after it must be there, though its
            // wording is left open.
            EXPECT_GT(error_of(result).size(), c.error.size());
        } else {
            EXPECT_EQ(error_of(result), c.error);
        }
    }
}

// A draft answer with a string media_id counts as a success even beside an errcode. The create
// call has then produced a draft, and reporting a failure would hide its id.
TEST_F(WechatRig, DraftAnswerNamingTheDraftAlwaysSucceeds)
{
    struct Case {
        std::string answer;
        bool ok;
    };
    // A media_id of 5 is not a string, so the errcode decides and the call fails. The last row has
    // neither field and passes, so media_id is not required.
    std::vector<Case> const cases = {
        { R"({"media_id":"M","errcode":45009})", true },
        { R"({"errcode":45009,"errmsg":"reach max api daily quota limit"})", false },
        { R"({"media_id":5,"errcode":45009})", false },
        { R"({"item":[]})", true },
    };
    for (auto const& c : cases) {
        wechat.on("POST", "/cgi-bin/draft/add", [a = c.answer](auto const&) { return raw(200, a); });
        auto result = call("mp_add_draft", { { "accessToken", "t" }, { "articles", { { "articles", json::array() } } } });
        if (c.ok) {
            ASSERT_TRUE(result.ok()) << error_of(result);
            // Comparing the text also proves that the members keep their order: sorted output
            // would put errcode before media_id.
            EXPECT_EQ(dump_json(result.value()), c.answer);
        } else {
            EXPECT_EQ(error_of(result), "微信API错误: " + c.answer + "。提示：今日该接口的调用次数已达上限，请明天再试，或在公众号后台「设置与开发 › 基本配置」中清零调用次数");
        }
    }
}

// Covers how size, MIME type and the save flag choose the endpoint, and how the multipart form
// looks on the wire.
TEST_F(WechatRig, UploadEndpointChoiceAndForm)
{
    struct Case {
        std::size_t size;
        std::string mime;
        bool save_to_material;
        std::string path;
    };
    // The first two rows sit on either side of the limit: 1'048'575 bytes still go to uploadimg,
    // 1'048'576 go to add_material. Capitals in the type do not matter, but "image/jpg" or a
    // parameter after "image/png" rules the body image endpoint out. An empty file is accepted and
    // counts as small.
    std::vector<Case> const cases = {
        { 1'048'575, "image/png", false, "/cgi-bin/media/uploadimg" },
        { 1'048'576, "image/png", false, "/cgi-bin/material/add_material" },
        { 10, "IMAGE/JPEG", false, "/cgi-bin/media/uploadimg" },
        { 10, "image/jpg", false, "/cgi-bin/material/add_material" },
        { 10, "image/gif", false, "/cgi-bin/material/add_material" },
        { 10, "image/png; q=1", false, "/cgi-bin/material/add_material" },
        { 10, "image/png", true, "/cgi-bin/material/add_material" },
        { 0, "image/png", false, "/cgi-bin/media/uploadimg" },
    };
    // Both endpoints give the same answer, so the result cannot tell them apart and the choice has
    // to be read from the request path.
    auto answer = [](auto const&) { return FakeResponse::json({ { "media_id", "MID" }, { "url", "http://mmbiz.qpic.test/a.png" } }); };
    wechat.on("POST", "/cgi-bin/media/uploadimg", answer);
    wechat.on("POST", "/cgi-bin/material/add_material", answer);
    for (auto const& c : cases) {
        wechat.clear_requests();
        // Integers, because the command takes the file as a JSON array of numbers.
        std::vector<int> bytes(c.size, 0x41);
        // The first and last bytes are set outside ASCII, so a cut or a text conversion at either
        // end would show. The guard is for the row with size 0, which has no first byte.
        if (!bytes.empty())
            bytes[0] = 0x89, bytes.back() = 0xFF;
        auto result = call("mp_upload_image", { { "accessToken", "tok" }, { "fileBytes", bytes }, { "fileName", "封面.png" },
            { "mimeType", c.mime }, { "saveToMaterial", c.save_to_material } });
        ASSERT_TRUE(result.ok()) << error_of(result);
        EXPECT_EQ(result.value(), "https://mmbiz.qpic.test/a.png");
        auto requests = wechat.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path) << c.size << " " << c.mime;
        // Only the material endpoint gets the extra type parameter.
        EXPECT_EQ(requests[0].query, c.path.ends_with("uploadimg") ? "access_token=tok" : "access_token=tok&type=image");
        EXPECT_TRUE(requests[0].header("Content-Type").starts_with("multipart/form-data; boundary=")) << requests[0].header("Content-Type");
        std::string const& body = requests[0].body;
        EXPECT_NE(body.find("name=\"media\""), std::string::npos);
        // The type must appear as the caller wrote it: "IMAGE/JPEG" chooses the endpoint in lower
        // case but is sent in capitals.
        EXPECT_NE(body.find("Content-Type: " + c.mime), std::string::npos);
        std::size_t parts = 0;
        // Each part has one Content-Disposition header, so counting them counts the parts. The
        // search resumes one past the last hit to avoid finding it again.
        for (auto at = body.find("Content-Disposition"); at != std::string::npos; at = body.find("Content-Disposition", at + 1))
            ++parts;
        EXPECT_EQ(parts, 1u);
        std::string const file(bytes.begin(), bytes.end());
        // The file has to stand between the blank line that ends the part's headers and the next
        // boundary. For the empty file the pattern is just the line breaks followed by "--".
        EXPECT_NE(body.find("\r\n\r\n" + file + "\r\n--"), std::string::npos) << "file bytes sent whole";
    }
}

TEST_F(WechatRig, UploadAnswers)
{
    struct Case {
        std::string command;
        std::string answer;
        std::optional<json> expected;
        std::string error;
    };
    std::vector<Case> const cases = {
        { "mp_upload_image", R"({"url":"http://mmbiz.test/x"})", json("https://mmbiz.test/x"), "" },
        { "mp_upload_image", R"({"url":"https://mmbiz.test/x"})", json("https://mmbiz.test/x"), "" },
        { "mp_upload_image", R"({"url":"HTTP://mmbiz.test/x"})", json("HTTP://mmbiz.test/x"), "" },
        // WeChat's error is that failure, with what to do about it; never "上传成功".
        { "mp_upload_image", R"({"errcode":40001,"errmsg":"invalid credential"})", std::nullopt,
            R"(微信API错误: {"errcode":40001,"errmsg":"invalid credential"}。提示：access_token 无效或已过期，请重新获取后再试；若反复出现，请检查 AppSecret 是否已在公众号后台重置)" },
        { "mp_upload_image", R"({"url":7})", std::nullopt, R"(上传成功但未返回 URL，完整响应: {"url":7})" },
        { "mp_upload_material", R"({"media_id":"M","url":"http://mmbiz.test/y"})", json { { "media_id", "M" }, { "url", "http://mmbiz.test/y" } }, "" },
        { "mp_upload_material", R"({"media_id":null})", json { { "media_id", nullptr } }, "" },
        { "mp_upload_material", R"({"errcode":40004,"errmsg":"invalid media type"})", std::nullopt,
            R"(微信API错误: {"errcode":40004,"errmsg":"invalid media type"})" },
        { "mp_upload_material", R"({"errcode":0,"errmsg":"ok"})", std::nullopt, R"(上传成功但未返回 media_id，完整响应: {"errcode":0,"errmsg":"ok"})" },
        { "mp_upload_material", R"({"media_id":"M","errcode":40001})", json { { "media_id", "M" }, { "errcode", 40001 } }, "" },
    };
    for (auto const& c : cases) {
        wechat.fallback([a = c.answer](auto const&) { return raw(200, a); });
        // The origin is the product site, so these uploads reach the WeChat fake directly. An
        // empty byte array is a valid file here.
        json args = { { "accessToken", "tok" }, { "fileBytes", json::array() }, { "fileName", "a.png" }, { "mimeType", "image/png" },
            { "proxyOrigin", "https://caldora.test" } };
        // Only the image command gets this argument.
        if (c.command == "mp_upload_image")
            args["saveToMaterial"] = false;
        auto result = call(c.command, args);
        if (c.expected) {
            ASSERT_TRUE(result.ok()) << error_of(result);
            EXPECT_EQ(result.value(), *c.expected);
        } else {
            EXPECT_EQ(error_of(result), c.error);
        }
    }

    // A bad MIME type is refused before anything is sent.
    wechat.clear_requests();
    // The other arguments are valid, so the refusal can only come from the empty type, and the
    // count below shows that it came before sending.
    std::string message = error_of(call("mp_upload_material", { { "accessToken", "tok" }, { "fileBytes", { 1, 2 } }, { "fileName", "a" }, { "mimeType", "" } }));
    EXPECT_EQ(message, "设置 MIME 失败: the MIME type is empty");
    EXPECT_EQ(wechat.request_count(), 0u);

    // Failures of the exchange itself.
    wechat.fallback([](auto const&) { return raw(413, "too big", "text/plain"); });
    // An HTTP failure on an upload gets the common message without the upload prefix, because the
    // request was sent and answered.
    EXPECT_EQ(error_of(call("mp_upload_material", { { "accessToken", "tok" }, { "fileBytes", { 1 } }, { "fileName", "a" }, { "mimeType", "image/png" } })),
        "HTTP 状态错误: 413 Payload Too Large，响应: too big");
    // An upload goes to the proxy alone when one is given. WeChat is up here, yet the unreachable
    // proxy makes the command fail.
    std::string unsent = error_of(call("mp_upload_image", { { "accessToken", "tok" }, { "fileBytes", { 1 } }, { "fileName", "a" },
        { "mimeType", "image/png" }, { "saveToMaterial", false }, { "proxyOrigin", "https://dead.test" } }));
    EXPECT_TRUE(unsent.starts_with("上传请求失败: ")) << unsent;
    EXPECT_EQ(unsent.find("tok"), std::string::npos) << unsent;
}

// Covers the commands that try WeChat first and turn to the proxy only when that request could not
// be sent.
TEST_F(WechatRig, DirectFirstRetry)
{
    struct Case {
        std::string name;
        bool wechat_up;
        std::optional<std::string> proxy_origin;
        std::string expected_from; // "wechat", "proxy", or "" for a failure
        std::size_t proxy_requests;
        std::string proxy_path = "/cgi-bin/material/add_news";
        std::string failure_names = ""; // which closed port the reported failure came from
    };
    // Origins that are empty or only slashes count as no proxy, so the failure from port 1 is the
    // one reported. With both ends dead the second failure, from port 9, replaces the first. The
    // space after each port number keeps "port 1 " from matching a longer number. A path in the
    // origin, such as /relay/, is kept in front of the API path.
    std::vector<Case> const cases = {
        { "direct answers", true, "https://proxy.test", "wechat", 0 },
        { "direct answers, spaced proxy unused", true, "  https://proxy.test  ", "wechat", 0 },
        { "no proxy", false, std::nullopt, "", 0, "", "port 1 " },
        { "retry through proxy", false, "https://proxy.test//", "proxy", 1 },
        { "retry keeps the proxy path", false, "https://proxy.test/relay/", "proxy", 1, "/relay/cgi-bin/material/add_news" },
        { "retry with a space before the origin", false, " https://proxy.test", "proxy", 1 },
        // Not trimmed: the slash before the space stays, and the space becomes part of the path.
        { "retry with a space after the origin", false, "https://proxy.test/ ", "proxy", 1, "/%20/cgi-bin/material/add_news" },
        { "empty proxy", false, "", "", 0, "", "port 1 " },
        { "only slashes", false, "///", "", 0, "", "port 1 " },
        { "both fail", false, "https://dead2.test", "", 0, "", "port 9 " },
    };
    for (auto const& c : cases) {
        // Set for every case, because each one decides anew whether WeChat can be reached.
        env.set_rig(rig(c.wechat_up ? "https://api.weixin.test" : "https://dead.test"));
        wechat.clear_requests();
        proxy.clear_requests();
        json args = { { "accessToken", "secret-token" }, { "articles", { { "articles", json::array() } } } };
        if (c.proxy_origin)
            args["proxyOrigin"] = *c.proxy_origin;
        auto result = call("mp_add_news", args);
        // An empty expected_from marks a case that must fail.
        if (c.expected_from.empty()) {
            std::string message = error_of(result);
            EXPECT_TRUE(message.starts_with("请求失败: ")) << c.name << ": " << message;
            EXPECT_GT(message.size(), std::string("请求失败: ").size()) << c.name;
            EXPECT_EQ(message.find("secret-token"), std::string::npos) << c.name;
            EXPECT_NE(message.find(c.failure_names), std::string::npos) << c.name << ": " << message;
        } else {
            ASSERT_TRUE(result.ok()) << c.name << ": " << error_of(result);
            EXPECT_EQ(result.value()["from"], c.expected_from) << c.name;
        }
        // Checked for successes and failures alike: a proxy that was not needed must see no
        // request at all.
        EXPECT_EQ(proxy.request_count(), c.proxy_requests) << c.name;
        if (c.proxy_requests) {
            auto request = proxy.requests()[0];
            EXPECT_EQ(request.path, c.proxy_path) << c.name;
            EXPECT_EQ(request.query, "access_token=secret-token");
            // The second attempt must carry the full body and query again, not just the address.
            EXPECT_EQ(request.body, R"({"articles":[]})");
        }
    }

    // An answer that arrived is never retried, whatever its status.
    env.set_rig(rig("https://api.weixin.test"));
    proxy.clear_requests();
    wechat.on("POST", "/cgi-bin/material/add_news", [](auto const&) { return raw(502, "upstream down", "text/plain"); });
    // A usable proxy is offered here, so the count of 0 below shows that a 502 from WeChat ends
    // the command.
    EXPECT_EQ(error_of(call("mp_add_news", { { "accessToken", "t" }, { "articles", nullptr }, { "proxyOrigin", "https://proxy.test" } })),
        "HTTP 状态错误: 502 Bad Gateway，响应: upstream down。提示：微信接口或代理服务器暂时出错，请稍后重试");
    EXPECT_EQ(proxy.request_count(), 0u);
    // Articles given as null are sent as the JSON text null, not as an empty body.
    EXPECT_EQ(wechat.requests().back().body, "null");
}

// Checks method, path, query and body for the remaining direct-first commands, then the inputs and
// answers that they refuse.
TEST_F(WechatRig, NewsPreviewAndFollowerRequests)
{
    struct Case {
        std::string command;
        json args;
        std::string method, path, query, body;
    };
    // A usable toUser wins over toWxName and keeps its spaces, while a blank one gives way to it.
    // A null nextOpenid leaves the parameter out, but an empty string sends "&next_openid=" with
    // no value.
    std::vector<Case> const cases = {
        { "mp_upload_news", { { "articles", { { "articles", json::array() } } } }, "POST", "/cgi-bin/media/uploadnews", "access_token=t", R"({"articles":[]})" },
        { "mp_mass_preview", { { "mediaId", "M" }, { "toUser", " o1 " }, { "toWxName", "wx" } }, "POST", "/cgi-bin/message/mass/preview",
            "access_token=t", R"({"msgtype":"mpnews","mpnews":{"media_id":"M"},"touser":" o1 "})" },
        { "mp_mass_preview", { { "mediaId", "" }, { "toUser", "  " }, { "toWxName", "wx" } }, "POST", "/cgi-bin/message/mass/preview",
            "access_token=t", R"({"msgtype":"mpnews","mpnews":{"media_id":""},"towxname":"wx"})" },
        { "mp_user_get", json::object(), "GET", "/cgi-bin/user/get", "access_token=t", "" },
        { "mp_user_get", { { "nextOpenid", nullptr } }, "GET", "/cgi-bin/user/get", "access_token=t", "" },
        { "mp_user_get", { { "nextOpenid", "" } }, "GET", "/cgi-bin/user/get", "access_token=t&next_openid=", "" },
        { "mp_user_get", { { "nextOpenid", "oX" } }, "GET", "/cgi-bin/user/get", "access_token=t&next_openid=oX", "" },
        { "mp_user_info", { { "openid", "oY" } }, "GET", "/cgi-bin/user/info", "access_token=t&openid=oY&lang=zh_CN", "" },
    };
    // One answer fits all the commands here, because it has the string media_id that
    // mp_upload_news insists on.
    wechat.fallback([](auto const&) { return FakeResponse::json({ { "media_id", "NM" } }); });
    for (auto const& c : cases) {
        wechat.clear_requests();
        json args = c.args;
        args["accessToken"] = "t";
        auto result = call(c.command, args);
        ASSERT_TRUE(result.ok()) << c.command << ": " << error_of(result);
        EXPECT_EQ(result.value(), json({ { "media_id", "NM" } }));
        auto requests = wechat.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method) << c.command;
        EXPECT_EQ(requests[0].path, c.path) << c.command;
        EXPECT_EQ(requests[0].query, c.query) << c.command;
        EXPECT_EQ(requests[0].body, c.body) << c.command;
    }

    // Without a usable recipient nothing is sent.
    wechat.clear_requests();
    // Three ways to name nobody: both fields absent, both only white space, and null beside an
    // empty string. U+3000, the ideographic space, is there to show that trimming goes beyond
    // ASCII.
    for (json recipients : { json::object(), json { { "toUser", "   " }, { "toWxName", "\u3000" } }, json { { "toUser", nullptr }, { "toWxName", "" } } }) {
        json args = recipients;
        args["accessToken"] = "t";
        args["mediaId"] = "M";
        EXPECT_EQ(error_of(call("mp_mass_preview", args)), "请提供预览接收人（OpenID 或 微信号）");
    }
    EXPECT_EQ(wechat.request_count(), 0u);

    // upload-news insists on a string media_id, after the errcode test.
    struct Answer {
        std::string body, error;
    };
    // The last row fails both tests, and its message must be the one for the errcode, which fixes
    // the order of the two checks.
    for (auto const& a : std::vector<Answer> {
             { R"({"media_id":12})", R"(上传成功但未返回 media_id，完整响应: {"media_id":12})" },
             { R"({"type":"news"})", R"(上传成功但未返回 media_id，完整响应: {"type":"news"})" },
             { R"({"errcode":40007,"media_id":1})", R"(微信API错误: {"errcode":40007,"media_id":1})" } }) {
        wechat.fallback([b = a.body](auto const&) { return raw(200, b); });
        EXPECT_EQ(error_of(call("mp_upload_news", { { "accessToken", "t" }, { "articles", json::object() } })), a.error);
    }
    // add_news does not insist on it.
    wechat.fallback([](auto const&) { return raw(200, R"({"type":"news"})"); });
    // The same answer without a media_id that mp_upload_news refused above must come back as a
    // success here.
    auto plain = call("mp_add_news", { { "accessToken", "t" }, { "articles", json::object() } });
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), json({ { "type", "news" } }));
}

TEST_F(WechatRig, AccountInfoUsesTheBaseRuleOnly)
{
    wechat.on("POST", "/cgi-bin/account/getaccountbasicinfo", [](auto const&) {
        return FakeResponse::json({ { "nickname", "号" }, { "account_type", 2 } });
    });
    auto direct = call("mp_get_account_basic_info", { { "accessToken", "t" }, { "proxyOrigin", "https://www.caldora.test/" } });
    ASSERT_TRUE(direct.ok()) << error_of(direct);
    EXPECT_EQ(direct.value(), json({ { "nickname", "号" }, { "account_type", 2 } }));

    // One attempt only: an unreachable WeChat API is not retried through the proxy.
    wechat_unreachable();
    proxy.clear_requests();
    // The rig now points at a closed port, so the failure is one of sending and carries the common
    // prefix.
    std::string message = error_of(call("mp_get_account_basic_info", { { "accessToken", "t" } }));
    EXPECT_TRUE(message.starts_with("请求失败: ")) << message;
    EXPECT_EQ(proxy.request_count(), 0u);
}

// What a writer reads when WeChat refuses, fails or hangs: the command's own message first, then
// a body cut to a readable length and, where the writer can act, a Chinese hint.
TEST_F(WechatRig, FailureMessagesAWriterCanActOn)
{
    // Shared by the 40001 and 42001 rows: two codes, one piece of advice.
    std::string const token_hint = "。提示：access_token 无效或已过期，请重新获取后再试；若反复出现，请检查 AppSecret 是否已在公众号后台重置";
    std::string const quota = R"({"errcode":45009,"errmsg":"reach max api daily quota limit rid: 6581f0a2-1"})";
    std::string const whitelist = R"({"errcode":40164,"errmsg":"invalid ip 203.0.113.7 ipv6 ::ffff:203.0.113.7, not in whitelist rid: 1"})";
    // A page with everything that must not reach the writer: a title, a style block, tags, a run
    // of 5000 spaces, and 3000 letters that force a cut.
    std::string const page = "<!DOCTYPE html><html><head><title>500</title><style>body{color:red}</style></head><body>\n<h1>500 Internal Server Error</h1>\n<hr><center>nginx</center>" +
        std::string(5000, ' ') + "<p>" + std::string(3000, 'x') + "</p></body></html>";
    // What should be left of the page's start: title and style gone, tags dropped, white space
    // reduced to single spaces. It is 32 characters long, and the rows below subtract that from
    // their limits.
    std::string const lead = "500 Internal Server Error nginx ";
    struct Case {
        std::string name;
        std::string command; // mp_get_access_token, mp_upload_image, mp_add_draft
        FakeResponse response;
        std::string expected;  // the whole message, or its start when prefix_only
        bool prefix_only = false;
    };
    // Quoted bodies are cut at 200 characters: 32 of lead plus 168 letters, then an ellipsis. When
    // parsing fails the quote is cut at 80, so 48 letters remain. The cut token answer has 16
    // characters, so the error is at column 17, just past its end. In the last row 26 characters
    // precede the value, leaving 174 of its letters.
    std::vector<Case> const cases = {
        { "40001 on a body image", "mp_upload_image", raw(200, R"({"errcode":40001,"errmsg":"invalid credential"})"),
            R"(微信API错误: {"errcode":40001,"errmsg":"invalid credential"})" + token_hint },
        { "42001 on a draft", "mp_add_draft", raw(200, R"({"errcode":42001,"errmsg":"access_token expired"})"),
            R"(微信API错误: {"errcode":42001,"errmsg":"access_token expired"})" + token_hint },
        { "45009 on a draft", "mp_add_draft", raw(200, quota),
            "微信API错误: " + quota + "。提示：今日该接口的调用次数已达上限，请明天再试，或在公众号后台「设置与开发 › 基本配置」中清零调用次数" },
        { "40164 names the address to add", "mp_get_access_token", raw(200, whitelist),
            "微信直连响应未包含 access_token：" + whitelist + "。提示：当前出口 IP 203.0.113.7 不在公众号的 IP 白名单中，请在公众号后台「设置与开发 › 基本配置 › IP 白名单」中添加后重试" },
        { "40164 on an upload", "mp_upload_image", raw(200, whitelist), "微信API错误: " + whitelist + "。提示：当前出口 IP 203.0.113.7 不在", true },
        { "48001", "mp_add_draft", raw(200, R"({"errcode":48001,"errmsg":"api unauthorized"})"),
            R"(微信API错误: {"errcode":48001,"errmsg":"api unauthorized"}。提示：公众号没有此接口的权限（未认证的账号不能调用部分接口），请在公众号后台确认接口权限)" },
        { "a 500 page on a draft", "mp_add_draft", raw(500, page, "text/html"),
            "HTTP 状态错误: 500 Internal Server Error，响应: " + lead + std::string(200 - lead.size(), 'x') + "…。提示：微信接口或代理服务器暂时出错，请稍后重试" },
        { "a 502 page on the token", "mp_get_access_token", raw(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"),
            "微信直连 HTTP 状态错误：502 Bad Gateway，响应：502 Bad Gateway。提示：微信接口或代理服务器暂时出错，请稍后重试" },
        { "a 500 page on an upload", "mp_upload_image", raw(503, page, "text/html"), "HTTP 状态错误: 503 Service Unavailable，响应: 500 Internal Server Error nginx x", true },
        { "a 404 has no hint", "mp_add_draft", raw(404, "not here", "text/plain"), "HTTP 状态错误: 404 Not Found，响应: not here" },
        { "an HTML page where JSON was due", "mp_add_draft", raw(200, page, "text/html"),
            "JSON 解析失败: 响应第 1 行第 1 列处不是有效的 JSON，响应开头：" + lead + std::string(80 - lead.size(), 'x') + "…" },
        { "an empty answer", "mp_upload_image", raw(200, ""), "JSON 解析失败: 响应为空，不是 JSON" },
        { "a cut answer on the token", "mp_get_access_token", raw(200, R"({"access_token":)"),
            R"(微信直连 JSON 解析失败：响应第 1 行第 17 列处不是有效的 JSON，响应开头：{"access_token":)" },
        { "a long answer of another type", "mp_get_access_token", raw(200, R"({"access_token":{"value":")" + std::string(400, 'v') + R"("}})"),
            R"(微信直连响应未包含 access_token：{"access_token":{"value":")" + std::string(200 - 26, 'v') + "…" },
    };
    for (auto const& c : cases) {
        wechat.fallback([r = c.response](auto const&) { return r; });
        json args = { { "accessToken", "tok" } };
        // The token command takes other arguments, so the set is replaced; the other two commands
        // add theirs to the access token.
        if (c.command == "mp_get_access_token")
            args = { { "appId", "wx" }, { "appSecret", "s" } };
        else if (c.command == "mp_upload_image")
            args.update({ { "fileBytes", { 1 } }, { "fileName", "a.png" }, { "mimeType", "image/png" }, { "saveToMaterial", false } });
        else
            args["articles"] = { { "articles", json::array() } };
        std::string const message = error_of(call(c.command, args));
        if (c.prefix_only)
            EXPECT_TRUE(message.starts_with(c.expected)) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.expected) << c.name;
        // The JSON library puts this text into its exception messages; finding it would mean that
        // one was passed on unchanged.
        EXPECT_EQ(message.find("json.exception"), std::string::npos) << c.name << ": " << message;
        // No case may show markup, including those whose answer is a whole HTML page.
        EXPECT_EQ(message.find("<"), std::string::npos) << c.name << ": " << message;
    }
}

// A WeChat API that accepts the connection and then says nothing: a time-out in Chinese that says
// how long it waited (the rig's time scale makes the wait short here).
TEST_F(WechatRig, AHangEndsInAChineseTimeOut)
{
    json config = rig("https://api.weixin.test");
    // Shrinks the time-outs to a hundredth, so the test does not wait for the full ones.
    config["timeScale"] = 0.01;
    env.set_rig(config);
    test::FakeGate gate;
    wechat.fallback([&gate](auto const&) {
        // Holds the answer back, so the client's time-out is what ends each call.
        gate.hang();
        return FakeResponse::json({ { "errcode", 0 } });
    });
    struct Case {
        std::string command, prefix;
        json args;
    };
    // The token request is expected to give up after 1 second and the other two after 2, so the
    // message has to state the wait of the command at hand.
    std::vector<Case> const cases = {
        { "mp_get_access_token", "通过微信直连请求 access_token 失败：请求超时：1 秒内没有收到响应", { { "appId", "wx" }, { "appSecret", "s" } } },
        { "mp_add_draft", "请求失败: 请求超时：2 秒内没有收到响应", { { "accessToken", "t" }, { "articles", json::object() } } },
        { "mp_freepublish_get", "请求失败: 请求超时：2 秒内没有收到响应", { { "accessToken", "t" }, { "publishId", "1" } } },
    };
    for (auto const& c : cases) {
        std::string const message = error_of(call(c.command, c.args));
        // The whole message is compared, so the hint about network and proxy settings must close
        // every one of them.
        EXPECT_EQ(message, c.prefix + "。提示：请检查网络连接和代理设置后重试") << c.command;
    }
    // Releases the handlers still waiting. They hold the gate by reference, and the server belongs
    // to the fixture and outlives this local, so the gate has to be opened before the test body
    // ends.
    gate.open();
}
