// mp_upload_image and mp_upload_material: one multipart part "media" carrying the file.
#include "wechat/wechat_api.hpp"

#include "common/text.hpp"
#include "common/http_exchange.hpp"
#include "wechat/url_text.hpp"
#include "wechat/wechat_client.hpp"

namespace caldora {

using namespace caldora::wechat;

namespace {

// A large permanent material on a slow line takes a while.
constexpr long upload_timeout_ms = 600'000;

// Bytes from 0x80 up match none of the tests, so non-ASCII text is refused. NUL is refused too,
// because the string_view made from the literal leaves out its terminator.
bool is_token_char(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The caller must pass a position inside the text, since text[at] is read unchecked.
std::string invalid_char(std::string_view text, std::size_t at)
{
    auto c = static_cast<unsigned char>(text[at]);
    static constexpr char hex[] = "0123456789abcdef";
    // A space counts as unprintable here and is shown in hex. A tab (0x09) gives the digits hex[0]
    // and hex[9], so it reads \x09.
    std::string shown = (c >= 0x21 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : std::string { '\\', 'x', hex[c >> 4], hex[c & 0xF] };
    return "an invalid character '" + shown + "' was encountered at position " + std::to_string(at);
}

enum class Endpoint { BodyImage, Material };

// Only the material path carries "&type=image"; the body image path takes just the token.
std::string endpoint_path(Endpoint endpoint, std::string const& token)
{
    return endpoint == Endpoint::BodyImage ? "/cgi-bin/media/uploadimg?access_token=" + token
                                           : "/cgi-bin/material/add_material?access_token=" + token + "&type=image";
}

// Shared by both upload commands. Each failure before the answer gets its own prefix, so a refused
// MIME type and an unsent request can be told apart.
Result<json> upload(UploadFile const& file, Endpoint endpoint, OptString const& proxy_origin)
{
    HttpRequest request = wechat_request("POST", wechat_api_base(proxy_origin) + endpoint_path(endpoint, file.access_token));
    request.timeout_ms = upload_timeout_ms;
    // This must come before the exchange: a bad type fails here and nothing is sent.
    auto mime = check_mime_type(file.mime_type);
    if (!mime.ok())
        return fail("设置 MIME 失败: " + mime.error());
    request.multipart.push_back(MultipartPart { "media", file.bytes, file.file_name, file.mime_type });

    HttpExchange exchange = http_exchange(request);
    // Only a request that could not be sent is handled here. sent() is true for a ReadFailed
    // exchange, which goes on to the answer check.
    if (!exchange.sent())
        return fail("上传请求失败: " + send_failure(exchange, request.timeout_ms));
    // An answer carrying WeChat's error (an expired token, a quota) is that failure, not an upload
    // that lacks its URL; the caller reads the errcode out of the message to fetch a new token.
    return check_wechat_json_response(exchange, true);
}

} // namespace

// Walks the text once with i, which both lambdas share and move: type, slash, subtype, then any
// number of ";name=value" parameters. For "image/png; q=1" i stops at 5 on the slash, at 9 on the
// semicolon, and at 14, the end, after the value.
Result<void> wechat::check_mime_type(std::string_view mime)
{
    std::size_t i = 0;
    auto token = [&](std::string_view what) -> Result<void> {
        std::size_t const start = i;
        while (i < mime.size() && is_token_char(static_cast<unsigned char>(mime[i])))
            ++i;
        // No progress means either a byte that does not belong, reported with its position, or the
        // end of the text, reported as a missing piece.
        if (i == start)
            return i < mime.size() ? fail(invalid_char(mime, i)) : fail("the " + std::string(what) + " is missing");
        return {};
    };
    auto skip_spaces = [&] {
        while (i < mime.size() && (mime[i] == ' ' || mime[i] == '\t'))
            ++i;
    };

    if (mime.empty())
        return fail("the MIME type is empty");
    TRY(token("type"));
    if (i >= mime.size() || mime[i] != '/')
        return fail("a slash (/) was missing between the type and subtype");
    ++i;
    TRY(token("subtype"));
    while (true) {
        skip_spaces();
        // The only successful exit. Spaces were skipped first, so "image/png " passes.
        if (i == mime.size())
            return {};
        if (mime[i] != ';')
            return fail(invalid_char(mime, i));
        ++i;
        skip_spaces();
        // A semicolon demands a parameter, so "image/png;" fails with a missing parameter name.
        TRY(token("parameter name"));
        if (i >= mime.size() || mime[i] != '=')
            return fail("a parameter is missing its '=' and value");
        ++i;
        if (i < mime.size() && mime[i] == '"') {
            ++i;
            while (i < mime.size() && mime[i] != '"') {
                auto c = static_cast<unsigned char>(mime[i]);
                if (c < 0x20 || c == 0x7F)
                    return fail(invalid_char(mime, i));
                // A backslash takes the next byte with it, so an escaped quote does not close the
                // value. A backslash at the very end advances by one and runs into the check for
                // an unclosed value.
                i += (mime[i] == '\\' && i + 1 < mime.size()) ? 2 : 1;
            }
            if (i >= mime.size())
                return fail("a quoted parameter value is not closed");
            ++i;
        } else {
            TRY(token("parameter value"));
        }
    }
}

Result<json> mp_upload_image(UploadFile const& file, bool save_to_material, OptString const& proxy_origin)
{
    // Lower-cased for the comparison only; upload sends file.mime_type as it was given.
    std::string const type = to_lower_ascii(file.mime_type);
    // The whole string must match, so "image/jpg" or "image/png; q=1" goes to the material
    // endpoint.
    bool const plain_image = type == "image/png" || type == "image/jpeg";
    bool const small = file.bytes.size() < 1'048'576;
    Endpoint const endpoint = (small && !save_to_material && plain_image) ? Endpoint::BodyImage : Endpoint::Material;

    json answer = TRY(upload(file, endpoint, proxy_origin));
    if (answer.is_object()) {
        auto url = answer.find("url");
        if (url != answer.end() && url->is_string()) {
            std::string text = url->get<std::string>();
            if (text.starts_with("http://"))
                text = "https://" + text.substr(7);
            return json(text);
        }
    }
    return fail("上传成功但未返回 URL，完整响应: " + shown_json(answer));
}

Result<json> mp_upload_material(UploadFile const& file, OptString const& proxy_origin)
{
    json answer = TRY(upload(file, Endpoint::Material, proxy_origin));
    // Only the key has to exist, so a null media_id still passes.
    if (answer.is_object() && answer.contains("media_id"))
        return answer;
    return fail("上传成功但未返回 media_id，完整响应: " + shown_json(answer));
}

} // namespace caldora
