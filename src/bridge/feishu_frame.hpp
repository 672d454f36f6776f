#pragma once
// Frames of the Feishu long connection: the protocol-buffers messages FeishuFrame and
// FeishuFrameHeader, encoded by hand in the standard wire format, and the reassembly of event
// payloads the server splits over several frames.

#include "common/result.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace caldora {

struct FeishuFrameHeader {
    std::string key;
    std::string value;
    bool operator==(FeishuFrameHeader const&) const = default;
};

struct FeishuFrame {
    std::uint64_t seq_id = 0;
    std::uint64_t log_id = 0;
    std::int32_t service = 0;
    std::int32_t method = 0;
    std::vector<FeishuFrameHeader> headers;
    std::string payload_encoding;
    std::string payload_type;
    std::string payload;
    std::string log_id_new;
    bool operator==(FeishuFrame const&) const = default;
};

std::string encode_frame(FeishuFrame const& frame);
Result<FeishuFrame> decode_frame(std::string_view bytes);

std::string build_ping_frame(std::int32_t service_id);
std::optional<std::int32_t> frame_header_i32(std::vector<FeishuFrameHeader> const& headers, std::string_view key);
std::string frame_header_text(std::vector<FeishuFrameHeader> const& headers, std::string_view key);
void upsert_frame_header(std::vector<FeishuFrameHeader>& headers, std::string const& key, std::string const& value);

// Parts of split payloads, by message id, for at most 512 messages.
class FramePayloadCache {
public:
    std::optional<std::string> combine(std::string const& message_id, std::int32_t sum, std::int32_t seq, std::string payload);

private:
    struct Entry {
        std::map<std::int32_t, std::string> parts;
        std::int32_t sum = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::deque<std::string> m_order;
};

} // namespace caldora
