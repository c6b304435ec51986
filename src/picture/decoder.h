#ifndef PICTURE_DECODER_H
#define PICTURE_DECODER_H

// Inside the picture reader: what a format's decoder is given and gives
// back, and what the decoders share. A decoder writes the rows straight
// into the picture's buffer, bottom row first, with any alpha over black,
// or, when the picture is larger than shown, averages them down as they
// come; what it cannot decode stays black.

#include "geometry.h"
#include "pixel_buffer.h"

#include <cstddef>
#include <cstdint>

struct EncodedFile {
    const unsigned char *bytes; // the whole file
    size_t size;
    int32_t largestSide; // no side is shown longer (fittedSize); 0: none
};

struct DecodedPicture {
    int32_t width;
    int32_t height;
    unsigned char *rgb; // width x height RGB, bottom row first; null: nothing to show
    int32_t fullWidth;  // the size the file gives, before any shrinking while decoding
    int32_t fullHeight;
    int orientation;   // how the stored picture is to be turned: EXIF's 1 to 8
    char problem[200]; // the first thing that went wrong; empty when nothing did
};

void decodeJpeg(const EncodedFile &file, DecodedPicture *out);
void decodePng(const EncodedFile &file, DecodedPicture *out);
void decodeGif(const EncodedFile &file, DecodedPicture *out);
void decodeWebp(const EncodedFile &file, DecodedPicture *out);
void decodeTiff(const EncodedFile &file, DecodedPicture *out);
void decodeHeif(const EncodedFile &file, DecodedPicture *out);
void decodeRaw(const EncodedFile &file, DecodedPicture *out);
void decodeJpegXl(const EncodedFile &file, DecodedPicture *out);
void decodeJpeg2000(const EncodedFile &file, DecodedPicture *out);
void decodeSvg(const EncodedFile &file, DecodedPicture *out);
void decodeExr(const EncodedFile &file, DecodedPicture *out);
// The formats read here without a library.
void decodeIcon(const EncodedFile &file, DecodedPicture *out);
void decodeQoi(const EncodedFile &file, DecodedPicture *out);
void decodeRadiance(const EncodedFile &file, DecodedPicture *out);
void decodePortable(const EncodedFile &file, DecodedPicture *out);
void decodeFarbfeld(const EncodedFile &file, DecodedPicture *out);
void decodeXpm(const EncodedFile &file, DecodedPicture *out);
void decodeXbm(const EncodedFile &file, DecodedPicture *out);
void decodeTga(const EncodedFile &file, DecodedPicture *out);

// Each opens its format's library, which otherwise opens with the first file of it.
void openJpeg();
void openPng();
void openGif();
void openWebp();
void openTiff();
void openHeif();
void openRaw();
void openJpegXl();
void openJpeg2000();
void openSvg();
void openExr();

// Notes what went wrong, unless something already has: one message a picture.
void noteProblem(DecodedPicture *out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Checks a width x height picture against the limit of one RGB buffer;
// false, with the problem noted, when it is larger.
bool checkPictureLimit(DecodedPicture *out, int64_t width, int64_t height);

// Checks a width x height picture against the limit of one RGB buffer and
// allocates it zeroed, `bytesPerPixel` a pixel (more than 3 for a decoder
// that turns wider pixels into RGB in place); false, with the problem
// noted, when it can't be had.
bool allocatePicture(DecodedPicture *out, int64_t width, int64_t height, int bytesPerPixel = 3);

// Where a decoder puts its rows as they come: straight into the picture
// when it is shown at its stored size, or averaged down on the way.
struct PictureRows {
    DecodedPicture *out;
    bool topFirst;      // rows come top row first
    int64_t next;       // rows put so far
    Shrinker shrinker;  // when the picture is shown smaller than stored
    unsigned char *row; // when shrinking: the stored row being filled
};

// Gets ready for the rows of a stored width x height picture, shown as
// `largestSide` asks: notes the full size and allocates the shown picture,
// black. False, with the problem noted, when the picture is over the limit
// or there is no memory. finishRows ends it, whatever this returned.
bool startRows(PictureRows *rows, DecodedPicture *out, int64_t width, int64_t height, bool topFirst,
               int32_t largestSide);
// Where the next row's width RGB pixels go; null once every row has come.
unsigned char *nextRow(PictureRows *rows);
// The next row is filled.
void putRow(PictureRows *rows);
// `rgb` is the next row: averaged straight from there, or copied into place.
void putRowFrom(PictureRows *rows, const unsigned char *rgb);
// The shown picture is complete: rows that never came are black.
void finishRows(PictureRows *rows);

// A picture decoded whole, top row first, RGB or straight-alpha RGBA
// (`channels` 3 or 4), put into the shown picture row by row.
void putWholePicture(const unsigned char *pixels, int64_t width, int64_t height, int channels,
                     int32_t largestSide, DecodedPicture *out);

// Frees the picture's buffer: there is nothing to show.
void discardPicture(DecodedPicture *out);

// Packs 4-byte pixels of the picture's buffer into 3-byte ones, in place,
// and gives the spare memory back. The fourth byte is straight alpha, to go
// over black, or (when not) dropped.
void packToRgb(DecodedPicture *out, bool straightAlpha);
// Gives back the memory past the picture's RGB pixels.
void trimToRgb(DecodedPicture *out);

// Whole numbers as files store them.
inline uint32_t bigEndian32(const unsigned char *b) {
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}
inline uint32_t littleEndian32(const unsigned char *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline unsigned littleEndian16(const unsigned char *b) {
    return b[0] | b[1] << 8;
}

// Straight alpha, composited over black: each channel times alpha / 255.
inline unsigned char overBlack(unsigned value, unsigned alpha) {
    const unsigned product = value * alpha + 128;
    return static_cast<unsigned char>((product + (product >> 8)) >> 8);
}
// A linear light value (1: white) clipped to 0..1 and put in sRGB.
unsigned char linearToSrgb(float value);

// A row of straight-alpha RGBA over black into RGB.
void rgbaOverBlack(const unsigned char *rgba, size_t pixels, unsigned char *rgb);

// A format's library, opened when a file of that format first comes, so
// that starting the viewer costs nothing for formats it is not shown.
struct Library {
    void *handle;      // null when it could not be opened
    char problem[160]; // why it, or one of its functions, is missing
};

Library openLibrary(const char *soname);
// From now on openLibrary opens nothing: it says the library was not opened in time.
void stopOpeningLibraries();
void *lookUp(Library *library, const char *name);

// Binds `name` to `function`; false, with the problem noted in the library,
// when it is missing.
template <typename Function> bool bind(Library *library, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(lookUp(library, name));
    return *function != nullptr;
}

#endif
