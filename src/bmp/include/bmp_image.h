#ifndef BMP_IMAGE_H
#define BMP_IMAGE_H

#include "pixel_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// An image read from a BMP file: the picture every reader fills.
using BMPImage = Picture;

// Reads a BMP into `image`: 1, 2, 4, 8, 16, 24 or 32 bits a pixel,
// uncompressed, RLE8, RLE4, RLE24 or bit fields, with an OS/2 or a Windows
// header. Problems are reported on standard output. When there are no pixels
// to show, the record is left empty: data null, width and height 0. The
// caller frees `data` with free().
void getBitmapImageData(const char *path, BMPImage *image);

// A caller that takes the rows as they are decoded rather than the whole
// picture: to average them down, say, without ever holding every pixel.
struct BMPRowSink {
    void *context;
    // The picture is width x height, its rows coming top row first when
    // `topDown`, else bottom row first; false when the caller cannot take it.
    bool (*start)(void *context, int32_t width, int32_t height, bool topDown);
    // The next row: width RGB pixels.
    void (*row)(void *context, const unsigned char *rgb);
};

// Reads a BMP as getBitmapImageData does, but from `file`, whose first
// `headSize` bytes the caller has already read into `head`, and hands every
// row to `sink` (black where the file gives none) once `start` has taken
// the picture. The messages are getBitmapImageData's, naming the file
// `name`, added to `messages` one line each rather than printed; a null
// `file` gets the one for a file not found. False when there are no pixels
// to show.
bool getBitmapImageRows(FILE *file, const unsigned char *head, size_t headSize, const char *name,
                        const BMPRowSink &sink, std::string *messages);

// What stopped an icon's image from coming whole.
enum class BMPProblem {
    kNone,
    kCutShort,    // the pixels end early: what came is there, the rest black
    kNoPixels,    // there are none to show (a damaged header, say)
    kUnsupported, // an encoding no BMP reader knows
};

// Reads the image of an icon or a cursor: a BMP without its file header
// (its own header, colour table and pixels, the `size` bytes at `dib`)
// whose colours are `height` rows, though its header says twice that for
// the mask after them. Every row goes to `sink`, as getBitmapImageRows
// hands them; nothing is printed or reported but `*problem`. False when
// there are no pixels to show.
bool getIconBitmapRows(const unsigned char *dib, size_t size, int32_t height,
                       const BMPRowSink &sink, BMPProblem *problem);

#endif
