// PNG through libspng. Rows are decoded one at a time straight into their
// place, bottom row first; with transparency (an alpha channel or tRNS) each
// row goes over black on its way. Interlaced pictures come whole and are
// placed in one pass. 16-bit channels become 8-bit; an animated PNG shows
// its default image, as decoders that know no animation do.

#include "decoder.h"
#include "exif.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>

#ifndef SPNG_LIBRARY
#define SPNG_LIBRARY "libspng.so.0"
#endif

namespace {

// Text, colour profiles and other chunks held in memory: more is refused.
const size_t kLargestChunk = 64 << 20;

struct Spng {
    Library library;
    bool ready;
    decltype(&spng_ctx_new) newContext;
    decltype(&spng_ctx_free) freeContext;
    decltype(&spng_set_png_buffer) setBuffer;
    decltype(&spng_set_image_limits) setImageLimits;
    decltype(&spng_set_chunk_limits) setChunkLimits;
    decltype(&spng_get_ihdr) header;
    decltype(&spng_get_trns) transparency;
    decltype(&spng_get_exif) exif;
    decltype(&spng_decode_image) decodeImage;
    decltype(&spng_decode_row) decodeRow;
    decltype(&spng_get_row_info) rowInfo;
    decltype(&spng_strerror) errorText;
};

Spng loadSpng() {
    Spng api = {openLibrary(SPNG_LIBRARY), false, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    Library *l = &api.library;
    api.ready =
        bind(l, "spng_ctx_new", &api.newContext) && bind(l, "spng_ctx_free", &api.freeContext) &&
        bind(l, "spng_set_png_buffer", &api.setBuffer) &&
        bind(l, "spng_set_image_limits", &api.setImageLimits) &&
        bind(l, "spng_set_chunk_limits", &api.setChunkLimits) &&
        bind(l, "spng_get_ihdr", &api.header) && bind(l, "spng_get_trns", &api.transparency) &&
        bind(l, "spng_get_exif", &api.exif) && bind(l, "spng_decode_image", &api.decodeImage) &&
        bind(l, "spng_decode_row", &api.decodeRow) && bind(l, "spng_get_row_info", &api.rowInfo) &&
        bind(l, "spng_strerror", &api.errorText);
    return api;
}

void noteError(const Spng &api, int error, DecodedPicture *out) {
    if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_EIDAT_TOO_SHORT) {
        noteProblem(out, "the file ends before the picture does");
    } else {
        noteProblem(out, "%s", api.errorText(error));
    }
}

unsigned char *rowOf(const DecodedPicture &out, size_t topDownRow) {
    const size_t rowBytes = static_cast<size_t>(out.width) * 3;
    return out.rgb + (static_cast<size_t>(out.height) - 1 - topDownRow) * rowBytes;
}

// A row at a time; rows the file does not give stay black.
void decodeRows(const Spng &api, spng_ctx *png, bool alpha, DecodedPicture *out) {
    const size_t width = static_cast<size_t>(out->width);
    unsigned char *rgba = alpha ? static_cast<unsigned char *>(malloc(width * 4)) : nullptr;
    if (alpha && rgba == nullptr) {
        noteProblem(out, "not enough memory for a row");
        return;
    }
    int error = 0;
    do {
        spng_row_info row = {};
        error = api.rowInfo(png, &row);
        unsigned char *to = error == 0 ? rowOf(*out, row.row_num) : nullptr;
        if (error == 0 && alpha) {
            error = api.decodeRow(png, rgba, width * 4);
            if (error == 0 || error == SPNG_EOI) { // the last row comes with SPNG_EOI
                rgbaOverBlack(rgba, width, to);
            }
        } else if (error == 0) {
            error = api.decodeRow(png, to, width * 3);
        }
    } while (error == 0);
    if (error != SPNG_EOI) {
        noteError(api, error, out);
    }
    free(rgba);
}

// The whole picture into a buffer of its own, then placed bottom row first.
void decodeWhole(const Spng &api, spng_ctx *png, bool alpha, int flags, DecodedPicture *out) {
    const size_t width = static_cast<size_t>(out->width);
    const size_t pixelBytes = alpha ? 4 : 3;
    const size_t size = width * out->height * pixelBytes;
    auto *whole = static_cast<unsigned char *>(calloc(size, 1));
    if (whole == nullptr) {
        noteProblem(out, "not enough memory for %dx%d pixels", out->width, out->height);
        return;
    }
    const int error =
        api.decodeImage(png, whole, size, alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8, flags);
    if (error != 0) {
        noteError(api, error, out);
    }
    for (size_t y = 0; y < static_cast<size_t>(out->height); ++y) {
        const unsigned char *from = whole + y * width * pixelBytes;
        if (alpha) {
            rgbaOverBlack(from, width, rowOf(*out, y));
        } else {
            memcpy(rowOf(*out, y), from, width * 3);
        }
    }
    free(whole);
}

void decodeWith(const Spng &api, spng_ctx *png, const EncodedFile &file, DecodedPicture *out) {
    api.setChunkLimits(png, kLargestChunk, kLargestChunk);
    api.setImageLimits(png, INT32_MAX / 3, INT32_MAX / 3); // the picture limit is checked below
    api.setBuffer(png, file.bytes, file.size);
    spng_ihdr header = {};
    int error = api.header(png, &header);
    if (error != 0) {
        noteError(api, error, out);
        return;
    }
    out->fullWidth = static_cast<int32_t>(header.width);
    out->fullHeight = static_cast<int32_t>(header.height);
    if (!allocatePicture(out, header.width, header.height)) {
        return;
    }
    spng_trns transparency = {};
    const bool haveTransparency = api.transparency(png, &transparency) == 0;
    const bool alpha = (header.color_type & 4) != 0 || haveTransparency;
    const int flags = haveTransparency ? SPNG_DECODE_TRNS : 0;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    if (header.interlace_method != SPNG_INTERLACE_NONE) {
        decodeWhole(api, png, alpha, flags, out);
    } else if ((error = api.decodeImage(png, nullptr, 0, format,
                                        flags | SPNG_DECODE_PROGRESSIVE)) != 0) {
        noteError(api, error, out);
    } else {
        decodeRows(api, png, alpha, out);
    }
    spng_exif exif = {};
    if (api.exif(png, &exif) == 0) {
        out->orientation =
            exifOrientation(reinterpret_cast<const unsigned char *>(exif.data), exif.length);
    }
}

} // namespace

void decodePng(const EncodedFile &file, DecodedPicture *out) {
    static const Spng api = loadSpng();
    if (!api.ready) {
        noteProblem(out, "%s", api.library.problem);
        return;
    }
    spng_ctx *png = api.newContext(0);
    if (png == nullptr) {
        noteProblem(out, "not enough memory to read it");
        return;
    }
    decodeWith(api, png, file, out);
    api.freeContext(png);
}
