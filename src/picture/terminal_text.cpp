// Text on its way to a terminal: names and messages come from files and
// folders anyone may have made, and a terminal acts on some bytes rather
// than showing them (colours, titles, moving the cursor, reordering text).

#include "picture.h"

#include <cstdint>

namespace {

// The length of the UTF-8 sequence at `text` (`size` bytes left) and its
// code point; 0 when the bytes there are no valid sequence (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t decodeUtf8(const unsigned char *text, size_t size, uint32_t *point) {
    const unsigned char lead = text[0];
    size_t length = 0;
    unsigned char low = 0x80; // the bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        *point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        *point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        *point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (size < length || text[1] < low || text[1] > high) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        *point = *point << 6 | (text[i] & 0x3F);
    }
    return length;
}

// C1 controls (an 8-bit CSI among them) and the marks that reorder the
// text around them.
bool isHidden(uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

} // namespace

std::string safeForTerminal(const char *text, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::string safe;
    safe.reserve(size);
    for (size_t at = 0; at < size;) {
        const unsigned char byte = bytes[at];
        uint32_t point = 0;
        const size_t length = byte < 0x80 ? 1 : decodeUtf8(bytes + at, size - at, &point);
        if (byte < 0x80) {
            safe += (byte < 0x20 && byte != '\n') || byte == 0x7F ? '?' : static_cast<char>(byte);
        } else if (length == 0) {
            safe += "\\x";
            safe += kHex[byte >> 4];
            safe += kHex[byte & 0x0F];
        } else if (isHidden(point)) {
            safe += '?';
        } else {
            safe.append(text + at, length);
        }
        at += length > 0 ? length : 1;
    }
    return safe;
}
