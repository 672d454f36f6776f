/*
 * Checks the model-list and balance code at two levels. The pure steps (URLs, headers, parsing,
 * decoding) run over tables of inputs and expected results by calling the static functions of
 * AIService. The two fetch operations run through the registered commands against a local TLS
 * FakeServer, so argument names, headers, status handling and error texts are covered together.
 * TestEnv supplies the routes and endpoints that lead the test host names to local values.
 */
#include "ai/ai_service.hpp"
#include "ai/commands.hpp"

#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;
using namespace caldora::test;

namespace {

// The base comes first because nearly all rows vary it; the default provider and name match
// neither Ollama rule, and no protocol is set.
ModelConfig config(std::string base, std::string provider = "openai", std::optional<std::string> protocol = std::nullopt,
    std::string name = "My provider")
{
    return ModelConfig { std::move(name), std::move(base), std::move(provider), std::move(protocol) };
}

} // namespace

// Covers each branch of build_models_url and the order in which the branches are tested.
TEST(AIService, BuildsTheModelListUrlFromAnyConfiguredBase)
{
    struct Row {
        ModelConfig config;
        char const* url;
    };
    // Rows that differ in one detail mark the limits of a rule: "ANTHROPIC" matches but "
    // anthropic" does not, and the name "Ollama" counts but "ollama" does not. An Anthropic base
    // ending in "/chat/completions" keeps that path, while the default kind loses it.
    std::vector<Row> const rows = {
        { config(" https://x.test/v1/ "), "https://x.test/v1/models" },
        { config(" https://x.test/v1/ ", "anthropic", "anthropic"), "https://x.test/v1/models" },
        { config("https://x.test", "anthropic", "ANTHROPIC"), "https://x.test/v1/models" },
        { config("https://x.test", "anthropic", " anthropic"), "https://x.test/models" },
        { config("https://x.test/v1/chat/completions"), "https://x.test/v1/models" },
        { config("https://x.test/v1/chat/completions/"), "https://x.test/v1/models" },
        { config("https://x.test/v1/chat/completions", "a", "anthropic"), "https://x.test/v1/chat/completions/v1/models" },
        { config("https://x.test/models", "a", "anthropic"), "https://x.test/models" },
        { config("http://localhost:11434", "OLLAMA"), "http://localhost:11434/api/tags" },
        { config("http://localhost:11434/api/tags/", "other", std::nullopt, "Ollama"), "http://localhost:11434/api/tags" },
        { config("http://localhost:11434", "other", std::nullopt, "ollama"), "http://localhost:11434/models" },
        { config(""), "/models" },
    };
    // The base is printed on failure, since a mismatch would otherwise not tell which row it came
    // from.
    for (auto const& row : rows)
        EXPECT_EQ(AIService::build_models_url(row.config), row.url) << row.config.base_url;
}

TEST(AIService, AddsTheAuthenticationHeadersOfEachKind)
{
    struct Row {
        ModelConfig config;
        HttpHeaders headers;
    };
    // The key " k " has blanks on purpose: "Bearer  k " with two spaces shows that it is not
    // trimmed. The third row sets an Ollama provider and an Anthropic protocol together and
    // expects no headers, so Ollama has to win.
    std::vector<Row> const rows = {
        { config("b"), { { "Authorization", "Bearer  k " } } },
        { config("b", "x", "Anthropic"), { { "x-api-key", " k " }, { "anthropic-version", "2023-06-01" } } },
        { config("b", "ollama", "anthropic"), {} },
        { config("b", "x", std::nullopt, "Ollama"), {} },
    };
    for (auto const& row : rows) {
        // Keys travel as credentials (never to a redirect's other origin), the rest as headers.
        auto const request = AIService::apply_auth_headers(HttpRequest {}, row.config, " k ");
        // Credentials are placed first, so the expected lists name x-api-key before
        // anthropic-version.
        HttpHeaders sent = request.credential_headers;
        sent.insert(sent.end(), request.headers.begin(), request.headers.end());
        EXPECT_EQ(sent, row.headers) << row.config.provider;
    }
}

TEST(AIService, ParsesModelListsOfEveryServiceKind)
{
    struct Row {
        char const* text;
        std::vector<RemoteAIModel> models;
    };
    // The first row checks trimming, sorting and that the first of two equal ids survives. The
    // third mixes in a number, an entry with a numeric id and a blank id, all of which are
    // skipped. The fourth has a "data" that is no array, and the fifth fixes byte order for the
    // ids.
    std::vector<Row> const rows = {
        { R"({"data":[{"id":"b","owned_by":"o"},{"id":" a ","display_name":"A"},{"id":"b","owned_by":"second"}]})",
            { { "a", "A", std::nullopt }, { "b", std::nullopt, "o" } } },
        { R"({"models":[{"name":"llama3:8b","model":"llama3:8b"},{"name":"  "}]})", { { "llama3:8b", std::nullopt, std::nullopt } } },
        { R"({"data":[5,{"id":7,"name":"n"},{"id":"  "},{"name":"x","label":"L","ownedBy":"me"}]})", { { "x", "L", "me" } } },
        { R"({"data":{},"models":[{"id":"m"}]})", { { "m", std::nullopt, std::nullopt } } },
        { R"({"data":[{"id":"B"},{"id":"a"},{"id":"_"}]})", { { "B", {}, {} }, { "_", {}, {} }, { "a", {}, {} } } },
        { R"({"data":[]})", {} },
    };
    for (auto const& row : rows) {
        auto models = AIService::parse_models_response(row.text);
        ASSERT_TRUE(models.ok()) << row.text << ": " << models.error();
        EXPECT_EQ(*models, row.models) << row.text;
    }
    // Valid JSON without a list is an error, unlike an empty list, and the message repeats the
    // reply.
    EXPECT_EQ(AIService::parse_models_response(R"({"data":{}})").error(), R"(模型列表响应缺少 data/models 字段: {"data":{}})");
    // Only the two ends of the message are compared, because the middle is the parser's own
    // wording.
    auto bad = AIService::parse_models_response("<html>");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("解析模型列表失败: ") && bad.error().ends_with(" - <html>")) << bad.error();
}

// Runs four calls of one command: a success, a refused key, an address that cannot be reached and
// an incomplete configuration.
TEST(AIService, FetchesModelListsThroughTheCommand)
{
    FakeServer server({ .tls = true });
    // The reply depends on the key header, so the first call succeeds only if the key was sent as
    // x-api-key. The models are listed as b before a, which makes the sorting visible in the
    // result.
    server.on("GET", "/v1/models", [](FakeRequest const& request) {
        if (request.header("x-api-key") != "key")
            return FakeResponse::text("{\"error\":\"denied\"}", "application/json", 401);
        return FakeResponse::json({ { "data", { { { "id", "claude-b" }, { "display_name", "B" } }, { { "id", "claude-a" } } } } });
    });
    // Routes models.test to the local server, so the configured URL keeps its real form and host
    // name.
    TestEnv env(json { { "connectTo", { server.route_for("models.test") } } });
    TestCommands commands;
    register_ai_commands(commands, null_event_sink());

    json const anthropic = { { "name", "Claude" }, { "baseUrl", "https://models.test" }, { "provider", "anthropic" },
        { "protocol", "anthropic" } };
    auto listed = commands.call("fetch_ai_models", { { "apiKey", "key" }, { "localModelConfig", anthropic } });
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Comparing the dump also fixes the key order and the nulls for a model without label or
    // owner.
    EXPECT_EQ(listed->dump(),
        R"([{"id":"claude-a","label":null,"ownedBy":null},{"id":"claude-b","label":"B","ownedBy":null}])");
    // Taken before the refused call below, so exactly one request is expected.
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // An Anthropic request must not also carry the key as a bearer token.
    EXPECT_EQ(requests[0].header("Authorization"), "");

    auto denied = commands.call("fetch_ai_models", { { "apiKey", "wrong" }, { "localModelConfig", anthropic } });
    EXPECT_EQ(denied.error(), R"(获取模型列表失败 [401 Unauthorized]: {"error":"denied"})");

    // An empty base is accepted as configuration and yields the URL "/models", which has no host;
    // the failure therefore appears at sending.
    auto unreachable = commands.call("fetch_ai_models",
        { { "apiKey", "" }, { "localModelConfig", { { "name", "n" }, { "baseUrl", "" }, { "provider", "p" } } } });
    ASSERT_FALSE(unreachable.ok());
    EXPECT_TRUE(unreachable.error().starts_with("请求模型列表失败: ")) << unreachable.error();

    // Here baseUrl is absent, not empty, so reading the argument fails. The message has to name
    // both the argument and the field inside it.
    auto invalid = commands.call("fetch_ai_models", { { "apiKey", "" }, { "localModelConfig", { { "name", "n" }, { "provider", "p" } } } });
    ASSERT_FALSE(invalid.ok());
    EXPECT_NE(invalid.error().find("localModelConfig"), std::string::npos) << invalid.error();
    EXPECT_NE(invalid.error().find("baseUrl"), std::string::npos) << invalid.error();
}

TEST(AIService, DerivesTheBalanceUrl)
{
    // Replaces the default endpoint, so the rows with a blank base show that the configured value
    // is used.
    TestEnv env(json { { "endpoints", { { "ai.deepseek", "https://api.deepseek.test" } } } });
    struct Row {
        char const* base;
        char const* url;
    };
    // " / " is trimmed and stripped to nothing and falls back like an empty base. "/v1/v1/" loses
    // both parts because a suffix is removed repeatedly, but "/v1/beta" keeps "/v1", which was
    // tried before "/beta" was gone.
    Row const rows[] = {
        { "", "https://api.deepseek.test/user/balance" },
        { " / ", "https://api.deepseek.test/user/balance" },
        { "https://ds.test/v1/chat/completions", "https://ds.test/user/balance" },
        { "https://ds.test/v1/beta", "https://ds.test/v1/user/balance" },
        { "https://ds.test/v1/v1/", "https://ds.test/user/balance" },
        { "https://ds.test/beta", "https://ds.test/user/balance" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(AIService::deepseek_balance_url(row.base), row.url) << row.base;
}

TEST(AIService, DecodesBalanceRecordsOfEitherKeyForm)
{
    // Written in the decoder's own key order without spaces, so the same text serves as input and
    // as the expected dump.
    std::string const camel = R"({"isAvailable":true,"balanceInfos":[{"currency":"CNY","totalBalance":"1.00","grantedBalance":"0.00","toppedUpBalance":"1.00"}]})";
    struct Row {
        std::string text;
        std::string expected; // answer, or the start of the error
        bool ok;
    };
    // The second row uses the other spelling throughout and adds an unknown key, which must
    // vanish. The failing rows cover a missing field, a number in place of a string, one field
    // under both spellings and a flag of the wrong type.
    std::vector<Row> const rows = {
        { camel, camel, true },
        { R"({"is_available":false,"extra":1,"balance_infos":[{"currency":"USD","total_balance":"2","granted_balance":"1","topped_up_balance":"1"}]})",
            R"({"isAvailable":false,"balanceInfos":[{"currency":"USD","totalBalance":"2","grantedBalance":"1","toppedUpBalance":"1"}]})", true },
        { R"({"isAvailable":true,"balanceInfos":[{"currency":"CNY","totalBalance":"1","toppedUpBalance":"1"}]})", "missing field `grantedBalance`", false },
        { R"({"isAvailable":true,"balanceInfos":[{"currency":"CNY","totalBalance":1,"grantedBalance":"0","toppedUpBalance":"1"}]})", "field `totalBalance`", false },
        { R"({"isAvailable":true,"is_available":true,"balanceInfos":[]})", "duplicate field `isAvailable`", false },
        { R"({"isAvailable":"yes","balanceInfos":[]})", "field `isAvailable`", false },
    };
    for (auto const& row : rows) {
        auto decoded = AIService::decode_deepseek_balance(row.text);
        ASSERT_EQ(decoded.ok(), row.ok) << row.text;
        // Errors are compared by their start, since the type found follows the field name.
        if (row.ok)
            EXPECT_EQ(decoded->dump(), row.expected);
        else
            EXPECT_TRUE(decoded.error().starts_with(row.expected)) << decoded.error();
    }
}

TEST(AIService, FetchesTheBalanceThroughTheCommand)
{
    FakeServer server({ .tls = true });
    server.on("GET", "/user/balance", [](FakeRequest const& request) {
        // The test key is " sk" with a leading blank, so the accepted header has two spaces after
        // "Bearer"; trimming the key would give 403.
        if (request.header("Authorization") != "Bearer  sk")
            return FakeResponse::text("denied", "text/plain", 403);
        return FakeResponse::text(R"({"is_available":true,"balance_infos":[]})", "application/json");
    });
    TestEnv env(json { { "connectTo", { server.route_for("ds.test") } } });
    TestCommands commands;
    register_ai_commands(commands, null_event_sink());
    // The base ends in "/v1/", which has to be removed for the request to reach the path
    // registered above.
    auto ok = commands.call("fetch_deepseek_balance", { { "apiKey", " sk" }, { "baseUrl", "https://ds.test/v1/" } });
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->dump(), R"({"isAvailable":true,"balanceInfos":[]})");
    EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
    // The plain-text body shows that an error reply need not be JSON to appear in the message.
    auto denied = commands.call("fetch_deepseek_balance", { { "apiKey", "x" }, { "baseUrl", "https://ds.test" } });
    EXPECT_EQ(denied.error(), "查询 DeepSeek 余额失败 [403 Forbidden]: denied");
}
