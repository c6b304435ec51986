#ifndef PICTURE_PIXELS_H
#define PICTURE_PIXELS_H

// Numbers and pixels as files store them, made the RGB the viewer shows.

#include <cstddef>
#include <cstdint>

struct DecodedPicture;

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
// A linear light value from 0 to 1 put in sRGB's curve, from 0 to 1.
double srgbEncoded(double linear);
// A linear light value (1: white) clipped to 0..1 and put in sRGB.
unsigned char linearToSrgb(float value);

// A row of straight-alpha RGBA over black into RGB.
void rgbaOverBlack(const unsigned char *rgba, size_t pixels, unsigned char *rgb);

// Packs 4-byte pixels of the picture's buffer into 3-byte ones, in place,
// and gives the spare memory back. The fourth byte is straight alpha, to go
// over black, or (when not) dropped.
void packToRgb(DecodedPicture *out, bool straightAlpha);
// Gives back the memory past the picture's RGB pixels.
void trimToRgb(DecodedPicture *out);

#endif
