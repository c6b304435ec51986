#ifndef PICTURE_ROWS_H
#define PICTURE_ROWS_H

// Where a decoder puts its rows as they come: straight into the picture
// when it is shown at its stored size, or averaged down on the way.

#include "geometry.h"

#include <cstdint>

struct DecodedPicture;
struct ColourTransform;

struct PictureRows {
    DecodedPicture *out;
    bool topFirst;      // rows come top row first
    int64_t next;       // rows put so far
    int64_t blank;      // of them, rows the decoder left black where the file failed
    Shrinker shrinker;  // when the picture is shown smaller than stored
    unsigned char *row; // when shrinking: the stored row being filled
    // The picture's conversion into sRGB, taken from it as the rows start,
    // and a row to convert into.
    const ColourTransform *colour;
    unsigned char *converted;
};

// Gets ready for the rows of a stored width x height picture, shown as
// `largestSide` asks: notes the full size and allocates the shown picture,
// black. Rows are converted into sRGB as they are put, when the picture
// has a conversion (DecodedPicture::colour). False, with the problem noted, when the picture is
// over the limit or there is no memory. finishRows ends it, whatever this returned.
bool startRows(PictureRows *rows, DecodedPicture *out, int64_t width, int64_t height, bool topFirst,
               int32_t largestSide);
// Where the next row's width RGB pixels go; null once every row has come.
unsigned char *nextRow(PictureRows *rows);
// The next row is filled.
void putRow(PictureRows *rows);
// `rgb` is the next row: averaged straight from there, or copied into place.
void putRowFrom(PictureRows *rows, const unsigned char *rgb);
// The shown picture is complete: rows that never came are black. Unless
// the decoder says otherwise, every row put came from the file.
void finishRows(PictureRows *rows);

// For a library that does not say how far it got: the rows of the
// picture's buffer (`bytesPerPixel` a pixel, bottom row first) from its top
// down to the last one that is not all black.
int64_t rowsNotBlackFromTop(const DecodedPicture &out, int bytesPerPixel);

// A picture decoded whole, top row first, RGB or straight-alpha RGBA
// (`channels` 3 or 4), put into the shown picture row by row.
void putWholePicture(const unsigned char *pixels, int64_t width, int64_t height, int channels,
                     int32_t largestSide, DecodedPicture *out);

#endif
