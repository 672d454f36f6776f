#include "shell/page_painting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace caldora {

bool software_gl_only(PaintingEnvironment const& env)
{
    if (env.software_gl && *env.software_gl && std::strcmp(env.software_gl, "0") != 0 && std::strcmp(env.software_gl, "false") != 0)
        return true;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(env.dri, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD"))
            continue;
        int const fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
    }
    return true;
}

std::string cpu_painting_setting(PaintingEnvironment const& env)
{
    if (env.cpu_rendering)
        return {};
    return software_gl_only(env) ? "1" : "";
}

bool cpu_compositing(PaintingEnvironment const& env)
{
    return !env.compositing && software_gl_only(env);
}

bool dmabuf_renderer_off(PaintingEnvironment const& env)
{
    return !env.dmabuf_renderer && cpu_compositing(env);
}

} // namespace caldora
