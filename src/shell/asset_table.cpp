#include "shell/asset_table.hpp"

#include "shell/asset_hash.hpp"

#include <brotli/decode.h>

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
    if (m_slots.empty() || m_displacements.empty())
        return nullptr;
    auto const h = assets::key_hash(key, m_seed);
    std::size_t const buckets = m_displacements.size() / 2;
    std::size_t const b = h.bucket % buckets;
    auto const slot = assets::slot_of(h, m_displacements[2 * b], m_displacements[2 * b + 1],
        static_cast<std::uint32_t>(m_slots.size()));
    AssetRecord const& record = m_slots[slot];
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
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    std::string out;
    out.reserve(compressed.size());
    unsigned char in_buf[4096];
    unsigned char out_buf[4096];
    std::size_t consumed = 0;
    std::size_t avail_in = 0;
    unsigned char const* next_in = in_buf;
    for (;;) {
        if (avail_in == 0 && consumed < compressed.size()) {
            std::size_t const n = std::min(sizeof in_buf, compressed.size() - consumed);
            std::memcpy(in_buf, compressed.data() + consumed, n);
            consumed += n;
            avail_in = n;
            next_in = in_buf;
        }
        std::size_t avail_out = sizeof out_buf;
        unsigned char* next_out = out_buf;
        auto const result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(out_buf), sizeof out_buf - avail_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return avail_in == 0 && consumed == compressed.size() ? std::optional(std::move(out)) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_ERROR)
            return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && consumed == compressed.size())
            return std::nullopt; // truncated
    }
}

} // namespace caldora
