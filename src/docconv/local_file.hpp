#pragma once
// Local files named by the frontend: metadata following symbolic links, and reading that never
// blocks on a FIFO or device and never reads past the size the metadata gave.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caldora {

struct LocalFileInfo {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified_ms; // absent before the epoch
};

// Errors are the system's texts ("No such file or directory").
Result<LocalFileInfo> local_file_info(std::string const& path);

// Reads a regular file up to max_bytes (its current size when absent). A directory fails with
// the system's text, any other non-regular file with "Not a regular file".
Result<std::string> read_local_file(std::string const& path, std::optional<std::uint64_t> max_bytes = std::nullopt);

// The final component of a path ("" when it has none: "/", "a/..").
std::string_view path_file_name(std::string_view path);
// Extension of a final component as path libraries define it: none for "notes" and ".docx",
// "" for "a.".
std::optional<std::string_view> file_name_extension(std::string_view name);

} // namespace caldora
