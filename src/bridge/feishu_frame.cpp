/*
 * Encodes frames to protocol-buffers bytes and reads them back, with helpers for the header list
 * and for joining split payloads. Encoding appends fields in ascending number to one string and
 * leaves out zero and empty values, which the decoder restores as the struct's defaults. Decoding
 * moves a Reader over a view of the input, one key at a time, and gives up at the first malformed
 * field. Headers are nested messages, so their bytes go through a second Reader. The codec keeps
 * no state between calls, while FramePayloadCache holds unfinished messages behind its mutex.
 */
#include "bridge/feishu_frame.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <limits>

namespace caldora {

namespace {

// Seven bits go out per byte, lowest group first, with the top bit set while more follow: 300
// becomes ac 02.
void put_varint(std::string& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// The low three bits hold the wire type and the rest the field number, so field 5 with wire type 2
// gives 0x2a.
void put_key(std::string& out, int field, int wire) { put_varint(out, (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wire)); }

void put_bytes(std::string& out, int field, std::string_view bytes)
{
    if (bytes.empty())
        return;
    put_key(out, field, 2);
    put_varint(out, bytes.size());
    out.append(bytes);
}

void put_u64(std::string& out, int field, std::uint64_t v)
{
    // Zero is the default on the reading side, so it takes no bytes.
    if (v == 0)
        return;
    put_key(out, field, 0);
    put_varint(out, v);
}

// int32 fields are sign-extended to 64 bits on the wire.
void put_i32(std::string& out, int field, std::int32_t v) { put_u64(out, field, static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }

// Cursor over borrowed input. pos stays at or below data.size(), which the subtractions in bytes()
// and skip() rely on.
struct Reader {
    std::string_view data;
    std::size_t pos = 0;
    bool done() const { return pos >= data.size(); }
    Result<std::uint64_t> varint()
    {
        std::uint64_t v = 0;
        // Ten groups of seven bits cover a 64-bit value. If the tenth byte still has its top bit
        // set, the loop ends and the varint is refused.
        for (int shift = 0; shift < 70; shift += 7) {
            if (pos >= data.size())
                return Error { "truncated varint" };
            auto b = static_cast<unsigned char>(data[pos++]);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        return Error { "varint too long" };
    }
    Result<std::string_view> bytes()
    {
        auto len = TRY(varint());
        // Comparing with the remaining size, not pos + len with the total, keeps a huge length
        // from wrapping around.
        if (len > data.size() - pos)
            return Error { "length beyond the end of the input" };
        // The result points into the input, so callers copy whatever has to outlive it.
        auto out = data.substr(pos, len);
        pos += len;
        return out;
    }
    Result<void> skip(int wire, int depth)
    {
        switch (wire) {
        case 0:
            TRY(varint());
            return {};
        case 1:
            if (data.size() - pos < 8)
                return Error { "truncated fixed64" };
            pos += 8;
            return {};
        case 2:
            TRY(bytes());
            return {};
        // A group has no length, so its fields are skipped one by one until a key with wire type
        // 4. An end key outside a group lands in the default case as an error.
        case 3: {
            // Groups can nest, and the limit keeps hostile or broken input from exhausting the
            // stack through recursion.
            if (depth > 100)
                return Error { "nesting too deep" };
            for (;;) {
                auto key = TRY(varint());
                if ((key & 7) == 4)
                    return {};
                if ((key >> 3) == 0)
                    return Error { "field number 0" };
                TRY(skip(static_cast<int>(key & 7), depth + 1));
            }
        }
        case 5:
            if (data.size() - pos < 4)
                return Error { "truncated fixed32" };
            pos += 4;
            return {};
        default:
            return Error { "invalid wire type " + std::to_string(wire) };
        }
    }
};

Result<std::string> utf8_field(std::string_view bytes, char const* name)
{
    if (!utf8_valid(bytes))
        return Error { std::string("invalid UTF-8 in ") + name };
    return std::string(bytes);
}

// A field that is absent stays empty, and when one is repeated the last value wins. Unknown fields
// are skipped from depth 1, as a header already sits inside a frame.
Result<FeishuFrameHeader> decode_header(std::string_view bytes)
{
    Reader r { bytes };
    FeishuFrameHeader h;
    while (!r.done()) {
        auto key = TRY(r.varint());
        auto field = key >> 3;
        auto wire = static_cast<int>(key & 7);
        if (field == 0)
            return Error { "field number 0" };
        if ((field == 1 || field == 2) && wire != 2)
            return Error { "wrong wire type for header field" };
        if (field == 1)
            h.key = TRY(utf8_field(TRY(r.bytes()), "key"));
        else if (field == 2)
            h.value = TRY(utf8_field(TRY(r.bytes()), "value"));
        else
            TRY(r.skip(wire, 1));
    }
    return h;
}

} // namespace

std::string encode_frame(FeishuFrame const& f)
{
    std::string out;
    put_u64(out, 1, f.seq_id);
    put_u64(out, 2, f.log_id);
    put_i32(out, 3, f.service);
    put_i32(out, 4, f.method);
    for (auto const& h : f.headers) {
        std::string inner;
        put_bytes(inner, 1, h.key);
        put_bytes(inner, 2, h.value);
        // The key and length are written directly because put_bytes drops empty content: a header
        // with empty key and value must still appear, as 2a 00, to keep the list intact.
        put_key(out, 5, 2);
        put_varint(out, inner.size());
        out += inner;
    }
    put_bytes(out, 6, f.payload_encoding);
    put_bytes(out, 7, f.payload_type);
    put_bytes(out, 8, f.payload);
    put_bytes(out, 9, f.log_id_new);
    return out;
}

Result<FeishuFrame> decode_frame(std::string_view bytes)
{
    Reader r { bytes };
    FeishuFrame f;
    while (!r.done()) {
        auto key = TRY(r.varint());
        auto field = key >> 3;
        auto wire = static_cast<int>(key & 7);
        if (field == 0)
            return Error { "field number 0" };
        bool const scalar = field >= 1 && field <= 4;
        bool const bytes_field = field >= 5 && field <= 9;
        // The type is checked before the value is read, since reading with the wrong type would
        // leave the cursor in the middle of a field.
        if ((scalar && wire != 0) || (bytes_field && wire != 2))
            return Error { "wrong wire type for field " + std::to_string(field) };
        switch (field) {
        case 1: f.seq_id = TRY(r.varint()); break;
        case 2: f.log_id = TRY(r.varint()); break;
        // Keeping the low 32 bits undoes the sign extension: the ten-byte form of -1 becomes
        // 0xffffffff and then -1 again.
        case 3: f.service = static_cast<std::int32_t>(static_cast<std::uint32_t>(TRY(r.varint()))); break;
        case 4: f.method = static_cast<std::int32_t>(static_cast<std::uint32_t>(TRY(r.varint()))); break;
        case 5: f.headers.push_back(TRY(decode_header(TRY(r.bytes())))); break;
        case 6: f.payload_encoding = TRY(utf8_field(TRY(r.bytes()), "payload_encoding")); break;
        case 7: f.payload_type = TRY(utf8_field(TRY(r.bytes()), "payload_type")); break;
        // The payload is raw bytes, so unlike the text fields it gets no UTF-8 check.
        case 8: f.payload = std::string(TRY(r.bytes())); break;
        case 9: f.log_id_new = TRY(utf8_field(TRY(r.bytes()), "log_id_new")); break;
        default: TRY(r.skip(wire, 0)); break;
        }
    }
    return f;
}

// The method stays 0 and so is not written. A service id of 0 is left out too, which leaves just
// the header.
std::string build_ping_frame(std::int32_t service_id)
{
    FeishuFrame f;
    f.service = service_id;
    f.headers.push_back({ "type", "ping" });
    return encode_frame(f);
}

// The first header with the key decides: if its value is not a plain decimal number in range, the
// result is nullopt even when a later duplicate would parse.
std::optional<std::int32_t> frame_header_i32(std::vector<FeishuFrameHeader> const& headers, std::string_view key)
{
    for (auto const& h : headers) {
        if (h.key != key)
            continue;
        std::string_view v = h.value;
        bool negative = false;
        if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
            negative = v.front() == '-';
            v.remove_prefix(1);
        }
        if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int64_t n = 0;
        for (char c : v) {
            n = n * 10 + (c - '0');
            // The bound is one above the int32 maximum so that -2147483648 gets through to the
            // range check below. Stopping here also keeps n from overflowing on long digit
            // strings.
            if (n > 2147483648LL)
                return std::nullopt;
        }
        if (negative)
            n = -n;
        if (n > std::numeric_limits<std::int32_t>::max() || n < std::numeric_limits<std::int32_t>::min())
            return std::nullopt;
        return static_cast<std::int32_t>(n);
    }
    return std::nullopt;
}

// An absent header and one with an empty value both give an empty string.
std::string frame_header_text(std::vector<FeishuFrameHeader> const& headers, std::string_view key)
{
    for (auto const& h : headers) {
        if (h.key == key)
            return h.value;
    }
    return {};
}

// Changes the first match, the same one the lookups above read, and leaves later duplicates as
// they are.
void upsert_frame_header(std::vector<FeishuFrameHeader>& headers, std::string const& key, std::string const& value)
{
    for (auto& h : headers) {
        if (h.key == key) {
            h.value = value;
            return;
        }
    }
    headers.push_back({ key, value });
}

// Returns the whole payload once sum different seq values have arrived, and nullopt until then. A
// payload that is not split, or has no id to file it under, passes straight through without
// touching the cache.
std::optional<std::string> FramePayloadCache::combine(std::string const& message_id, std::int32_t sum, std::int32_t seq, std::string payload)
{
    if (sum < 2 || message_id.empty())
        return payload;
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(message_id);
    if (it == m_entries.end()) {
        m_order.push_back(message_id);
        it = m_entries.emplace(message_id, Entry {}).first;
    }
    it->second.sum = sum;
    // A part sent again replaces the earlier one and does not raise the count.
    it->second.parts[seq] = std::move(payload);
    // Drops the messages that were first seen longest ago. A new id has just gone to the back, so
    // the message being handled is not the one dropped.
    while (m_order.size() > 512) {
        m_entries.erase(m_order.front());
        m_order.pop_front();
    }
    it = m_entries.find(message_id);
    if (it == m_entries.end() || static_cast<std::int64_t>(it->second.parts.size()) < it->second.sum)
        return std::nullopt;
    // The map iterates by seq, so arrival order does not matter. Gaps are accepted: parts 0, 7 and
    // 9 complete a message with sum 3.
    std::string whole;
    for (auto const& [s, part] : it->second.parts)
        whole += part;
    m_entries.erase(it);
    // m_order and m_entries must hold the same ids. A leftover here would count towards the 512
    // and could later evict a new message with this id.
    m_order.erase(std::find(m_order.begin(), m_order.end(), message_id));
    return whole;
}

} // namespace caldora
