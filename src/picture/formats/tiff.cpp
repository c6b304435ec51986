// TIFF through libtiff: the first page, in any photometric interpretation
// that libtiff's RGBA interface turns into colour. It reads bands of whole
// strips or tiles into a small raster (its alpha already multiplied in,
// which is the picture over black) and each band's rows go on into place or
// are averaged down; the orientation tag is left to the turn that follows,
// like EXIF's.

#include "format.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint32_t kBandPixels = 1 << 20; // a band has at least this many, when rows allow

#define LIBTIFF_FUNCTIONS(F)                                                                       \
    F(TIFFOpenOptionsAlloc)                                                                        \
    F(TIFFOpenOptionsFree)                                                                         \
    F(TIFFOpenOptionsSetMaxSingleMemAlloc)                                                         \
    F(TIFFOpenOptionsSetErrorHandlerExtR)                                                          \
    F(TIFFOpenOptionsSetWarningHandlerExtR)                                                        \
    F(TIFFClientOpenExt)                                                                           \
    F(TIFFClose)                                                                                   \
    F(TIFFGetField)                                                                                \
    F(TIFFGetFieldDefaulted)                                                                       \
    F(TIFFReadScanline)                                                                            \
    F(TIFFScanlineSize64)                                                                          \
    F(TIFFIsTiled)                                                                                 \
    F(TIFFRGBAImageOK)                                                                             \
    F(TIFFRGBAImageBegin)                                                                          \
    F(TIFFRGBAImageGet)                                                                            \
    F(TIFFRGBAImageEnd)
LIBRARY(Libtiff, libtiff, TIFF_LIBRARY, LIBTIFF_FUNCTIONS)

// The file in memory, as libtiff reads it: mapped, so that it copies nothing.
using MemoryFile = FileCursor;

tmsize_t readMemory(thandle_t handle, void *to, tmsize_t size) {
    return static_cast<tmsize_t>(
        readAtCursor(static_cast<MemoryFile *>(handle), to, static_cast<size_t>(size)));
}

tmsize_t writeNothing(thandle_t, void *, tmsize_t) {
    return -1;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(handle);
    const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->size : 0;
    file->at = base + offset;
    return file->at;
}

int closeNothing(thandle_t) {
    return 0;
}

toff_t memorySize(thandle_t handle) {
    return static_cast<MemoryFile *>(handle)->size;
}

int mapMemory(thandle_t handle, void **base, toff_t *size) {
    auto *file = static_cast<MemoryFile *>(handle);
    *base = const_cast<unsigned char *>(file->bytes); // opened for reading only
    *size = file->size;
    return 1;
}

void unmapNothing(thandle_t, void *, toff_t) {}

int noteError(TIFF *, void *picture, const char *, const char *format, va_list args) {
    char text[sizeof DecodedPicture::problem];
    vsnprintf(text, sizeof text, format, args);
    noteProblem(static_cast<DecodedPicture *>(picture), Problem::kDamaged, "%s", text);
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1; // unknown tags and the like: nothing the picture suffers from
}

// Rows a band takes: whole strips or rows of tiles, so that none is decoded twice.
uint32_t bandRows(const Libtiff &api, TIFF *tiff, uint32_t width, uint32_t height) {
    uint32_t unit = 0;
    if (api.TIFFIsTiled(tiff)) {
        api.TIFFGetFieldDefaulted(tiff, TIFFTAG_TILELENGTH, &unit);
    } else {
        api.TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    unit = unit == 0 || unit > height ? height : unit;
    const uint32_t wanted = kBandPixels / width + 1;
    const uint32_t units = (wanted + unit - 1) / unit;
    return units > height / unit ? height : units * unit;
}

// What a page's pixels are, where they are read here a row at a time to
// go through its profile: 8-bit CMYK, or 16-bit RGB with or without
// straight alpha, pixel after pixel in strips. False for any other page
// (libtiff's RGBA reading then takes it).
bool rawPixels(const Libtiff &api, TIFF *tiff, Pixels *pixels) {
    uint16_t photometric = 0;
    uint16_t inks = INKSET_CMYK;
    uint16_t samples = 0;
    uint16_t bits = 0;
    uint16_t planes = PLANARCONFIG_CONTIG;
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planes);
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (planes != PLANARCONFIG_CONTIG || api.TIFFIsTiled(tiff)) {
        return false;
    }
    if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && samples == 4 && bits == 8) {
        *pixels = Pixels::kCmyk8;
        return true;
    }
    const bool straightAlpha =
        samples == 4 && extraCount == 1 && extra != nullptr && extra[0] == EXTRASAMPLE_UNASSALPHA;
    if (photometric == PHOTOMETRIC_RGB && bits == 16 && (samples == 3 || straightAlpha)) {
        *pixels = samples == 3 ? Pixels::kRgb16 : Pixels::kRgba16;
        return true;
    }
    return false;
}

// A page of `pixels` (rawPixels) through its profile, a CMYK one through
// its press profile, a 16-bit RGB one before it is made 8-bit, a row at a
// time; false when its profile cannot be used (libtiff's own reading then
// takes it).
bool decodeRaw(const Libtiff &api, TIFF *tiff, Pixels pixels, const ColourSource &source,
               int32_t largestSide, DecodedPicture *out) {
    uint32_t width = 0;
    uint32_t height = 0;
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_IMAGEWIDTH, &width);
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_IMAGELENGTH, &height);
    const bool alpha = pixels == Pixels::kRgba16;
    const uint64_t rowBytes = uint64_t{width} * (pixels == Pixels::kRgb16 ? 6 : alpha ? 8 : 4);
    const ColourTransform *transform =
        api.TIFFScanlineSize64(tiff) == rowBytes ? colourTransform(source, pixels, out) : nullptr;
    if (transform == nullptr) {
        return false;
    }
    PictureRows rows = {};
    auto *stored = static_cast<unsigned char *>(malloc(rowBytes));
    auto *rgba = static_cast<unsigned char *>(malloc(size_t{width} * 4));
    auto *rgb = static_cast<unsigned char *>(malloc(size_t{width} * 3));
    if (stored == nullptr || rgba == nullptr || rgb == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a row");
    } else if (startRows(&rows, out, width, height, true, largestSide)) {
        for (uint32_t y = 0; nextRow(&rows) != nullptr; ++y) {
            if (api.TIFFReadScanline(tiff, stored, y, 0) != 1) {
                break; // the rest stays black
            }
            convertColours(transform, stored, alpha ? rgba : rgb, width);
            if (alpha) {
                rgbaOverBlack(rgba, width, rgb);
            }
            putRowFrom(&rows, rgb);
        }
    }
    finishRows(&rows);
    free(stored);
    free(rgba);
    free(rgb);
    return true;
}

void decodePage(const Libtiff &api, TIFF *tiff, int32_t largestSide, DecodedPicture *out) {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    api.TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    out->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    ColourSource source;
    uint32_t profileSize = 0;
    void *profile = nullptr;
    if (api.TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 1) {
        source.profile = static_cast<const unsigned char *>(profile);
        source.profileSize = profileSize;
    }
    Pixels pixels = Pixels::kRgb8;
    const bool raw = rawPixels(api, tiff, &pixels);
    if (raw && source.profile != nullptr &&
        decodeRaw(api, tiff, pixels, source, largestSide, out)) {
        return;
    }
    if (!raw || pixels != Pixels::kCmyk8) {
        useColourSource(out, source); // (libtiff's CMYK is its own rough RGB)
    }
    char reason[1024] = "";
    TIFFRGBAImage rgba = {};
    if (!api.TIFFRGBAImageOK(tiff, reason) || !api.TIFFRGBAImageBegin(&rgba, tiff, 0, reason)) {
        noteProblem(out, Problem::kDamaged, "%s", reason);
        return;
    }
    // Rows as stored, top first: the turn afterwards does what the tag says.
    rgba.orientation = ORIENTATION_TOPLEFT;
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    PictureRows rows = {};
    const uint32_t band = startRows(&rows, out, rgba.width, rgba.height, true, largestSide)
                              ? bandRows(api, tiff, rgba.width, rgba.height)
                              : 0;
    auto *raster = band > 0 ? static_cast<uint32_t *>(
                                  calloc(static_cast<size_t>(rgba.width) * band, sizeof(uint32_t)))
                            : nullptr;
    if (band > 0 && raster == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a band of rows");
    }
    const size_t width = rgba.width;
    for (uint32_t top = 0; raster != nullptr && top < rgba.height; top += band) {
        const uint32_t count = rgba.height - top < band ? rgba.height - top : band;
        memset(raster, 0, width * count * sizeof(uint32_t));
        rgba.row_offset = static_cast<int>(top);
        if (!api.TIFFRGBAImageGet(&rgba, raster, rgba.width, count)) {
            rows.blank += count; // what fails stays black
        }
        for (uint32_t y = 0; y < count; ++y) {
            unsigned char *to = nextRow(&rows);
            const uint32_t *from = raster + y * width;
            for (size_t x = 0; x < width; ++x) {
                to[x * 3] = static_cast<unsigned char>(TIFFGetR(from[x]));
                to[x * 3 + 1] = static_cast<unsigned char>(TIFFGetG(from[x]));
                to[x * 3 + 2] = static_cast<unsigned char>(TIFFGetB(from[x]));
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
    free(raster);
    api.TIFFRGBAImageEnd(&rgba);
}

// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool isTiff(const unsigned char *head, size_t size) {
    return size >= 4 &&
           ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 &&
             (head[2] == 42 || head[2] == 43)) ||
            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

void decodeTiff(const EncodedFile &file, DecodedPicture *out) {
    const Libtiff &api = libtiff();
    TIFFOpenOptions *options = api.TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to read it");
        return;
    }
    api.TIFFOpenOptionsSetMaxSingleMemAlloc(options,
                                            kLargestPictureBytes); // as large as one whole picture
    api.TIFFOpenOptionsSetErrorHandlerExtR(options, noteError, out);
    api.TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    MemoryFile memory = {file.bytes, file.size, 0};
    TIFF *tiff =
        api.TIFFClientOpenExt("picture", "r", &memory, readMemory, writeNothing, seekMemory,
                              closeNothing, memorySize, mapMemory, unmapNothing, options);
    api.TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        noteProblem(out, Problem::kUnsupported, "not a TIFF libtiff can read");
        return;
    }
    decodePage(api, tiff, file.largestSide, out);
    api.TIFFClose(tiff);
}

const FormatFacts kFacts = {"TIFF", ".tif.tiff.", "image/tiff;", TIFF_LIBRARY, false};

} // namespace

extern const PictureFormat tiffFormat = {kFacts, isTiff, openLibraryOf<libtiff>, decodeTiff};
