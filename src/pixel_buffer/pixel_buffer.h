#ifndef PIXEL_BUFFER_H
#define PIXEL_BUFFER_H

// The picture that every reader fills: its type, its size limit and the
// allocation of its buffer.

#include <cstddef>
#include <cstdint>

// A picture: width x height pixels, 3 bytes (red, green, blue) each, rows
// packed back to back with the bottom row first.
struct Picture {
    int32_t width;
    int32_t height;
    unsigned char *data; // malloc'ed, owned by the caller; null when there is no picture
};

// The most one picture's RGB buffer may take: the signed 32-bit range (2 GiB)
// that the rest of the program works in. (The fuzzer builds with less.)
extern const int64_t kLargestPictureBytes;

// True when a width x height picture is non-empty and its RGB buffer, each
// row padded to 4 bytes as a 24-bit BMP stores it, fits kLargestPictureBytes.
bool pictureFitsLimit(int64_t width, int64_t height);

// A buffer for `size` bytes of pixels, zeroed (black) when asked; null when
// there is no memory. Freed with free().
unsigned char *allocatePixels(size_t size, bool zeroed);

#endif
