/*
 * Turns bytes of a declared or marked encoding into UTF-8. A Content-Type value is searched for a
 * charset label, the label is mapped to a canonical encoding name, a byte order mark may override
 * that name, and decode_to_utf8 then picks a decoder by it: small built-in ones, iconv, or
 * utf8_sanitize as the fallback. Sequences iconv rejects are replaced by U+FFFD rather than
 * reported as errors. The canonical spelling ties together the label table, the iconv name map and
 * the comparisons in decode_to_utf8, so a name has to change in step wherever it appears.
 */
#include "common/charset.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <utility>
#include <vector>

namespace caldora {
namespace {

struct EncodingEntry {
    char const* name;
    std::vector<char const*> labels;
};

// Labels must be stored in lower case, because encoding_for_label lowers its input and compares
// exactly. A label may map to a wider set than it names: "iso-8859-1" and "ascii" both give
// windows-1252. The table is built on first use and stays for the life of the program, so the
// returned reference remains valid.
std::vector<EncodingEntry> const& encoding_table()
{
    static std::vector<EncodingEntry> const table = {
        { "UTF-8", { "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8" } },
        { "IBM866", { "866", "cp866", "csibm866", "ibm866" } },
        { "ISO-8859-2", { "csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2" } },
        { "ISO-8859-3", { "csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3" } },
        { "ISO-8859-4", { "csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4" } },
        { "ISO-8859-5", { "csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988" } },
        { "ISO-8859-6", { "arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987" } },
        { "ISO-8859-7", { "csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek" } },
        { "ISO-8859-8", { "csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual" } },
        { "ISO-8859-8-I", { "csiso88598i", "iso-8859-8-i", "logical" } },
        { "ISO-8859-10", { "csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6" } },
        { "ISO-8859-13", { "iso-8859-13", "iso8859-13", "iso885913" } },
        { "ISO-8859-14", { "iso-8859-14", "iso8859-14", "iso885914" } },
        { "ISO-8859-15", { "csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9" } },
        { "ISO-8859-16", { "iso-8859-16" } },
        { "KOI8-R", { "cskoi8r", "koi", "koi8", "koi8-r", "koi8_r" } },
        { "KOI8-U", { "koi8-ru", "koi8-u" } },
        { "macintosh", { "csmacintosh", "mac", "macintosh", "x-mac-roman" } },
        { "windows-874", { "dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874" } },
        { "windows-1250", { "cp1250", "windows-1250", "x-cp1250" } },
        { "windows-1251", { "cp1251", "windows-1251", "x-cp1251" } },
        { "windows-1252", { "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252" } },
        { "windows-1253", { "cp1253", "windows-1253", "x-cp1253" } },
        { "windows-1254", { "cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254" } },
        { "windows-1255", { "cp1255", "windows-1255", "x-cp1255" } },
        { "windows-1256", { "cp1256", "windows-1256", "x-cp1256" } },
        { "windows-1257", { "cp1257", "windows-1257", "x-cp1257" } },
        { "windows-1258", { "cp1258", "windows-1258", "x-cp1258" } },
        { "x-mac-cyrillic", { "x-mac-cyrillic", "x-mac-ukrainian" } },
        { "GBK", { "chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk" } },
        { "gb18030", { "gb18030" } },
        { "Big5", { "big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5" } },
        { "EUC-JP", { "cseucpkdfmtjapanese", "euc-jp", "x-euc-jp" } },
        { "ISO-2022-JP", { "csiso2022jp", "iso-2022-jp" } },
        { "Shift_JIS", { "csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis" } },
        { "EUC-KR", { "cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949" } },
        { "replacement", { "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement" } },
        { "UTF-16BE", { "unicodefffe", "utf-16be" } },
        { "UTF-16LE", { "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le" } },
        { "x-user-defined", { "x-user-defined" } },
    };
    return table;
}

// glibc iconv names of the sets decoded through iconv; the WHATWG decoders of GBK, Big5,
// Shift_JIS and EUC-KR are supersets that these cover.
char const* iconv_name(std::string_view encoding)
{
    // Keys are the canonical names from encoding_table, matched with case. UTF-8, windows-1252,
    // replacement and x-user-defined are absent because decode_to_utf8 handles them before it asks
    // here; a name not listed gives null. GBK shares the GB18030 decoder, so the 0x80 rule in
    // decode_iconv covers both.
    static std::map<std::string_view, char const*> const names = {
        { "IBM866", "IBM866" }, { "ISO-8859-2", "ISO-8859-2" }, { "ISO-8859-3", "ISO-8859-3" },
        { "ISO-8859-4", "ISO-8859-4" }, { "ISO-8859-5", "ISO-8859-5" }, { "ISO-8859-6", "ISO-8859-6" },
        { "ISO-8859-7", "ISO-8859-7" }, { "ISO-8859-8", "ISO-8859-8" }, { "ISO-8859-8-I", "ISO-8859-8" },
        { "ISO-8859-10", "ISO-8859-10" }, { "ISO-8859-13", "ISO-8859-13" }, { "ISO-8859-14", "ISO-8859-14" },
        { "ISO-8859-15", "ISO-8859-15" }, { "ISO-8859-16", "ISO-8859-16" }, { "KOI8-R", "KOI8-R" },
        { "KOI8-U", "KOI8-RU" }, { "macintosh", "MACINTOSH" }, { "windows-874", "CP874" },
        { "windows-1250", "CP1250" }, { "windows-1251", "CP1251" }, { "windows-1253", "CP1253" },
        { "windows-1254", "CP1254" }, { "windows-1255", "CP1255" }, { "windows-1256", "CP1256" },
        { "windows-1257", "CP1257" }, { "windows-1258", "CP1258" }, { "x-mac-cyrillic", "MAC-CYRILLIC" },
        { "GBK", "GB18030" }, { "gb18030", "GB18030" }, { "Big5", "BIG5-HKSCS" }, { "EUC-JP", "EUC-JP" },
        { "ISO-2022-JP", "ISO-2022-JP" }, { "Shift_JIS", "CP932" }, { "EUC-KR", "CP949" },
        { "UTF-16BE", "UTF-16BE" }, { "UTF-16LE", "UTF-16LE" },
    };
    auto const it = names.find(encoding);
    return it == names.end() ? nullptr : it->second;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Each byte yields one character, so this decoder has no error path. For 0x93 the index is 0x93 -
// 0x80 = 19, which gives U+201C; bytes outside 0x80..0x9F already equal their code point.
std::string decode_windows_1252(std::string_view bytes)
{
    // 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same value.
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto const c = static_cast<unsigned char>(ch);
        unicode::append_utf8(out, (c >= 0x80 && c <= 0x9F) ? char32_t(high[c - 0x80]) : char32_t(c));
    }
    return out;
}

// Converts in chunks of up to 8192 output bytes. iconv moves the input pointer and count past what
// it converted, so after an error the loop deals with the offending bytes and resumes behind them.
// If iconv has no decoder of this name, the bytes go through utf8_sanitize instead.
std::string decode_iconv(std::string_view bytes, char const* name)
{
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8_sanitize(bytes);
    bool const wide = std::string_view(name).starts_with("UTF-16");
    bool const gb = std::string_view(name) == "GB18030";
    std::string out;
    out.reserve(bytes.size() * 2);
    char buffer[8192];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        std::size_t const rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        // The output is kept before the result is looked at, because a call that stops with an
        // error may already have converted the bytes ahead of it.
        out.append(buffer, dst - buffer);
        if (rc != static_cast<std::size_t>(-1))
            continue;
        // A full buffer is no fault in the data; the next round continues with an empty one.
        if (errno == E2BIG)
            continue;
        // The web's GBK and gb18030 decoders read a lone 0x80 as the euro sign; glibc refuses it.
        if (gb && errno == EILSEQ && static_cast<unsigned char>(*in) == 0x80) {
            out += "\xE2\x82\xAC";
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        out += kReplacement;
        // Leaving here gives a cut-off tail a single U+FFFD; carrying on would retry its remaining
        // bytes and could add more.
        if (errno == EINVAL) // incomplete sequence at the end
            break;
        // UTF-16 must be skipped by whole two-byte units, or the rest of the text would be read
        // out of step. Other sets move on by one byte, so a valid byte after a bad lead byte still
        // gets decoded. The min keeps the unsigned in_left from wrapping.
        std::size_t const skip = std::min<std::size_t>(wide ? 2 : 1, in_left);
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush a stateful decoder (ISO-2022-JP).
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    // With a null input iconv writes out what the decoder still holds; without this call such a
    // last character would be lost.
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer, dst - buffer);
    iconv_close(cd);
    return out;
}

} // namespace

// Trims ASCII whitespace and lowers the case before the lookup, so " Latin1 " gives
// "windows-1252". The result is the canonical name that decode_to_utf8 expects; an empty or
// unknown label gives nullopt.
std::optional<std::string> encoding_for_label(std::string_view label)
{
    while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '\n' || label.front() == '\f' || label.front() == '\r'))
        label.remove_prefix(1);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\n' || label.back() == '\f' || label.back() == '\r'))
        label.remove_suffix(1);
    std::string const lowered = to_lower_ascii(label);
    for (auto const& entry : encoding_table())
        for (char const* known : entry.labels)
            if (lowered == known)
                return std::string(entry.name);
    return std::nullopt;
}

// Expects a canonical name, not a label: "latin1" matches no branch and would end in
// utf8_sanitize, so labels go through encoding_for_label first.
std::string decode_to_utf8(std::string_view bytes, std::string_view encoding)
{
    if (encoding == "UTF-8")
        return utf8_sanitize(bytes);
    if (encoding == "windows-1252")
        return decode_windows_1252(bytes);
    // Nothing is decoded for this encoding: non-empty input of whatever length becomes one U+FFFD.
    if (encoding == "replacement")
        return bytes.empty() ? std::string() : std::string(kReplacement);
    if (encoding == "x-user-defined") {
        std::string out;
        for (char ch : bytes) {
            auto const c = static_cast<unsigned char>(ch);
            // Bytes from 0x80 up land in the private use area, 0x80 at U+F780 and 0xFF at U+F7FF,
            // so the low eight bits still hold the original byte.
            unicode::append_utf8(out, c < 0x80 ? char32_t(c) : char32_t(0xF780 + c - 0x80));
        }
        return out;
    }
    if (char const* name = iconv_name(encoding))
        return decode_iconv(bytes, name);
    return utf8_sanitize(bytes);
}

// Returns the encoding of the first charset parameter with a known label. In text/html;
// Charset="GB2312" the media type has no equals sign and is passed over, the parameter name
// matches without regard to case, and the unquoted label gives GBK.
std::optional<std::string> content_type_encoding(std::string_view content_type)
{
    for (auto const& part : split(content_type, ';')) {
        std::size_t const eq = part.find('=');
        if (eq == std::string::npos || !iequals(unicode::trim_unicode_view(std::string_view(part).substr(0, eq)), "charset"))
            continue;
        std::string_view label = unicode::trim_unicode_view(std::string_view(part).substr(eq + 1));
        for (char const quote : { '"', '\'' }) {
            while (!label.empty() && label.front() == quote)
                label.remove_prefix(1);
            while (!label.empty() && label.back() == quote)
                label.remove_suffix(1);
        }
        // A label the table does not know is passed over, so "charset=bogus; charset=gbk" is GBK.
        if (auto encoding = encoding_for_label(label))
            return encoding;
    }
    return std::nullopt;
}

// A byte order mark outranks the declared encoding and is cut off so that it does not appear in
// the text. FF FE 41 00 declared as GBK gives "A" with the name UTF-16LE; the returned name is the
// one used for decoding, which may differ from the argument.
DecodedBody decode_with_bom(std::string_view bytes, std::string_view encoding)
{
    std::string name(encoding);
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        name = "UTF-8";
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        name = "UTF-16LE";
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFE\xFF")) {
        name = "UTF-16BE";
        bytes.remove_prefix(2);
    }
    return { decode_to_utf8(bytes, name), name };
}

// A missing or unknown charset counts as UTF-8, though a byte order mark can still change that.
DecodedBody decode_http_body(std::string_view bytes, std::string_view content_type)
{
    return decode_with_bom(bytes, content_type_encoding(content_type).value_or("UTF-8"));
}

} // namespace caldora
