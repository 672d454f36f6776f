/*
 * Decides between GPU and CPU painting from the environment's values and from an attempt to open
 * the render nodes. The nodes are tried once per call, and that one answer feeds all three
 * results.
 */
#include "shell/page_painting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace caldora {

namespace {

bool software_gl_only(PaintingEnvironment const& env)
{
    if (env.software_gl && *env.software_gl && std::strcmp(env.software_gl, "0") != 0 && std::strcmp(env.software_gl, "false") != 0)
        return true;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(env.dri, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD"))
            continue;
        // Opening for reading and writing tests access, not mere presence; a node that refuses is
        // passed over and the next one tried.
        int const fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
    }
    return true;
}

} // namespace

PagePainting page_painting(PaintingEnvironment const& env)
{
    bool const software = software_gl_only(env);
    PagePainting out;
    if (!env.cpu_rendering && software)
        out.cpu_rendering = "1";
    out.cpu_compositing = !env.compositing && software;
    // Built on the line above: a compositing value of the writer's own leaves this renderer alone
    // too.
    out.dmabuf_renderer_off = !env.dmabuf_renderer && out.cpu_compositing;
    return out;
}

} // namespace caldora
