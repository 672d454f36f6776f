#pragma once
// A ZIP reader over bytes held in memory: stored, deflate, bzip2, LZMA, XZ and Zstandard
// entries, ZIP64 sizes, CRC-32 checked. Every entry and the archive as a whole have an
// uncompressed-size cap, so a small hostile archive cannot unpack into gigabytes.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

struct ZipLimits {
    std::uint64_t max_entry_bytes = 64ull << 20;
    std::uint64_t max_total_bytes = 256ull << 20;
};

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

// Where an entry's compressed bytes lie, once its local header has been checked.
struct OpenedZipEntry {
    ZipEntry const* entry = nullptr;
    std::string_view data;
};

class ZipArchive {
public:
    // Reads the central directory; bytes must outlive the archive. Errors are the reader's
    // own descriptions ("not a ZIP archive: end of central directory not found", ...).
    static Result<ZipArchive> open(std::string_view bytes, ZipLimits limits = {});

    std::size_t size() const { return m_entries.size(); }
    ZipEntry const& entry(std::size_t index) const { return m_entries[index]; }
    std::optional<std::size_t> find(std::string_view name) const;

    Result<OpenedZipEntry> open_entry(std::size_t index) const;
    // Decompresses and checks size and CRC-32; counts against the archive's total cap.
    Result<std::string> read(OpenedZipEntry const& opened) const;
    Result<std::string> read(std::size_t index) const;

private:
    std::string_view m_bytes;
    ZipLimits m_limits;
    std::vector<ZipEntry> m_entries;
    mutable std::uint64_t m_total_read = 0;
};

} // namespace caldora
