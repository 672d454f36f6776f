// The image-generation relays and the image download against fake services.
#include "images/commands.hpp"
#include "images/image_download.hpp"

#include "common/text.hpp"
#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using test::FakeResponse;
using test::FakeServer;

namespace {

// Sends both relays to one TLS server through made-up host names, and the downloads to a second
// server without TLS. The tests call the registered commands by name, so argument reading is
// covered along with the functions behind them.
class RelayRig : public ::testing::Test {
protected:
    // The lists replace the built-in hosts: one Kling domain and two exact OpenAI-compatible
    // hosts. The last route sends "api.kling.test" to port 1 on this machine, where no server is
    // expected, so that an allowed host can still fail to connect.
    RelayRig()
        : env(json {
            { "lists", { { "images.kling_domains", { "kling.test" } }, { "images.openai_hosts", { "api.openai.test", "api.relay.test" } } } },
            { "connectTo", { service.route_for("api-beijing.kling.test"), service.route_for("a.b.kling.test", 8443),
                               service.route_for("api.openai.test"), service.route_for("api.relay.test"), "api.kling.test:443:127.0.0.1:1" } },
        })
    {
        register_images_commands(commands);
        // The answer for tests that look only at addresses or requests; Answers puts its own in
        // place.
        service.fallback([](auto const&) { return FakeResponse::json({ { "code", 0 } }); });
    }

    // A success is turned into text as well, so a call that should have failed shows its value in
    // the assertion message.
    std::string error_of(Result<json> const& result)
    {
        return result.ok() ? "<ok: " + dump_json(result.value()) + ">" : result.error();
    }

    // Must be declared before env: members are built in this order, and env's initialiser asks
    // this server for its routes.
    FakeServer service { { .tls = true } };
    FakeServer plain;
    test::TestEnv env;
    test::TestCommands commands;
};

} // namespace

TEST_F(RelayRig, AddressChecks)
{
    struct Case {
        std::string command;
        std::string url;
        std::string error; // empty: allowed and sent
        // Set where the rest of the message comes from the URL parser, whose wording is not pinned
        // here.
        bool prefix_only = false;
    };
    std::vector<Case> const cases = {
        { "kling_image_api_request", "HTTPS://API-BEIJING.KLING.TEST/v1/images/generations", "" },
        { "kling_image_api_request", "  https://a.b.kling.test:8443/v1/x?y=1 ", "" },
        { "kling_image_api_request", "https://kling.test/v1/x", "仅允许请求可灵官方 API 地址" },
        { "kling_image_api_request", "https://evilkling.test/v1/x", "仅允许请求可灵官方 API 地址" },
        { "kling_image_api_request", "https://api.kling.test.evil.test/v1/x", "仅允许请求可灵官方 API 地址" },
        { "kling_image_api_request", "http://api-beijing.kling.test/v1/x", "可灵 API 仅支持 HTTPS 地址" },
        { "kling_image_api_request", "http://evil.test/", "可灵 API 仅支持 HTTPS 地址" },
        { "kling_image_api_request", "/v1/images", "可灵 API 地址格式有误: ", true },
        { "kling_image_api_request", "https://exa mple.test/", "可灵 API 地址格式有误: ", true },
        { "openai_image_api_request", "https://api.openai.test/v1/images/generations", "" },
        { "openai_image_api_request", "https://API.RELAY.TEST/v1/images/generations", "" },
        { "openai_image_api_request", "https://sub.api.openai.test/v1/images", "仅允许请求已支持的 OpenAI 兼容图像 API 地址: sub.api.openai.test" },
        { "openai_image_api_request", "https:/v1/images", "仅允许请求已支持的 OpenAI 兼容图像 API 地址: " },
        { "openai_image_api_request", "ftp://api.openai.test/x", "OpenAI API 仅支持 HTTPS 地址" },
        { "openai_image_api_request", "api.openai.test/v1", "OpenAI API 地址格式有误: ", true },
    };
    for (auto const& c : cases) {
        service.clear_requests();
        json args = { { "url", c.url }, { "body", { { "prompt", "cat" } } } };
        // The two commands differ in their arguments: Kling takes a token and a method, the other
        // only a key, as its method is fixed.
        if (c.command.starts_with("kling")) {
            args["token"] = "jwt";
            args["method"] = "POST";
        } else {
            args["apiKey"] = "sk";
        }
        auto result = commands.call(c.command, args);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.url << ": " << error_of(result);
            // Exactly one request: the address was allowed and the call was not repeated.
            EXPECT_EQ(service.request_count(), 1u) << c.url;
        } else {
            if (c.prefix_only)
                EXPECT_TRUE(error_of(result).starts_with(c.error)) << c.url << ": " << error_of(result);
            else
                EXPECT_EQ(error_of(result), c.error) << c.url;
            // The refusal has to come before anything is sent, not after an answer.
            EXPECT_EQ(service.request_count(), 0u) << c.url;
        }
    }
}

// Checks what reaches the service once the address is accepted: method, body and headers.
TEST_F(RelayRig, RequestForms)
{
    struct Case {
        std::string command;
        json args;
        std::string method, body;
    };
    std::string const kling_url = "https://api-beijing.kling.test/v1/images/generations";
    std::string const openai_url = "https://api.openai.test/v1/images/generations";
    // The Kling rows cover the body rules: an object is sent as given, null and a missing body
    // both become "{}", and GET sends nothing even when a body is passed. In the last row the
    // other relay sends "null" unchanged. The spaces, tab and line break around the keys must be
    // gone on arrival.
    std::vector<Case> const cases = {
        { "kling_image_api_request", { { "url", kling_url }, { "token", " jwt " }, { "method", " post " }, { "body", { { "prompt", "猫" }, { "n", 1 } } } },
            "POST", R"({"prompt":"猫","n":1})" },
        { "kling_image_api_request", { { "url", kling_url }, { "token", "jwt" }, { "method", "POST" }, { "body", nullptr } }, "POST", "{}" },
        { "kling_image_api_request", { { "url", kling_url }, { "token", "jwt" }, { "method", "post" } }, "POST", "{}" },
        { "kling_image_api_request", { { "url", kling_url }, { "token", "jwt" }, { "method", "get" }, { "body", { { "x", 1 } } } }, "GET", "" },
        { "openai_image_api_request", { { "url", openai_url }, { "apiKey", "\tjwt\n" }, { "body", { { "model", "gpt-image-1" } } } },
            "POST", R"({"model":"gpt-image-1"})" },
        { "openai_image_api_request", { { "url", openai_url }, { "apiKey", "jwt" }, { "body", nullptr } }, "POST", "null" },
    };
    for (auto const& c : cases) {
        service.clear_requests();
        auto result = commands.call(c.command, c.args);
        ASSERT_TRUE(result.ok()) << error_of(result);
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].path, "/v1/images/generations");
        // Compared as text, so the order of the keys and the unescaped Chinese characters count
        // too.
        EXPECT_EQ(requests[0].body, c.body) << dump_json(c.args);
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer jwt");
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[0].header("User-Agent"), "Caldora/4.6");
    }

    // Cleared so that the count below covers only the PUT call, which must be refused before
    // sending.
    service.clear_requests();
    EXPECT_EQ(error_of(commands.call("kling_image_api_request", { { "url", kling_url }, { "token", "t" }, { "method", "PUT" } })),
        "可灵 API 仅支持 GET/POST 请求");
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(RelayRig, Answers)
{
    // "<html>" has 6 bytes, the run of x 490 and "图" 3, which makes 499. A 500-byte prefix would
    // take in one byte of "片", so the message has to stop at 499.
    std::string page = "<html>" + std::string(490, 'x') + "图片</html>"; // byte 500 falls inside "片"
    struct Case {
        FakeResponse response;
        std::optional<json> expected;
        // Each relay puts its own wording around the same answer, hence two texts.
        std::string kling_error, openai_error;
    };
    // Blank answers become an empty object, also behind a 400. An array passes, since any JSON
    // value is accepted. The 502 page is expected under the parse message, not the status message,
    // because parsing comes first.
    std::vector<Case> const cases = {
        { FakeResponse::json({ { "code", 0 }, { "data", { { "task_id", "t1" } } } }), json { { "code", 0 }, { "data", { { "task_id", "t1" } } } }, "", "" },
        { FakeResponse::text(" \n", "application/json"), json::object(), "", "" },
        { FakeResponse::text("[1]", "application/json"), json::array({ 1 }), "", "" },
        { FakeResponse::text("", "application/json", 400), std::nullopt, "可灵请求失败 (400): {}", "OpenAI 图像请求失败 (400): {}" },
        { FakeResponse::text(R"({"error":{"message":"bad key"}})", "application/json", 401), std::nullopt,
            R"(可灵请求失败 (401): {"error":{"message":"bad key"}})", R"(OpenAI 图像请求失败 (401): {"error":{"message":"bad key"}})" },
        { FakeResponse::text(page, "text/html", 502), std::nullopt, "可灵 API 返回了无法解析的响应: " + page.substr(0, 499),
            "OpenAI 图像 API 返回了无法解析的响应: " + page.substr(0, 499) },
        { FakeResponse::text("oops", "text/plain", 200), std::nullopt, "可灵 API 返回了无法解析的响应: oops", "OpenAI 图像 API 返回了无法解析的响应: oops" },
    };
    // Each answer goes through both commands; the OpenAI call uses the second host of its list.
    for (auto const& c : cases) {
        // The response is copied into the handler, which therefore does not depend on the loop
        // variable.
        service.fallback([r = c.response](auto const&) { return r; });
        auto kling = commands.call("kling_image_api_request",
            { { "url", "https://api-beijing.kling.test/v1/images/generations" }, { "token", "t" }, { "method", "POST" } });
        auto openai = commands.call("openai_image_api_request", { { "url", "https://api.relay.test/v1/images/generations" }, { "apiKey", "k" }, { "body", json::object() } });
        if (c.expected) {
            ASSERT_TRUE(kling.ok()) << error_of(kling);
            ASSERT_TRUE(openai.ok()) << error_of(openai);
            EXPECT_EQ(kling.value(), *c.expected);
            EXPECT_EQ(openai.value(), *c.expected);
        } else {
            EXPECT_EQ(error_of(kling), c.kling_error);
            EXPECT_EQ(error_of(openai), c.openai_error);
        }
    }

    // The head arrives with a good status but the body breaks off, which must be reported as a
    // failed read and not as a failed request.
    FakeResponse mid_body = FakeResponse::json({ { "code", 0 }, { "message", "a fairly long answer that is cut off" } });
    mid_body.close_mid_body = true;
    service.fallback([mid_body](auto const&) { return mid_body; });
    std::string unread = error_of(commands.call("kling_image_api_request", { { "url", "https://api-beijing.kling.test/x" }, { "token", "t" }, { "method", "GET" } }));
    EXPECT_TRUE(unread.starts_with("读取可灵 API 响应失败: ")) << unread;
    // The body is a bare number: this relay takes any JSON value.
    std::string unread_openai = error_of(commands.call("openai_image_api_request", { { "url", "https://api.relay.test/x" }, { "apiKey", "k" }, { "body", 1 } }));
    EXPECT_TRUE(unread_openai.starts_with("读取 OpenAI 图像 API 响应失败: ")) << unread_openai;

    // This host passes the suffix rule but is routed to port 1, so the call fails while
    // connecting.
    std::string unsent = error_of(commands.call("kling_image_api_request", { { "url", "https://api.kling.test/x" }, { "token", "t" }, { "method", "GET" } }));
    EXPECT_TRUE(unsent.starts_with("请求可灵 API 失败: ")) << unsent;
}

// Runs against the server without TLS, as downloads accept http where the relays do not.
TEST_F(RelayRig, ImageDownload)
{
    // 8 + 1000 + 1 = 1009 bytes, with zeros and values above 127, so the test fails if the body is
    // cut at a zero byte or bytes turn negative.
    std::string const image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, '\0') + "\xff";
    plain.on("GET", "/img.png", [&](auto const&) { return FakeResponse::text(image, "image/png"); });
    plain.on("GET", "/empty.png", [](auto const&) { return FakeResponse::text("", "image/png"); });
    plain.on("GET", "/missing.png", [](auto const&) { return FakeResponse::text("<html>gone</html>", "text/html", 404); });
    // 299 is the last status that counts as success.
    plain.on("GET", "/odd.png", [](auto const&) { return FakeResponse::text("x", "image/png", 299); });
    // 599 has no standard reason phrase, which brings out the placeholder in the message.
    plain.on("GET", "/teapot", [](auto const&) { return FakeResponse::text("x", "text/plain", 599); });
    plain.on("GET", "/moved", [](auto const&) { return FakeResponse::redirect("/img.png"); });
    // One byte over the limit, and the body breaks off. A failed read would carry the exchange's
    // own description, so the exact size message expected below has to come from the announced
    // length.
    plain.on("GET", "/huge.png", [](auto const&) {
        FakeResponse r = FakeResponse::text(std::string(max_image_bytes + 1, 'a'), "image/png");
        r.close_mid_body = true;
        return r;
    });
    // 21 pieces of 1 MiB against a limit of 20 MiB; here the size shows only while the body is
    // being read.
    plain.on("GET", "/endless.png", [](auto const&) {
        FakeResponse r = FakeResponse::text("", "image/png");
        for (int i = 0; i < 21; ++i)
            r.chunks.push_back({ std::string(1024 * 1024, 'b') });
        return r;
    });

    auto bytes_of = [&](std::string const& path) { return commands.call("http_get_image_bytes", { { "url", plain.origin() + path } }); };
    auto result = bytes_of("/img.png");
    ASSERT_TRUE(result.ok()) << error_of(result);
    ASSERT_EQ(result.value().size(), image.size());
    std::string round_trip;
    // Turns the numbers back into bytes, so that the comparison covers the content and not just
    // the length.
    for (auto const& b : result.value())
        round_trip.push_back(static_cast<char>(b.get<int>()));
    EXPECT_EQ(round_trip, image);
    // Taken before the next download, while the image request is still the last one recorded.
    auto request = plain.requests().back();
    EXPECT_EQ(request.header("User-Agent"),
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36");
    EXPECT_EQ(request.header("Accept"), "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");

    // The redirect gives only a path, which has to be resolved against the first address.
    auto moved = bytes_of("/moved");
    ASSERT_TRUE(moved.ok()) << error_of(moved);
    EXPECT_EQ(moved.value().size(), image.size());
    auto empty = bytes_of("/empty.png");
    ASSERT_TRUE(empty.ok());
    // An empty body is a success with an empty array, not null and not an error.
    EXPECT_EQ(empty.value(), json::array());
    EXPECT_TRUE(bytes_of("/odd.png").ok());

    EXPECT_EQ(error_of(bytes_of("/missing.png")), "下载图片失败，状态码: 404 Not Found");
    EXPECT_EQ(error_of(bytes_of("/teapot")), "下载图片失败，状态码: 599 <unknown status code>");
    EXPECT_EQ(error_of(bytes_of("/huge.png")), "读取图片字节失败: 图片超过 20 MiB 上限");
    std::string endless = error_of(bytes_of("/endless.png"));
    // Only the start is checked, since the rest may be worded by the exchange.
    EXPECT_TRUE(endless.starts_with("读取图片字节失败: ")) << endless;

    // The first three have a scheme other than http or https; "img.png" has none. They share the
    // prefix of a request that was never made.
    for (std::string url : { "ftp://127.0.0.1/a.png", "file:///etc/passwd", "data:image/png;base64,AAAA", "img.png" }) {
        std::string message = error_of(commands.call("http_get_image_bytes", { { "url", url } }));
        EXPECT_TRUE(message.starts_with("请求图片失败: ")) << url << ": " << message;
    }
}
