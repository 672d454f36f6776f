#pragma once
// The setup step's work below the window: logging and the managed state, in the fixed order. The
// shell runs the window steps (colour, menu) before it and hands over its desktop services in the
// state; the test driver runs it alone, with a desktop that has no window.

#include "app/app_state.hpp"
#include "common/result.hpp"

namespace caldora {

// Start-up below the window: install logging, create every manager (the hub notifies through
// state.desktop).
// Fails with the message that ends start-up ("获取应用数据目录失败: ...", "初始化 Hub 失败: ...").
Result<void> setup_core(AppState& state);

// Stops what the managers run (children, loops, connections) at process end.
void shutdown_core(AppState& state);

} // namespace caldora
