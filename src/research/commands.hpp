#pragma once

#include "common/command_registry.hpp"

namespace caldora {

// Binds the research tool and the search services: ai_research_tool_request, tavily_search,
// metaso_search and metaso_reader.
void register_research_commands(CommandRegistry& registry);

} // namespace caldora
