#pragma once
// mineru_convert_local_file_to_markdown: a local document converted to Markdown by the MinerU
// cloud service (upload link, upload with retries, polling with progress events, result).

#include "common/events.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

struct MineruConvertArgs {
    std::string file_path;
    std::optional<std::string> token;
    std::optional<std::string> model_version;
    std::optional<bool> inline_assets;
    std::optional<bool> is_ocr;
    std::optional<bool> enable_formula;
    std::optional<bool> enable_table;
    std::optional<std::string> language;
    std::optional<std::string> request_id;
};

std::optional<std::string> mineru_builtin_token();
Result<std::string> normalize_bearer_token(std::string_view token);
void collect_status_strings(nlohmann::json const& value, std::vector<std::string>& out);

Result<std::string> mineru_convert_local_file_to_markdown(MineruConvertArgs const& args, EventSink& events);

} // namespace caldora
