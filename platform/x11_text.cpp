// Text encoding for X: window titles arrive in code page 1252.
#include <cstdint>
#include <string>

#include "platform/x11_display_internal.h"

namespace x11display {

namespace {

// Code points match Latin-1 outside 0x80 to 0x9F, so those bytes pass through as they are; the
// table covers only that range. Its slots without a separate character, such as 0x81, hold the
// byte's own value.
uint32_t CodePoint1252(unsigned char byte) {
    static constexpr uint16_t kHigh[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
    };
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

}  // namespace

std::string Utf8From1252(const std::string& text) {
    std::string out;
    for (unsigned char byte : text) {
        const uint32_t c = CodePoint1252(byte);
        // Two bytes below 0x800, three above; the table's 16-bit entries never need four. Byte
        // 0x80 maps to 0x20AC and comes out as E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Latin-1 for the old title property: bytes outside it become '?'.
std::string Latin1From1252(const std::string& text) {
    std::string out = text;
    // Replacing in place keeps one output byte per input byte.
    for (char& c : out)
        if (CodePoint1252(static_cast<unsigned char>(c)) > 0xFF) c = '?';
    return out;
}

}  // namespace x11display
