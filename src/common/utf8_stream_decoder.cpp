#include "common/utf8_stream_decoder.hpp"

namespace caldora {

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD";
}

void Utf8StreamDecoder::reset()
{
    m_pending.clear();
    m_needed = 0;
    m_seen = 0;
    m_lower = 0x80;
    m_upper = 0xBF;
}

// The decoder of the WHATWG Encoding Standard, which replaces maximal subparts.
std::string Utf8StreamDecoder::feed(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + m_pending.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto const b = static_cast<unsigned char>(bytes[i]);
        if (m_needed == 0) {
            if (b < 0x80) {
                // Copy the ASCII run in one go.
                std::size_t j = i + 1;
                while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80)
                    ++j;
                out.append(bytes.substr(i, j - i));
                i = j;
                continue;
            }
            if (b >= 0xC2 && b <= 0xDF) {
                m_needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0)
                    m_lower = 0xA0;
                if (b == 0xED)
                    m_upper = 0x9F;
                m_needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0)
                    m_lower = 0x90;
                if (b == 0xF4)
                    m_upper = 0x8F;
                m_needed = 3;
            } else {
                out += replacement;
                ++i;
                continue;
            }
            m_pending.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (b < m_lower || b > m_upper) {
            // The byte is not part of this character: replace what was read, then look at the
            // byte again as a possible start.
            reset();
            out += replacement;
            continue;
        }
        m_lower = 0x80;
        m_upper = 0xBF;
        m_pending.push_back(static_cast<char>(b));
        ++i;
        if (++m_seen == m_needed) {
            out += m_pending;
            reset();
        }
    }
    return out;
}

std::string Utf8StreamDecoder::finish()
{
    if (m_needed == 0)
        return {};
    reset();
    return std::string(replacement);
}

} // namespace caldora
