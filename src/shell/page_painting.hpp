#pragma once
// How the page processes paint. The web engine paints pages with the GPU through OpenGL; on a
// machine without a GPU that is Mesa's software rasteriser, which is no faster than the engine's
// own CPU painting and, in the Mesa of Debian 12, crashes page processes now and then (a general
// protection fault in its painting and compositing threads). There the pages are painted on the
// CPU. A setting of the writer's own in the environment is kept.

#include <filesystem>
#include <string>

namespace caldora {

struct PaintingEnvironment {
    std::filesystem::path dri = "/dev/dri"; // where the GPU render nodes are
    char const* cpu_rendering = nullptr;    // WEBKIT_SKIA_ENABLE_CPU_RENDERING
    char const* software_gl = nullptr;      // LIBGL_ALWAYS_SOFTWARE
};

// True when OpenGL here can only be software: no render node can be opened, or software GL is asked for.
bool software_gl_only(PaintingEnvironment const& env);

// The value to give WEBKIT_SKIA_ENABLE_CPU_RENDERING, or "" to leave it as it is.
std::string cpu_painting_setting(PaintingEnvironment const& env);

} // namespace caldora
