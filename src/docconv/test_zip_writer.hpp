/*
 * Builds a ZIP archive in a string from a list of entries. make_zip packs each entry through
 * compress_for_zip, appends a local header and the packed bytes to the output, and collects the
 * matching directory record in a second string that is added after the last entry. The put helpers
 * write the header numbers in little-endian order. Overrides change what the headers declare and
 * leave the packed bytes alone, which is how tests get archives that contradict themselves.
 */
#pragma once
// A small ZIP writer for tests: every compression method the reader knows, made with the
// libraries' own encoders, and hooks to damage an archive on purpose.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace caldora::test {

// Tests fill this positionally, so the order of the fields matters: name, data, method, flags,
// CRC, size.
struct ZipFixtureEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc_override;
    std::optional<std::uint32_t> size_override; // declared uncompressed size
};

// Returns the packed bytes in the form ZIP stores for the method. flags is in and out: method 14
// sets a bit in it, so the caller must write its headers after this call.
inline std::string compress_for_zip(std::string const& data, std::uint16_t method, std::uint16_t& flags)
{
    switch (method) {
    case 0:
        return data;
    case 8: {
        z_stream zs {};
        // Negative window bits give raw deflate without the zlib header and checksum, which is the
        // form ZIP holds and inflate_raw expects.
        deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&zs, data.size()) + 16, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        // One call with Z_FINISH is enough because the buffer was sized from deflateBound.
        deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }
    case 12: {
        // bzip2 asks for room of 1% plus 600 bytes over the input; this gives 2% plus 700, so 1000
        // bytes get 1720. The variable is the capacity going in and the packed length coming out.
        unsigned int size = static_cast<unsigned int>(data.size() * 1.02 + 700);
        std::string out(size, '\0');
        BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9, 0, 0);
        out.resize(size);
        return out;
    }
    case 14: {
        // .lzma (properties, size, stream with end marker) to ZIP form: version, size, properties.
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        lzma_stream ls = LZMA_STREAM_INIT;
        lzma_alone_encoder(&ls, &options);
        std::string out(data.size() + data.size() / 2 + 1024, '\0');
        ls.next_in = reinterpret_cast<uint8_t const*>(data.data());
        ls.avail_in = data.size();
        ls.next_out = reinterpret_cast<uint8_t*>(out.data());
        ls.avail_out = out.size();
        // The loop stops at the first code other than LZMA_OK, which is LZMA_STREAM_END once the
        // end marker is written.
        while (lzma_code(&ls, LZMA_FINISH) == LZMA_OK) { }
        out.resize(ls.total_out);
        lzma_end(&ls);
        // Bit 1 tells a reader that an LZMA entry ends with a marker; ZipArchive::read passes it
        // to unlzma as end_marker.
        flags |= 0x0002;
        // Bytes 0 to 4 of the .lzma output are the properties, 5 to 12 the size, which ZIP leaves
        // out, and the coded data starts at 13. The leading 05 00 is the properties length.
        return std::string("\x10\x02\x05\x00", 4) + out.substr(0, 5) + out.substr(13);
    }
    case 95: {
        std::string out(lzma_stream_buffer_bound(data.size()), '\0');
        std::size_t pos = 0;
        lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<uint8_t const*>(data.data()), data.size(),
            reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
        out.resize(pos);
        return out;
    }
    case 93: {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
        return out;
    }
    // An unknown method keeps the data as it is, so a test can label an entry 99 and see the
    // reader refuse it.
    default:
        return data;
    }
}

// Writes the low 16 bits, low byte first, and drops the rest. put32 relies on this order:
// 0x04034b50 comes out as 50 4B 03 04.
inline void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::string make_zip(std::vector<ZipFixtureEntry> const& entries)
{
    std::string out;
    std::string central;
    for (auto const& e : entries) {
        // A copy, since the entry is const and compression may add a bit. Both headers then carry
        // the same value.
        std::uint16_t flags = e.flags;
        std::string const packed = compress_for_zip(e.data, e.method, flags);
        std::uint32_t const crc = e.crc_override.value_or(
            static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<Bytef const*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        std::uint32_t const size = e.size_override.value_or(static_cast<std::uint32_t>(e.data.size()));
        // Must be read before the local header is appended, because the directory points at the
        // header and not at the data.
        std::uint32_t const offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 63);
        put16(out, flags);
        put16(out, e.method);
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += packed;

        put32(central, 0x02014b50);
        put16(central, 63);
        put16(central, 63);
        put16(central, flags);
        put16(central, e.method);
        put32(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.name;
    }
    std::uint32_t const cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice: entries on this disk and entries in total, which are equal for a
    // single-part archive.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    // A zero comment length makes the end record the last 22 bytes of the archive.
    put16(out, 0);
    return out;
}

} // namespace caldora::test
