#include "research/search_services.hpp"

#include "common/http_exchange.hpp"
#include "common/unicode_text.hpp"
#include "common/utf8_stream_decoder.hpp"
#include "common/endpoints.hpp"
#include "common/log.hpp"
#include "research/page_title.hpp"
#include "research/research_tool.hpp"

namespace caldora {

using namespace research;


using namespace unicode;

namespace {

// Neither command sets a time-out of its own; this only bounds a reply that never comes.
constexpr long metaso_timeout_ms = 300000;
constexpr std::size_t reader_scanned_bytes = 2 * 1024 * 1024;

} // namespace

Result<json> metaso_search(MetasoCall const& call)
{
    std::string key = trim_unicode(call.user_api_key.value_or(""));
    if (key.empty()) {
        // The default key is a setting of the installation, never part of the program.
        key = trim_unicode(installation_setting("metaso.api_key").value_or(""));
        if (key.empty())
            return fail("秘塔搜索 API Key 不能为空");
    }

    json body = json::object();
    body["conciseSnippet"] = call.concise_snippet;
    body["includeRawContent"] = call.include_raw_content;
    body["includeSummary"] = call.include_summary;
    body["q"] = call.query;
    body["scope"] = call.scope.value_or("webpage");
    body["size"] = call.size.value_or("10");

    HttpRequest request;
    request.method = "POST";
    request.url = service_origin("research.metaso", "https://metaso.cn") + "/api/v1/search";
    request.headers = {
        { "Accept", "application/json" },
        { "Content-Type", "application/json" },
    };
    request.credential_headers = { { "Authorization", "Bearer " + key } };
    request.body = dump_json(body);
    request.timeout_ms = metaso_timeout_ms;
    request.max_redirects = 10;
    return strict_read(request, { "秘塔搜索请求失败", "读取秘塔搜索响应失败", "秘塔搜索 HTTP 状态错误", "秘塔搜索 JSON 解析失败" });
}

Result<json> metaso_reader(std::string const& raw_url)
{
    log_info("caldora_lib::research", "[metaso_reader] url=" + redact_url(raw_url));
    std::string const url = trim_unicode(raw_url);
    if (url.empty())
        return fail("URL 不能为空");
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail("仅支持 http/https URL");

    HttpRequest request;
    request.url = url;
    request.user_agent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    request.headers = { { "Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8" } };
    request.follow_redirects = true;
    request.max_redirects = 10;
    request.timeout_ms = metaso_timeout_ms;

    // Only the first 2 MiB are ever looked at, so the download stops there.
    std::optional<HttpResponse> head;
    std::string bytes;
    bool cut_short = false;
    auto result = http_stream(
        request,
        [&](HttpResponse const& response) {
            head = response;
            return response.success();
        },
        [&](std::string_view chunk) {
            std::size_t const room = reader_scanned_bytes - bytes.size();
            bytes.append(chunk.substr(0, room));
            if (bytes.size() >= reader_scanned_bytes) {
                cut_short = true;
                return false;
            }
            return true;
        });
    if (!head)
        return fail("读取网页失败: " + (result.ok() ? std::string("no response") : result.error().description));
    std::string final_url = result.ok() ? result->effective_url : head->effective_url;
    if (final_url.empty())
        final_url = url;
    log_info("caldora_lib::research",
        "[metaso_reader] status=" + std::to_string(head->status) + " final_url=" + redact_url(final_url));
    if (!head->success())
        return fail("读取网页失败: HTTP " + status_text(head->status));
    if (!result.ok() && !cut_short)
        return fail("读取网页响应失败: " + result.error().description);

    Utf8StreamDecoder decoder;
    std::string text = decoder.feed(bytes);
    text += decoder.finish();
    auto title = extract_title_from_html(text);
    if (!title)
        return fail("未解析到标题");
    json answer = json::object();
    answer["title"] = std::move(*title);
    return answer;
}

} // namespace caldora
