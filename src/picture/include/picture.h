#ifndef PICTURE_H
#define PICTURE_H

// Reads a picture in any format the viewer knows, recognised from its first
// bytes: JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF, and BMP (everything else
// goes to the BMP reader too). The picture comes out upright, as the file
// says it is to be turned, with transparent parts over black.

#include "bmp_image.h"

#include <cstdint>

// A picture's size in pixels.
struct PictureSize {
    int32_t width;
    int32_t height;
};

// Fills `image` as getBitmapImageData does: RGB, 3 bytes a pixel, rows packed,
// the bottom row first; empty (data null, 0 x 0) when there is nothing to
// show. Problems are reported on standard output, one line each. The caller
// frees `data` with free().
void readPicture(const char *path, BMPImage *image);

// The same, but a side longer than `largestSide` comes out averaged down to
// it, each side on its own (the square stretches any picture to fill it),
// and the stored picture is averaged as it is decoded, never held whole
// where its format allows; `*upright` gets the size before that.
void readPicture(const char *path, BMPImage *image, int32_t largestSide, PictureSize *upright);

// Averages the picture down to `size` (no larger on either side), each new
// pixel the mean of the pixels it covers. False when there is no memory for
// it; the picture then stays as it is.
bool shrinkTo(PictureSize size, BMPImage *image);

#endif
