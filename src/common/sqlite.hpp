#pragma once
// SQLite through SQLiteCpp, one connection per operation. sqlite_try turns the library's
// exceptions into an Error carrying its message, at the edge where it is called.

#include "common/result.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <type_traits>

namespace caldora {

// Opens (creating if asked) a database with a 5 s busy time-out.
Result<std::unique_ptr<SQLite::Database>> open_sqlite(std::filesystem::path const& path, bool create = true);

template<class F>
auto sqlite_try(F&& body) -> Result<std::invoke_result_t<F>>
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (std::exception const& e) {
        return Error { e.what() };
    }
}

} // namespace caldora
