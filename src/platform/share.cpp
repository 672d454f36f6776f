#include "platform/share.hpp"

#include <mutex>

namespace caldora {

namespace {
std::mutex g_mutex;
ShareHandler g_handler;
} // namespace

void set_share_handler(ShareHandler handler)
{
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

void share_text(std::string const& text)
{
    ShareHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler)
        handler(text);
}

} // namespace caldora
