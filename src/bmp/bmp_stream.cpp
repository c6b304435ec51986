/*
 * Buffered reading of the pixel area for the decoders, plus helpers for output rows and a check
 * for wide byte-permute code. A PixelStream holds file bytes in `chunk` between `next` and `end`.
 * refill slides the untaken tail to the front and reads more, so ensure can promise up to
 * kMaxEnsure contiguous bytes, while skipBytes and readBytes cross chunk edges. With no file, the
 * bytes already in the chunk are all the input.
 */
#include "bmp_decode.h"

#include <cstdlib>
#include <cstring>

// (The fuzzer builds the reader with tiny chunks, so that short files cross
// many chunk edges.)
#ifndef BMP_IMAGE_CHUNK_SIZE
#define BMP_IMAGE_CHUNK_SIZE (256 * 1024)
#endif
const size_t kChunkSize = BMP_IMAGE_CHUNK_SIZE;
// The extra kMaxEnsure bytes let a refill that keeps a tail shorter than kMaxEnsure still read a
// whole chunk after it.
const size_t kChunkCapacity = kChunkSize + kMaxEnsure;

bool refill(PixelStream *stream) {
    if (stream->file == nullptr) {
        return false; // the bytes in memory are all there is
    }
    const size_t left = available(stream);
    memmove(stream->chunk, stream->chunk + stream->next, left);
    const size_t got = fread(stream->chunk + left, 1, kChunkCapacity - left, stream->file);
    stream->next = 0;
    stream->end = left + got;
    return got > 0;
}

bool ensure(PixelStream *stream, size_t size) {
    if (size > kMaxEnsure) {
        return false; // more than the chunk has room for besides a whole read
    }
    // One read may give fewer bytes than asked, so refill is repeated until enough have come or
    // the file ends.
    while (available(stream) < size) {
        if (!refill(stream)) {
            return false;
        }
    }
    return true;
}

bool skipBytes(PixelStream *stream, uint64_t size) {
    while (available(stream) < size) {
        size -= available(stream);
        // Taking everything first leaves refill nothing to move, so it reads into the whole
        // capacity.
        take(stream, available(stream));
        if (!refill(stream)) {
            return false;
        }
    }
    take(stream, static_cast<size_t>(size));
    return true;
}

size_t readBytes(PixelStream *stream, unsigned char *to, size_t size) {
    size_t done = 0;
    while (done < size && (available(stream) > 0 || refill(stream))) {
        const size_t part = available(stream) < size - done ? available(stream) : size - done;
        memcpy(to + done, stream->chunk + stream->next, part);
        take(stream, part);
        done += part;
    }
    return done;
}

bool blackFromRow(PixelRows *rows, int64_t row) {
    const PixelLayout &layout = *rows->layout;
    const size_t rowBytes = static_cast<size_t>(layout.width) * 3;
    for (; row < layout.height; ++row) {
        memset(targetRow(rows, row), 0, rowBytes);
    }
    // Always false, so a decoder can end with `return blackFromRow(...)` to report the cut.
    return false;
}

unsigned char *streamedRow(PixelRows *rows, int64_t row) {
    // Rows the cursor has passed go to the sink from the one shared buffer before it is reused;
    // asking for an earlier row sends nothing.
    for (; rows->current < row; ++rows->current) {
        rows->sink->row(rows->sink->context, rows->row);
    }
    return rows->row;
}

bool wideCodeAllowed() {
    static const bool allowed = [] {
        const char *plain = getenv("SDL_OPENGL_SIMPLE_PLAIN_CODE");
        // Unset, empty or "0" allows wide code; any other value turns it off, checked once per
        // process.
        return plain == nullptr || plain[0] == '\0' || strcmp(plain, "0") == 0;
    }();
    return allowed;
}

bool haveWideBytePermutes() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx512vbmi") &&
                             __builtin_cpu_supports("avx512bw") && wideCodeAllowed();
    return have;
#else
    return false;
#endif
}
