// PNG through libpng: every colour type and bit depth made 8-bit RGB by
// the library, rows written straight into their place, bottom row first, or
// averaged down as they come. With transparency (an alpha channel or tRNS)
// rows come as RGBA and go over black on their way. An interlaced picture's
// passes each refine the whole of it: shown much smaller than stored, each
// pass's pixels are added straight into the shown pixels they fall in;
// otherwise it comes whole into a buffer with room for alpha, packed in
// place (and shrunk afterwards). An animated PNG shows its default image,
// as decoders that know no animation do.

#include "decoder.h"
#include "exif.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#ifndef PNG_LIBRARY
#define PNG_LIBRARY "libpng16.so.16"
#endif

namespace {

const png_alloc_size_t kLargestChunk = 64 << 20; // what libpng may inflate a chunk to
// Text and colour profiles: nothing the picture needs, and compressed.
const png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT";
const png_uint_32 kLargestSide = INT32_MAX / 3; // the picture limit is checked on the area

struct Libpng {
    Library library;
    bool ready;
    decltype(&png_create_read_struct) newReader;
    decltype(&png_create_info_struct) newInfo;
    decltype(&png_destroy_read_struct) destroy;
    decltype(&png_set_read_fn) setReadFunction;
    decltype(&png_get_io_ptr) source;
    decltype(&png_get_error_ptr) errorTarget;
    decltype(&png_error) error;
    decltype(&png_set_user_limits) setLargestSides;
    decltype(&png_set_chunk_malloc_max) setLargestChunk;
    decltype(&png_set_keep_unknown_chunks) keepChunks;
    decltype(&png_read_info) readInfo;
    decltype(&png_get_IHDR) header;
    decltype(&png_get_valid) has;
    decltype(&png_get_eXIf_1) exif;
    decltype(&png_set_expand) expand;
    decltype(&png_set_scale_16) scale16;
    decltype(&png_set_gray_to_rgb) greyToRgb;
    decltype(&png_read_update_info) updateInfo;
    decltype(&png_get_rowbytes) rowBytes;
    decltype(&png_read_row) readRow;
    decltype(&png_read_image) readImage;
};

Libpng loadLibpng() {
    Libpng api = {};
    api.library = openLibrary(PNG_LIBRARY);
    Library *l = &api.library;
    api.ready =
        bind(l, "png_create_read_struct", &api.newReader) &&
        bind(l, "png_create_info_struct", &api.newInfo) &&
        bind(l, "png_destroy_read_struct", &api.destroy) &&
        bind(l, "png_set_read_fn", &api.setReadFunction) &&
        bind(l, "png_get_io_ptr", &api.source) && bind(l, "png_get_error_ptr", &api.errorTarget) &&
        bind(l, "png_error", &api.error) && bind(l, "png_set_user_limits", &api.setLargestSides) &&
        bind(l, "png_set_chunk_malloc_max", &api.setLargestChunk) &&
        bind(l, "png_set_keep_unknown_chunks", &api.keepChunks) &&
        bind(l, "png_read_info", &api.readInfo) && bind(l, "png_get_IHDR", &api.header) &&
        bind(l, "png_get_valid", &api.has) && bind(l, "png_get_eXIf_1", &api.exif) &&
        bind(l, "png_set_expand", &api.expand) && bind(l, "png_set_scale_16", &api.scale16) &&
        bind(l, "png_set_gray_to_rgb", &api.greyToRgb) &&
        bind(l, "png_read_update_info", &api.updateInfo) &&
        bind(l, "png_get_rowbytes", &api.rowBytes) && bind(l, "png_read_row", &api.readRow) &&
        bind(l, "png_read_image", &api.readImage);
    return api;
}

const Libpng &libpng() {
    static const Libpng api = loadLibpng();
    return api;
}

// What the decoding works with. libpng reports errors by a jump back to
// `failed`, past the frames in between: nothing in them has a destructor,
// and the buffers here are freed by whoever set the jump.
struct Reader {
    const unsigned char *bytes;
    size_t size;
    size_t at;
    int32_t largestSide;
    DecodedPicture *out;
    PictureRows picture;         // where the rows go, when not interlaced
    ScatteredShrinker scattered; // where an interlaced picture's passes go, when shrinking
    png_bytep *rows;             // interlaced, whole: where each row goes, top row first
    png_bytep rgba;              // one row with alpha, on its way over black
    bool packAlpha;              // the picture holds RGBA, to be packed over black
    jmp_buf failed;
};

void readFromMemory(png_structp png, png_bytep to, size_t size) {
    auto *reader = static_cast<Reader *>(libpng().source(png));
    if (size > reader->size - reader->at) {
        libpng().error(png, "the file ends before the picture does");
    }
    memcpy(to, reader->bytes + reader->at, size);
    reader->at += size;
}

[[noreturn]] void fail(png_structp png, png_const_charp message) {
    auto *reader = static_cast<Reader *>(libpng().errorTarget(png));
    noteProblem(reader->out, "%s", message);
    longjmp(reader->failed, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Where the rows go: bottom row first, `pixelBytes` a pixel.
bool placeRows(Reader *reader, size_t pixelBytes) {
    const DecodedPicture &out = *reader->out;
    reader->rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * out.height));
    for (size_t y = 0; reader->rows != nullptr && y < static_cast<size_t>(out.height); ++y) {
        reader->rows[y] =
            out.rgb + (out.height - 1 - y) * static_cast<size_t>(out.width) * pixelBytes;
    }
    return reader->rows != nullptr;
}

// libpng allocates, and clears, as much as a chunk before the pixels says it
// holds before it reads it (too large only draws a warning): each must fit
// in what is left of the file.
bool chunksFitTheFile(const unsigned char *bytes, size_t size) {
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = bigEndian32(bytes + at);
        if (memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            return true;
        }
        if (length > size - at - 8) {
            return false;
        }
        at += 12 + size_t{length};
    }
    return true; // the end comes early: libpng says so
}

// Each pass of an interlaced picture, a row at a time, into the shown
// pixels its pixels fall in (without libpng's interlace handling, which
// needs the whole picture to fill in).
void scatterPasses(const Libpng &api, png_structp png, PictureSize full, bool alpha,
                   Reader *reader) {
    const size_t width = static_cast<size_t>(full.width);
    reader->rgba = static_cast<png_bytep>(malloc(width * 7)); // a row as it comes, and as RGB
    if (reader->rgba == nullptr) {
        noteProblem(reader->out, "not enough memory for a row");
        return;
    }
    unsigned char *rgb = reader->rgba + width * 4;
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(full.width, pass);
        const png_uint_32 rows = columns > 0 ? PNG_PASS_ROWS(full.height, pass) : 0;
        for (png_uint_32 row = 0; row < rows; ++row) {
            api.readRow(png, alpha ? reader->rgba : rgb, nullptr);
            if (alpha) {
                rgbaOverBlack(reader->rgba, columns, rgb);
            }
            scatterRow(&reader->scattered,
                       PNG_PASS_START_ROW(pass) + (int64_t{row} << PNG_PASS_ROW_SHIFT(pass)),
                       PNG_PASS_START_COL(pass), int64_t{1} << PNG_PASS_COL_SHIFT(pass), rgb,
                       columns);
        }
    }
}

// Adding the passes into the shown picture holds 24 bytes a shown pixel,
// decoding it whole 3 or 4 a stored one.
bool worthScattering(PictureSize full, PictureSize shown) {
    return static_cast<int64_t>(shown.width) * shown.height * 8 <
           static_cast<int64_t>(full.width) * full.height;
}

void decodeWith(const Libpng &api, png_structp png, png_infop info, Reader *reader) {
    if (setjmp(reader->failed) != 0) {
        return; // the problem is noted; the rows that came stay
    }
    DecodedPicture *out = reader->out;
    api.setReadFunction(png, reader, readFromMemory);
    api.setLargestSides(png, kLargestSide, kLargestSide);
    api.setLargestChunk(png, kLargestChunk);
    api.keepChunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, sizeof kIgnoredChunks / 5);
    api.readInfo(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    int interlace = 0;
    api.header(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    out->fullWidth = static_cast<int32_t>(width);
    out->fullHeight = static_cast<int32_t>(height);
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (api.exif(png, info, &exifSize, &exif) != 0) {
        out->orientation = exifOrientation(exif, exifSize);
    }
    const bool alpha =
        (colourType & PNG_COLOR_MASK_ALPHA) != 0 || api.has(png, info, PNG_INFO_tRNS);
    const PictureSize full = {out->fullWidth, out->fullHeight};
    const PictureSize shown = fittedSize(full, reader->largestSide);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    const bool scattering = interlaced && worthScattering(full, shown);
    reader->packAlpha = alpha && interlaced && !scattering;
    api.expand(png);
    api.scale16(png);
    api.greyToRgb(png);
    api.updateInfo(png, info);
    if (api.rowBytes(png, info) != size_t{width} * (alpha ? 4 : 3)) {
        noteProblem(out, "libpng gives rows of an unexpected size");
        return;
    }
    if (scattering) {
        if (!checkPictureLimit(out, width, height)) {
            return;
        }
        if (!startScattered(&reader->scattered, full, shown)) {
            noteProblem(out, "not enough memory for %dx%d pixels", shown.width, shown.height);
            return;
        }
        scatterPasses(api, png, full, alpha, reader);
        return;
    }
    if (interlaced) {
        if (allocatePicture(out, width, height, alpha ? 4 : 3) &&
            placeRows(reader, alpha ? 4 : 3)) {
            api.readImage(png, reader->rows);
        }
        return;
    }
    if (!startRows(&reader->picture, out, width, height, true, reader->largestSide)) {
        return;
    }
    reader->rgba = alpha ? static_cast<png_bytep>(malloc(static_cast<size_t>(width) * 4)) : nullptr;
    if (alpha && reader->rgba == nullptr) {
        noteProblem(out, "not enough memory for a row");
        return;
    }
    for (unsigned char *row; (row = nextRow(&reader->picture)) != nullptr;) {
        api.readRow(png, alpha ? reader->rgba : row, nullptr);
        if (alpha) {
            rgbaOverBlack(reader->rgba, width, row);
        }
        putRow(&reader->picture);
    }
}

} // namespace

void openPng() {
    libpng();
}

void decodePng(const EncodedFile &file, DecodedPicture *out) {
    const Libpng &api = libpng();
    if (!api.ready) {
        noteProblem(out, "%s", api.library.problem);
        return;
    }
    if (!chunksFitTheFile(file.bytes, file.size)) {
        noteProblem(out, "the file ends before the picture does");
        return;
    }
    Reader reader = {};
    reader.bytes = file.bytes;
    reader.size = file.size;
    reader.largestSide = file.largestSide;
    reader.out = out;
    png_structp png = api.newReader(PNG_LIBPNG_VER_STRING, &reader, fail, ignoreWarning);
    png_infop info = png != nullptr ? api.newInfo(png) : nullptr;
    if (info == nullptr) {
        noteProblem(out, "not enough memory to read it");
    } else {
        decodeWith(api, png, info, &reader);
    }
    finishRows(&reader.picture);
    if (reader.scattered.sums != nullptr) {
        const PictureSize shown = reader.scattered.shown;
        out->rgb = finishScattered(&reader.scattered);
        out->width = out->rgb != nullptr ? shown.width : 0;
        out->height = out->rgb != nullptr ? shown.height : 0;
    }
    if (reader.packAlpha && out->rgb != nullptr) {
        packToRgb(out, true);
    }
    free(reader.rows);
    free(reader.rgba);
    api.destroy(&png, &info, nullptr);
}
