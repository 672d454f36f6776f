/*
 * Sends one query to Tavily and reshapes the reply into an object with answer, images, raw and
 * webpages. A blank key or a failed exchange ends the call with an error. After that the code is
 * lenient: sections and entries of an unexpected type turn into nulls, empty strings or omissions,
 * while the full reply stays available under raw.
 */
#include "research/search_services.hpp"

#include "common/http_exchange.hpp"
#include "common/unicode_text.hpp"
#include "research/research_tool.hpp"

#include <algorithm>

namespace caldora {

using namespace research;


using namespace unicode;

namespace {

// The command sets no time-out of its own; this only bounds a reply that never comes.
constexpr long tavily_timeout_ms = 300000;

// Null stands in for an absent key, so the output keeps the same fields for each result. A value
// that is present is copied whatever its type.
json copy_or_null(json const& object, std::string_view key)
{
    auto it = object.find(key);
    return it == object.end() ? json(nullptr) : *it;
}

// Yields an entry for any item, even a malformed one, so webpages has as many entries as results.
// The address and the text each appear under two names.
json tavily_webpage(json const& item)
{
    std::string const url = string_member(item, "url");
    std::string const content = string_member(item, "content");
    bool const is_object = item.is_object();
    json entry = json::object();
    entry["content"] = content;
    entry["favicon"] = is_object ? copy_or_null(item, "favicon") : json(nullptr);
    entry["link"] = url;
    entry["rawContent"] = is_object ? copy_or_null(item, "raw_content") : json(nullptr);
    entry["score"] = is_object ? copy_or_null(item, "score") : json(nullptr);
    entry["snippet"] = content;
    entry["title"] = string_member(item, "title");
    entry["url"] = url;
    return entry;
}

// Returns nullopt for an item without a usable address, and the caller leaves it out. A plain
// string gives an entry without a title; an object always gets one, empty if need be.
std::optional<json> tavily_image(json const& item)
{
    json entry = json::object();
    if (item.is_string()) {
        entry["imageUrl"] = item;
        entry["url"] = item;
        return entry;
    }
    if (!item.is_object())
        return std::nullopt;
    auto source = item.find("url");
    // The fallback applies only when url is absent. A url that is present but null is not replaced
    // by image_url, and the type check below drops the item.
    if (source == item.end())
        source = item.find("image_url");
    if (source == item.end() || !source->is_string())
        return std::nullopt;
    entry["imageUrl"] = *source;
    entry["title"] = string_member(item, "title");
    entry["url"] = *source;
    return entry;
}

} // namespace

Result<json> tavily_search(TavilyCall const& call)
{
    std::string const key = trim_unicode(call.user_api_key);
    if (key.empty())
        return fail("Tavily API Key 不能为空");

    json body = json::object();
    body["include_answer"] = call.include_answer;
    body["include_favicon"] = true;
    body["include_images"] = call.include_images;
    body["include_raw_content"] = call.include_raw_content;
    // An absent limit becomes 10, 0 becomes 1 and 1000 becomes 20. The explicit type is needed
    // because clamp takes all three arguments as one type.
    body["max_results"] = std::clamp<std::uint64_t>(call.max_results.value_or(10), 1, 20);
    body["query"] = call.query;
    body["search_depth"] = "basic";
    body["topic"] = "general";

    HttpRequest request;
    request.method = "POST";
    request.url = service_origin("research.tavily", "https://api.tavily.com") + "/search";
    request.headers = {
        { "Accept", "application/json" },
        { "Content-Type", "application/json" },
    };
    request.credential_headers = { { "Authorization", "Bearer " + key } };
    request.body = dump_json(body);
    request.timeout_ms = tavily_timeout_ms;
    request.max_redirects = 10;

    // TRY leaves the function on failure. The four labels belong, in order, to sending, reading, a
    // bad status and parsing, and each starts the message for its stage.
    json raw = TRY(strict_read(request,
        { "Tavily 搜索请求失败", "读取 Tavily 搜索响应失败", "Tavily 搜索 HTTP 状态错误", "Tavily 搜索 JSON 解析失败" }));

    json webpages = json::array();
    json images = json::array();
    json answer = nullptr;
    if (raw.is_object()) {
        if (auto results = raw.find("results"); results != raw.end() && results->is_array()) {
            for (json const& item : *results)
                webpages.push_back(tavily_webpage(item));
        }
        if (auto list = raw.find("images"); list != raw.end() && list->is_array()) {
            for (json const& item : *list) {
                if (auto image = tavily_image(item))
                    images.push_back(std::move(*image));
            }
        }
        answer = copy_or_null(raw, "answer");
    }
    json out = json::object();
    out["answer"] = std::move(answer);
    out["images"] = std::move(images);
    // The reply is moved only now, after the entries and the answer were copied from it; moving it
    // earlier would leave nothing to read.
    out["raw"] = std::move(raw);
    out["webpages"] = std::move(webpages);
    return out;
}

} // namespace caldora
