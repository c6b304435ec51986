#include "geometry.h"

#include "pixel_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int64_t kBlockRows = 16; // a quarter turn writes this many rows at once

void swapPixels(unsigned char *a, unsigned char *b) {
    for (int i = 0; i < 3; ++i) {
        std::swap(a[i], b[i]);
    }
}

// Orientations 2 to 4: mirrored left to right, turned half round (the
// pixel order reversed), or upside down.
void mirrorInPlace(int orientation, BMPImage *image) {
    const size_t width = static_cast<size_t>(image->width);
    const size_t height = static_cast<size_t>(image->height);
    const size_t rowBytes = width * 3;
    unsigned char *data = image->data;
    if (orientation == 2) {
        for (size_t y = 0; y < height; ++y) {
            unsigned char *row = data + y * rowBytes;
            for (size_t x = 0; x < width / 2; ++x) {
                swapPixels(row + x * 3, row + (width - 1 - x) * 3);
            }
        }
    } else if (orientation == 3) {
        const size_t pixels = width * height;
        for (size_t i = 0; i < pixels / 2; ++i) {
            swapPixels(data + i * 3, data + (pixels - 1 - i) * 3);
        }
    } else {
        for (size_t y = 0; y < height / 2; ++y) {
            std::swap_ranges(data + y * rowBytes, data + (y + 1) * rowBytes,
                             data + (height - 1 - y) * rowBytes);
        }
    }
}

// For orientations 5 to 8, where in the stored picture (in pixels from the
// start of its buffer) the shown row `y` (from the top) begins, and how far
// apart its pixels lie there. A shown row is a stored column.
void storedColumn(int orientation, int64_t width, int64_t height, int64_t y, int64_t *start,
                  int64_t *step) {
    const bool fromTheBottom = orientation == 6 || orientation == 7; // of the stored picture
    const int64_t column = orientation == 5 || orientation == 6 ? y : width - 1 - y;
    *start = fromTheBottom ? column : (height - 1) * width + column;
    *step = fromTheBottom ? width : -width;
}

} // namespace

PictureSize turnedSize(PictureSize stored, int orientation) {
    return orientation >= 5 && orientation <= 8 ? PictureSize{stored.height, stored.width} : stored;
}

bool turnUpright(int orientation, BMPImage *image) {
    if (orientation < 2 || orientation > 8 || image->data == nullptr) {
        return true;
    }
    if (orientation <= 4) {
        mirrorInPlace(orientation, image);
        return true;
    }
    const int64_t width = image->width;
    const int64_t height = image->height;
    unsigned char *turned = allocatePixels(static_cast<size_t>(width * height * 3), false);
    if (turned == nullptr) {
        return false;
    }
    // The turned picture is `height` wide and `width` tall. Rows go in
    // blocks, so that each stored row is read a cache line at a time.
    for (int64_t first = 0; first < width; first += kBlockRows) {
        const int64_t rows = std::min(kBlockRows, width - first);
        int64_t start[kBlockRows];
        int64_t step = 0;
        for (int64_t k = 0; k < rows; ++k) {
            storedColumn(orientation, width, height, width - 1 - (first + k), &start[k], &step);
        }
        for (int64_t x = 0; x < height; ++x) {
            for (int64_t k = 0; k < rows; ++k) {
                memcpy(turned + ((first + k) * height + x) * 3,
                       image->data + (start[k] + x * step) * 3, 3);
            }
        }
    }
    free(image->data);
    *image = BMPImage{static_cast<int32_t>(height), static_cast<int32_t>(width), turned};
    return true;
}

PictureSize fittedSize(PictureSize size, int32_t largestSide) {
    if (largestSide <= 0 || (size.width <= largestSide && size.height <= largestSide)) {
        return size;
    }
    const int64_t longer = std::max(size.width, size.height);
    const int64_t shorter = std::min(size.width, size.height);
    const auto scaled = static_cast<int32_t>(
        std::max<int64_t>(1, (2 * shorter * largestSide + longer) / (2 * longer)));
    return size.width >= size.height ? PictureSize{largestSide, scaled}
                                     : PictureSize{scaled, largestSide};
}

bool shrinkTo(PictureSize size, BMPImage *image) {
    const int64_t width = image->width;
    const int64_t height = image->height;
    if (size.width == width && size.height == height) {
        return true;
    }
    auto *shrunk = allocatePixels(static_cast<size_t>(size.width) * size.height * 3, false);
    if (shrunk == nullptr) {
        return false;
    }
    // The stored columns [left[X], left[X + 1]) make new column X; likewise rows.
    std::vector<int64_t> left(size.width + 1);
    for (int64_t x = 0; x <= size.width; ++x) {
        left[x] = x * width / size.width;
    }
    std::vector<uint64_t> sums(static_cast<size_t>(size.width) * 3);
    for (int64_t y = 0; y < size.height; ++y) {
        const int64_t bottom = y * height / size.height;
        const int64_t top = (y + 1) * height / size.height;
        std::fill(sums.begin(), sums.end(), 0);
        for (int64_t row = bottom; row < top; ++row) {
            const unsigned char *from = image->data + row * width * 3;
            for (int64_t x = 0; x < size.width; ++x) {
                for (int64_t column = left[x]; column < left[x + 1]; ++column) {
                    for (int c = 0; c < 3; ++c) {
                        sums[x * 3 + c] += from[column * 3 + c];
                    }
                }
            }
        }
        unsigned char *to = shrunk + y * size.width * 3;
        for (int64_t x = 0; x < size.width; ++x) {
            const uint64_t count = static_cast<uint64_t>((top - bottom) * (left[x + 1] - left[x]));
            for (int c = 0; c < 3; ++c) {
                to[x * 3 + c] = static_cast<unsigned char>((sums[x * 3 + c] + count / 2) / count);
            }
        }
    }
    free(image->data);
    *image = BMPImage{size.width, size.height, shrunk};
    return true;
}
