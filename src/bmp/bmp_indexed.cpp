// 1, 2, 4 and 8 bits a pixel: indices into the colour table, the leftmost
// pixel in the high bits of each byte.

#include "bmp_decode.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The colour table as words (red in the low byte, 0 in the high one) and,
// for the wide path, as one 256-byte table per channel.
struct ColourTables {
    uint32_t word[256];
    alignas(64) unsigned char channel[3][256];
};

ColourTables colourTables(const unsigned char (*palette)[4]) {
    ColourTables tables;
    for (int i = 0; i < 256; ++i) {
        tables.word[i] = palette[i][0] | palette[i][1] << 8 | palette[i][2] << 16;
        for (int c = 0; c < 3; ++c) {
            tables.channel[c][i] = palette[i][c];
        }
    }
    return tables;
}

void copyColour(uint32_t colour, unsigned char *to) {
    to[0] = static_cast<unsigned char>(colour);
    to[1] = static_cast<unsigned char>(colour >> 8);
    to[2] = static_cast<unsigned char>(colour >> 16);
}

// Four pixels a step: their 12 bytes go out as three 32-bit words, each
// colour shifted into place.
void convertBytesByWords(const unsigned char *from, size_t pixels, const ColourTables &tables,
                         unsigned char *to) {
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 4 <= pixels; i += 4) {
        const uint32_t a = tables.word[from[i]];
        const uint32_t b = tables.word[from[i + 1]];
        const uint32_t c = tables.word[from[i + 2]];
        const uint32_t d = tables.word[from[i + 3]];
        const uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
        memcpy(to + i * 3, &words[0], 4);
        memcpy(to + i * 3 + 4, &words[1], 4);
        memcpy(to + i * 3 + 8, &words[2], 4);
    }
#endif
    for (; i < pixels; ++i) {
        copyColour(tables.word[from[i]], to + i * 3);
    }
}

#if defined(__x86_64__)
// Where each byte of three 64-byte output vectors comes from: byte j of
// vector v is channel (64v + j) % 3 of pixel (64v + j) / 3. Red and green
// are picked from a pair of vectors (green at 64 + pixel), then blue is
// merged in.
struct Interleave {
    unsigned char redGreen[3][64];
    unsigned char blue[3][64];
    uint64_t blueBytes[3];
};

constexpr Interleave interleave() {
    Interleave out = {};
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 64; ++j) {
            const int pixel = (64 * v + j) / 3;
            const int channel = (64 * v + j) % 3;
            out.redGreen[v][j] =
                static_cast<unsigned char>((channel == 0 ? pixel : 64 + pixel) & 127);
            out.blue[v][j] = static_cast<unsigned char>(pixel);
            out.blueBytes[v] |= channel == 2 ? uint64_t{1} << j : 0;
        }
    }
    return out;
}

alignas(64) constexpr Interleave kInterleave = interleave();

// 64 pixels a step: each channel is looked up in its 256-byte table held in
// four registers, the three channels are interleaved into 192 bytes, and
// those are streamed out past the cache (the picture is far larger than it).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
convertBytesWide(const unsigned char *from, size_t pixels, const ColourTables &tables,
                 unsigned char *to) {
    __m512i table[3][4];
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            table[c][k] = _mm512_load_si512(tables.channel[c] + 64 * k);
        }
    }
    // Stores go to 64-byte boundaries: single pixels first up to one (3 has
    // the inverse 43 modulo 64).
    const size_t head = (64 - reinterpret_cast<uintptr_t>(to) % 64) % 64 * 43 % 64;
    size_t i = head < pixels ? head : pixels;
    convertBytesByWords(from, i, tables, to);
    for (; i + 64 <= pixels; i += 64) {
        const __m512i indices = _mm512_loadu_si512(from + i);
        const __mmask64 upperHalf = _mm512_movepi8_mask(indices);
        __m512i channel[3];
        for (int c = 0; c < 3; ++c) {
            const __m512i lower = _mm512_permutex2var_epi8(table[c][0], indices, table[c][1]);
            const __m512i upper = _mm512_permutex2var_epi8(table[c][2], indices, table[c][3]);
            channel[c] = _mm512_mask_blend_epi8(upperHalf, lower, upper);
        }
        for (int v = 0; v < 3; ++v) {
            const __m512i redGreen = _mm512_permutex2var_epi8(
                channel[0], _mm512_load_si512(kInterleave.redGreen[v]), channel[1]);
            const __m512i bytes =
                _mm512_mask_permutexvar_epi8(redGreen, kInterleave.blueBytes[v],
                                             _mm512_load_si512(kInterleave.blue[v]), channel[2]);
            _mm512_stream_si512(reinterpret_cast<__m512i *>(to + i * 3) + v, bytes);
        }
    }
    convertBytesByWords(from + i, pixels - i, tables, to + i * 3);
}
#endif

// Whole-byte indices.
void convertBytes(const unsigned char *from, size_t pixels, const ColourTables &tables,
                  unsigned char *to) {
#if defined(__x86_64__)
    if (haveWideBytePermutes()) {
        convertBytesWide(from, pixels, tables, to);
        return;
    }
#endif
    convertBytesByWords(from, pixels, tables, to);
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

bool convertRows(PixelStream *stream, PixelRows *rows) {
    const PixelLayout &layout = *rows->layout;
    const unsigned bits = layout.bitCount;
    const uint64_t perByte = 8 / bits;
    const uint64_t packed = (static_cast<uint64_t>(layout.width) + perByte - 1) / perByte;
    const uint64_t padding = storedRowBytes(layout.width, bits) - packed;
    const ColourTables tables = colourTables(layout.palette);
    for (int64_t row = 0; row < layout.height; ++row) {
        unsigned char *to = targetRow(rows, row);
        uint64_t left = static_cast<uint64_t>(layout.width);
        while (left > 0) {
            if (available(stream) == 0 && !refill(stream)) {
                memset(to, 0, left * 3);
                return blackFromRow(rows, row + 1);
            }
            const uint64_t bytes = (left + perByte - 1) / perByte;
            const size_t taken = available(stream) < bytes ? available(stream) : bytes;
            const size_t pixels = taken * perByte < left ? taken * perByte : left;
            const unsigned char *from = stream->chunk + stream->next;
            if (bits == 8) {
                convertBytes(from, pixels, tables, to);
            } else {
                convertBits(from, pixels, bits, layout.palette, to);
            }
            take(stream, taken);
            to += pixels * 3;
            left -= pixels;
        }
        if (!skipBytes(stream, padding) && row + 1 < layout.height) {
            return blackFromRow(rows, row + 1);
        }
    }
    return true;
}

} // namespace

bool decodeIndexed(PixelStream *stream, PixelRows *rows) {
    const bool complete = convertRows(stream, rows);
#if defined(__x86_64__)
    _mm_sfence(); // the streamed stores are in memory before anyone reads them
#endif
    return complete;
}
