#ifndef PICTURE_EXIF_H
#define PICTURE_EXIF_H

#include <cstddef>

// The orientation (tag 0x0112: 1 to 8) in an EXIF block: TIFF-structured
// data from its byte-order mark on, with or without "Exif\0\0" before it.
// 1 (as stored) when the block has none, or none that makes sense. Reads
// nothing outside the `size` bytes at `exif`.
int exifOrientation(const unsigned char *exif, size_t size);

#endif
