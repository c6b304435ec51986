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

// Reads an uncompressed 24-bit BMP into `image`. Problems are reported on
// standard output. When there are no pixels to show, the record is left
// empty: data null, width and height 0. The caller frees `data` with free().
void getBitmapImageData(const char *path, BMPImage *image);

#endif
