/*
 * Turns each configured image file into a data URL, so the page gets the picture itself and needs
 * no access to the file. The type is told from the first bytes, not from the file name. The two
 * images are independent: one failing leaves the other in place.
 */
#include "shell/sponsorship.hpp"

#include "common/endpoints.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <fstream>
#include <optional>

namespace caldora {

namespace {

constexpr std::size_t MAX_IMAGE_BYTES = 2 * 1024 * 1024;

std::optional<std::string> image_data_url(std::string_view setting)
{
    auto path = installation_setting(setting);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    // One byte over the limit is asked for, so reaching the end of the file proves that it fits. A
    // file that cannot be opened never reaches it and is refused below.
    std::string bytes(MAX_IMAGE_BYTES + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    char const* type = bytes.starts_with("\x89PNG\r\n\x1a\n") ? "image/png"
        : bytes.starts_with("\xff\xd8\xff")                    ? "image/jpeg"
                                                                : nullptr;
    if (!in.eof() || !type) {
        log_warn("caldora_lib::sponsorship", "[backend] 赞助二维码不可用: " + std::string(setting) + " 不是 2 MiB 以内的 PNG 或 JPEG 图片");
        return std::nullopt;
    }
    return std::string("data:") + type + ";base64," + base64_encode(bytes);
}

json or_null(std::optional<std::string> const& value) { return value ? json(*value) : json(nullptr); }

} // namespace

json sponsorship_images()
{
    return json { { "wechat", or_null(image_data_url("sponsorship.wechat_qr")) },
        { "alipay", or_null(image_data_url("sponsorship.alipay_qr")) } };
}

} // namespace caldora
