#pragma once
// The two search services beside the research tool: Tavily (results, images, short answer) and
// Metaso (its answer passed through), and the page-title reader that carries Metaso's name.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace caldora {

struct TavilyCall {
    std::string query;
    std::optional<std::uint64_t> max_results;
    bool include_answer = false;
    bool include_images = false;
    bool include_raw_content = false;
    std::string user_api_key;
};

Result<json> tavily_search(TavilyCall const& call);

struct MetasoCall {
    std::string query;
    std::optional<std::string> scope;
    std::optional<std::string> size;
    bool include_summary = false;
    bool include_raw_content = false;
    bool concise_snippet = false;
    std::optional<std::string> user_api_key;
};

Result<json> metaso_search(MetasoCall const& call);

// Downloads one page (http or https) and answers {title}.
Result<json> metaso_reader(std::string const& url);

} // namespace caldora
