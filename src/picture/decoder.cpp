/*
 * Shared helpers for decoders: noting a picture's first problem, checking and allocating its size,
 * taking its rows in order, flattening alpha over black, opening shared libraries and encoding
 * linear light as sRGB. A decoder calls startRows once, then for each row either nextRow and
 * putRow or just putRowFrom, then finishRows. When the fitted size is smaller than the stored one,
 * each row goes to a shrinker whose buffer becomes `out->rgb`. Library opening is shared state:
 * once stopOpeningLibraries is called, every later openLibrary fails.
 */
#include "decoder.h"

#include "pixel_buffer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// Only the first message is kept; later ones are dropped, so the report names the earliest
// failure.
void noteProblem(DecodedPicture *out, const char *format, ...) {
    if (out->problem[0] != '\0') {
        return;
    }
    va_list args;
    va_start(args, format);
    vsnprintf(out->problem, sizeof out->problem, format, args);
    va_end(args);
    // Libraries end some messages with a newline; the report adds its own.
    out->problem[strcspn(out->problem, "\n")] = '\0';
}

bool checkPictureLimit(DecodedPicture *out, int64_t width, int64_t height) {
    if (pictureFitsLimit(width, height)) {
        return true;
    }
    // A zero or negative side gets the "no pixels" message; any other size that fails the limit is
    // reported as too large.
    const bool empty = width <= 0 || height <= 0;
    noteProblem(out,
                empty ? "the picture is %lldx%lld: it has no pixels"
                      : "%lldx%lld pixels is more than a picture may have (2 GiB of RGB)",
                static_cast<long long>(width), static_cast<long long>(height));
    return false;
}

bool allocatePicture(DecodedPicture *out, int64_t width, int64_t height, int bytesPerPixel) {
    if (!checkPictureLimit(out, width, height)) {
        return false;
    }
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel;
    out->rgb = allocatePixels(size, true);
    if (out->rgb == nullptr) {
        noteProblem(out, "not enough memory for %lldx%lld pixels", static_cast<long long>(width),
                    static_cast<long long>(height));
        return false;
    }
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    return true;
}

bool startRows(PictureRows *rows, DecodedPicture *out, int64_t width, int64_t height, bool topFirst,
               int32_t largestSide) {
    *rows = PictureRows{out, topFirst, 0, {}, nullptr};
    if (!checkPictureLimit(out, width, height)) {
        return false;
    }
    out->fullWidth = static_cast<int32_t>(width);
    out->fullHeight = static_cast<int32_t>(height);
    const PictureSize stored = {out->fullWidth, out->fullHeight};
    const PictureSize shown = fittedSize(stored, largestSide);
    // When fitting changes nothing, rows are written straight into the picture; otherwise each
    // goes through `rows->row`, a scratch row of width × 3 bytes, into the shrinker.
    if (shown.width == stored.width && shown.height == stored.height) {
        return allocatePicture(out, width, height);
    }
    rows->row = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 3));
    if (rows->row == nullptr || !startShrinking(&rows->shrinker, stored, shown, topFirst)) {
        noteProblem(out, "not enough memory for %lldx%lld pixels", static_cast<long long>(width),
                    static_cast<long long>(height));
        return false;
    }
    out->rgb = rows->shrinker.rgb;
    out->width = shown.width;
    out->height = shown.height;
    return true;
}

unsigned char *nextRow(PictureRows *rows) {
    const DecodedPicture &out = *rows->out;
    // Returns null once `fullHeight` rows have been handed over, or when there is no buffer, so
    // extra rows from a decoder are ignored.
    if (out.rgb == nullptr || rows->next >= out.fullHeight) {
        return nullptr;
    }
    if (rows->row != nullptr) {
        return rows->row;
    }
    // With `topFirst`, the first row given lands in the buffer's last row: with a height of 4,
    // `next` 0 gives row 3 and `next` 3 gives row 0.
    const int64_t row = rows->topFirst ? out.height - 1 - rows->next : rows->next;
    return out.rgb + static_cast<size_t>(row) * static_cast<size_t>(out.width) * 3;
}

void putRow(PictureRows *rows) {
    if (rows->row != nullptr) {
        shrinkRow(&rows->shrinker, rows->row);
    }
    // `next` counts the rows handed over, whether stored or shrunk.
    ++rows->next;
}

void putRowFrom(PictureRows *rows, const unsigned char *rgb) {
    unsigned char *to = nextRow(rows);
    if (to == nullptr) {
        return;
    }
    if (rows->row != nullptr) {
        // While shrinking, the caller's row goes to the shrinker directly; the scratch row is not
        // used.
        shrinkRow(&rows->shrinker, rgb);
    } else {
        memcpy(to, rgb, static_cast<size_t>(rows->out->width) * 3);
    }
    ++rows->next;
}

void finishRows(PictureRows *rows) {
    if (rows->row != nullptr) { // shrinking, or it could not start
        rows->out->rgb = finishShrinking(&rows->shrinker);
    }
    free(rows->row);
    rows->row = nullptr;
}

void putWholePicture(const unsigned char *pixels, int64_t width, int64_t height, int channels,
                     int32_t largestSide, DecodedPicture *out) {
    // Zeroed so that finishRows does nothing harmful when the row could not be allocated.
    PictureRows rows = {};
    auto *row = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 3));
    if (row == nullptr) {
        noteProblem(out, "not enough memory for a row");
    } else if (startRows(&rows, out, width, height, true, largestSide)) {
        const size_t rowBytes = static_cast<size_t>(width) * channels;
        for (int64_t y = 0; y < height; ++y) {
            // Any channel count other than 4 is taken as 3-byte RGB rows and passed on unchanged.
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

void discardPicture(DecodedPicture *out) {
    free(out->rgb);
    out->rgb = nullptr;
    out->width = 0;
    out->height = 0;
}

void packToRgb(DecodedPicture *out, bool straightAlpha) {
    // For example, pixel 1 reads bytes 4 to 7 and writes bytes 3 to 5.
    const size_t pixels = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    unsigned char *rgb = out->rgb;
    // Forwards: each pixel moves down, never onto one not yet read.
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char *rgba = rgb + i * 4;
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
    // If realloc fails, the larger buffer is kept; its first width × height × 3 bytes already hold
    // the RGB.
    void *smaller = realloc(out->rgb, pixels * 3);
    if (smaller != nullptr) {
        out->rgb = static_cast<unsigned char *>(smaller);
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

namespace {
bool g_openingStopped = false; // no library may be opened any more
} // namespace

void stopOpeningLibraries() {
    g_openingStopped = true;
}

Library openLibrary(const char *soname) {
    if (g_openingStopped) {
        // Refused after stopOpeningLibraries, with a message naming the library.
        Library none = {nullptr, ""};
        snprintf(none.problem, sizeof none.problem, "%s was not opened before decoding began",
                 soname);
        return none;
    }
    // RTLD_NOW resolves every symbol at open, so a library missing one fails here rather than at a
    // later call; RTLD_LOCAL keeps its symbols from serving other libraries.
    Library library = {dlopen(soname, RTLD_NOW | RTLD_LOCAL), ""};
    if (library.handle == nullptr) {
        const char *reason = dlerror();
        snprintf(library.problem, sizeof library.problem, "%s",
                 reason != nullptr ? reason : soname);
    }
    return library;
}

void *lookUp(Library *library, const char *name) {
    void *function = library->handle != nullptr ? dlsym(library->handle, name) : nullptr;
    // A problem already noted, such as dlopen's reason, is not overwritten by the missing
    // function's name.
    if (function == nullptr && library->problem[0] == '\0') {
        snprintf(library->problem, sizeof library->problem, "%s is missing from the library", name);
    }
    return function;
}

unsigned char linearToSrgb(float value) {
    // Steps of 1/65535 in linear light: the steepest part of the curve, near
    // black, moves less than a fifth of a level a step.
    static unsigned char table[65536];
    static bool made = false;
    // The table is built on the first call only and reused afterwards.
    if (!made) {
        for (int i = 0; i < 65536; ++i) {
            const double linear = i / 65535.0;
            const double srgb =
                linear <= 0.0031308 ? linear * 12.92 : 1.055 * pow(linear, 1 / 2.4) - 0.055;
            table[i] = static_cast<unsigned char>(lround(srgb * 255));
        }
        made = true;
    }
    if (!(value > 0)) { // NaN too
        return 0;
    }
    // Adding 0.5 before truncating rounds to the nearest step: 0.5 becomes step 32768, and
    // anything from 1 up gives 255.
    return value >= 1 ? 255 : table[static_cast<int>(value * 65535 + 0.5f)];
}
