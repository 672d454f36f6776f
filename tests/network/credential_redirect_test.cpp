// Every command that sends a key or a secret, against a service that redirects everything to a
// second origin: the second origin must never see the key.

#include "ai/commands.hpp"
#include "bridge/bridge_manager.hpp"
#include "bridge/commands.hpp"
#include "docconv/commands.hpp"
#include "images/commands.hpp"
#include "research/commands.hpp"
#include "wechat/commands.hpp"

#include "common/events.hpp"
#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace caldora;
using namespace caldora::test;

namespace {

// The test's credentials all start with KEY- or SECRET-, so a substring search finds them wherever
// a client puts them: in the query, which is part of target, in the body, or inside a header such
// as "Bearer KEY-x". Percent-encoding does not hide the markers, as letters and hyphens stay
// unchanged.
bool carries_a_key(FakeRequest const& r)
{
    auto const has = [](std::string const& text) { return text.find("KEY-") != std::string::npos || text.find("SECRET-") != std::string::npos; };
    if (has(r.target) || has(r.body))
        return true;
    for (auto const& [name, value] : r.headers)
        if (has(value))
            return true;
    return false;
}

} // namespace

TEST(CredentialRedirects, NoCommandHandsItsKeyToARedirectsOtherOrigin)
{
    // Both sides speak TLS, so a redirect changes the host but not the scheme, and a client has no
    // downgrade to refuse.
    FakeServer service({ .tls = true });
    FakeServer elsewhere({ .tls = true });
    // 307 keeps the method and the body; the query is left behind (it is the service's to give).
    service.fallback([](FakeRequest const& r) { return FakeResponse::redirect("https://elsewhere.test" + r.path, 307); });
    // Answers any request with an empty object and status 200, so a client that follows the
    // redirect completes its request and is recorded.
    elsewhere.fallback([](FakeRequest const&) { return FakeResponse::json(json::object()); });
    std::string const origin = "https://service.test";
    // Commands keep using host names, while the connectTo entries lead them to the local ports:
    // service.test on 443 goes to the first server, elsewhere.test to the second. The two api
    // hosts are routed to the first server as well, because their commands take a full URL instead
    // of a configured endpoint.
    TestEnv env(json {
        { "endpoints",
            { { "research.tavily", origin }, { "research.metaso", origin }, { "images.unsplash", origin }, { "images.pexels", origin },
                { "images.pixabay", origin }, { "docconv.mineru", origin }, { "wechat.api", origin }, { "feishu.open", origin } } },
        { "lists", { { "images.kling_domains", { "kling.test" } }, { "images.openai_hosts", { "api.openai.test" } } } },
        { "settings", { { "unsplash.access_key", "KEY-unsplash" }, { "pexels.api_key", "KEY-pexels" }, { "pixabay.api_key", "KEY-pixabay" } } },
        { "connectTo",
            { service.route_for("service.test"), service.route_for("api.kling.test"), service.route_for("api.openai.test"),
                elsewhere.route_for("elsewhere.test") } },
        { "timeScale", 0.01 } });
    std::string const document = (env.root() / "report.pdf").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a command opens it.
    std::ofstream(document) << "PDF";

    TestCommands commands;
    register_ai_commands(commands, null_event_sink());
    register_research_commands(commands);
    register_images_commands(commands);
    register_docconv_commands(commands, null_event_sink());
    register_wechat_commands(commands);
    // Held here as well as by the commands, because the test has to stop the connection itself at
    // the end.
    auto bridge = std::make_shared<BridgeManager>(null_event_sink());
    register_bridge_commands(commands, bridge);

    struct Case {
        char const* command;
        json args;
    };
    // Most keys travel in the arguments. Those for Unsplash, Pexels and Pixabay come from the
    // settings above, and bridge_send_reply depends on the secret given to bridge_connect_feishu,
    // so that connection must be made before the loop.
    std::vector<Case> const cases = {
        { "fetch_ai_models", { { "apiKey", "KEY-openai-models" }, { "localModelConfig", { { "name", "m" }, { "baseUrl", origin + "/v1" }, { "provider", "openai" } } } } },
        { "fetch_ai_models",
            { { "apiKey", "KEY-anthropic-models" },
                { "localModelConfig", { { "name", "c" }, { "baseUrl", origin }, { "provider", "anthropic" }, { "protocol", "anthropic" } } } } },
        { "fetch_deepseek_balance", { { "apiKey", "KEY-balance" }, { "baseUrl", origin } } },
        { "tavily_search", { { "query", "q" }, { "userApiKey", "KEY-tavily" } } },
        { "metaso_search", { { "query", "q" }, { "userApiKey", "KEY-metaso" } } },
        { "fetch_unsplash", { { "query", "q" } } },
        { "unsplash_track_download", { { "downloadLocation", origin + "/photos/1/download?ixid=x" } } },
        { "fetch_pexels", { { "query", "q" } } },
        { "fetch_pixabay", { { "query", "q" } } },
        { "mineru_convert_local_file_to_markdown", { { "filePath", document }, { "token", "KEY-mineru" } } },
        { "mp_get_access_token", { { "appId", "wx1" }, { "appSecret", "SECRET-wechat" } } },
        { "kling_image_api_request", { { "url", "https://api.kling.test/v1/images/generations" }, { "token", "KEY-kling" }, { "method", "POST" }, { "body", json::object() } } },
        { "openai_image_api_request", { { "url", "https://api.openai.test/v1/images/generations" }, { "apiKey", "KEY-openai-images" }, { "body", json::object() } } },
        { "bridge_send_reply", { { "platform", "feishu" }, { "chatId", "oc_1" }, { "text", "hi" } } },
    };
    // The Feishu connection asks for its endpoint (with the AppSecret) as soon as it starts.
    ASSERT_TRUE(commands.call("bridge_connect_feishu", { { "appId", "cli_1" }, { "appSecret", "SECRET-feishu" } }).ok());

    for (auto const& c : cases) {
        // Both records are emptied for each case, so that a finding can be put down to the command
        // just called.
        service.clear_requests();
        elsewhere.clear_requests();
        (void)commands.call(c.command, c.args); // the outcome does not matter, only who saw the key
        auto const sent = service.requests();
        // Guards against an empty success: a command that gave up before sending anything would
        // leak nothing and prove nothing.
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), carries_a_key)) << c.command << ": the service itself got the key";
        for (auto const& r : elsewhere.requests())
            EXPECT_FALSE(carries_a_key(r)) << c.command << " leaked to " << r.method << " " << r.path;
    }
    elsewhere.clear_requests();
    bridge->stop_all();
    // Read apart from the cases, so that a finding after the last command is reported under the
    // connection's name.
    for (auto const& r : elsewhere.requests())
        EXPECT_FALSE(carries_a_key(r)) << "Feishu connection leaked to " << r.method << " " << r.path;
}
