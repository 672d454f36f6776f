/*
 * Reads ZIP archives from a byte view in two stages. ZipArchive::open finds the end record,
 * follows it to the central directory and copies the metadata into m_entries, without looking at
 * local headers or data. Later open_entry locates an entry's packed bytes, and read picks a
 * decoder, holds it to the declared size, then checks length and CRC-32. Successful reads add to
 * m_total_read, which is shared by the whole archive, so whether a read passes can depend on the
 * reads before it.
 */
#include "docconv/zip_reader.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace caldora {
namespace {

// Record signatures as little-endian numbers: 0x06054b50 is stored as 50 4B 05 06, the letters PK
// followed by 5 and 6.
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64EndOfCentralDirectory = 0x06064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Memory allowed to the LZMA and XZ decoders, 256 MiB. A stream needing more ends in
// LZMA_MEMLIMIT_ERROR, which run_lzma reports.
constexpr std::uint64_t kLzmaMemoryLimit = 256ull << 20;

// No bounds check here or in u32 and u64: callers first prove that the whole field lies inside b.
// The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the high half.
std::uint16_t u16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16; }
std::uint64_t u64(std::string_view b, std::size_t at) { return u32(b, at) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32; }

// Rounds down to whole mebibytes, so 64ull << 20 prints as "64 MiB" and anything below one prints
// as 0.
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string too_large(std::uint64_t limit) { return "解压后大小超过上限（" + mib(limit) + "）"; }

// Each decoder appends to out and fails when more than limit bytes would come out.
Result<std::string> inflate_raw(std::string_view in, std::uint64_t limit)
{
    z_stream zs {};
    // Negative window bits select raw deflate, as ZIP entries have no zlib header.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return fail("deflate decoder could not start");
    // Created after a successful init, so inflateEnd runs on every return below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // avail_in is 32 bits wide; the clamp stops a larger length from wrapping round to a small
    // one.
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
    std::string out;
    char buffer[65536];
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        int const rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
        // Checked after each chunk, so out passes the limit by at most one 64 KiB buffer before
        // the read stops.
        if (out.size() > limit)
            return fail("data is longer than the entry's declared size");
        if (rc == Z_STREAM_END)
            return out;
        // No progress with no input left means the stream stopped before its end marker. A full
        // output buffer alone returns Z_OK and the loop goes round again.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            return fail("deflate data is truncated");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(std::string("deflate data is damaged") + (zs.msg ? std::string(": ") + zs.msg : ""));
    }
}

Result<std::string> bunzip(std::string_view in, std::uint64_t limit)
{
    bz_stream bz {};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return fail("bzip2 decoder could not start");
    std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&bz, BZ2_bzDecompressEnd);
    bz.next_in = const_cast<char*>(in.data());
    bz.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT32_MAX));
    std::string out;
    char buffer[65536];
    while (true) {
        bz.next_out = buffer;
        bz.avail_out = sizeof buffer;
        int const rc = BZ2_bzDecompress(&bz);
        out.append(buffer, sizeof buffer - bz.avail_out);
        if (out.size() > limit)
            return fail("data is longer than the entry's declared size");
        if (rc == BZ_STREAM_END)
            return out;
        if (rc != BZ_OK)
            return fail("bzip2 data is damaged");
        // bzip2 returns BZ_OK even when it has run out of input, so used-up input with room left
        // in the buffer is the sign of a cut stream. Without this test the loop would not end. If
        // the buffer is full, more output may be pending and another round is due.
        if (bz.avail_in == 0 && bz.avail_out != 0)
            return fail("bzip2 data is truncated");
    }
}

// Shared loop for both liblzma formats. The caller initialises ls; from here on the guard owns its
// cleanup. what is the format name put in front of error messages.
Result<std::string> run_lzma(lzma_stream& ls, std::string_view in, std::uint64_t limit, char const* what)
{
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&ls, lzma_end);
    ls.next_in = reinterpret_cast<uint8_t const*>(in.data());
    ls.avail_in = in.size();
    std::string out;
    uint8_t buffer[65536];
    while (true) {
        ls.next_out = buffer;
        ls.avail_out = sizeof buffer;
        // All input is present from the start, hence LZMA_FINISH on the first call.
        lzma_ret const rc = lzma_code(&ls, LZMA_FINISH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - ls.avail_out);
        if (out.size() > limit)
            return fail("data is longer than the entry's declared size");
        if (rc == LZMA_STREAM_END)
            return out;
        if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR)
            return fail(std::string(what) + " data needs too much memory");
        // liblzma reports this after repeated calls without progress, which is how a cut stream
        // ends the loop.
        if (rc == LZMA_BUF_ERROR)
            return fail(std::string(what) + " data is truncated");
        if (rc != LZMA_OK)
            return fail(std::string(what) + " data is damaged");
    }
}

Result<std::string> unlzma(std::string_view in, std::uint64_t declared, bool end_marker, std::uint64_t limit)
{
    // ZIP's LZMA header (version, properties size, properties) turned into the .lzma header the
    // decoder knows: properties, then the uncompressed size (unknown when an end marker is used).
    if (in.size() < 9 || u16(in, 2) != 5)
        return fail("LZMA header is damaged");
    std::string stream(in.substr(4, 5));
    // Eight 0xFF bytes are the .lzma way to say the size is unknown, so the decoder waits for the
    // end marker.
    std::uint64_t const size = end_marker ? UINT64_MAX : declared;
    // Low byte first: a declared size of 2000 (0x7D0) becomes D0 07 and six zero bytes, completing
    // the 13-byte header.
    for (int i = 0; i < 8; ++i)
        stream += static_cast<char>((size >> (8 * i)) & 0xFF);
    stream.append(in.substr(9));
    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&ls, kLzmaMemoryLimit) != LZMA_OK)
        return fail("LZMA decoder could not start");
    return run_lzma(ls, stream, limit, "LZMA");
}

// The XZ container describes itself, so the bytes go in unchanged. With flags 0 the decoder stops
// after a single stream.
Result<std::string> unxz(std::string_view in, std::uint64_t limit)
{
    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&ls, kLzmaMemoryLimit, 0) != LZMA_OK)
        return fail("XZ decoder could not start");
    return run_lzma(ls, in, limit, "XZ");
}

Result<std::string> unzstd(std::string_view in, std::uint64_t limit)
{
    std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!ds)
        return fail("zstd decoder could not start");
    // Caps the window at 2^27 bytes, 128 MiB; a frame that asks for more fails as a decoder error.
    ZSTD_DCtx_setParameter(ds.get(), ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer input { in.data(), in.size(), 0 };
    std::string out;
    char buffer[65536];
    // Starts non-zero so that empty input still enters the loop and is reported as truncated
    // instead of giving an empty result.
    std::size_t last = 1;
    // Zero in last means a frame is finished and flushed. Leftover input then starts another
    // frame, so concatenated frames are joined.
    while (input.pos < input.size || last != 0) {
        ZSTD_outBuffer output { buffer, sizeof buffer, 0 };
        std::size_t const before = input.pos;
        last = ZSTD_decompressStream(ds.get(), &output, &input);
        if (ZSTD_isError(last))
            return fail(std::string("zstd data is damaged: ") + ZSTD_getErrorName(last));
        out.append(buffer, output.pos);
        if (out.size() > limit)
            return fail("data is longer than the entry's declared size");
        // Nothing read, nothing written and the frame still open: the input ended too early, and
        // looping again would not help.
        if (input.pos == before && output.pos == 0 && last != 0)
            return fail("zstd data is truncated");
    }
    return out;
}

} // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes, ZipLimits limits)
{
    if (bytes.size() < 22)
        return fail("not a ZIP archive: end of central directory not found");
    std::size_t eocd = std::string_view::npos;
    // The end record is 22 bytes plus a comment of up to 65535, so nothing earlier needs
    // searching. For 100000 bytes the search runs from 99978 down to 34443.
    std::size_t const lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
    // The test comes before the decrement, so the body sees lowest itself and the unsigned index
    // does not wrap inside it when lowest is 0.
    for (std::size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
        // The comment length must fit in the remaining bytes, which weeds out chance matches of
        // the signature. Bytes after the comment are tolerated.
        if (u32(bytes, at) == kEndOfCentralDirectory && at + 22 + u16(bytes, at + 20) <= bytes.size()) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string_view::npos)
        return fail("not a ZIP archive: end of central directory not found");

    std::uint64_t count = u16(bytes, eocd + 10);
    std::uint64_t cd_size = u32(bytes, eocd + 12);
    std::uint64_t cd_offset = u32(bytes, eocd + 16);
    // Saturated fields mean the real values are in the ZIP64 record, reached through a 20-byte
    // locator just before this one. Without a locator they are taken literally, so a plain archive
    // of exactly 65535 entries still opens.
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd >= 20
        && u32(bytes, eocd - 20) == kZip64Locator) {
        std::uint64_t const record = u64(bytes, eocd - 20 + 8);
        // Written as a subtraction because record is an arbitrary 64-bit number and record + 56
        // could wrap. The same form is used for the other ranges.
        if (record > bytes.size() || bytes.size() - record < 56 || u32(bytes, record) != kZip64EndOfCentralDirectory)
            return fail("ZIP64 end of central directory is damaged");
        count = u64(bytes, record + 32);
        cd_size = u64(bytes, record + 40);
        cd_offset = u64(bytes, record + 48);
    }
    if (cd_offset > bytes.size() || cd_size > bytes.size() - cd_offset)
        return fail("central directory lies outside the archive");
    // A directory entry takes at least 46 bytes, so this bounds count before it reaches reserve.
    // It is a rough cap: 92 bytes let 3 through, and the loop then fails on the third.
    if (count > cd_size / 46 + 1)
        return fail("central directory is damaged: too many entries for its size");

    ZipArchive archive;
    archive.m_bytes = bytes;
    archive.m_limits = limits;
    archive.m_entries.reserve(static_cast<std::size_t>(count));
    std::string_view const cd = bytes.substr(cd_offset, cd_size);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // at never passes cd.size(), because the length check below runs before it advances, so
        // the subtraction cannot wrap.
        if (cd.size() - at < 46 || u32(cd, at) != kCentralHeader)
            return fail("central directory is damaged at entry " + std::to_string(i));
        ZipEntry entry;
        entry.flags = u16(cd, at + 8);
        entry.method = u16(cd, at + 10);
        entry.crc32 = u32(cd, at + 16);
        entry.compressed_size = u32(cd, at + 20);
        entry.uncompressed_size = u32(cd, at + 24);
        std::size_t const name_len = u16(cd, at + 28);
        std::size_t const extra_len = u16(cd, at + 30);
        std::size_t const comment_len = u16(cd, at + 32);
        entry.local_header_offset = u32(cd, at + 42);
        if (cd.size() - at - 46 < name_len + extra_len + comment_len)
            return fail("central directory is damaged at entry " + std::to_string(i));
        entry.name.assign(cd.substr(at + 46, name_len));
        std::string_view extra = cd.substr(at + 46 + name_len, extra_len);
        while (extra.size() >= 4) {
            std::uint16_t const id = u16(extra, 0);
            std::size_t const len = u16(extra, 2);
            // A field longer than what is left ends the walk; the entry stays, with the values
            // gathered so far.
            if (extra.size() - 4 < len)
                break;
            if (id == 0x0001) {
                std::string_view field = extra.substr(4, len);
                // The ZIP64 field holds just the values whose 32-bit slot was saturated, packed
                // without gaps. take therefore consumes eight bytes only when its target is
                // 0xFFFFFFFF.
                auto take = [&](std::uint64_t& target) {
                    if (target == 0xFFFFFFFF && field.size() >= 8) {
                        target = u64(field, 0);
                        field.remove_prefix(8);
                    }
                };
                // The format fixes this order. If the offset alone is saturated, the first two
                // calls consume nothing and the third gets the first eight bytes.
                take(entry.uncompressed_size);
                take(entry.compressed_size);
                take(entry.local_header_offset);
            }
            extra.remove_prefix(4 + len);
        }
        archive.m_entries.push_back(std::move(entry));
        at += 46 + name_len + extra_len + comment_len;
    }
    return archive;
}

// Compares names byte for byte, case included; with duplicates the first in directory order wins.
std::optional<std::size_t> ZipArchive::find(std::string_view name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return i;
    return std::nullopt;
}

Result<OpenedZipEntry> ZipArchive::open_entry(std::size_t index) const
{
    if (index >= m_entries.size())
        return fail("no such entry");
    ZipEntry const& entry = m_entries[index];
    std::uint64_t const at = entry.local_header_offset;
    if (at > m_bytes.size() || m_bytes.size() - at < 30 || u32(m_bytes, at) != kLocalHeader)
        return fail("local header of " + entry.name + " is damaged");
    // The lengths come from the local header, whose extra field may differ from the directory's.
    // At offset 0 with a 9-byte name and no extra field, data starts at 39.
    std::uint64_t const data_start = at + 30 + u16(m_bytes, at + 26) + u16(m_bytes, at + 28);
    if (data_start > m_bytes.size() || m_bytes.size() - data_start < entry.compressed_size)
        return fail("data of " + entry.name + " lies outside the archive");
    if (entry.flags & 0x0001)
        return fail(entry.name + " is encrypted");
    // The result points into m_entries and m_bytes, so it must not outlive the archive or the
    // caller's bytes.
    return OpenedZipEntry { &entry, m_bytes.substr(data_start, entry.compressed_size) };
}

Result<std::string> ZipArchive::read(OpenedZipEntry const& opened) const
{
    ZipEntry const& entry = *opened.entry;
    std::uint64_t const declared = entry.uncompressed_size;
    // Both caps are tested on the declared size before any decoding. The decoders then get that
    // size as their limit, so an entry that declares too little is stopped as well.
    if (declared > m_limits.max_entry_bytes)
        return fail(entry.name + " " + too_large(m_limits.max_entry_bytes));
    // min keeps the subtraction from going below zero. With a 4 MiB cap and 3600 KiB already read,
    // 496 KiB remain and a 900 KiB entry is refused.
    if (declared > m_limits.max_total_bytes - std::min(m_total_read, m_limits.max_total_bytes))
        return fail(entry.name + " " + too_large(m_limits.max_total_bytes));

    // Starts out as the error, so a method without a case leaves it in place.
    Result<std::string> data = fail("unsupported compression method " + std::to_string(entry.method));
    switch (entry.method) {
    case 0:
        data = std::string(opened.data);
        break;
    case 8:
        data = inflate_raw(opened.data, declared);
        break;
    case 12:
        data = bunzip(opened.data, declared);
        break;
    case 14:
        data = unlzma(opened.data, declared, (entry.flags & 0x0002) != 0, declared);
        break;
    case 93:
        data = unzstd(opened.data, declared);
        break;
    case 95:
        data = unxz(opened.data, declared);
        break;
    default:
        break;
    }
    if (!data.ok())
        return fail(entry.name + ": " + data.error());
    // The decoders already refuse longer output, so this catches short output, and either mismatch
    // for stored entries.
    if (data->size() != declared)
        return fail(entry.name + ": size does not match the directory");
    auto const crc = crc32_z(0L, reinterpret_cast<Bytef const*>(data->data()), data->size());
    if (crc != entry.crc32)
        return fail(entry.name + ": CRC-32 mismatch");
    // Counted after all checks, so failed reads cost nothing and reading an entry twice counts
    // twice. As this const method changes the total, threads sharing an archive must take turns.
    m_total_read += declared;
    return data;
}

Result<std::string> ZipArchive::read(std::size_t index) const
{
    auto opened = TRY(open_entry(index));
    return read(opened);
}

} // namespace caldora
