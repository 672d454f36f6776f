#pragma once
// A command's blocking work that throws (out of memory, no thread left) answers a message
// instead of taking the process down.

#include "common/json.hpp"
#include "common/result.hpp"

#include <exception>
#include <string>

namespace caldora {

template<class Work>
Result<json> run_guarded(Work&& work)
{
    try {
        return work();
    } catch (std::exception const& error) {
        return Error { std::string("任务执行失败: ") + error.what() };
    } catch (...) {
        return Error { "任务执行失败: unknown error" };
    }
}

} // namespace caldora
