#include "geometry.h"

#include "pixel_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const int64_t kBlockRows = 16; // a quarter turn writes this many rows at once

void swapPixels(unsigned char *a, unsigned char *b) {
    for (int i = 0; i < 3; ++i) {
        std::swap(a[i], b[i]);
    }
}

// Orientations 2 to 4: mirrored left to right, turned half round (the
// pixel order reversed), or upside down.
void mirrorInPlace(int orientation, Picture *image) {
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

bool turnUpright(int orientation, Picture *image) {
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
    *image = Picture{static_cast<int32_t>(height), static_cast<int32_t>(width), turned};
    return true;
}

PictureSize fittedSize(PictureSize size, int32_t largestSide) {
    if (largestSide <= 0) {
        return size;
    }
    return PictureSize{std::min(size.width, largestSide), std::min(size.height, largestSide)};
}

namespace {

// Column sums are folded into the shown row's before they could overflow:
// 2^24 rows of 255 still fit in 32 bits.
const int64_t kFoldEvery = int64_t{1} << 24;

// Where the compiler can use the wider vectors of the processor the viewer
// runs on, it makes a copy of the function for them.
#if defined(__x86_64__) && (defined(__clang__) || __GNUC__ >= 8)
#define FOR_EACH_PROCESSOR __attribute__((target_clones("avx2", "default")))
#else
#define FOR_EACH_PROCESSOR
#endif

// A stored row into the column sums; the first after a fold replaces them.
FOR_EACH_PROCESSOR void addRow(uint32_t *__restrict columns, const unsigned char *__restrict rgb,
                               size_t size, bool first) {
    if (first) {
        for (size_t i = 0; i < size; ++i) {
            columns[i] = rgb[i];
        }
    } else {
        for (size_t i = 0; i < size; ++i) {
            columns[i] += rgb[i];
        }
    }
}

// Adds the column sums into the shown pixels they belong to; the next row
// starts them again.
void fold(Shrinker *s) {
    for (int32_t x = 0; s->unfolded > 0 && x < s->shownWidth; ++x) {
        uint64_t red = 0;
        uint64_t green = 0;
        uint64_t blue = 0;
        const uint32_t *end = s->columns + static_cast<size_t>(s->left[x + 1]) * 3;
        for (const uint32_t *p = s->columns + static_cast<size_t>(s->left[x]) * 3; p < end;
             p += 3) {
            red += p[0];
            green += p[1];
            blue += p[2];
        }
        uint64_t *sum = s->sums + static_cast<size_t>(x) * 3;
        sum[0] += red;
        sum[1] += green;
        sum[2] += blue;
    }
    s->unfolded = 0;
}

// A shown row's pixels from their sums over `rows` stored rows each and
// the columns `left` gives them, rounded to the nearest; clears the sums.
void meansOf(uint64_t *sums, const int32_t *left, int32_t width, int64_t rows, unsigned char *to) {
    for (int32_t x = 0; x < width; ++x) {
        const auto count = static_cast<uint64_t>(rows * (left[x + 1] - left[x]));
        // One division a pixel rather than three: a quotient from the
        // reciprocal is at most one off, and put right.
        const double reciprocal = 1.0 / static_cast<double>(count);
        for (int c = 0; c < 3; ++c) {
            uint64_t &sum = sums[static_cast<size_t>(x) * 3 + c];
            const uint64_t rounded = sum + count / 2;
            auto mean = static_cast<uint64_t>(static_cast<double>(rounded) * reciprocal);
            mean -= mean * count > rounded;
            mean += (mean + 1) * count <= rounded;
            to[x * 3 + c] = static_cast<unsigned char>(mean);
            sum = 0;
        }
    }
}

// The current shown row, from stored rows [first, end): rows that never came are black.
void finishShownRow(Shrinker *s, int64_t first, int64_t end) {
    fold(s);
    const int64_t row = s->topFirst ? s->shownHeight - 1 - s->shownRow : s->shownRow;
    meansOf(s->sums, s->left, s->shownWidth, end - first,
            s->rgb + static_cast<size_t>(row) * s->shownWidth * 3);
    ++s->shownRow;
}

// Stored columns [left[X], left[X + 1]) make shown column X.
int32_t *columnsOf(int32_t storedWidth, int32_t shownWidth) {
    auto *left =
        static_cast<int32_t *>(malloc((static_cast<size_t>(shownWidth) + 1) * sizeof(int32_t)));
    for (int64_t x = 0; left != nullptr && x <= shownWidth; ++x) {
        left[x] = static_cast<int32_t>(x * storedWidth / shownWidth);
    }
    return left;
}

// Where, in the order rows come, the shown row finished `done`-th begins.
// The rows split the same way whichever end comes first: shown row Y,
// counted from the bottom, takes stored rows [Y * height / shownHeight,
// (Y + 1) * height / shownHeight) counted from the bottom.
int64_t firstRowOf(const Shrinker &s, int64_t done) {
    return s.topFirst ? s.height - (s.shownHeight - done) * s.height / s.shownHeight
                      : done * s.height / s.shownHeight;
}

} // namespace

bool startShrinking(Shrinker *s, PictureSize stored, PictureSize shown, bool topFirst) {
    s->width = stored.width;
    s->height = stored.height;
    s->shownWidth = shown.width;
    s->shownHeight = shown.height;
    s->topFirst = topFirst;
    s->rows = 0;
    s->unfolded = 0;
    s->shownRow = 0;
    s->rgb = allocatePixels(static_cast<size_t>(shown.width) * shown.height * 3, true);
    s->left = columnsOf(stored.width, shown.width);
    s->columns =
        static_cast<uint32_t *>(calloc(static_cast<size_t>(stored.width) * 3, sizeof(uint32_t)));
    s->sums =
        static_cast<uint64_t *>(calloc(static_cast<size_t>(shown.width) * 3, sizeof(uint64_t)));
    if (s->rgb == nullptr || s->left == nullptr || s->columns == nullptr || s->sums == nullptr) {
        free(finishShrinking(s));
        return false;
    }
    return true;
}

void shrinkRow(Shrinker *s, const unsigned char *rgb) {
    if (s->rows >= s->height) {
        return;
    }
    addRow(s->columns, rgb, static_cast<size_t>(s->width) * 3, s->unfolded == 0);
    ++s->rows;
    ++s->unfolded;
    const int64_t end = firstRowOf(*s, s->shownRow + 1);
    if (s->rows == end) {
        finishShownRow(s, firstRowOf(*s, s->shownRow), end);
    } else if (s->unfolded == kFoldEvery) {
        fold(s);
    }
}

unsigned char *finishShrinking(Shrinker *s) {
    if (s->rgb != nullptr && s->columns != nullptr && s->shownRow < s->shownHeight && s->rows > 0) {
        finishShownRow(s, firstRowOf(*s, s->shownRow), firstRowOf(*s, s->shownRow + 1));
    }
    unsigned char *rgb = s->rgb;
    s->rgb = nullptr;
    free(s->left);
    free(s->columns);
    free(s->sums);
    *s = Shrinker{};
    return rgb;
}

bool startScattered(ScatteredShrinker *s, PictureSize stored, PictureSize shown) {
    s->stored = stored;
    s->shown = shown;
    s->left = columnsOf(stored.width, shown.width);
    s->sums = static_cast<uint64_t *>(
        calloc(static_cast<size_t>(shown.width) * shown.height * 3, sizeof(uint64_t)));
    if (s->left == nullptr || s->sums == nullptr) {
        free(finishScattered(s));
        return false;
    }
    return true;
}

void scatterRow(ScatteredShrinker *s, int64_t row, int64_t first, int64_t step,
                const unsigned char *rgb, int64_t count) {
    // Shown row Y, from the bottom, holds stored rows from the bottom
    // [Y * height / shownHeight, (Y + 1) * height / shownHeight), as when shrinking.
    const int64_t fromBottom = s->stored.height - 1 - row;
    const int64_t shownRow =
        ((fromBottom + 1) * s->shown.height + s->stored.height - 1) / s->stored.height - 1;
    uint64_t *sums = s->sums + static_cast<size_t>(shownRow) * s->shown.width * 3;
    int32_t x = 0;
    if (step == 1) { // a run of neighbours: summed a shown column at a time
        while (first >= s->left[x + 1]) {
            ++x;
        }
        for (int64_t column = first, end = first + count; column < end; ++x) {
            const int64_t stop = s->left[x + 1] < end ? s->left[x + 1] : end;
            uint64_t red = 0;
            uint64_t green = 0;
            uint64_t blue = 0;
            for (const unsigned char *p = rgb + (column - first) * 3; column < stop;
                 ++column, p += 3) {
                red += p[0];
                green += p[1];
                blue += p[2];
            }
            sums[x * 3] += red;
            sums[x * 3 + 1] += green;
            sums[x * 3 + 2] += blue;
        }
        return;
    }
    for (int64_t i = 0, column = first; i < count; ++i, column += step) {
        while (column >= s->left[x + 1]) {
            ++x;
        }
        for (int c = 0; c < 3; ++c) {
            sums[x * 3 + c] += rgb[i * 3 + c];
        }
    }
}

unsigned char *finishScattered(ScatteredShrinker *s) {
    const size_t rowBytes = static_cast<size_t>(s->shown.width) * 3;
    unsigned char *rgb =
        s->sums != nullptr ? allocatePixels(rowBytes * s->shown.height, false) : nullptr;
    for (int64_t y = 0; rgb != nullptr && y < s->shown.height; ++y) {
        const int64_t rows =
            (y + 1) * s->stored.height / s->shown.height - y * s->stored.height / s->shown.height;
        meansOf(s->sums + y * rowBytes, s->left, s->shown.width, rows, rgb + y * rowBytes);
    }
    free(s->left);
    free(s->sums);
    *s = ScatteredShrinker{};
    return rgb;
}

bool shrinkTo(PictureSize size, Picture *image) {
    if (size.width == image->width && size.height == image->height) {
        return true;
    }
    Shrinker shrinker = {};
    if (!startShrinking(&shrinker, PictureSize{image->width, image->height}, size, false)) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(image->width) * 3;
    for (int64_t row = 0; row < image->height; ++row) {
        shrinkRow(&shrinker, image->data + row * rowBytes);
    }
    free(image->data);
    *image = Picture{size.width, size.height, finishShrinking(&shrinker)};
    return true;
}
