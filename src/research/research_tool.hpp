#pragma once
// The research tool: one command, seven providers (web search, encyclopaedic, scholarly and
// computational sources), one answer shape {provider, query, webpages, raw, answer}.

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <string_view>

namespace caldora {

struct ResearchCall {
    std::string provider;
    std::string query;
    std::optional<std::uint64_t> max_results;
    std::optional<std::string> user_api_key;
};

Result<json> ai_research_tool_request(ResearchCall const& call);

// HTML to plain text for snippets: tags dropped, five entities decoded, white space collapsed.
std::string ai_tool_strip_html(std::string_view text);

// Appends DuckDuckGo topic entries (groups flattened) until the list holds limit entries.
void ai_tool_duckduckgo_topics(json const& items, json& list, std::size_t limit);

// The cleaned text between the first start marker and the first end marker after it.
std::optional<std::string> ai_tool_text_between(std::string_view text, std::string_view start, std::string_view end);

// Web-page entries of an arXiv Atom feed, cut as text.
json ai_tool_arxiv_entries(std::string_view feed, std::size_t limit);

// Helpers shared by the providers.
namespace research {

// What the frame hands to each provider.
struct ResearchContext {
    std::string provider; // the provider word
    std::string query;    // trimmed
    std::size_t limit;    // 1..20
    std::string key;      // trimmed user key
};

// A service origin from the endpoints record, without trailing slashes.
std::string service_origin(std::string_view key, std::string_view default_origin);
// The URL with form-encoded query parameters in the given order.
std::string with_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> params);
// The research answer; members in ascending byte order (answer, provider, query, raw, webpages).
json research_answer(ResearchContext const& context, json webpages, std::optional<json> raw,
    std::optional<json> answer = std::nullopt);

// Builds a research web-page entry (members in byte order).
json research_entry(std::string title, std::string url, std::string snippet, std::string_view source);
// The member as a string, or "" when missing or not a string.
std::string string_member(json const& object, std::string_view key);
// A GET of the research tool's client: 60 seconds, at most 10 redirects, no User-Agent.
HttpRequest research_get(std::string url, std::string accept);

// Reads of a service's answer, with that service's messages.
struct ServiceMessages {
    std::string request;  // "X 请求失败"
    std::string read;     // "读取 X 响应失败" (strict read)
    std::string status;   // "X HTTP 状态错误" (strict read)
    std::string parse;    // "X JSON 解析失败"
};
Result<json> strict_read(HttpRequest const& request, ServiceMessages const& messages);
Result<json> lenient_read(HttpRequest const& request, ServiceMessages const& messages);

// Reference providers.
Result<json> research_wikipedia(ResearchContext const& context);
Result<json> research_arxiv(ResearchContext const& context);
Result<json> research_pubmed(ResearchContext const& context);
Result<json> research_wolfram(ResearchContext const& context);

} // namespace research

} // namespace caldora
