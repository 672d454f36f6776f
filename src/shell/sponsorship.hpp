#pragma once
// The two payment QR images of the sponsorship dialog. The product's payment accounts are
// settings of the installation ("sponsorship.wechat_qr", "sponsorship.alipay_qr": paths of PNG or
// JPEG files), so a build without them shows the sponsorship text alone.

#include "common/json.hpp"

namespace caldora {

// {"wechat": data URL or null, "alipay": data URL or null}. A configured file that cannot be read,
// is larger than 2 MiB or is no PNG or JPEG image counts as not configured (and is logged).
json sponsorship_images();

} // namespace caldora
