#pragma once
// How the page processes paint. The web engine paints pages with the GPU through OpenGL; on a
// machine without a GPU that is Mesa's software rasteriser, which is no faster than the engine's
// own CPU painting and, in the Mesa of Debian 12, crashes page processes now and then (a general
// protection fault in its painting and compositing threads). There the pages are painted on the
// CPU, and not composited through OpenGL either: the software rasteriser redraws the whole window
// on every core for each frame, which held the page for tens of milliseconds after each pause in
// typing and kept cores busy while the window sat idle. There the engine's DMA-BUF renderer is
// turned off too: it hands GPU buffers from the page to the window, so without a GPU it serves
// nothing, and it loads OpenGL (the software rasteriser and its LLVM) into the window's own process
// while the window is being set up, which held every start for about 100 ms. The price: without
// it the engine paints the whole window again for every change, even one that shows nothing (about
// 10-20 ms of the page's thread per frame for the editor page at 1400x900), where with it only the
// changed part is painted. A setting of the writer's own in the environment is kept.

#include <filesystem>
#include <string>

namespace caldora {

struct PaintingEnvironment {
    std::filesystem::path dri = "/dev/dri"; // where the GPU render nodes are
    char const* cpu_rendering = nullptr;    // WEBKIT_SKIA_ENABLE_CPU_RENDERING
    char const* software_gl = nullptr;      // LIBGL_ALWAYS_SOFTWARE
    char const* compositing = nullptr;      // WEBKIT_FORCE_COMPOSITING_MODE or WEBKIT_DISABLE_COMPOSITING_MODE
    char const* dmabuf_renderer = nullptr;  // WEBKIT_DISABLE_DMABUF_RENDERER
};

// How the page processes are to paint, decided once per start (it opens the render nodes): on the
// CPU where OpenGL here can only be software (no render node can be opened, or software GL is asked for).
struct PagePainting {
    std::string cpu_rendering;   // the value to give WEBKIT_SKIA_ENABLE_CPU_RENDERING, or "" to leave it
    bool cpu_compositing = false; // draw without the engine's OpenGL compositing (acceleration policy "never")
    bool dmabuf_renderer_off = false; // give WEBKIT_DISABLE_DMABUF_RENDERER=1
};

PagePainting page_painting(PaintingEnvironment const& env);

} // namespace caldora
