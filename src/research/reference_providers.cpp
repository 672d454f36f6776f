// The reference sources of the research tool: Wikipedia, arXiv, PubMed and Wolfram Alpha.
#include "research/research_tool.hpp"

#include "common/http_exchange.hpp"
#include "common/unicode_text.hpp"
#include "common/endpoints.hpp"

#include <algorithm>

namespace caldora::research {


using namespace unicode;

namespace {

// Returns a pointer into the given object, valid only while that object is alive and unchanged.
// Non-objects and missing keys both give nullptr, so lookups can be chained through replies of
// unexpected shape. A member that is present but JSON null gives a valid pointer, which is why
// callers still check the type.
json const* member(json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

// The search reply is read leniently, so its HTTP status is not looked at. A JSON reply without
// the expected query.search array is no error: it gives an empty page list together with the raw
// reply.
Result<json> research_wikipedia(ResearchContext const& context)
{
    std::string const limit = std::to_string(context.limit);
    HttpRequest const request = research_get(
        with_query(service_origin("research.wikipedia_api", "https://en.wikipedia.org") + "/w/api.php",
            { { "action", "query" }, { "list", "search" }, { "format", "json" }, { "srsearch", context.query },
                { "srlimit", limit } }),
        "application/json");
    // The two empty texts are the read and status messages, which lenient_read does not use.
    json raw = TRY(lenient_read(request, { "Wikipedia 请求失败", "", "", "Wikipedia JSON 解析失败" }));

    std::string const site = service_origin("research.wikipedia_site", "https://en.wikipedia.org");
    json list = json::array();
    // These pointers look into raw, so raw may be moved into the answer only after the loop is
    // done.
    json const* query = member(raw, "query");
    json const* search = query ? member(*query, "search") : nullptr;
    if (search && search->is_array()) {
        for (json const& hit : *search) {
            std::string title = string_member(hit, "title");
            std::string page = title;
            // Article paths use underscores, so "Rust (programming language)" leads to
            // /wiki/Rust_(programming_language). The change is made on a copy because the entry
            // shows the title with its spaces.
            std::replace(page.begin(), page.end(), ' ', '_');
            list.push_back(research_entry(std::move(title), site + "/wiki/" + page,
                ai_tool_strip_html(string_member(hit, "snippet")), "wikipedia"));
        }
    }
    return research_answer(context, std::move(list), std::move(raw));
}

// The reply is an Atom feed and not JSON, so neither of the shared JSON readers fits and the
// exchange is checked here. The status code is not examined: whatever body arrives is searched for
// entries, and a body without them gives an empty list.
Result<json> research_arxiv(ResearchContext const& context)
{
    std::string const limit = std::to_string(context.limit);
    std::string const search = "all:" + context.query;
    HttpRequest const request = research_get(
        with_query(service_origin("research.arxiv", "https://export.arxiv.org") + "/api/query",
            { { "search_query", search }, { "start", "0" }, { "max_results", limit } }),
        "application/atom+xml");
    HttpExchange const exchange = http_exchange(request);
    if (!exchange.sent())
        return fail("ArXiv 请求失败: " + exchange.description);
    if (exchange.read_failed())
        return fail("读取 ArXiv 响应失败: " + exchange.description);
    // The limit is applied again while cutting the feed, so a reply longer than requested is still
    // bounded. Passing nullopt leaves the raw member out of the answer.
    return research_answer(context, ai_tool_arxiv_entries(exchange.response.text(), context.limit), std::nullopt);
}

// Takes two requests: the first finds matching ids, the second fetches the records of all those
// ids at once. A failure in either one fails the call.
Result<json> research_pubmed(ResearchContext const& context)
{
    std::string const eutils = service_origin("research.eutils", "https://eutils.ncbi.nlm.nih.gov");
    std::string const limit = std::to_string(context.limit);
    HttpRequest const search_request = research_get(
        with_query(eutils + "/entrez/eutils/esearch.fcgi",
            { { "db", "pubmed" }, { "term", context.query }, { "retmode", "json" }, { "retmax", limit } }),
        "application/json");
    json const found = TRY(lenient_read(search_request, { "PubMed 检索请求失败", "", "", "PubMed 检索 JSON 解析失败" }));

    std::vector<std::string> ids;
    json const* result = member(found, "esearchresult");
    json const* idlist = result ? member(*result, "idlist") : nullptr;
    if (idlist && idlist->is_array()) {
        for (json const& id : *idlist) {
            // Ids that are not strings are dropped, so a list of "11", 12 and "13" continues as
            // "11" and "13".
            if (id.is_string())
                ids.push_back(id.get<std::string>());
        }
    }
    // With nothing to look up, the second request is not sent and the answer has an empty page
    // list and no raw member.
    if (ids.empty())
        return research_answer(context, json::array(), std::nullopt);

    std::string joined;
    // The separator goes in front of every id but the first, giving "11,13". The comma is encoded
    // later, when with_query writes the value.
    for (auto const& id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    HttpRequest const summary_request = research_get(
        with_query(eutils + "/entrez/eutils/esummary.fcgi", { { "db", "pubmed" }, { "id", joined }, { "retmode", "json" } }),
        "application/json");
    json raw = TRY(lenient_read(summary_request, { "PubMed 摘要请求失败", "", "", "PubMed 摘要 JSON 解析失败" }));

    std::string const site = service_origin("research.pubmed_site", "https://pubmed.ncbi.nlm.nih.gov");
    json list = json::array();
    json const* records = member(raw, "result");
    // Records are keyed by id, so walking the id list keeps the order of the search result. An id
    // without a record is skipped, and other members of the object, such as "uids", are not
    // touched.
    for (auto const& id : ids) {
        json const* record = records ? member(*records, id) : nullptr;
        if (!record)
            continue;
        // Built by hand because these entries carry the source record as an extra raw member. The
        // assignments follow the byte order that research_entry also keeps.
        json entry = json::object();
        entry["raw"] = *record;
        entry["snippet"] = string_member(*record, "fulljournalname");
        entry["source"] = "pubmed";
        entry["title"] = string_member(*record, "title");
        entry["url"] = site + "/" + id + "/";
        list.push_back(std::move(entry));
    }
    return research_answer(context, std::move(list), std::move(raw));
}

// Unlike the other sources in this file, a reply with a failing HTTP status becomes an error here,
// through strict_read. The pods of the reply are joined into one text that serves as both the
// answer and the snippet of a single page entry.
Result<json> research_wolfram(ResearchContext const& context)
{
    if (context.key.empty())
        return fail("Wolfram Alpha AppID 不能为空");
    // The AppID travels in the query; the client's error texts never quote a query.
    HttpRequest const request = research_get(
        with_query(service_origin("research.wolfram_api", "https://api.wolframalpha.com") + "/v2/query",
            { { "input", context.query }, { "appid", context.key }, { "format", "plaintext" }, { "output", "JSON" } }),
        "application/json");
    json raw = TRY(strict_read(request,
        { "Wolfram Alpha 请求失败", "读取 Wolfram Alpha 响应失败", "Wolfram Alpha HTTP 状态错误", "Wolfram Alpha JSON 解析失败" }));

    std::string text;
    json const* result = member(raw, "queryresult");
    json const* pods = result ? member(*result, "pods") : nullptr;
    if (pods && pods->is_array()) {
        for (json const& pod : *pods) {
            std::string plaintext;
            json const* subpods = member(pod, "subpods");
            // Only the first subpod contributes, and the empty check must come before front(),
            // which is undefined on an empty array.
            if (subpods && subpods->is_array() && !subpods->empty())
                plaintext = string_member(subpods->front(), "plaintext");
            // Pods whose text is blank are left out together with their titles, so no bare heading
            // appears in the answer.
            if (trim_unicode_view(plaintext).empty())
                continue;
            if (!text.empty())
                text += "\n\n";
            // The plain text is added untrimmed; trimming served only the blank test. A pod
            // "Result" with the text " 4" therefore reads "Result:  4" with two spaces.
            text += string_member(pod, "title") + ": " + plaintext;
        }
    }
    json list = json::array();
    // The entry is added even when no pod had text, so the list has one element and the answer is
    // then an empty string. The text is copied here because it is used once more below.
    list.push_back(research_entry("Wolfram Alpha result", service_origin("research.wolfram_site", "https://www.wolframalpha.com") + "/",
        text, "wolfram"));
    return research_answer(context, std::move(list), std::move(raw), json(text));
}

} // namespace caldora::research
