#include "shell/font_families.hpp"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace caldora;

namespace {

// A font configuration of the test's own: the one Chinese face the set-up installs, a name bound
// strongly to it (a stand-in the engine draws with) and one bound weakly (a fallback it skips).
class FontFamilies : public testing::Test {
protected:
    static constexpr char const* kFontDir = "/usr/share/fonts/truetype/wqy";

    void SetUp() override
    {
        if (!std::filesystem::exists(std::filesystem::path(kFontDir) / "wqy-microhei.ttc"))
            GTEST_SKIP() << "fonts-wqy-microhei is not installed";
        dir = std::filesystem::temp_directory_path() / ("caldora-fonts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "cache");
        std::ofstream(dir / "fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>)" << kFontDir << R"(</dir>
  <cachedir>)" << (dir / "cache").string() << R"(</cachedir>
  <alias binding="strong"><family>Stand-In Face</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
  <alias binding="weak"><family>Weak Face</family><default><family>WenQuanYi Micro Hei</family></default></alias>
  <alias><family>sans-serif</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
</fontconfig>
)";
        config = FcConfigCreate();
        ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<FcChar8 const*>((dir / "fonts.conf").c_str()), FcTrue));
        ASSERT_TRUE(FcConfigBuildFonts(config));
        ASSERT_TRUE(FcConfigSetCurrent(config));
    }

    void TearDown() override
    {
        if (config) {
            FcConfigSetCurrent(nullptr);
            FcConfigDestroy(config);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::filesystem::path dir;
    FcConfig* config = nullptr;
};

TEST_F(FontFamilies, KeepsWhatTheEngineDrawsWithInOrder)
{
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    std::vector<Case> const cases {
        // A stack written for other systems: only the installed face and the generic one are left.
        { { "-apple-system-font", "BlinkMacSystemFont", "Helvetica Neue", "PingFang SC", "WenQuanYi Micro Hei", "Microsoft YaHei", "sans-serif" },
            { "-apple-system-font", "WenQuanYi Micro Hei", "sans-serif" } },
        // Names are matched regardless of case, and a face answers to its names in other languages.
        { { "wenquanyi micro hei", "文泉驿微米黑" }, { "wenquanyi micro hei", "文泉驿微米黑" } },
        // A strong stand-in is drawn with; a weak fallback is not.
        { { "Stand-In Face", "Weak Face", "monospace" }, { "Stand-In Face", "monospace" } },
        { { "Menlo", "Monaco", "SF Mono" }, {} },
        { { "", "Serif", "system-ui", "emoji" }, { "Serif", "system-ui", "emoji" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(usable_font_families(c.in), c.out) << testing::PrintToString(c.in);
}

} // namespace
