#pragma once
// Binds the stock-photo, image-generation relay and image download rows of the command table.

#include "common/command_registry.hpp"

namespace caldora {

void register_images_commands(CommandRegistry& registry);

} // namespace caldora
