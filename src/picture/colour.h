#ifndef PICTURE_COLOUR_H
#define PICTURE_COLOUR_H

// Colours as the file means them: what a file says its numbers mean (an
// ICC profile, colour codes, a gamma with chromaticities), turned into the
// sRGB the display is taken to show, through Little CMS. A picture that
// says nothing, or says sRGB, is left as it is at no cost.

#include <cstddef>
#include <cstdint>

struct DecodedPicture;
struct ColourTransform;

// What a file says its colours mean: an ICC profile, or else primaries
// (by code, or as chromaticities; sRGB's when neither) with a transfer
// (by code, or as a gamma). A gamma of 1/2.2 is taken as sRGB's curve,
// which writers that mean sRGB often give as its approximation.
struct ColourSource {
    const unsigned char *profile = nullptr; // an ICC profile
    size_t profileSize = 0;
    int primaries = 0; // ITU-T H.273 codes (PNG cICP, HEIF nclx): 0 none
    int transfer = 0;
    bool srgb = false;           // said to be sRGB (PNG sRGB): nothing else counts
    double gamma = 0;            // the file's gamma, as PNG gAMA (0.45455 for 1/2.2); 0 none
    bool chromaticities = false; // red, green, blue, white as x, y
    double xy[8] = {};
};

// How a decoder hands its pixels over: 8 or 16 bits a channel (16 in the
// machine's order), with straight alpha last or not, and CMYK with its inks inverted (255: no ink)
// as Adobe's programs store them.
enum class Pixels { kRgb8, kRgba8, kRgb16, kRgba16, kInvertedCmyk8, kCmyk8 };

// The conversion of pixels laid out as `pixels`, meaning what `source`
// says, into sRGB: RGB, or RGBA (alpha as it came) where the pixels have
// alpha. Null when there is nothing to convert (no source, or sRGB), and
// when the source cannot be used: a damaged profile, one Little CMS
// refuses, one for other pixels; then one message is noted in `out` and
// the numbers are shown as they are. Kept for the process's life; the
// last few made are kept for a source met again.
const ColourTransform *colourTransform(const ColourSource &source, Pixels pixels,
                                       DecodedPicture *out);

// Converts `count` pixels.
void convertColours(const ColourTransform *transform, const void *from, unsigned char *to,
                    size_t count);

// For a decoder that gives 8-bit RGB rows: its rows are converted as they
// come (rows.h), or, where it writes the picture itself, the whole of it
// by the reader before it is averaged down.
void useColourSource(DecodedPicture *out, const ColourSource &source);

// Converts a whole 8-bit RGB picture in place, `width` pixels a row.
void convertPicture(const ColourTransform *transform, unsigned char *rgb, int64_t width,
                    int64_t height);

// Opens Little CMS, for a process that may open no library later.
void openColourLibrary();

#endif
