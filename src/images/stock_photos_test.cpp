// Stock-photo search and download tracking against fake services over TLS.
#include "images/commands.hpp"
#include "images/stock_photos.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using test::FakeResponse;
using test::FakeServer;

namespace {

// Routes the three services to one TLS server under made-up host names, so the tests tell them
// apart by path and headers.
class StockRig : public ::testing::Test {
protected:
    // rig() runs while env is still being built; that works because it uses only service, which
    // exists by then.
    StockRig()
        : env(rig(true))
    {
        register_images_commands(commands);
        // The answer unless a test sets its own; the search tests expect it back unchanged.
        service.fallback([](auto const&) { return FakeResponse::json({ { "results", json::array() } }); });
    }

    // Without keys the settings are left out entirely, which makes every lookup of an installation
    // key fail. "dead.test" leads to port 1 on this machine, where no server is expected, for the
    // test of a failed connection.
    json rig(bool with_keys)
    {
        json r = {
            { "endpoints", { { "images.unsplash", "https://api.unsplash.test" }, { "images.pexels", "https://api.pexels.test" },
                               { "images.pixabay", "https://pixabay.test" } } },
            { "connectTo", { service.route_for("api.unsplash.test"), service.route_for("api.pexels.test"), service.route_for("pixabay.test"),
                               "dead.test:443:127.0.0.1:1" } },
        };
        if (with_keys)
            r["settings"] = { { "unsplash.access_key", "unsplash-key" }, { "pexels.api_key", "pexels-key" }, { "pixabay.api_key", "pixabay-key" } };
        return r;
    }

    std::string error_of(Result<json> const& result)
    {
        return result.ok() ? "<ok: " + dump_json(result.value()) + ">" : result.error();
    }

    // Has to stay above env, whose initialiser reads the routes from this server.
    FakeServer service { { .tls = true } };
    test::TestEnv env;
    test::TestCommands commands;
};

} // namespace

// Calls the URL builders directly; no request is made, so the texts are seen before the HTTP
// client handles them.
TEST_F(StockRig, SearchUrls)
{
    struct Case {
        std::string command;
        json args;
        std::string url;
    };
    // Page sizes are tried around each limit: 29, 30 and 100 for Unsplash, 80 for Pexels, which
    // has none, and 10 and 100 for Pixabay. An empty query keeps the search path for the first two
    // services, but a blank one disappears for Pixabay. "Square" shows that the renaming depends
    // on case, and page 0 that pages are not corrected.
    std::vector<Case> const cases = {
        { "unsplash", json::object(), "https://api.unsplash.test/photos?page=1&per_page=30" },
        { "unsplash", { { "perPage", 29 } }, "https://api.unsplash.test/photos?page=1&per_page=29" },
        { "unsplash", { { "perPage", 30 } }, "https://api.unsplash.test/photos?page=1&per_page=30" },
        { "unsplash", { { "perPage", 100 }, { "page", 0 } }, "https://api.unsplash.test/photos?page=0&per_page=30" },
        { "unsplash", { { "query", "" } }, "https://api.unsplash.test/search/photos?query=&page=1&per_page=30" },
        { "unsplash", { { "query", "c# tips & tricks?" }, { "page", 2 }, { "orientation", "square" }, { "color", "" }, { "orderBy", "latest" } },
            "https://api.unsplash.test/search/photos?query=c%23+tips+%26+tricks%3F&page=2&per_page=30&orientation=squarish&order_by=latest" },
        { "unsplash", { { "query", "c++" }, { "orientation", "Square" } }, "https://api.unsplash.test/search/photos?query=c%2B%2B&page=1&per_page=30&orientation=Square" },
        { "pexels", json::object(), "https://api.pexels.test/v1/curated?page=1&per_page=30" },
        { "pexels", { { "perPage", 80 } }, "https://api.pexels.test/v1/curated?page=1&per_page=80" },
        { "pexels", { { "query", "" } }, "https://api.pexels.test/v1/search?query=&page=1&per_page=30" },
        { "pexels", { { "query", "100% 山 = sea" }, { "orientation", " landscape" }, { "size", "large" }, { "color", "red" }, { "locale", "zh-CN" } },
            "https://api.pexels.test/v1/search?query=100%25+%E5%B1%B1+%3D+sea&page=1&per_page=30&orientation= landscape&size=large&color=red&locale=zh-CN" },
        { "pixabay", json::object(), "https://pixabay.test/api/?key=K&page=1&per_page=20&safesearch=true" },
        { "pixabay", { { "perPage", 100 } }, "https://pixabay.test/api/?key=K&page=1&per_page=50&safesearch=true" },
        { "pixabay", { { "perPage", 10 }, { "query", "   " }, { "safesearch", false } }, "https://pixabay.test/api/?key=K&page=1&per_page=10&safesearch=false" },
        { "pixabay", { { "query", " a=b #1 " }, { "lang", " zh " }, { "imageType", "photo" }, { "orientation", " " }, { "category", "nature" }, { "safesearch", true } },
            "https://pixabay.test/api/?key=K&page=1&per_page=20&q=a%3Db+%231&lang=zh&image_type=photo&category=nature&safesearch=true" },
    };
    for (auto const& c : cases) {
        auto opt = [&](char const* key) { return json_opt_string(c.args, key); };
        // A key missing from the arguments becomes an absent value, so the builder's default
        // applies; a 0 that was given stays 0.
        auto count = [&](char const* key) -> OptCount { return c.args.contains(key) ? OptCount(c.args[key].get<std::uint64_t>()) : std::nullopt; };
        std::string url;
        // The structs are filled by position, so the order here must follow their declarations.
        // Most fields are optional strings, and two swapped ones would still compile.
        if (c.command == "unsplash")
            url = unsplash_search_url({ opt("query"), count("page"), count("perPage"), opt("orientation"), opt("color"), opt("orderBy") });
        else if (c.command == "pexels")
            url = pexels_search_url({ opt("query"), count("page"), count("perPage"), opt("orientation"), opt("size"), opt("color"), opt("locale") });
        else
            url = pixabay_search_url({ opt("query"), count("page"), count("perPage"), opt("imageType"), opt("orientation"), opt("category"),
                                         c.args.contains("safesearch") ? std::optional<bool>(c.args["safesearch"].get<bool>()) : std::nullopt,
                                         opt("lang"), opt("userApiKey") },
                "K");
        // The fixed key "K" is the second argument of the Pixabay builder, which does not look at
        // the user's key in the struct.
        EXPECT_EQ(url, c.url) << dump_json(c.args);
    }
}

// Follows each search through its command to the server and checks where the key ends up.
TEST_F(StockRig, SearchRequestsCarryTheKeys)
{
    struct Case {
        std::string command;
        json args;
        std::string path, query, authorization, accept_version;
    };
    // Unsplash expects "Client-ID" before its key, Pexels the bare key, and Pixabay has the key in
    // the query and no Authorization header. The last two rows show that a user's key is trimmed
    // and used first, and that a blank one falls back to the installation's.
    std::vector<Case> const cases = {
        { "fetch_unsplash", { { "query", "c# tips" } }, "/search/photos", "query=c%23+tips&page=1&per_page=30", "Client-ID unsplash-key", "v1" },
        { "fetch_pexels", { { "query", "sea" }, { "perPage", 5u } }, "/v1/search", "query=sea&page=1&per_page=5", "pexels-key", "" },
        { "fetch_pixabay", { { "query", "cat" } }, "/api/", "key=pixabay-key&page=1&per_page=20&q=cat&safesearch=true", "", "" },
        { "fetch_pixabay", { { "userApiKey", " user-key " } }, "/api/", "key=user-key&page=1&per_page=20&safesearch=true", "", "" },
        { "fetch_pixabay", { { "userApiKey", "   " } }, "/api/", "key=pixabay-key&page=1&per_page=20&safesearch=true", "", "" },
    };
    for (auto const& c : cases) {
        service.clear_requests();
        auto result = commands.call(c.command, c.args);
        ASSERT_TRUE(result.ok()) << c.command << ": " << error_of(result);
        // The answer comes back as the service gave it, without a wrapper.
        EXPECT_EQ(result.value(), json({ { "results", json::array() } }));
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].query, c.query);
        EXPECT_EQ(requests[0].header("Authorization"), c.authorization);
        EXPECT_EQ(requests[0].header("Accept-Version"), c.accept_version);
        // Searches set no user agent, and the client is expected not to add one.
        EXPECT_EQ(requests[0].header("User-Agent"), "");
    }
}

// Goes through the stages at which a search can fail, from a bad answer back to a missing key.
TEST_F(StockRig, SearchFailures)
{
    struct Case {
        FakeResponse response;
        std::string error;
        bool prefix_only = false;
    };
    // The text is valid JSON as a whole, so the error must come from the broken connection and not
    // from the parser.
    FakeResponse mid_body = FakeResponse::text(R"({"results":["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]})", "application/json");
    mid_body.close_mid_body = true;
    // An empty answer and an HTML page fail as JSON despite their good status. With 401 and 429
    // the text of the answer is repeated in full, whether it is JSON or not.
    std::vector<Case> const cases = {
        { FakeResponse::text("", "application/json"), "JSON解析失败: ", true },
        { FakeResponse::text("<html>", "text/html"), "JSON解析失败: ", true },
        { FakeResponse::text(R"({"errors":["OAuth error: The access token is invalid"]})", "application/json", 401),
            R"(HTTP状态错误: 401 Unauthorized，响应: {"errors":["OAuth error: The access token is invalid"]})" },
        { FakeResponse::text("Rate Limit Exceeded", "text/plain", 429), "HTTP状态错误: 429 Too Many Requests，响应: Rate Limit Exceeded" },
        { mid_body, "读取响应内容失败: ", true },
    };
    for (auto const& c : cases) {
        service.fallback([r = c.response](auto const&) { return r; });
        // The three services share one search function, so each case must give the same message
        // for all of them.
        for (std::string command : { "fetch_unsplash", "fetch_pexels", "fetch_pixabay" }) {
            std::string message = error_of(commands.call(command, { { "query", "x" } }));
            if (c.prefix_only) {
                EXPECT_TRUE(message.starts_with(c.error)) << command << ": " << message;
                // A reason has to follow the prefix.
                EXPECT_GT(message.size(), c.error.size());
            } else {
                EXPECT_EQ(message, c.error) << command;
            }
            // The three configured keys end in "-key", so this one search shows that none of them
            // appears in an error, not even Pixabay's, which is part of the URL.
            EXPECT_EQ(message.find("-key"), std::string::npos) << message;
        }
    }

    // Keeps the keys and changes only the Pexels address, so the call gets past the key lookup and
    // fails while connecting.
    env.set_rig([&] { json r = rig(true); r["endpoints"]["images.pexels"] = "https://dead.test"; return r; }());
    std::string unsent = error_of(commands.call("fetch_pexels", json::object()));
    EXPECT_TRUE(unsent.starts_with("网络请求失败: ")) << unsent;

    // Without keys in the installation the services are not asked at all.
    env.set_rig(rig(false));
    // Cleared so that the count below covers only the three calls without keys.
    service.clear_requests();
    // The message names both places for the key, and the variable's name is derived from the
    // setting's.
    EXPECT_EQ(error_of(commands.call("fetch_unsplash", json::object())),
        "未配置 Unsplash Access Key：请在设置文件的 unsplash.access_key 项或环境变量 CALDORA_UNSPLASH_ACCESS_KEY 中填写");
    EXPECT_EQ(error_of(commands.call("fetch_pexels", json::object())),
        "未配置 Pexels API Key：请在设置文件的 pexels.api_key 项或环境变量 CALDORA_PEXELS_API_KEY 中填写");
    EXPECT_EQ(error_of(commands.call("fetch_pixabay", json::object())),
        "未配置 Pixabay API Key：请在设置文件的 pixabay.api_key 项或环境变量 CALDORA_PIXABAY_API_KEY 中填写");
    EXPECT_EQ(service.request_count(), 0u);
    // A user's own Pixabay key needs no installation key.
    service.fallback([](auto const&) { return FakeResponse::json({ { "hits", json::array() } }); });
    // The installation still has no keys here, so success depends on the user's key alone.
    auto own_key = commands.call("fetch_pixabay", { { "userApiKey", "mine" } });
    EXPECT_TRUE(own_key.ok()) << error_of(own_key);
}

// Covers accepted and refused addresses for the download report.
TEST_F(StockRig, DownloadTracking)
{
    std::string const location = "https://api.unsplash.test/photos/abc/download?ixid=xyz";
    struct Case {
        FakeResponse response;
        std::optional<std::string> error;
    };
    // A 204 without a body and a 200 with JSON both have to give null, as the body plays no part.
    // A 404 is reported by its status alone, without the text "nope".
    std::vector<Case> const cases = {
        { FakeResponse::text("", "text/plain", 204), std::nullopt },
        { FakeResponse::json({ { "url", "https://images.test/x" } }), std::nullopt },
        { FakeResponse::text("nope", "text/plain", 404), "Unsplash 下载统计失败，状态码: 404 Not Found" },
    };
    for (auto const& c : cases) {
        service.clear_requests();
        service.on("GET", "/photos/abc/download", [r = c.response](auto const&) { return r; });
        auto result = commands.call("unsplash_track_download", { { "downloadLocation", location } });
        if (c.error) {
            EXPECT_EQ(error_of(result), *c.error);
        } else {
            ASSERT_TRUE(result.ok()) << error_of(result);
            EXPECT_TRUE(result.value().is_null());
        }
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The query of the given address must arrive unchanged, with the key added only as a
        // header.
        EXPECT_EQ(requests[0].query, "ixid=xyz");
        EXPECT_EQ(requests[0].header("Authorization"), "Client-ID unsplash-key");
        EXPECT_EQ(requests[0].header("Accept-Version"), "v1");
    }

    service.clear_requests();
    // In turn: the right host without https, another host, the right host followed by a further
    // domain, an address without scheme or host, and empty text. One message covers them all.
    for (std::string bad : { "http://api.unsplash.test/photos/abc/download", "https://evil.test/photos/abc/download",
             "https://api.unsplash.test.evil.test/x", "photos/abc/download", "" }) {
        EXPECT_EQ(error_of(commands.call("unsplash_track_download", { { "downloadLocation", bad } })),
            "Unsplash 下载统计地址无效：必须是 Unsplash API 的 https 地址")
            << bad;
    }
    // None of the refused addresses led to a request at the service.
    EXPECT_EQ(service.request_count(), 0u);
}
