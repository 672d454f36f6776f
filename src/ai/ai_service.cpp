/*
 * Builds the model-list and balance URLs, sends the requests with the caller's key, and turns the
 * replies into plain records. The model path runs from build_models_url through apply_auth_headers
 * and http_exchange to parse_models_response, which leaves a list sorted by id without duplicates.
 * The balance path runs from deepseek_balance_url to decode_deepseek_balance, which accepts two
 * spellings of the keys and writes one. Failures travel back as Result errors whose text tells
 * which stage failed. No state is kept between calls.
 */
#include "ai/ai_service.hpp"

#include "common/http_exchange.hpp"
#include "common/unicode_text.hpp"
#include "common/endpoints.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>

namespace caldora {


using namespace unicode;

namespace {

// The size test must come first: with a suffix longer than the text the subtraction would wrap and
// substr would throw.
bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string strip_trailing_slashes(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// The provider matches in any letter case, the name only as exactly "Ollama". Callers ask this
// before they look at the protocol, so an Ollama match wins over an Anthropic protocol.
bool is_ollama(ModelConfig const& config)
{
    return iequals(config.provider, "ollama") || config.name == "Ollama";
}

} // namespace

Result<ModelConfig> model_config_from_json(json const& value)
{
    ModelConfig config;
    if (value.is_array()) {
        // The array form has no optional tail: a configuration without a protocol still needs a
        // fourth element, set to null.
        if (value.size() != 4)
            return fail("invalid length " + std::to_string(value.size()) + ", expected 4 elements");
        // Types are checked before any get<std::string>(), which throws on another type; this way
        // a mismatch becomes an error that names the element.
        for (std::size_t i = 0; i < 3; ++i) {
            if (!value[i].is_string())
                return fail("element " + std::to_string(i) + ": expected a string, found " + json_type_name(value[i]));
        }
        if (!value[3].is_null() && !value[3].is_string())
            return fail("element 3: expected a string or null, found " + json_type_name(value[3]));
        config.name = value[0].get<std::string>();
        config.base_url = value[1].get<std::string>();
        config.provider = value[2].get<std::string>();
        if (value[3].is_string())
            config.protocol = value[3].get<std::string>();
        return config;
    }
    if (!value.is_object())
        return fail("expected an object, found " + json_type_name(value));
    // Copies one mandatory string into the config. A null counts as a wrong type, not as a missing
    // field, and TRY stops at the first failure, so name is reported before baseUrl and baseUrl
    // before provider.
    auto required = [&](char const* key, std::string& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end())
            return fail(std::string("missing field `") + key + "`");
        if (!it->is_string())
            return fail(std::string("field `") + key + "`: expected a string, found " + json_type_name(*it));
        out = it->get<std::string>();
        return {};
    };
    TRY(required("name", config.name));
    TRY(required("baseUrl", config.base_url));
    TRY(required("provider", config.provider));
    // An absent protocol and an explicit null both leave the optional empty; another non-string
    // value is an error.
    if (auto it = value.find("protocol"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return fail("field `protocol`: expected a string, found " + json_type_name(*it));
        config.protocol = it->get<std::string>();
    }
    return config;
}

// An unset label or owner is written as null, so the three keys are present for each model.
json RemoteAIModel::to_json() const
{
    json out = json::object();
    out["id"] = id;
    out["label"] = label ? json(*label) : json(nullptr);
    out["ownedBy"] = owned_by ? json(*owned_by) : json(nullptr);
    return out;
}

// Returns nullopt for an entry without a usable id, which lets the list parser skip it and keep
// the rest.
std::optional<RemoteAIModel> remote_model_from_item(json const& item)
{
    if (!item.is_object())
        return std::nullopt;
    // The first key present wins, whatever its type.
    auto member = [&](char const* first, char const* second) -> json const* {
        if (auto it = item.find(first); it != item.end())
            return &*it;
        if (auto it = item.find(second); it != item.end())
            return &*it;
        return nullptr;
    };
    // The fallback to "name" depends on the presence of "id", not on its type: {"id":7,"name":"n"}
    // is dropped, while {"name":"x"} gives the id "x".
    json const* id = member("id", "name");
    if (!id || !id->is_string())
        return std::nullopt;
    RemoteAIModel model;
    // Trimming comes before the empty test, so an id of blanks is refused and " a " merges with
    // "a" when duplicates are removed.
    model.id = trim_unicode(id->get<std::string>());
    if (model.id.empty())
        return std::nullopt;
    // A label or owner of the wrong type leaves the field empty and does not reject the model.
    if (json const* label = member("display_name", "label"); label && label->is_string())
        model.label = label->get<std::string>();
    if (json const* owner = member("owned_by", "ownedBy"); owner && owner->is_string())
        model.owned_by = owner->get<std::string>();
    return model;
}

// The protocol is compared in any letter case but not trimmed, so " anthropic" does not match.
// Without a protocol the answer is false, whatever the provider says.
bool AIService::is_anthropic_protocol(ModelConfig const& config)
{
    return config.protocol && iequals(*config.protocol, "anthropic");
}

// Accepts a bare host, a versioned base or a full endpoint. The order of the tests decides the
// result, and a base that already ends in the wanted path is returned without a second suffix.
std::string AIService::build_models_url(ModelConfig const& config)
{
    std::string const base = strip_trailing_slashes(trim_unicode(config.base_url));
    if (is_ollama(config))
        return ends_with(base, "/api/tags") ? base : base + "/api/tags";
    // Tested before the protocol, so an Anthropic base that already ends in "/models" does not get
    // "/v1/models" appended.
    if (ends_with(base, "/models"))
        return base;
    if (is_anthropic_protocol(config))
        return ends_with(base, "/v1") ? base + "/models" : base + "/v1/models";
    if (ends_with(base, "/chat/completions"))
        return strip_trailing_slashes(base.substr(0, base.size() - std::string_view("/chat/completions").size())) + "/models";
    return base + "/models";
}

// Appends to the headers already in the request. The key goes into credential_headers, apart from
// the ordinary headers, and is used exactly as given, blanks included.
HttpRequest AIService::apply_auth_headers(HttpRequest request, ModelConfig const& config, std::string const& api_key)
{
    if (is_ollama(config))
        return request;
    if (is_anthropic_protocol(config)) {
        request.credential_headers.emplace_back("x-api-key", api_key);
        request.headers.emplace_back("anthropic-version", "2023-06-01");
    } else {
        request.credential_headers.emplace_back("Authorization", "Bearer " + api_key);
    }
    return request;
}

// Takes the list from "data" or "models" and returns it sorted by id. Entries without a usable id
// are skipped, so a list made only of those gives an empty success, not an error.
Result<std::vector<RemoteAIModel>> AIService::parse_models_response(std::string const& text)
{
    auto parsed = parse_json(text);
    if (!parsed.ok())
        return fail("解析模型列表失败: " + parsed.error() + " - " + text);
    json const& value = *parsed;
    json const* list = nullptr;
    if (value.is_object()) {
        // The array test is part of the choice: {"data":{},"models":[...]} falls through to
        // "models".
        if (auto it = value.find("data"); it != value.end() && it->is_array())
            list = &*it;
        else if (auto it = value.find("models"); it != value.end() && it->is_array())
            list = &*it;
    }
    if (!list)
        return fail("模型列表响应缺少 data/models 字段: " + text);

    std::vector<RemoteAIModel> models;
    for (json const& item : *list) {
        if (auto model = remote_model_from_item(item))
            models.push_back(std::move(*model));
    }
    // The sort has to be stable: among equal ids the one that came first stays first, and that is
    // the one unique keeps. From b (owner "o"), a, b (owner "second") the result is a, b (owner
    // "o"). Ids compare by bytes, so "B" comes before "_" and "_" before "a".
    std::stable_sort(models.begin(), models.end(), [](auto const& a, auto const& b) { return a.id < b.id; });
    // unique removes only neighbouring duplicates and therefore relies on the sort above.
    models.erase(std::unique(models.begin(), models.end(), [](auto const& a, auto const& b) { return a.id == b.id; }),
        models.end());
    return models;
}

Result<std::vector<RemoteAIModel>> AIService::fetch_models_with_config(ModelConfig const& config, std::string const& api_key) const
{
    std::string const url = build_models_url(config);
    // The logged URL goes through redact_url; the request below uses the full one.
    std::string const line = "获取模型列表 URL: " + redact_url(url) + "\n";
    std::FILE* out = log_console_stream();
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);

    HttpRequest request;
    request.url = url;
    request.timeout_ms = request_timeout_ms;
    // This assignment replaces the whole header list, so it must precede apply_auth_headers, which
    // appends anthropic-version to it.
    request.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
    request = apply_auth_headers(std::move(request), config, api_key);

    HttpExchange const exchange = http_exchange(request);
    // The three failures are told apart in order: nothing sent, an error status, then a body that
    // could not be read.
    if (!exchange.sent())
        return fail("请求模型列表失败: " + exchange.description);
    HttpResponse const& response = exchange.response;
    if (!response.success()) {
        // An unreadable body must not hide the status, so it is reported as empty. The key is
        // handed to mask_secrets because a server may echo it in the body that ends up in the
        // message.
        std::string const body = exchange.read_failed() ? std::string() : response.text();
        return fail("获取模型列表失败 [" + status_text(response.status) + "]: " + mask_secrets(body, { api_key }));
    }
    if (exchange.read_failed())
        return fail("读取模型列表响应失败: " + exchange.description);
    return parse_models_response(response.text());
}

std::string AIService::deepseek_balance_url(std::string_view base_url)
{
    std::string base = strip_trailing_slashes(trim_unicode(base_url));
    for (std::string_view suffix : { "/chat/completions", "/v1", "/beta" }) {
        while (ends_with(base, suffix))
            base.resize(base.size() - suffix.size());
    }
    base = strip_trailing_slashes(std::move(base));
    // Blank or slash-only input ends up here and takes the "ai.deepseek" endpoint, with the public
    // address as the default.
    if (base.empty())
        base = strip_trailing_slashes(endpoint("ai.deepseek", "https://api.deepseek.com"));
    return base + "/user/balance";
}

namespace {

// Field names of the balance records: the written camelCase name and its snake_case alias.
struct Field {
    char const* name;
    // Null when the field has one spelling; code that compares or looks up the alias tests for
    // that first.
    char const* alias;
};
// decode_deepseek_balance reads these by index, so the availability flag must stay first and the
// list second.
constexpr Field response_fields[] = { { "isAvailable", "is_available" }, { "balanceInfos", "balance_infos" } };
// The decoder loops over this table: its order sets the order of the output keys and which missing
// field is reported first.
constexpr Field info_fields[] = {
    { "currency", nullptr },
    { "totalBalance", "total_balance" },
    { "grantedBalance", "granted_balance" },
    { "toppedUpBalance", "topped_up_balance" },
};

// Maps either spelling to the camelCase name and any other key to an empty string. Both tables are
// searched whatever the nesting level.
std::string canonical_field(std::string const& key)
{
    for (auto const& list : { std::span<Field const>(response_fields), std::span<Field const>(info_fields) }) {
        for (Field const& field : list) {
            if (key == field.name || (field.alias && key == field.alias))
                return field.name;
        }
    }
    return {};
}

// Parses while refusing a record field given twice, under either of its names (the parser
// would otherwise keep only the last one).
Result<json> parse_without_duplicate_fields(std::string_view text)
{
    // One set per open object, used as a stack. A new object pushes its own set and its end pops
    // it, so two balance entries may each have a "currency" without clashing.
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    auto value = parse_json(text, [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            seen.emplace_back();
        else if (event == json::parse_event_t::object_end && !seen.empty())
            seen.pop_back();
        else if (event == json::parse_event_t::key && !seen.empty() && duplicate.empty()) {
            std::string const name = canonical_field(parsed.get<std::string>());
            // An empty name marks an unknown key, which may repeat. "isAvailable" followed by
            // "is_available" inserts the same name twice, and the failed second insert records the
            // duplicate.
            if (!name.empty() && !seen.back().insert(name).second)
                duplicate = name;
        }
        // Returning true keeps each value; the callback only observes, and the duplicate is
        // reported after parsing, behind any syntax error.
        return true;
    });
    if (!value.ok())
        return fail(value.error());
    if (!duplicate.empty())
        return fail("duplicate field `" + duplicate + "`");
    return value;
}

// Returns a pointer into the given object, which must outlive it. The error names the camelCase
// form even if the sender uses the other spelling.
Result<json const*> field_of(json const& object, Field const& field)
{
    auto it = object.find(field.name);
    if (it == object.end() && field.alias)
        it = object.find(field.alias);
    if (it == object.end())
        return fail(std::string("missing field `") + field.name + "`");
    return &*it;
}

// Amounts have to arrive as strings: "totalBalance":1 is refused, not converted.
Result<std::string> string_field(json const& object, Field const& field)
{
    json const* value = TRY(field_of(object, field));
    if (!value->is_string())
        return fail(std::string("field `") + field.name + "`: expected a string, found " + json_type_name(*value));
    return value->get<std::string>();
}

} // namespace

Result<json> AIService::decode_deepseek_balance(std::string_view text)
{
    // Must stay alive to the end of the function, because available and infos point into it.
    json const value = TRY(parse_without_duplicate_fields(text));
    if (!value.is_object())
        return fail("expected an object, found " + json_type_name(value));
    json const* available = TRY(field_of(value, response_fields[0]));
    if (!available->is_boolean())
        return fail("field `isAvailable`: expected a boolean, found " + json_type_name(*available));
    json const* infos = TRY(field_of(value, response_fields[1]));
    if (!infos->is_array())
        return fail("field `balanceInfos`: expected an array, found " + json_type_name(*infos));

    json out_infos = json::array();
    for (json const& info : *infos) {
        if (!info.is_object())
            return fail("balance entry: expected an object, found " + json_type_name(info));
        json entry = json::object();
        // Copying by table drops unknown keys from the entry. One missing or mistyped field fails
        // the whole answer, not just its entry.
        for (Field const& field : info_fields)
            entry[field.name] = TRY(string_field(info, field));
        out_infos.push_back(std::move(entry));
    }
    json answer = json::object();
    answer["isAvailable"] = available->get<bool>();
    answer["balanceInfos"] = std::move(out_infos);
    return answer;
}

Result<json> AIService::fetch_deepseek_balance(std::string const& api_key, std::string const& base_url) const
{
    HttpRequest request;
    // An empty base_url is allowed and leads to the default endpoint.
    request.url = deepseek_balance_url(base_url);
    request.timeout_ms = request_timeout_ms;
    request.headers = { { "Accept", "application/json" } };
    request.credential_headers = { { "Authorization", "Bearer " + api_key } };

    HttpExchange const exchange = http_exchange(request);
    if (!exchange.sent())
        return fail("查询 DeepSeek 余额失败: " + exchange.description);
    HttpResponse const& response = exchange.response;
    // The status is judged before the read failure, so an error status is reported even when its
    // body was cut off.
    if (!response.success()) {
        std::string const body = exchange.read_failed() ? std::string() : response.text();
        return fail("查询 DeepSeek 余额失败 [" + status_text(response.status) + "]: " + mask_secrets(body, { api_key }));
    }
    if (exchange.read_failed())
        return fail("解析 DeepSeek 余额响应失败: " + exchange.description);
    // Decoder errors name only the field, so the context tells which operation they belong to.
    return with_context(decode_deepseek_balance(response.text()), "解析 DeepSeek 余额响应失败");
}

} // namespace caldora
