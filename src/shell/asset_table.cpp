/*
 * Finds a key's compressed bytes through a perfect hash and unpacks them. get calls compressed,
 * which calls find, and hands the bytes to brotli_decompress; failure at any stage comes back as
 * an empty result. Apart from the seed the table holds only views and a pointer, so the arrays and
 * blob given to the constructor must outlive it and whatever views it returns. The hash and slot
 * functions are shared with the generator, so changing them means regenerating the table.
 */
#include "shell/asset_table.hpp"

#include "shell/asset_hash.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace caldora {

AssetTable::AssetTable(std::uint64_t seed, std::span<AssetRecord const> slots,
    std::span<std::uint32_t const> displacements, unsigned char const* blob,
    std::span<char const* const> script_hashes, std::span<PageScriptHashes const> page_hashes)
    : m_seed(seed)
    , m_slots(slots)
    , m_displacements(displacements)
    , m_blob(blob)
    , m_script_hashes(script_hashes)
    , m_page_hashes(page_hashes)
{
}

AssetRecord const* AssetTable::find(std::string_view key) const
{
    // An empty table has to stop here, as both counts are used as divisors below.
    if (m_slots.empty() || m_displacements.empty())
        return nullptr;
    auto const h = assets::key_hash(key, m_seed);
    // Each bucket owns two neighbouring numbers: with four displacements there are two buckets,
    // and bucket 1 reads indices 2 and 3.
    std::size_t const buckets = m_displacements.size() / 2;
    std::size_t const b = h.bucket % buckets;
    auto const slot = assets::slot_of(h, m_displacements[2 * b], m_displacements[2 * b + 1],
        static_cast<std::uint32_t>(m_slots.size()));
    AssetRecord const& record = m_slots[slot];
    // An unknown key also hashes to some slot, so only this comparison tells a hit from a miss.
    return record.key == key ? &record : nullptr;
}

std::optional<std::string_view> AssetTable::compressed(std::string_view key) const
{
    auto const* record = find(key);
    if (!record)
        return std::nullopt;
    return std::string_view(reinterpret_cast<char const*>(m_blob) + record->offset, record->size);
}

std::optional<std::string> AssetTable::get(std::string_view key) const
{
    auto bytes = compressed(key);
    if (!bytes)
        return std::nullopt;
    return brotli_decompress(*bytes);
}

std::vector<std::string_view> AssetTable::page_script_hashes(std::string_view page) const
{
    std::vector<std::string_view> out;
    for (auto const& entry : m_page_hashes)
        if (entry.page == page)
            for (char const* hash : entry.hashes)
                out.emplace_back(hash);
    return out;
}

std::optional<std::string> brotli_decompress(std::string_view compressed)
{
    // The deleter frees the decoder on every return path below.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    // Straight into the result, which grows until the stream ends: the page's scripts are served
    // from here while it starts, on the window's own thread.
    std::string out(std::max<std::size_t>(compressed.size() * 4, 4096), '\0');
    // The decoder advances avail_in and next_in itself, so they are set once and carry over
    // between rounds. The output starts at four times the input but at least 4096 bytes: 100 bytes
    // in give 4096, 2000 give 8000.
    std::size_t avail_in = compressed.size();
    auto const* next_in = reinterpret_cast<std::uint8_t const*>(compressed.data());
    std::size_t written = 0;
    for (;;) {
        // Recomputed each round because the resize below may move the buffer; written marks where
        // output continues.
        std::size_t avail_out = out.size() - written;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
        auto const result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        written = out.size() - avail_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (avail_in != 0)
                return std::nullopt; // bytes after the end of the stream
            out.resize(written);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // Doubling keeps the bytes already written and leaves few rounds even for highly
            // compressed input.
            out.resize(out.size() * 2);
            break;
        default:
            return std::nullopt; // malformed, or truncated: all the input was given
        }
    }
}

} // namespace caldora
