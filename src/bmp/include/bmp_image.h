#ifndef BMP_IMAGE_H
#define BMP_IMAGE_H

#include <cstdint>

// An image read from a BMP file: width x height pixels, 3 bytes (red, green,
// blue) each, rows packed back to back with the bottom row first.
struct BMPImage {
    int32_t width;
    int32_t height;
    unsigned char *data; // malloc'ed, owned by the caller; null when no pixels were read
};

// Reads a BMP into `image`: 1, 2, 4, 8, 16, 24 or 32 bits a pixel,
// uncompressed, RLE8, RLE4, RLE24 or bit fields, with an OS/2 or a Windows
// header. Problems are reported on standard output. When there are no pixels
// to show, the record is left empty: data null, width and height 0. The
// caller frees `data` with free().
void getBitmapImageData(const char *path, BMPImage *image);

#endif
