#pragma once
// Notes on Linux: a local notes folder (one Markdown file per note in the data directory), with
// case-insensitive search over titles and bodies.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace caldora {

class NotesStore {
public:
    explicit NotesStore(std::filesystem::path folder) : m_folder(std::move(folder)) { }
    Result<json> create(std::string const& title, std::string const& body);
    Result<json> search(std::string const& query, std::optional<std::uint64_t> limit);

private:
    std::filesystem::path m_folder;
};

} // namespace caldora
