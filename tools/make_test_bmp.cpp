// Writes the default picture: a 256 x 256, 24-bit BMP whose orientation and
// colour order show at a glance; given a width and a height, the same design
// stretched to that size (for trying large pictures). Red, green, blue and yellow quadrants put a
// different colour in each corner, a white bar marks the bottom edge and a
// large white "F" reads wrongly when mirrored or turned upside down.

#include "bmp_writer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// The design drawn once; larger pictures sample it.
std::vector<Rgb> drawDesign() {
    std::vector<Rgb> design(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            design[y * kSize + x] = pixelAt(x, y);
        }
    }
    return design;
}

int parseSize(const char *text) {
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    return *end == '\0' && value > 0 && value <= 65536 ? static_cast<int>(value) : 0;
}

} // namespace

int main(int argc, char *argv[]) {
    const int width = argc == 4 ? parseSize(argv[2]) : kSize;
    const int height = argc == 4 ? parseSize(argv[3]) : kSize;
    if ((argc != 2 && argc != 4) || width == 0 || height == 0) {
        fprintf(stderr, "usage: %s OUTPUT.bmp [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const std::vector<Rgb> design = drawDesign();
    const auto sample = [&](int x, int y) {
        return design[static_cast<long>(y) * kSize / height * kSize +
                      static_cast<long>(x) * kSize / width];
    };
    if (!writeBmpFile(argv[1], width, height, sample)) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
