// 24 bits a pixel: blue, green, red, copied over as red, green, blue.

#include "bmp_decode.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

const size_t kBytesPerPixel = 3;

void copySwappedPlain(unsigned char *to, const unsigned char *from, size_t size) {
    for (size_t i = 0; i < size; i += kBytesPerPixel) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step: each 16-byte load holds them and 4 bytes more, which
// the next step's store overwrites, so neither side goes past `size`.
__attribute__((target("ssse3"))) void copySwappedSsse3(unsigned char *to, const unsigned char *from,
                                                       size_t size) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; i + 16 <= size; i += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_shuffle_epi8(pixels, order));
    }
    copySwappedPlain(to + i, from + i, size - i);
}
#endif

// Copies whole blue-green-red pixels (`size` a multiple of 3) as red-green-blue.
void copySwapped(unsigned char *to, const unsigned char *from, size_t size) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3") && wideCodeAllowed();
    if (haveSsse3) {
        copySwappedSsse3(to, from, size);
        return;
    }
#endif
    copySwappedPlain(to, from, size);
}

// Fills `size` bytes of `to` (a multiple of 3) with the next pixels of the
// stream in RGB. When the file ends first, the bytes that came keep their
// places as if the missing ones were zero, the rest is zeroed, and the
// result is false.
bool takePixels(PixelStream *stream, unsigned char *to, size_t size) {
    while (size > 0) {
        const size_t whole = available(stream) / kBytesPerPixel * kBytesPerPixel;
        if (whole == 0) {
            if (refill(stream)) {
                continue;
            }
            const size_t left = available(stream); // 0 to 2 bytes of a pixel
            unsigned char last[3] = {0, 0, 0};
            memcpy(last, stream->chunk + stream->next, left);
            copySwappedPlain(to, last, kBytesPerPixel);
            memset(to + kBytesPerPixel, 0, size - kBytesPerPixel);
            take(stream, left);
            return false;
        }
        const size_t taken = whole < size ? whole : size;
        copySwapped(to, stream->chunk + stream->next, taken);
        take(stream, taken);
        to += taken;
        size -= taken;
    }
    return true;
}

} // namespace

// The padding after the last row may be absent: that row is still complete.
bool decodeBgr(PixelStream *stream, PixelRows *rows) {
    const PixelLayout &layout = *rows->layout;
    const size_t rowBytes = static_cast<size_t>(layout.width) * kBytesPerPixel;
    const uint64_t padding = storedRowBytes(layout.width, 24) - rowBytes;
    for (int64_t row = 0; row < layout.height; ++row) {
        bool ok = takePixels(stream, targetRow(rows, row), rowBytes);
        ok = ok && (skipBytes(stream, padding) || row + 1 == layout.height);
        if (!ok) {
            return blackFromRow(rows, row + 1);
        }
    }
    return true;
}
