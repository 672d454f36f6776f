#pragma once
// The hash of the asset index, shared by the build-time generator and the run-time look-up:
// SipHash-1-3 keyed with the table's 64-bit seed, split into the bucket number and the two slot
// functions of a hash-and-displace (CHD) table.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace caldora::assets {

inline std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1)
{
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    std::size_t const len = data.size();
    std::size_t const whole = len - len % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b)
            m = (m << 8) | static_cast<unsigned char>(data[i + b]);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t i = 0; i < len % 8; ++i)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[whole + i])) << (8 * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

struct KeyHash {
    std::uint32_t bucket; // before reduction by the bucket count
    std::uint32_t f1;
    std::uint32_t f2;
};

inline KeyHash key_hash(std::string_view key, std::uint64_t seed)
{
    std::uint64_t const h = siphash13(key, seed, seed ^ 0x9e3779b97f4a7c15ULL);
    return { static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & 0x1fffff),
        static_cast<std::uint32_t>(h & 0x1fffff) };
}

// The slot of a key in a table of n slots, given its bucket's displacement pair.
inline std::uint32_t slot_of(KeyHash const& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h.f1) * d1 + h.f2 + d2) % n);
}

} // namespace caldora::assets
