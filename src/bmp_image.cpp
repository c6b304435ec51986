#include "bmp_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

// Reads `rows` stored rows into the packed buffer, bottom row first. Rows
// missing at the end of the file stay as they are (zero). The padding after
// the last row may be absent: that row is still complete.
bool readRows(FILE *file, const BMPImage &image, bool topDown) {
    const size_t rowBytes = static_cast<size_t>(image.width) * kBytesPerPixel;
    const size_t padding = static_cast<size_t>(paddedRowSize(image.width)) - rowBytes;
    for (int32_t row = 0; row < image.height; ++row) {
        const int32_t target = topDown ? image.height - 1 - row : row;
        if (fread(image.data + target * rowBytes, 1, rowBytes, file) != rowBytes) {
            return false;
        }
        unsigned char skipped[3];
        if (fread(skipped, 1, padding, file) != padding && row + 1 < image.height) {
            return false;
        }
    }
    return true;
}

void swapRedAndBlue(unsigned char *data, size_t size) {
    for (size_t i = 0; i + 2 < size; i += kBytesPerPixel) {
        const unsigned char blue = data[i];
        data[i] = data[i + 2];
        data[i + 2] = blue;
    }
}

// Reads the pixel area, whose dimensions the header gave us. Prints the
// image-data message when they cannot be used or the pixels are incomplete.
void readPixels(FILE *file, const char *path, bool haveSize, BMPImage *image) {
    // A negative height stores the rows top-down. In 64 bits even the
    // smallest height has a magnitude, which the size check then rejects.
    const int64_t rows = haveSize ? std::llabs(static_cast<int64_t>(image->height)) : -1;
    const bool usable = sizeIsUsable(image->width, rows);
    const size_t size = usable ? static_cast<size_t>(image->width) * rows * kBytesPerPixel : 0;
    unsigned char *data = usable ? static_cast<unsigned char *>(calloc(size, 1)) : nullptr;
    if (data == nullptr) {
        reportNoImageData(path);
        image->width = 0; // no pixels: leave no dimensions that could be mistaken for an image
        image->height = 0;
        return;
    }
    const bool topDown = image->height < 0;
    image->height = static_cast<int32_t>(rows);
    image->data = data;
    if (!readRows(file, *image, topDown)) {
        reportNoImageData(path);
    }
    swapRedAndBlue(data, size);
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
