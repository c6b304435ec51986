#ifndef BMP_DECODE_H
#define BMP_DECODE_H

// Inside the BMP reader: the file read in chunks, the description of its
// pixel layout that the header gives, and one decoder per family of
// encodings. Each decoder writes the rows straight into the packed RGB
// buffer, bottom row first, or hands them one at a time to a caller's sink;
// pixels the file does not give come out black.

#include "bmp_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file, read in chunks that stay in cache while their bytes are turned
// into RGB on the way to the image.
struct PixelStream {
    FILE *file;
    unsigned char *chunk; // kChunkCapacity bytes
    size_t next;          // first byte in `chunk` not yet taken
    size_t end;           // bytes in `chunk`
    uint64_t position;    // offset in the file of chunk[next]
};

extern const size_t kChunkSize;     // bytes read from the file at a time
extern const size_t kChunkCapacity; // kChunkSize and room for bytes left from before
const size_t kMaxEnsure = 1024;     // the most that `ensure` can be asked for

inline size_t available(const PixelStream *stream) {
    return stream->end - stream->next;
}
inline void take(PixelStream *stream, size_t size) {
    stream->next += size;
    stream->position += size;
}

// Moves the bytes not yet taken to the front and fills the chunk up from the
// file; false when the file has nothing more.
bool refill(PixelStream *stream);
// At least `size` bytes in the chunk; false when the file ends first, or
// when `size` is more than kMaxEnsure.
bool ensure(PixelStream *stream, size_t size);
// Passes over `size` bytes; false when the file ends first.
bool skipBytes(PixelStream *stream, uint64_t size);
// Copies up to `size` bytes; returns how many the file had.
size_t readBytes(PixelStream *stream, unsigned char *to, size_t size);

enum class Encoding { Bgr, Indexed, Masks, Rle8, Rle4, Rle24 };

// Where a channel sits in a pixel: (pixel & mask) >> shift, then scaled from
// 0..max to 0..255.
struct Channel {
    uint32_t mask;
    int shift;
    uint32_t max; // mask >> shift; 0 for a channel the file lacks
};

// What the header says about the pixels.
struct PixelLayout {
    int32_t width;
    int32_t height;    // rows, positive
    bool topDown;      // the first stored row is the top one
    unsigned bitCount; // 1, 2, 4, 8, 16, 24 or 32
    Encoding encoding;
    Channel channels[3];           // red, green, blue, for Encoding::Masks
    unsigned char palette[256][4]; // red, green, blue, 0; black past the file's table
};

// The unsigned little-endian number in `size` (at most 4) bytes.
inline uint32_t littleEndian(const unsigned char *bytes, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Bytes of a stored row of `width` pixels of `bits` each, padded to 4 bytes.
inline uint64_t storedRowBytes(int32_t width, unsigned bits) {
    return (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
}

// Where the decoded rows go: into the whole picture, or one at a time to a
// sink, in stored order. Decoders ask for rows in that order (the same one
// again, or a later one), which lets a row go out once a later one is asked for.
struct PixelRows {
    const PixelLayout *layout;
    unsigned char *rgb;     // the whole picture; null when rows go to `sink`
    const BMPRowSink *sink; // takes each row as it is done
    unsigned char *row;     // for the sink: the row being written
    int64_t current;        // for the sink: the stored row in `row`
};

// Hands the sink every row before `row`; the row being written.
unsigned char *streamedRow(PixelRows *rows, int64_t row);

// The packed RGB row that stored row `row` becomes.
inline unsigned char *targetRow(PixelRows *rows, int64_t row) {
    const PixelLayout &layout = *rows->layout;
    if (rows->rgb == nullptr) {
        return streamedRow(rows, row);
    }
    const int64_t target = layout.topDown ? layout.height - 1 - row : row;
    return rows->rgb + static_cast<size_t>(target) * static_cast<size_t>(layout.width) * 3;
}

// Each decoder reads the pixel data from where the stream stands and fills
// every row. False when the data ends early or is broken; what did come is
// kept, the rest is black.
bool decodeBgr(PixelStream *stream, PixelRows *rows);
bool decodeIndexed(PixelStream *stream, PixelRows *rows);
bool decodeMasks(PixelStream *stream, PixelRows *rows);
bool decodeRle(PixelStream *stream, PixelRows *rows);

// The shared tail of the uncompressed decoders: rows from `row` on come out
// black. Always false, for the decoders to return.
bool blackFromRow(PixelRows *rows, int64_t row);

// False where the plain code is to run instead of the processor's wider
// instructions: SDL_OPENGL_SIMPLE_PLAIN_CODE set (to anything but 0), read once.
bool wideCodeAllowed();
// The 64-byte byte permutes of AVX-512 VBMI are there and allowed.
bool haveWideBytePermutes();

#endif
