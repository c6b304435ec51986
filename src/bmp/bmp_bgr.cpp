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

#if defined(__x86_64__)
// Where each byte of three 64-byte output vectors comes from: byte j of
// vector v is channel (64v + j) % 3 of pixel (64v + j) / 3, that is byte
// 3 * pixel + 2 - channel of the stored pixels, found in a window of 128
// stored bytes starting at kWindow[v].
constexpr int kWindow[3] = {0, 63, 64};

struct Swap {
    unsigned char from[3][64];
};

constexpr Swap swapOrder() {
    Swap out = {};
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 64; ++j) {
            const int k = 64 * v + j;
            out.from[v][j] = static_cast<unsigned char>(3 * (k / 3) + 2 - k % 3 - kWindow[v]);
        }
    }
    return out;
}

alignas(64) constexpr Swap kSwap = swapOrder();

// 64 pixels a step, streamed past the cache into the whole picture (far
// larger than the cache), or stored as usual into a row that is read again
// at once: single pixels first up to a 64-byte boundary of `to` (3 has the
// inverse 43 modulo 64).
template <bool streamed>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
copySwappedWide(unsigned char *to, const unsigned char *from, size_t size) {
    const size_t pixels = size / 3;
    const size_t head = (64 - reinterpret_cast<uintptr_t>(to) % 64) % 64 * 43 % 64;
    size_t i = head < pixels ? head : pixels;
    copySwappedPlain(to, from, i * 3);
    for (; i + 64 <= pixels; i += 64) {
        const unsigned char *block = from + i * 3;
        for (int v = 0; v < 3; ++v) {
            const __m512i low = _mm512_loadu_si512(block + kWindow[v]);
            const __m512i high = _mm512_loadu_si512(block + kWindow[v] + 64);
            const __m512i bytes =
                _mm512_permutex2var_epi8(low, _mm512_load_si512(kSwap.from[v]), high);
            auto *store = reinterpret_cast<__m512i *>(to + i * 3) + v;
            if (streamed) {
                _mm512_stream_si512(store, bytes);
            } else {
                _mm512_store_si512(store, bytes);
            }
        }
    }
    copySwappedPlain(to + i * 3, from + i * 3, (pixels - i) * 3);
}
#endif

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
using CopySwapped = void (*)(unsigned char *to, const unsigned char *from, size_t size);

// The copy for rows that go into the whole picture, or (`toCache`) into a
// row that is read again at once.
CopySwapped chooseCopy(bool toCache) {
#if defined(__x86_64__)
    if (haveWideBytePermutes()) {
        return toCache ? copySwappedWide<false> : copySwappedWide<true>;
    }
#endif
#if defined(__x86_64__) || defined(__i386__)
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3") && wideCodeAllowed();
    if (haveSsse3) {
        return copySwappedSsse3;
    }
#endif
    return copySwappedPlain;
}

// Fills `size` bytes of `to` (a multiple of 3) with the next pixels of the
// stream in RGB. When the file ends first, the bytes that came keep their
// places as if the missing ones were zero, the rest is zeroed, and the
// result is false.
bool takePixels(PixelStream *stream, CopySwapped copySwapped, unsigned char *to, size_t size) {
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
    const CopySwapped copy = chooseCopy(rows->rgb == nullptr);
    bool ok = true;
    for (int64_t row = 0; ok && row < layout.height; ++row) {
        ok = takePixels(stream, copy, targetRow(rows, row), rowBytes) &&
             (skipBytes(stream, padding) || row + 1 == layout.height);
        if (!ok) {
            blackFromRow(rows, row + 1);
        }
    }
#if defined(__x86_64__)
    _mm_sfence(); // the streamed stores are in memory before anyone reads them
#endif
    return ok;
}
