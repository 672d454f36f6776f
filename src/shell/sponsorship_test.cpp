/*
 * Writes real files into a temporary folder, names them in the settings and compares the complete
 * JSON of `sponsorship_images`. The expected URLs are encoded from the same bytes that were
 * written, so a lost or changed byte shows.
 */
#include "shell/sponsorship.hpp"

#include "common/text.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace caldora;

namespace {

TEST(Sponsorship, ConfiguredImagesComeAsDataUrlsAndAnythingElseAsNull)
{
    test::TempDir dir;
    auto write = [&](std::string const& name, std::string const& bytes) {
        auto path = (dir.path() / name).string();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its path is used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // The signature is enough to pass as an image, since the pixels are not decoded.
    std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    std::string const jpeg = "\xff\xd8\xff\xe0jpeg";
    struct Case {
        char const* what;
        json settings;
        json expected;
    };
    // The oversized file starts with a valid PNG signature, so only its length, 14 bytes over 2
    // MiB, can cause the null.
    std::vector<Case> const cases = {
        { "both set", { { "sponsorship.wechat_qr", write("wx.png", png) }, { "sponsorship.alipay_qr", write("ali.jpg", jpeg) } },
            { { "wechat", "data:image/png;base64," + base64_encode(png) }, { "alipay", "data:image/jpeg;base64," + base64_encode(jpeg) } } },
        { "none set", json::object(), { { "wechat", nullptr }, { "alipay", nullptr } } },
        { "missing file and not an image",
            { { "sponsorship.wechat_qr", (dir.path() / "gone.png").string() }, { "sponsorship.alipay_qr", write("page.html", "<script>") } },
            { { "wechat", nullptr }, { "alipay", nullptr } } },
        { "too large", { { "sponsorship.wechat_qr", write("big.png", png + std::string(2 * 1024 * 1024, 'x')) } },
            { { "wechat", nullptr }, { "alipay", nullptr } } },
    };
    for (auto const& c : cases) {
        test::TestEnv env(json { { "settings", c.settings } });
        EXPECT_EQ(sponsorship_images(), c.expected) << c.what;
    }
}

} // namespace
