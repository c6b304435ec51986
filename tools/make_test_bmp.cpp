// Writes the default picture: a 256 x 256, 24-bit BMP whose orientation and
// colour order show at a glance. Red, green, blue and yellow quadrants put a
// different colour in each corner, a white bar marks the bottom edge and a
// large white "F" reads wrongly when mirrored or turned upside down.

#include "bmp_writer.h"

#include <array>
#include <cstdio>

namespace {

const int kSize = 256;

using Rgb = std::array<unsigned char, 3>;

bool inside(int x, int y, int left, int bottom, int right, int top) {
    return x >= left && x < right && y >= bottom && y < top;
}

bool onLetterF(int x, int y) {
    return inside(x, y, 88, 56, 120, 208) ||  // stem
           inside(x, y, 88, 176, 184, 208) || // top arm
           inside(x, y, 88, 116, 160, 144);   // middle arm
}

bool onLetterOutline(int x, int y) {
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            if (onLetterF(x + dx, y + dy)) {
                return true;
            }
        }
    }
    return false;
}

Rgb quadrant(int x, int y) {
    const bool right = x >= kSize / 2;
    if (y < kSize / 2) {
        return right ? Rgb{40, 170, 60} : Rgb{210, 40, 40}; // bottom: green | red
    }
    return right ? Rgb{235, 205, 40} : Rgb{40, 80, 215}; // top: yellow | blue
}

Rgb pixelAt(int x, int y) {
    if (x < 4 || y < 4 || x >= kSize - 4 || y >= kSize - 4) {
        return Rgb{24, 24, 24}; // frame
    }
    if (inside(x, y, 40, 8, kSize - 40, 22) || onLetterF(x, y)) {
        return Rgb{250, 250, 250}; // bottom bar and letter
    }
    if (onLetterOutline(x, y)) {
        return Rgb{24, 24, 24};
    }
    return quadrant(x, y);
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    const BmpHeader header = {kSize, kSize};
    if (!writeFile(argv[1], encodeBmp(header, encodePixels(kSize, kSize, false, pixelAt)))) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
