// 1, 2, 4 and 8 bits a pixel: indices into the colour table, the leftmost
// pixel in the high bits of each byte.

#include "bmp_decode.h"

#include <cstring>

namespace {

// Whole-byte indices: each colour is stored as 4 bytes and the next one
// overwrites the fourth, so only the last pixel is copied byte by byte.
void convertBytes(const unsigned char *from, size_t pixels, const unsigned char (*palette)[4],
                  unsigned char *to) {
    for (size_t i = 0; i + 1 < pixels; ++i) {
        memcpy(to + i * 3, palette[from[i]], 4);
    }
    memcpy(to + (pixels - 1) * 3, palette[from[pixels - 1]], 3);
}

void convertBits(const unsigned char *from, size_t pixels, unsigned bits,
                 const unsigned char (*palette)[4], unsigned char *to) {
    const unsigned perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned shift = 8 - bits * (i % perByte + 1);
        memcpy(to + i * 3, palette[from[i / perByte] >> shift & mask], 3);
    }
}

} // namespace

bool decodeIndexed(PixelStream *stream, const PixelLayout &layout, unsigned char *rgb) {
    const unsigned bits = layout.bitCount;
    const uint64_t perByte = 8 / bits;
    const uint64_t packed = (static_cast<uint64_t>(layout.width) + perByte - 1) / perByte;
    const uint64_t padding = storedRowBytes(layout.width, bits) - packed;
    for (int64_t row = 0; row < layout.height; ++row) {
        unsigned char *to = targetRow(layout, rgb, row);
        uint64_t left = static_cast<uint64_t>(layout.width);
        while (left > 0) {
            if (available(stream) == 0 && !refill(stream)) {
                memset(to, 0, left * 3);
                return blackFromRow(layout, rgb, row + 1);
            }
            const uint64_t bytes = (left + perByte - 1) / perByte;
            const size_t taken = available(stream) < bytes ? available(stream) : bytes;
            const size_t pixels = taken * perByte < left ? taken * perByte : left;
            const unsigned char *from = stream->chunk + stream->next;
            if (bits == 8) {
                convertBytes(from, pixels, layout.palette, to);
            } else {
                convertBits(from, pixels, bits, layout.palette, to);
            }
            take(stream, taken);
            to += pixels * 3;
            left -= pixels;
        }
        if (!skipBytes(stream, padding) && row + 1 < layout.height) {
            return blackFromRow(layout, rgb, row + 1);
        }
    }
    return true;
}
