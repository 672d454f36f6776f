#include "research/commands.hpp"

#include "research/research_tool.hpp"
#include "research/search_services.hpp"

namespace caldora {

void register_research_commands(CommandRegistry& registry)
{
    registry.bind("ai_research_tool_request", [](CommandArgs const& a) -> Result<json> {
        return ai_research_tool_request({
            .provider = a.string("provider"),
            .query = a.string("query"),
            .max_results = a.opt_u64("maxResults"),
            .user_api_key = a.opt_string("userApiKey"),
        });
    });
    registry.bind("tavily_search", [](CommandArgs const& a) -> Result<json> {
        return tavily_search({
            .query = a.string("query"),
            .max_results = a.opt_u64("maxResults"),
            .include_answer = a.opt_boolean("includeAnswer").value_or(false),
            .include_images = a.opt_boolean("includeImages").value_or(false),
            .include_raw_content = a.opt_boolean("includeRawContent").value_or(false),
            .user_api_key = a.string("userApiKey"),
        });
    });
    registry.bind("metaso_search", [](CommandArgs const& a) -> Result<json> {
        return metaso_search({
            .query = a.string("query"),
            .scope = a.opt_string("scope"),
            .size = a.opt_string("size"),
            .include_summary = a.opt_boolean("includeSummary").value_or(false),
            .include_raw_content = a.opt_boolean("includeRawContent").value_or(false),
            .concise_snippet = a.opt_boolean("conciseSnippet").value_or(false),
            .user_api_key = a.opt_string("userApiKey"),
        });
    });
    // The key is accepted for the frontend's sake; the reader reads the page itself.
    registry.bind("metaso_reader", [](CommandArgs const& a) -> Result<json> { return metaso_reader(a.string("url")); });
}

} // namespace caldora
