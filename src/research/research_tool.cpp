/*
 * Turns one research call into a request to the chosen provider and shapes the reply into a common
 * answer. The entry function normalises the input once and passes a context to the provider
 * functions, which rely on its query being non-empty and its limit being in range. Each provider
 * builds a request, reads it strictly or leniently, and collects page entries from whichever parts
 * of the reply have the expected type. The same helpers for URLs, reading and answer building
 * serve the providers defined outside this file. The text cutters at the end work on plain strings
 * and need no parser.
 */
#include "research/research_tool.hpp"

#include "common/http_exchange.hpp"
#include "common/unicode_text.hpp"
#include "common/endpoints.hpp"

#include <algorithm>

namespace caldora {

using namespace research;


using namespace unicode;

namespace {

constexpr long research_timeout_ms = 60000;

// The abstract, when there is one, takes the first place and related topics fill the rest up to
// the limit. The reply is read leniently, so a body that is valid JSON is used whatever its HTTP
// status says.
Result<json> research_duckduckgo(ResearchContext const& context)
{
    HttpRequest const request = research_get(
        with_query(service_origin("research.duckduckgo", "https://api.duckduckgo.com") + "/",
            { { "q", context.query }, { "format", "json" }, { "no_html", "1" }, { "skip_disambig", "1" } }),
        "application/json");
    json raw = TRY(lenient_read(request, { "DuckDuckGo 请求失败", "", "", "DuckDuckGo JSON 解析失败" }));

    json list = json::array();
    if (raw.is_object()) {
        auto abstract = raw.find("AbstractText");
        // The string check has to stand before get_ref, which throws for a value of another type.
        // A blank abstract is treated like a missing one.
        if (abstract != raw.end() && abstract->is_string() && !trim_unicode_view(abstract->get_ref<std::string const&>()).empty()) {
            auto heading = raw.find("Heading");
            // The fallback title applies only when Heading is missing or not a string; an empty
            // Heading is kept as an empty title.
            std::string title = heading != raw.end() && heading->is_string() ? heading->get<std::string>() : "DuckDuckGo";
            list.push_back(research_entry(std::move(title), string_member(raw, "AbstractURL"), abstract->get<std::string>(),
                "duckduckgo"));
        }
        // The list already holds the abstract, and the limit counts the whole list: with a limit
        // of 3 and an abstract, at most two topics are added.
        if (auto topics = raw.find("RelatedTopics"); topics != raw.end() && topics->is_array())
            ai_tool_duckduckgo_topics(*topics, list, context.limit);
    }
    if (list.size() > context.limit)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(context.limit), list.end());
    return research_answer(context, std::move(list), std::move(raw));
}

// A missing key is refused before a request is built. The number of results is left to the count
// parameter; the reply is not cut again here.
Result<json> research_brave(ResearchContext const& context)
{
    if (context.key.empty())
        return fail("Brave Search API Key 不能为空");
    HttpRequest request = research_get(
        with_query(service_origin("research.brave", "https://api.search.brave.com") + "/res/v1/web/search",
            { { "q", context.query }, { "count", std::to_string(context.limit) } }),
        "application/json");
    // The key travels in a credential header, apart from the ordinary headers and outside the URL.
    request.credential_headers.emplace_back("X-Subscription-Token", context.key);
    json raw = TRY(strict_read(request,
        { "Brave Search 请求失败", "读取 Brave Search 响应失败", "Brave Search HTTP 状态错误", "Brave Search JSON 解析失败" }));

    json list = json::array();
    // Each level is checked before the next lookup, so a reply without web results gives an empty
    // list and still returns the raw reply.
    if (raw.is_object()) {
        auto web = raw.find("web");
        if (web != raw.end() && web->is_object()) {
            auto results = web->find("results");
            if (results != web->end() && results->is_array()) {
                for (json const& item : *results)
                    list.push_back(research_entry(string_member(item, "title"), string_member(item, "url"),
                        ai_tool_strip_html(string_member(item, "description")), "brave"));
            }
        }
    }
    return research_answer(context, std::move(list), std::move(raw));
}

// Starts from the shared GET request for its timeout and redirect settings, then turns it into a
// POST with a JSON body. Snippets are passed on as received, without the HTML stripping that the
// Brave results get.
Result<json> research_serper(ResearchContext const& context)
{
    if (context.key.empty())
        return fail("Google Serper API Key 不能为空");
    HttpRequest request = research_get(service_origin("research.serper", "https://google.serper.dev") + "/search", "application/json");
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.credential_headers.emplace_back("X-API-KEY", context.key);
    json body = json::object();
    body["num"] = context.limit;
    body["q"] = context.query;
    request.body = dump_json(body);
    json raw = TRY(strict_read(request,
        { "Google Serper 请求失败", "读取 Google Serper 响应失败", "Google Serper HTTP 状态错误", "Google Serper JSON 解析失败" }));

    json list = json::array();
    // Starts as JSON null and is passed on in every case, so the answer member is present as null
    // when the reply has no answer box. An absent optional would leave the member out.
    json answer = nullptr;
    if (raw.is_object()) {
        if (auto organic = raw.find("organic"); organic != raw.end() && organic->is_array()) {
            for (json const& item : *organic)
                list.push_back(research_entry(string_member(item, "title"), string_member(item, "link"),
                    string_member(item, "snippet"), "serper"));
        }
        if (auto box = raw.find("answerBox"); box != raw.end())
            answer = *box;
    }
    return research_answer(context, std::move(list), std::move(raw), std::move(answer));
}

} // namespace

namespace research {

std::string service_origin(std::string_view key, std::string_view fallback)
{
    std::string origin = endpoint(key, fallback);
    // Callers append paths that begin with a slash, so a configured origin ending in one would
    // otherwise produce a double slash.
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

// The URL must not have a query yet, since the first parameter is always introduced by a question
// mark. Only values are encoded; keys are written as they are. For q "rust lang" and format "json"
// the result ends in ?q=rust+lang&format=json.
std::string with_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> params)
{
    char separator = '?';
    for (auto const& [key, value] : params) {
        url += separator;
        url += key;
        url += '=';
        url += form_encode(value);
        separator = '&';
    }
    return url;
}

// An optional without a value leaves its member out, while one holding JSON null writes null.
// Members are serialised in the order they are assigned, so a new member has to be inserted at its
// place in the byte order.
json research_answer(ResearchContext const& context, json webpages, std::optional<json> raw, std::optional<json> answer)
{
    json out = json::object();
    if (answer)
        out["answer"] = std::move(*answer);
    out["provider"] = context.provider;
    out["query"] = context.query;
    if (raw)
        out["raw"] = std::move(*raw);
    out["webpages"] = std::move(webpages);
    return out;
}

json research_entry(std::string title, std::string url, std::string snippet, std::string_view source)
{
    json entry = json::object();
    entry["snippet"] = std::move(snippet);
    entry["source"] = source;
    entry["title"] = std::move(title);
    entry["url"] = std::move(url);
    return entry;
}

std::string string_member(json const& object, std::string_view key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returned by value so that callers can add headers or change the method before sending.
HttpRequest research_get(std::string url, std::string accept)
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = { { "Accept", std::move(accept) } };
    request.timeout_ms = research_timeout_ms;
    request.follow_redirects = true;
    request.max_redirects = 10;
    return request;
}

// Checks run from the outside in: sending, reading, HTTP status, then JSON. The status comes
// before parsing so that an error page is reported with its status and body and not as bad JSON.
Result<json> strict_read(HttpRequest const& request, ServiceMessages const& messages)
{
    HttpExchange const exchange = http_exchange(request);
    if (!exchange.sent())
        return fail(messages.request + ": " + exchange.description);
    if (exchange.read_failed())
        return fail(messages.read + ": " + exchange.description);
    HttpResponse const& response = exchange.response;
    std::string const text = response.text();
    if (!response.success())
        return fail(messages.status + ": " + status_text(response.status) + "，响应: " + text);
    auto parsed = parse_json(text);
    if (!parsed.ok())
        return fail(messages.parse + ": " + parsed.error());
    return std::move(parsed).value();
}

// Skips the status check: a reply with status 500 whose body is valid JSON counts as success. A
// failed read is reported with the parse message, so only the request and parse texts are used and
// callers may leave the other two empty.
Result<json> lenient_read(HttpRequest const& request, ServiceMessages const& messages)
{
    HttpExchange const exchange = http_exchange(request);
    if (!exchange.sent())
        return fail(messages.request + ": " + exchange.description);
    if (exchange.read_failed())
        return fail(messages.parse + ": " + exchange.description);
    auto parsed = parse_json(exchange.response.text());
    if (!parsed.ok())
        return fail(messages.parse + ": " + parsed.error());
    return std::move(parsed).value();
}

} // namespace research

Result<json> ai_research_tool_request(ResearchCall const& call)
{
    ResearchContext context;
    context.provider = unicode_lower(trim_unicode_view(call.provider));
    context.query = trim_unicode(call.query);
    // Tested before the provider word, so a call that is wrong in both ways gets the message about
    // the query.
    if (context.query.empty())
        return fail("查询内容不能为空");
    // A missing value becomes 8, 0 becomes 1 and 1000 becomes 20. Clamping is done in 64 bits, so
    // a huge value cannot wrap when it is narrowed to size_t.
    context.limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(call.max_results.value_or(8), 1, 20));
    // A missing key and a blank one both end as an empty string, so providers that need a key have
    // a single case to test.
    context.key = trim_unicode(call.user_api_key.value_or(""));

    std::string const& word = context.provider;
    if (word == "duckduckgo")
        return research_duckduckgo(context);
    if (word == "brave")
        return research_brave(context);
    if (word == "serper")
        return research_serper(context);
    if (word == "wikipedia")
        return research_wikipedia(context);
    if (word == "arxiv")
        return research_arxiv(context);
    if (word == "pubmed")
        return research_pubmed(context);
    if (word == "wolfram")
        return research_wolfram(context);
    return fail("不支持的研究工具 provider: " + word);
}

// Works through nested groups by recursion. The shared list is the only counter, so the limit
// holds across all levels, and entries the caller put in earlier count too.
void ai_tool_duckduckgo_topics(json const& items, json& list, std::size_t limit)
{
    for (json const& item : items) {
        if (list.size() >= limit)
            return;
        if (item.is_object()) {
            if (auto group = item.find("Topics"); group != item.end() && group->is_array()) {
                ai_tool_duckduckgo_topics(*group, list, limit);
                // A group contributes only its children. If they filled the list, the size check
                // at the top of the next round ends this level as well.
                continue;
            }
        }
        std::string text = string_member(item, "Text");
        std::string address = string_member(item, "FirstURL");
        // Also skips items that are not objects, since string_member gives an empty string for
        // both members. One of the two is enough to keep a topic.
        if (text.empty() && address.empty())
            continue;
        auto const cut = text.find(" - ");
        // The title ends at the first " - ": "Rust - the game - 2013" gives "Rust", while the
        // snippet keeps the whole text. The title is made before the text is moved into the entry.
        std::string title = cut == std::string::npos ? text : text.substr(0, cut);
        list.push_back(research_entry(std::move(title), std::move(address), std::move(text), "duckduckgo"));
    }
}

// Walks the text once, switching between tag and text state at the angle brackets. A closing
// bracket outside a tag is dropped too, so "a > b" becomes "a b", and an unclosed tag swallows the
// rest. Decoded brackets go straight to the output and are not seen as tags: "&lt;tag&gt;" comes
// out as "<tag>".
std::string ai_tool_strip_html(std::string_view text)
{
    constexpr std::size_t longest_entity_name = 12;
    std::string out;
    out.reserve(text.size());
    bool in_tag = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char const c = text[pos];
        if (c == '<') {
            in_tag = true;
            ++pos;
            continue;
        }
        if (c == '>') {
            in_tag = false;
            ++pos;
            continue;
        }
        if (in_tag) {
            ++pos;
            continue;
        }
        if (c != '&') {
            out.push_back(c);
            ++pos;
            continue;
        }
        ++pos;
        std::string name;
        while (pos < text.size()) {
            if (text[pos] == ';') {
                ++pos;
                break;
            }
            // The size is tested before adding, so a name of one-byte characters can reach 13. For
            // "&abcdefghijklmnop;" the name takes a to m, is unknown and is dropped, and "nop;"
            // continues as text.
            if (name.size() > longest_entity_name)
                break; // this character is ordinary text again
            std::size_t const start = pos;
            // Steps by whole code points, so a multi-byte character is never split between the
            // name and the text after it.
            next_code_point(text, pos);
            name.append(text.substr(start, pos - start));
        }
        // Names are case-sensitive and unknown ones leave nothing behind: "a&nbsp;b" becomes "ab"
        // and "&AMP;" disappears. A name that runs to the end of the text without a semicolon is
        // treated the same way, so "x &y" becomes "x".
        if (name == "lt")
            out.push_back('<');
        else if (name == "gt")
            out.push_back('>');
        else if (name == "amp")
            out.push_back('&');
        else if (name == "quot")
            out.push_back('"');
        else if (name == "apos" || name == "#39" || name == "#x27")
            out.push_back('\'');
    }
    return collapse_unicode_spaces(out);
}

// Markers are matched literally, so "<t a=1>" is not found by "<t>". An empty stretch between both
// markers gives an empty string, and nullopt means that a marker is missing.
std::optional<std::string> ai_tool_text_between(std::string_view text, std::string_view start, std::string_view end)
{
    auto const open = text.find(start);
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view const rest = text.substr(open + start.size());
    auto const close = rest.find(end);
    if (close == std::string_view::npos)
        return std::nullopt;
    return ai_tool_strip_html(trim_unicode_view(rest.substr(0, close)));
}

json ai_tool_arxiv_entries(std::string_view feed, std::size_t limit)
{
    constexpr std::string_view marker = "<entry>";
    json list = json::array();
    auto next = feed.find(marker);
    std::size_t taken = 0;
    while (next != std::string_view::npos && taken < limit) {
        std::size_t const begin = next + marker.size();
        // The following marker is looked up before the current entry is judged, so the loop also
        // moves on when an entry is skipped. A segment reaches up to that marker, or to the end of
        // the feed for the last entry. Text before the first marker, such as the feed's own title,
        // is never read.
        next = feed.find(marker, begin);
        std::string_view const segment = feed.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
        // Counts entries seen, not entries kept: with a limit of 2 and an empty second entry, only
        // one page comes back.
        ++taken;
        std::string title = ai_tool_text_between(segment, "<title>", "</title>").value_or("");
        std::string address = ai_tool_text_between(segment, "<id>", "</id>").value_or("");
        std::string summary = ai_tool_text_between(segment, "<summary>", "</summary>").value_or("");
        if (title.empty() && address.empty() && summary.empty())
            continue;
        list.push_back(research_entry(std::move(title), std::move(address), std::move(summary), "arxiv"));
    }
    return list;
}

} // namespace caldora
