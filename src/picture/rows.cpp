/*
 * Takes a decoder's rows one at a time, converts them into sRGB where the picture carries a colour
 * conversion, and either places them in the picture's buffer or feeds them to a shrinker when the
 * picture is larger than its shown size. startRows comes first. Then, for each row, either nextRow
 * (filling the row it returns) and putRow, or putRowFrom with the caller's own row. finishRows
 * comes last and also accepts a zeroed PictureRows. Only putRow and putRowFrom advance `next`, so
 * nextRow keeps returning the same row until one of them runs.
 */
#include "rows.h"

#include "format.h"

#include <cstdlib>
#include <cstring>

bool startRows(PictureRows *rows, DecodedPicture *out, int64_t width, int64_t height, bool topFirst,
               int32_t largestSide) {
    *rows = PictureRows{out, topFirst, 0, 0, {}, nullptr, out->colour, nullptr};
    out->colour = nullptr;
    if (!checkPictureLimit(out, width, height)) {
        return false;
    }
    if (rows->colour != nullptr) {
        rows->converted = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 3));
        if (rows->converted == nullptr) {
            noteProblem(out, Problem::kOutOfMemory, "not enough memory for a row");
            return false;
        }
    }
    out->fullWidth = static_cast<int32_t>(width);
    out->fullHeight = static_cast<int32_t>(height);
    const PictureSize stored = {out->fullWidth, out->fullHeight};
    const PictureSize shown = fittedSize(stored, largestSide);
    // Shown at stored size: there is no staging row, and rows are written into the picture buffer
    // itself.
    if (shown.width == stored.width && shown.height == stored.height) {
        return allocatePicture(out, width, height);
    }
    // Shrinking: every row passes through this single staging row, at full width.
    rows->row = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 3));
    if (rows->row == nullptr || !startShrinking(&rows->shrinker, stored, shown, topFirst)) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for %lldx%lld pixels",
                    static_cast<long long>(width), static_cast<long long>(height));
        return false;
    }
    // The picture now holds the shrinker's buffer at the shown size, while fullWidth and
    // fullHeight keep the stored size.
    out->data = rows->shrinker.rgb;
    out->width = shown.width;
    out->height = shown.height;
    return true;
}

unsigned char *nextRow(PictureRows *rows) {
    const DecodedPicture &out = *rows->out;
    if (out.data == nullptr || rows->next >= out.fullHeight) {
        return nullptr;
    }
    if (rows->row != nullptr) {
        return rows->row;
    }
    // topFirst puts the first row at the end of the buffer: with height 4, rows 0 to 3 land at 3,
    // 2, 1, 0.
    const int64_t row = rows->topFirst ? out.height - 1 - rows->next : rows->next;
    return out.data + static_cast<size_t>(row) * static_cast<size_t>(out.width) * 3;
}

// The row, converted into sRGB where the picture has a conversion.
const unsigned char *inSrgb(PictureRows *rows, const unsigned char *rgb) {
    if (rows->colour == nullptr) {
        return rgb;
    }
    // fullWidth pixels: the staging row is full width, and when not shrinking fullWidth equals
    // width.
    convertColours(rows->colour, rgb, rows->converted, static_cast<size_t>(rows->out->fullWidth));
    return rows->converted;
}

void putRow(PictureRows *rows) {
    if (rows->row != nullptr) {
        shrinkRow(&rows->shrinker, inSrgb(rows, rows->row));
    } else if (rows->colour != nullptr) {
        // nextRow still returns the row just filled, because next has not moved, and the converted
        // copy is written over it.
        unsigned char *placed = nextRow(rows);
        memcpy(placed, inSrgb(rows, placed), static_cast<size_t>(rows->out->width) * 3);
    }
    ++rows->next;
}

void putRowFrom(PictureRows *rows, const unsigned char *rgb) {
    unsigned char *to = nextRow(rows);
    // Rows past the last one, or with no buffer, are dropped without being counted.
    if (to == nullptr) {
        return;
    }
    rgb = inSrgb(rows, rgb);
    if (rows->row != nullptr) {
        shrinkRow(&rows->shrinker, rgb);
    } else {
        memcpy(to, rgb, static_cast<size_t>(rows->out->width) * 3);
    }
    ++rows->next;
}

void finishRows(PictureRows *rows) {
    if (rows->row != nullptr) { // shrinking, or it could not start
        rows->out->data = finishShrinking(&rows->shrinker);
    }
    free(rows->row);
    rows->row = nullptr;
    free(rows->converted);
    rows->converted = nullptr;
    if (rows->out != nullptr) {
        // The counters are reset, so a second call adds nothing; with out null (a zeroed
        // PictureRows) there is nothing to count.
        rows->out->rowsCame += rows->next - rows->blank;
        rows->next = rows->blank = 0;
    }
}

void putWholePicture(const unsigned char *pixels, int64_t width, int64_t height, int channels,
                     int32_t largestSide, DecodedPicture *out) {
    PictureRows rows = {};
    auto *row = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 3));
    if (row == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a row");
    } else if (startRows(&rows, out, width, height, true, largestSide)) {
        const size_t rowBytes = static_cast<size_t>(width) * channels;
        for (int64_t y = 0; y < height; ++y) {
            // Four channels go over black into the scratch row; any other count is passed on as is
            // and read as RGB.
            if (channels == 4) {
                rgbaOverBlack(pixels + y * rowBytes, static_cast<size_t>(width), row);
                putRowFrom(&rows, row);
            } else {
                putRowFrom(&rows, pixels + y * rowBytes);
            }
        }
    }
    finishRows(&rows);
    free(row);
}

// Scans upward from the bottom row, which is stored first, for any non-zero byte and returns how
// many rows lie from the top down to it. Height 10 with the bottom 3 rows all zero gives 7; an
// all-zero picture gives 0.
int64_t rowsNotBlackFromTop(const DecodedPicture &out, int bytesPerPixel) {
    const size_t rowBytes = static_cast<size_t>(out.width) * bytesPerPixel;
    for (int64_t row = 0; row < out.height; ++row) { // from the bottom
        const unsigned char *pixels = out.data + row * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            if (pixels[i] != 0) {
                return out.height - row;
            }
        }
    }
    return 0;
}
