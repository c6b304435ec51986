// 16, 24 and 32 bits a pixel with each channel under a bit mask: the plain
// 5-5-5 and 8-8-8 layouts and any masks the file gives. Alpha is dropped.

#include "bmp_decode.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// A channel's value scaled to 0..255, rounded to the nearest.
unsigned char scaled(uint32_t pixel, const Channel &channel) {
    if (channel.max == 0) {
        return 0;
    }
    const uint64_t value = (pixel & channel.mask) >> channel.shift;
    return static_cast<unsigned char>((value * 255 + channel.max / 2) / channel.max);
}

void toRgb(uint32_t pixel, const Channel *channels, unsigned char *to) {
    to[0] = scaled(pixel, channels[0]);
    to[1] = scaled(pixel, channels[1]);
    to[2] = scaled(pixel, channels[2]);
}

// How a run of stored pixels becomes RGB, chosen once for the picture.
struct Converter {
    unsigned bytes;       // per stored pixel
    bool blueGreenRed;    // 32 bits, the plain 8-8-8 layout
    unsigned char *rgbOf; // 16 bits, large pictures: every pixel value's RGB, 4 bytes each
    const Channel *channels;
};

void convertAny(const Converter &c, const unsigned char *from, size_t pixels, unsigned char *to) {
    if (c.rgbOf != nullptr) {
        for (size_t i = 0; i + 1 < pixels; ++i) {
            memcpy(to + i * 3, c.rgbOf + 4 * (from[2 * i] | from[2 * i + 1] << 8), 4);
        }
        const size_t last = pixels - 1;
        memcpy(to + last * 3, c.rgbOf + 4 * (from[2 * last] | from[2 * last + 1] << 8), 3);
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        toRgb(littleEndian(from + i * c.bytes, c.bytes), c.channels, to + i * 3);
    }
}

void convertBgrxPlain(const unsigned char *from, size_t pixels, unsigned char *to) {
    for (size_t i = 0; i < pixels; ++i) {
        to[i * 3] = from[i * 4 + 2];
        to[i * 3 + 1] = from[i * 4 + 1];
        to[i * 3 + 2] = from[i * 4];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step; each store writes 4 bytes past them, which the next
// step overwrites, so it stops while 16 bytes still fit.
__attribute__((target("ssse3"))) void convertBgrxSsse3(const unsigned char *from, size_t pixels,
                                                       unsigned char *to) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i * 3), _mm_shuffle_epi8(four, order));
    }
    convertBgrxPlain(from + i * 4, pixels - i, to + i * 3);
}
#endif

void convertBgrx(const unsigned char *from, size_t pixels, unsigned char *to) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3") && wideCodeAllowed();
    if (haveSsse3) {
        convertBgrxSsse3(from, pixels, to);
        return;
    }
#endif
    convertBgrxPlain(from, pixels, to);
}

void convert(const Converter &c, const unsigned char *from, size_t pixels, unsigned char *to) {
    if (c.blueGreenRed) {
        convertBgrx(from, pixels, to);
    } else {
        convertAny(c, from, pixels, to);
    }
}

bool isBlueGreenRed(const PixelLayout &layout) {
    const Channel *c = layout.channels;
    return layout.bitCount == 32 && c[0].mask == 0xFF0000 && c[1].mask == 0xFF00 &&
           c[2].mask == 0xFF;
}

// A table pays for itself from this many pixels on.
const int64_t kTableWorthIt = 1 << 16;

unsigned char *tableOf16BitValues(const PixelLayout &layout) {
    if (layout.bitCount != 16 ||
        static_cast<int64_t>(layout.width) * layout.height < kTableWorthIt) {
        return nullptr;
    }
    auto *table = static_cast<unsigned char *>(malloc(4 << 16));
    for (uint32_t value = 0; table != nullptr && value < (1 << 16); ++value) {
        toRgb(value, layout.channels, table + 4 * value);
    }
    return table;
}

// One stored row: whole pixels as the chunks bring them. False when the
// file ends inside the row; its rest is then black.
bool convertRow(PixelStream *stream, const Converter &c, int32_t width, unsigned char *to) {
    uint64_t left = static_cast<uint64_t>(width);
    while (left > 0) {
        if (available(stream) < c.bytes && !ensure(stream, c.bytes)) {
            take(stream, available(stream)); // part of a pixel: it stays black
            memset(to, 0, left * 3);
            return false;
        }
        const uint64_t whole = available(stream) / c.bytes;
        const size_t pixels = whole < left ? whole : left;
        convert(c, stream->chunk + stream->next, pixels, to);
        take(stream, pixels * c.bytes);
        to += pixels * 3;
        left -= pixels;
    }
    return true;
}

} // namespace

bool decodeMasks(PixelStream *stream, PixelRows *rows) {
    const PixelLayout &layout = *rows->layout;
    const Converter converter = {layout.bitCount / 8, isBlueGreenRed(layout),
                                 tableOf16BitValues(layout), layout.channels};
    const uint64_t padding =
        storedRowBytes(layout.width, layout.bitCount) - uint64_t{converter.bytes} * layout.width;
    bool ok = true;
    for (int64_t row = 0; ok && row < layout.height; ++row) {
        ok = convertRow(stream, converter, layout.width, targetRow(rows, row)) &&
             (skipBytes(stream, padding) || row + 1 == layout.height);
        if (!ok) {
            blackFromRow(rows, row + 1);
        }
    }
    free(converter.rgbOf);
    return ok;
}
