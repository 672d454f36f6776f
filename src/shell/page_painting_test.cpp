/*
 * Runs `page_painting` over a table of environments, with temporary folders standing in for the
 * device folder, so the result does not depend on the graphics hardware of the machine running the
 * test. Each row names the three expected results, and its name is printed when one differs.
 */
#include "shell/page_painting.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace caldora;

TEST(PagePainting, CpuPaintingWhereOpenGlCanOnlyBeSoftware)
{
    test::TempDir with_gpu;
    std::ofstream(with_gpu.path() / "card0") << "";
    std::ofstream(with_gpu.path() / "renderD128") << "";
    test::TempDir card_only;
    std::ofstream(card_only.path() / "card0") << "";
    test::TempDir unreadable;
    // A directory refuses `O_RDWR` whoever runs the test, whereas permission bits would not stop
    // root.
    std::filesystem::create_directory(unreadable.path() / "renderD128"); // opens, but not for writing

    struct Case {
        char const* name;
        PaintingEnvironment env;
        std::string setting;
        bool cpu_compositing;
        bool dmabuf_off;
    };
    // The inner braces fill `PaintingEnvironment` by position: folder, CPU rendering, software GL,
    // compositing, DMA-BUF renderer. Reordering its fields would silently change what the rows
    // test. A setting counts as the writer's own when its pointer is not null, so "0" counts too.
    Case const cases[] = {
        { "a render node: the GPU paints", { with_gpu.path() }, "", false, false },
        { "no render node folder", { with_gpu.path() / "missing" }, "1", true, true },
        { "a card but no render node", { card_only.path() }, "1", true, true },
        { "a render node that cannot be opened", { unreadable.path() }, "1", true, true },
        { "software GL asked for", { with_gpu.path(), nullptr, "1" }, "1", true, true },
        { "software GL turned off explicitly", { with_gpu.path(), nullptr, "0" }, "", false, false },
        { "the writer's own setting is kept", { card_only.path(), "0" }, "", true, true },
        { "the writer's own setting is kept, even where a GPU is", { with_gpu.path(), "1" }, "", false, false },
        { "the writer's own compositing is kept", { card_only.path(), nullptr, nullptr, "1" }, "1", false, false },
        { "the writer's own renderer setting is kept", { card_only.path(), nullptr, nullptr, nullptr, "0" }, "1", true, false },
    };
    for (auto const& c : cases) {
        auto const painting = page_painting(c.env);
        EXPECT_EQ(painting.cpu_rendering, c.setting) << c.name;
        EXPECT_EQ(painting.cpu_compositing, c.cpu_compositing) << c.name;
        EXPECT_EQ(painting.dmabuf_renderer_off, c.dmabuf_off) << c.name;
    }
}
