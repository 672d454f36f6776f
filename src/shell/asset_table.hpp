#pragma once
// The web application compiled into the executable: Brotli-compressed files in a read-only table
// indexed by a perfect hash, plus the SHA-256 hashes of every script for the content-security
// policy. The table itself is generated at build time (assetgen) from the frontend's build output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

struct AssetRecord {
    std::string_view key;      // "/index.html"
    std::uint64_t offset = 0;  // into the blob
    std::uint64_t size = 0;    // compressed bytes
};

struct PageScriptHashes {
    std::string_view page;     // "/index.html"
    std::span<char const* const> hashes; // "'sha256-...'" of the page's inline scripts
};

class AssetTable {
public:
    AssetTable(std::uint64_t seed, std::span<AssetRecord const> slots,
        std::span<std::uint32_t const> displacements, unsigned char const* blob,
        std::span<char const* const> script_hashes, std::span<PageScriptHashes const> page_hashes);

    // The decompressed bytes of a key, or nothing (also when the stored bytes do not decompress).
    std::optional<std::string> get(std::string_view key) const;
    // The stored (compressed) bytes of a key.
    std::optional<std::string_view> compressed(std::string_view key) const;

    std::size_t size() const { return m_slots.size(); }
    std::span<AssetRecord const> entries() const { return m_slots; }
    std::span<char const* const> script_hashes() const { return m_script_hashes; }
    std::vector<std::string_view> page_script_hashes(std::string_view page) const;

private:
    AssetRecord const* find(std::string_view key) const;
    std::uint64_t m_seed;
    std::span<AssetRecord const> m_slots;
    std::span<std::uint32_t const> m_displacements; // pairs (d1, d2) per bucket
    unsigned char const* m_blob;
    std::span<char const* const> m_script_hashes;
    std::span<PageScriptHashes const> m_page_hashes;
};

// The table of the application (generated).
AssetTable const& app_assets();

// Brotli decompression with 4096-byte scratch buffers; nothing on malformed input.
std::optional<std::string> brotli_decompress(std::string_view compressed);

} // namespace caldora
