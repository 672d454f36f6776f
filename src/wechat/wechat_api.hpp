#pragma once
// The WeChat Official Account commands as plain functions of their arguments. Each builds its
// own request, sends it once (or, for the direct-first family, once more through the proxy origin
// after a send failure) and answers with WeChat's JSON or one message.

#include "common/json.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>

namespace caldora {

using OptString = std::optional<std::string>;

// Access token from the stable-token endpoint; the messages name the channel used.
Result<json> mp_get_access_token(std::string const& app_id, std::string const& app_secret, OptString const& proxy_origin);

struct UploadFile {
    std::string access_token;
    std::string bytes;
    std::string file_name;
    std::string mime_type;
};


// Body image: the URL WeChat serves it under ("http://" turned into "https://").
Result<json> mp_upload_image(UploadFile const& file, bool save_to_material, OptString const& proxy_origin);
// Permanent image material: WeChat's whole answer (media_id and url).
Result<json> mp_upload_material(UploadFile const& file, OptString const& proxy_origin);

Result<json> mp_add_draft(std::string const& access_token, json const& articles, OptString const& proxy_origin);
Result<json> mp_draft_get(std::string const& access_token, std::string const& media_id, OptString const& proxy_origin);
Result<json> mp_freepublish_submit(std::string const& access_token, std::string const& media_id, OptString const& proxy_origin);
Result<json> mp_freepublish_get(std::string const& access_token, std::string const& publish_id, OptString const& proxy_origin);

Result<json> mp_add_news(std::string const& access_token, json const& articles, OptString const& proxy_origin);
Result<json> mp_upload_news(std::string const& access_token, json const& articles, OptString const& proxy_origin);
Result<json> mp_mass_preview(std::string const& access_token, std::string const& media_id, OptString const& to_user,
    OptString const& to_wx_name, OptString const& proxy_origin);

Result<json> mp_get_account_basic_info(std::string const& access_token, OptString const& proxy_origin);
Result<json> mp_user_get(std::string const& access_token, OptString const& next_openid, OptString const& proxy_origin);
Result<json> mp_user_info(std::string const& access_token, std::string const& openid, OptString const& proxy_origin);

} // namespace caldora
