// Run-length encoded pixels: RLE8 and RLE4 (colour-table indices) and the
// 24-bit RLE of OS/2 (blue, green, red). A run repeats one colour (for RLE4,
// two alternating ones); an escape ends a row, ends the picture, moves the
// cursor right and up, or brings a literal run of pixels, padded to an even
// number of bytes. The cursor only ever moves forward in stored order, so
// whatever it passes over is made black on the way.

#include "bmp_decode.h"

#include <cstring>

namespace {

struct Cursor {
    const PixelLayout *layout;
    PixelRows *rows;
    int64_t row; // stored row, from 0
    int64_t x;   // pixel in the row
    // Writers may encode a row's padding too: runs that end inside it are
    // cut at the picture's edge without complaint.
    int64_t paddedWidth;
    bool clipped; // something would have gone outside the picture
};

unsigned char *at(const Cursor &c) {
    return targetRow(c.rows, c.row) + c.x * 3;
}

bool inPicture(const Cursor &c) {
    return c.row < c.layout->height && c.x < c.layout->width;
}

// Black from the cursor to `x` in its row (at most the row's end).
void blackTo(Cursor *c, int64_t x) {
    const int64_t to = x < c->layout->width ? x : c->layout->width;
    if (c->row < c->layout->height && to > c->x) {
        memset(at(*c), 0, static_cast<size_t>(to - c->x) * 3);
    }
    c->x = x;
}

// Black from the cursor to (row, x), moving it there.
void blackUpTo(Cursor *c, int64_t row, int64_t x) {
    while (c->row < row && c->row < c->layout->height) {
        blackTo(c, c->layout->width);
        ++c->row;
        c->x = 0;
    }
    c->row = row;
    blackTo(c, x);
}

// `count` pixels that alternate between two colours (the same one twice for
// a plain run), clipped at the row's end. Colours are 4 bytes long, so that a
// plain run can store 4 bytes a pixel, each store overwriting the last one's
// fourth byte.
void put(Cursor *c, int64_t count, const unsigned char *first, const unsigned char *second) {
    if (c->row >= c->layout->height || count > c->paddedWidth - c->x) {
        c->clipped = true;
    }
    int64_t inside = inPicture(*c) ? c->layout->width - c->x : 0;
    inside = count < inside ? count : inside;
    if (inside <= 0) {
        c->x += count;
        return;
    }
    unsigned char *to = at(*c);
    if (first == second) {
        for (int64_t i = 0; i + 1 < inside; ++i) {
            memcpy(to + i * 3, first, 4);
        }
    } else {
        for (int64_t i = 0; i + 1 < inside; ++i) {
            memcpy(to + i * 3, i % 2 == 0 ? first : second, 3);
        }
    }
    memcpy(to + (inside - 1) * 3, (inside - 1) % 2 == 0 ? first : second, 3);
    c->x += count;
}

// The colour of a pixel: an index into the table or three stored bytes;
// `bgrToRgb` has room for 4.
const unsigned char *colourOf(const PixelLayout &layout, const unsigned char *bytes,
                              unsigned char *bgrToRgb) {
    if (layout.encoding != Encoding::Rle24) {
        return layout.palette[bytes[0]];
    }
    bgrToRgb[0] = bytes[2];
    bgrToRgb[1] = bytes[1];
    bgrToRgb[2] = bytes[0];
    bgrToRgb[3] = 0;
    return bgrToRgb;
}

// A run: `count` pixels of the colour (RLE4: the two colours) in `bytes`.
void putRun(Cursor *c, int count, const unsigned char *bytes) {
    const PixelLayout &layout = *c->layout;
    unsigned char rgb[4];
    if (layout.encoding == Encoding::Rle4) {
        put(c, count, layout.palette[bytes[0] >> 4], layout.palette[bytes[0] & 15]);
    } else {
        const unsigned char *colour = colourOf(layout, bytes, rgb);
        put(c, count, colour, colour);
    }
}

// A literal run of `count` pixels from `bytes`.
void putLiteral(Cursor *c, int count, const unsigned char *bytes) {
    const PixelLayout &layout = *c->layout;
    unsigned char rgb[4];
    for (int i = 0; i < count; ++i) {
        const unsigned char *colour;
        if (layout.encoding == Encoding::Rle4) {
            colour = layout.palette[i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15];
        } else {
            const int size = layout.encoding == Encoding::Rle24 ? 3 : 1;
            colour = colourOf(layout, bytes + i * size, rgb);
        }
        put(c, 1, colour, colour);
    }
}

constexpr int literalBytes(Encoding encoding, int count) {
    const int bytes = encoding == Encoding::Rle4    ? (count + 1) / 2
                      : encoding == Encoding::Rle24 ? count * 3
                                                    : count;
    return (bytes + 1) / 2 * 2;
}

static_assert(literalBytes(Encoding::Rle24, 255) <= static_cast<int>(kMaxEnsure),
              "the longest literal run fits what ensure() can hold");

enum class Step { More, EndOfPicture, EndOfData };

// Takes one code from the stream and carries it out.
Step decodeStep(PixelStream *stream, Cursor *c) {
    const int colourBytes = c->layout->encoding == Encoding::Rle24 ? 3 : 1;
    if (!ensure(stream, 2)) {
        return Step::EndOfData;
    }
    const unsigned char *code = stream->chunk + stream->next;
    if (code[0] > 0) {
        if (!ensure(stream, 1 + colourBytes)) {
            return Step::EndOfData;
        }
        code = stream->chunk + stream->next;
        putRun(c, code[0], code + 1);
        take(stream, 1 + colourBytes);
        return Step::More;
    }
    const int escape = code[1];
    take(stream, 2);
    switch (escape) {
    case 0: // end of the row
        blackUpTo(c, c->row + 1, 0);
        return Step::More;
    case 1:
        return Step::EndOfPicture;
    case 2: { // move right and up
        if (!ensure(stream, 2)) {
            return Step::EndOfData;
        }
        const unsigned char *move = stream->chunk + stream->next;
        const int64_t row = c->row + move[1];
        const int64_t x = c->x + move[0];
        take(stream, 2);
        c->clipped = c->clipped || row >= c->layout->height || x > c->paddedWidth;
        blackUpTo(c, row, x);
        return Step::More;
    }
    default: { // literal pixels
        const int bytes = literalBytes(c->layout->encoding, escape);
        if (!ensure(stream, bytes)) {
            return Step::EndOfData;
        }
        putLiteral(c, escape, stream->chunk + stream->next);
        take(stream, bytes);
        return Step::More;
    }
    }
}

} // namespace

bool decodeRle(PixelStream *stream, PixelRows *rows) {
    const PixelLayout &layout = *rows->layout;
    const unsigned bits = layout.bitCount;
    const int64_t paddedWidth = static_cast<int64_t>(storedRowBytes(layout.width, bits) * 8 / bits);
    Cursor cursor = {&layout, rows, 0, 0, paddedWidth, false};
    Step step = Step::More;
    while (step == Step::More) {
        step = decodeStep(stream, &cursor);
    }
    // Data that ends without its end code is complete only when every row has come.
    const bool complete = step == Step::EndOfPicture || cursor.row >= layout.height;
    blackUpTo(&cursor, layout.height, 0);
    return complete && !cursor.clipped;
}
