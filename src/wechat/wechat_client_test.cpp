/*
 * Checks three pure text rules of the WeChat client through tables of input and expected output:
 * which proxy origins count as direct, how pasted credentials are cleaned, and how a MIME type is
 * refused. Only the origin test needs configured endpoints, which it takes from a small rig. The
 * failing input is streamed into the assertions, so a broken row names itself.
 */
#include "wechat/url_text.hpp"
#include "wechat/wechat_api.hpp"
#include "wechat/wechat_client.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::wechat;

namespace {

json product_site_rig()
{
    return json { { "endpoints", { { "wechat.api", "https://api.weixin.test" }, { "wechat.product_site", "https://caldora.test" } } } };
}

} // namespace

TEST(WechatClient, ProxyOriginNormalisation)
{
    test::TestEnv env(product_site_rig());
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    std::vector<Case> const cases = {
        { std::nullopt, std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "///", std::nullopt },
        { "\u3000 / ", std::nullopt },
        { "https://proxy.test/// ", "https://proxy.test" },
        { " Https://Proxy.Test/base/ ", "Https://Proxy.Test/base" },
        { "HTTPS://WWW.CALDORA.TEST/", std::nullopt },
        { "http://caldora.test", std::nullopt },
        { "https://www.caldora.test//", std::nullopt },
        { "https://caldora.test/relay", "https://caldora.test/relay" },
        { "https://caldora.test:8443", "https://caldora.test:8443" },
        { "https://cdn.caldora.test", "https://cdn.caldora.test" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(normalize_wechat_proxy_origin(c.input), c.expected) << c.input.value_or("<none>");
    }

    // The base origin must follow the same cleaning: a proxy loses its slashes, and the product
    // site falls back to the API endpoint of the rig.
    EXPECT_EQ(wechat_api_base(std::nullopt), "https://api.weixin.test");
    EXPECT_EQ(wechat_api_base(std::string("https://proxy.test/// ")), "https://proxy.test");
    EXPECT_EQ(wechat_api_base(std::string("HTTPS://WWW.CALDORA.TEST/")), "https://api.weixin.test");
}

TEST(WechatClient, CredentialSanitising)
{
    struct Case {
        std::string input, expected;
    };
    // Zero-width characters go even from the middle, while the inner space of "wx 123" stays. In
    // the row before "plain", removing them leaves one space, which trimming then takes.
    std::vector<Case> const cases = {
        { "\u200Bwx123\n", "wx123" },
        { "wx\u200C12\u200D3\u2060\uFEFF", "wx123" },
        { "  wx 123\t", "wx 123" },
        { "\u00A0\u3000secret\u2028", "secret" },
        { "\u200B \u200B", "" },
        { "plain", "plain" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_wechat_credential(c.input), c.expected) << c.input;
}

TEST(WechatClient, MimeTypeCheck)
{
    for (std::string ok : { "image/png", "IMAGE/JPEG", "image/svg+xml", "text/plain; charset=utf-8", "a/b;x=\"q v\"" })
        EXPECT_TRUE(check_mime_type(ok).ok()) << ok;
    struct Case {
        std::string input, error;
    };
    // Positions count from zero: "image/png" fills 0 to 8, so the carriage return is reported at
    // 9.
    std::vector<Case> const cases = {
        { "", "the MIME type is empty" },
        { "image", "a slash (/) was missing between the type and subtype" },
        { "image/", "the subtype is missing" },
        { " image/png", "an invalid character '\\x20' was encountered at position 0" },
        { "image/png\r\nX-Evil: 1", "an invalid character '\\x0d' was encountered at position 9" },
        { "image/png;", "the parameter name is missing" },
        { "image/png; q", "a parameter is missing its '=' and value" },
    };
    for (auto const& c : cases) {
        auto result = check_mime_type(c.input);
        // Stops the test here, since a successful result has no error to compare.
        ASSERT_FALSE(result.ok()) << c.input;
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
}
