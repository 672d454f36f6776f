#pragma once
// Lossy UTF-8 decoding of a body that arrives in fragments: a character split between two
// fragments is held back and completed by the next one, and every maximal invalid subsequence
// becomes one U+FFFD, so the joined outputs equal the whole body decoded at once.

#include <string>
#include <string_view>

namespace caldora {

class Utf8StreamDecoder {
public:
    // Text decoded from this fragment (may be empty when it completes no character).
    std::string feed(std::string_view bytes);
    // At the normal end of the body: U+FFFD when an unfinished character is still held back.
    std::string finish();

private:
    void reset();
    std::string m_pending;   // bytes of the character being read
    int m_needed = 0;
    int m_seen = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;
};

} // namespace caldora
