#include "common/sqlite.hpp"

namespace caldora {

Result<std::unique_ptr<SQLite::Database>> open_sqlite(std::filesystem::path const& path, bool create)
{
    return sqlite_try([&] {
        int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0);
        auto db = std::make_unique<SQLite::Database>(path.string(), flags, 5000);
        return db;
    });
}

} // namespace caldora
