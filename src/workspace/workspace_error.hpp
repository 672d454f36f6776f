#pragma once
// The workspace's error texts. Every workspace failure reaches the frontend as one of four
// displays: out of root, no project, I/O, configuration. Functions here build the display text
// directly, so a Result<T> of the workspace already carries what the user will read.

#include "common/result.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace caldora {

inline Error ws_out_of_root(std::string_view text)
{
    return Error { "路径越界：" + std::string(text) + " 不在项目目录内" };
}

inline Error ws_not_open() { return Error { "未打开项目，请先选择工作目录" }; }

inline Error ws_io(std::string_view message) { return Error { "IO 错误：" + std::string(message) }; }

inline Error ws_io(std::error_code const& ec) { return ws_io(ec.message()); }

inline Error ws_io_errno(int err) { return ws_io(std::error_code(err, std::generic_category()).message()); }

inline Error ws_config(std::string_view message)
{
    return Error { "配置解析错误：" + std::string(message) };
}

} // namespace caldora
