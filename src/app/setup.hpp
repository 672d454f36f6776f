#pragma once
// The setup step's work below the window: logging, notifications and the managed state, in the
// fixed order. The shell runs the window steps (colour, menu) before it; the test driver runs it
// alone.

#include "app/app_state.hpp"
#include "common/result.hpp"

namespace caldora {

// Steps 3 to 11 of start-up: install logging, initialise notifications, create every manager.
// Fails with the message that ends start-up ("获取应用数据目录失败: ...", "初始化 Hub 失败: ...").
Result<void> setup_core(AppState& state);

// Stops what the managers run (children, loops, connections) at process end.
void shutdown_core(AppState& state);

} // namespace caldora
