/*
 * Connects command names to the WeChat functions of the same names. Each handler reads its
 * arguments by key from CommandArgs, passes them on by position and returns the function's result
 * unchanged. The keys are plain string literals, so renaming one here breaks callers that still
 * send the old name without any compile error.
 */
#include "wechat/commands.hpp"

#include "wechat/wechat_api.hpp"

namespace caldora {

namespace {

// Shared by both upload commands. The bytes are copied by iterator range, so zero bytes in a file
// survive. The initialisers follow the field order of UploadFile, and as all four are strings, a
// swapped pair would still compile.
UploadFile upload_file(CommandArgs const& a)
{
    auto bytes = a.bytes("fileBytes");
    return UploadFile {
        a.string("accessToken"),
        std::string(bytes.begin(), bytes.end()),
        a.string("fileName"),
        a.string("mimeType"),
    };
}

} // namespace

void register_wechat_commands(CommandRegistry& registry)
{
    // The one command that takes the app's credentials; the others take an access token.
    registry.bind("mp_get_access_token", [](CommandArgs const& a) {
        return mp_get_access_token(a.string("appId"), a.string("appSecret"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_get_account_basic_info", [](CommandArgs const& a) {
        return mp_get_account_basic_info(a.string("accessToken"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_upload_image", [](CommandArgs const& a) {
        return mp_upload_image(upload_file(a), a.boolean("saveToMaterial"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_upload_material", [](CommandArgs const& a) {
        return mp_upload_material(upload_file(a), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_upload_news", [](CommandArgs const& a) {
        return mp_upload_news(a.string("accessToken"), a.value("articles"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_add_news", [](CommandArgs const& a) {
        return mp_add_news(a.string("accessToken"), a.value("articles"), a.opt_string("proxyOrigin"));
    });
    // The articles value is posted as the entire request body, so the caller must already have
    // given it the shape the endpoint expects.
    registry.bind("mp_add_draft", [](CommandArgs const& a) {
        return mp_add_draft(a.string("accessToken"), a.value("articles"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_draft_get", [](CommandArgs const& a) {
        return mp_draft_get(a.string("accessToken"), a.string("mediaId"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_freepublish_submit", [](CommandArgs const& a) {
        return mp_freepublish_submit(a.string("accessToken"), a.string("mediaId"), a.opt_string("proxyOrigin"));
    });
    // Looks up by publishId, whereas the submit command above takes a mediaId.
    registry.bind("mp_freepublish_get", [](CommandArgs const& a) {
        return mp_freepublish_get(a.string("accessToken"), a.string("publishId"), a.opt_string("proxyOrigin"));
    });
    // Both recipient forms are optional and have the same type, so their order in the call
    // matters.
    registry.bind("mp_mass_preview", [](CommandArgs const& a) {
        return mp_mass_preview(a.string("accessToken"), a.string("mediaId"), a.opt_string("toUser"),
            a.opt_string("toWxName"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_user_get", [](CommandArgs const& a) {
        return mp_user_get(a.string("accessToken"), a.opt_string("nextOpenid"), a.opt_string("proxyOrigin"));
    });
    registry.bind("mp_user_info", [](CommandArgs const& a) {
        return mp_user_info(a.string("accessToken"), a.string("openid"), a.opt_string("proxyOrigin"));
    });
}

} // namespace caldora
