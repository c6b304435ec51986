#include "bmp_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

const long kWidthOffset = 18;      // biWidth, right after the file header and biSize
const long kRestOfInfoHeader = 24; // biCompression .. biClrImportant
const int kBytesPerPixel = 3;

// Every message goes out at once, so that it survives a crash or a kill
// even when standard output is a pipe or a file.
void report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

// Little-endian unsigned field of `size` bytes; false when the file ends first.
bool readField(FILE *file, int size, uint32_t *value) {
    unsigned char bytes[4];
    if (fread(bytes, 1, size, file) != static_cast<size_t>(size)) {
        return false;
    }
    *value = 0;
    for (int i = size - 1; i >= 0; --i) {
        *value = (*value << 8) | bytes[i];
    }
    return true;
}

bool readSigned32(FILE *file, int32_t *value) {
    uint32_t raw;
    if (!readField(file, 4, &raw)) {
        return false;
    }
    *value = static_cast<int32_t>(raw);
    return true;
}

// Bytes in one stored row: BMP pads every row to a multiple of 4.
int64_t paddedRowSize(int32_t width) {
    return (static_cast<int64_t>(width) * kBytesPerPixel + 3) / 4 * 4;
}

void reportNoImageData(const char *path) {
    report("ERROR: getBitmapImageData - Couldn't read image data from %s.\n", path);
}

// True when the pixel area is non-empty and every size derived from it fits
// the signed 32-bit range that the rest of the program works in.
bool sizeIsUsable(int32_t width, int64_t rows) {
    if (width <= 0 || rows <= 0) {
        return false;
    }
    return paddedRowSize(width) <= INT32_MAX / rows; // the product could overflow even 64 bits
}

// The file is read in chunks that stay in cache while their pixels are turned
// into RGB on the way to the image: one pass over the image's memory, as
// fread into it would take.
// (The fuzzer builds the reader with tiny chunks, so that short files cross
// many chunk edges.)
#ifndef BMP_IMAGE_CHUNK_SIZE
#define BMP_IMAGE_CHUNK_SIZE (256 * 1024)
#endif
const size_t kChunkSize = BMP_IMAGE_CHUNK_SIZE;

struct PixelStream {
    FILE *file;
    unsigned char *chunk; // kChunkSize bytes and the start of a pixel left from before
    size_t next;          // first byte in `chunk` not yet taken
    size_t end;           // bytes in `chunk`
};

// Moves the bytes not yet taken to the front of the chunk and fills it up
// from the file; false when the file has nothing more.
bool refill(PixelStream *stream) {
    const size_t left = stream->end - stream->next;
    memmove(stream->chunk, stream->chunk + stream->next, left);
    const size_t got = fread(stream->chunk + left, 1, kChunkSize, stream->file);
    stream->next = 0;
    stream->end = left + got;
    return got > 0;
}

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
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3");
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
        const size_t whole = (stream->end - stream->next) / kBytesPerPixel * kBytesPerPixel;
        if (whole == 0) {
            if (refill(stream)) {
                continue;
            }
            const size_t left = stream->end - stream->next; // 0 to 2 bytes of a pixel
            unsigned char last[3] = {0, 0, 0};
            memcpy(last, stream->chunk + stream->next, left);
            copySwappedPlain(to, last, kBytesPerPixel);
            memset(to + kBytesPerPixel, 0, size - kBytesPerPixel);
            stream->next = stream->end;
            return false;
        }
        const size_t taken = whole < size ? whole : size;
        copySwapped(to, stream->chunk + stream->next, taken);
        stream->next += taken;
        to += taken;
        size -= taken;
    }
    return true;
}

// Passes over `size` bytes; false when the file ends first.
bool skipBytes(PixelStream *stream, size_t size) {
    while (stream->end - stream->next < size) {
        size -= stream->end - stream->next;
        stream->next = stream->end;
        if (!refill(stream)) {
            return false;
        }
    }
    stream->next += size;
    return true;
}

// Filling a large buffer faults it in a 4 KiB page at a time, and each fault
// costs more than the page's pixels do. Where the system has huge pages,
// asking for them saves most of the faults; it is only a hint.
void preferHugePages(unsigned char *data, size_t size) {
#if defined(MADV_HUGEPAGE)
    const size_t kWorthIt = 16 * 1024 * 1024;
    const uintptr_t kPage = 4096; // madvise wants a page-aligned start
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
    if (size >= kWorthIt) {
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

// Reads the stored rows into the packed buffer, bottom row first. Rows
// missing at the end of the file come out zero. The padding after the last
// row may be absent: that row is still complete.
bool readRows(PixelStream *stream, const BMPImage &image, bool topDown) {
    const size_t rowBytes = static_cast<size_t>(image.width) * kBytesPerPixel;
    const size_t padding = static_cast<size_t>(paddedRowSize(image.width)) - rowBytes;
    for (int32_t row = 0; row < image.height; ++row) {
        const int32_t target = topDown ? image.height - 1 - row : row;
        bool ok = takePixels(stream, image.data + target * rowBytes, rowBytes);
        ok = ok && (skipBytes(stream, padding) || row + 1 == image.height);
        if (!ok) {
            // The rows still to come lie together: after this one in the
            // buffer for bottom-up files, before it for top-down ones.
            unsigned char *rest = topDown ? image.data : image.data + (target + 1) * rowBytes;
            memset(rest, 0, (image.height - 1 - row) * rowBytes);
            return false;
        }
    }
    return true;
}

// Reads the pixel area, whose dimensions the header gave us. Prints the
// image-data message when they cannot be used or the pixels are incomplete.
void readPixels(FILE *file, const char *path, bool haveSize, BMPImage *image) {
    // A negative height stores the rows top-down. In 64 bits even the
    // smallest height has a magnitude, which the size check then rejects.
    const int64_t rows = haveSize ? std::llabs(static_cast<int64_t>(image->height)) : -1;
    const bool usable = sizeIsUsable(image->width, rows);
    const size_t size = usable ? static_cast<size_t>(image->width) * rows * kBytesPerPixel : 0;
    unsigned char *data = usable ? static_cast<unsigned char *>(malloc(size)) : nullptr;
    unsigned char *chunk =
        usable ? static_cast<unsigned char *>(malloc(kChunkSize + kBytesPerPixel)) : nullptr;
    if (data == nullptr || chunk == nullptr) {
        free(data);
        free(chunk);
        reportNoImageData(path);
        image->width = 0; // no pixels: leave no dimensions that could be mistaken for an image
        image->height = 0;
        return;
    }
    preferHugePages(data, size);
    const bool topDown = image->height < 0;
    image->height = static_cast<int32_t>(rows);
    image->data = data;
    PixelStream stream = {file, chunk, 0, 0};
    if (!readRows(&stream, *image, topDown)) {
        reportNoImageData(path);
    }
    free(chunk);
}

} // namespace

void getBitmapImageData(const char *path, BMPImage *image) {
    *image = BMPImage{0, 0, nullptr};
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        report("ERROR: getBitmapImageData - %s not found\n", path);
        return;
    }
    fseek(file, kWidthOffset, SEEK_CUR);

    bool haveSize = true;
    if (!readSigned32(file, &image->width)) {
        report("ERROR: getBitmapImageData - Couldn't read width from %s.\n", path);
        haveSize = false;
    }
    if (!readSigned32(file, &image->height)) {
        report("ERROR: getBitmapImageData - Couldn't read height from %s.\n", path);
        haveSize = false;
    }

    uint32_t planes = 0;
    if (!readField(file, 2, &planes)) {
        report("ERROR: getBitmapImageData - Couldn't read plane count from %s.\n", path);
    }
    if (planes != 1) {
        report("ERROR: getBitmapImageData - Plane count from %s is not 1: %u\n", path, planes);
    }

    uint32_t bitCount = 0;
    if (!readField(file, 2, &bitCount)) {
        report("ERROR: getBitmapImageData - Couldn't read BPP from %s.\n", path);
    }
    if (bitCount != 24) {
        report("ERROR: getBitmapImageData - BPP from %s is not 24: %u\n", path, bitCount);
    }

    fseek(file, kRestOfInfoHeader, SEEK_CUR);
    readPixels(file, path, haveSize, image);
    fclose(file);
}
