/*
 * Turns decoded pixels into the packed 8-bit RGB that pictures hold. Straight-alpha RGBA goes over
 * black, either in the picture's own buffer (which is then shrunk) or into another buffer, and
 * linear light goes through a table onto sRGB's curve.
 */
#include "pixels.h"

#include "format.h"

#include <cmath>
#include <cstdlib>

void packToRgb(DecodedPicture *out, bool straightAlpha) {
    const size_t pixels = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    unsigned char *rgb = out->data;
    // Forwards: each pixel moves down, never onto one not yet read.
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char *rgba = rgb + i * 4;
        // Without straight alpha, 255 leaves each channel as it is: overBlack(200, 255) gives
        // (51128 + 199) >> 8 = 200.
        const unsigned alpha = straightAlpha ? rgba[3] : 255;
        const unsigned char r = overBlack(rgba[0], alpha);
        const unsigned char g = overBlack(rgba[1], alpha);
        const unsigned char b = overBlack(rgba[2], alpha);
        rgb[i * 3] = r;
        rgb[i * 3 + 1] = g;
        rgb[i * 3 + 2] = b;
    }
    trimToRgb(out);
}

void trimToRgb(DecodedPicture *out) {
    const size_t pixels = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    // realloc keeps the old block when it fails, so the picture stays whole, only not shrunk.
    void *smaller = realloc(out->data, pixels * 3);
    if (smaller != nullptr) {
        out->data = static_cast<unsigned char *>(smaller);
    }
}

void rgbaOverBlack(const unsigned char *rgba, size_t pixels, unsigned char *rgb) {
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned alpha = rgba[i * 4 + 3];
        rgb[i * 3] = overBlack(rgba[i * 4], alpha);
        rgb[i * 3 + 1] = overBlack(rgba[i * 4 + 1], alpha);
        rgb[i * 3 + 2] = overBlack(rgba[i * 4 + 2], alpha);
    }
}

double srgbEncoded(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * pow(linear, 1 / 2.4) - 0.055;
}

unsigned char linearToSrgb(float value) {
    // Steps of 1/65535 in linear light: the steepest part of the curve, near
    // black, moves less than a fifth of a level a step.
    static unsigned char table[65536];
    // The table is filled once, on the first call, and reused after that.
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 65536; ++i) {
            table[i] = static_cast<unsigned char>(lround(srgbEncoded(i / 65535.0) * 255));
        }
        made = true;
    }
    if (!(value > 0)) { // NaN too
        return 0;
    }
    // Rounds to the nearest step: 0.2 gives index 13107, which is exactly 0.2 and encodes to
    // 0.4845, level 124.
    return value >= 1 ? 255 : table[static_cast<int>(value * 65535 + 0.5f)];
}
