// OpenEXR through its C core library: the first part, in scanlines or
// tiles (the full-resolution level), any compression the library knows;
// its R, G and B channels, or Y for a grey picture. Decoded a band of rows
// at a time (a chunk of scanlines, or a row of tiles) as half floats, then put
// in sRGB: linear values clipped to 0..1 (exposure 0). EXR keeps colours
// multiplied by alpha, which is the picture over black, so A is not needed.

#include "format.h"

#include <OpenEXR/openexr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

#define LIBEXR_FUNCTIONS(F)                                                                        \
    F(exr_start_read)                                                                              \
    F(exr_finish)                                                                                  \
    F(exr_get_user_data)                                                                           \
    F(exr_get_storage)                                                                             \
    F(exr_get_data_window)                                                                         \
    F(exr_get_channels)                                                                            \
    F(exr_attr_get_chromaticities)                                                                 \
    F(exr_get_scanlines_per_chunk)                                                                 \
    F(exr_get_tile_descriptor)                                                                     \
    F(exr_read_scanline_chunk_info)                                                                \
    F(exr_read_tile_chunk_info)                                                                    \
    F(exr_decoding_initialize)                                                                     \
    F(exr_decoding_update)                                                                         \
    F(exr_decoding_choose_default_routines)                                                        \
    F(exr_decoding_run)                                                                            \
    F(exr_decoding_destroy)
LIBRARY(Libexr, libexr, EXR_LIBRARY, LIBEXR_FUNCTIONS)

// Each half float's value (linear light) in sRGB.
unsigned char g_srgbOfHalf[65536];

float halfToFloat(uint16_t half) {
    const int exponent = half >> 10 & 31;
    const float mantissa = static_cast<float>(half & 1023);
    const float magnitude = exponent == 0    ? ldexpf(mantissa, -24)
                            : exponent == 31 ? (mantissa == 0 ? INFINITY : NAN)
                                             : ldexpf(mantissa + 1024, exponent - 25);
    return half & 0x8000 ? -magnitude : magnitude;
}

void makeSrgbOfHalf() {
    for (unsigned half = 0; half < 65536; ++half) {
        g_srgbOfHalf[half] = linearToSrgb(halfToFloat(static_cast<uint16_t>(half)));
    }
}

struct Source {
    const EncodedFile *file;
    DecodedPicture *out;
};

int64_t readSource(exr_const_context_t, void *data, void *buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
    const EncodedFile &file = *static_cast<Source *>(data)->file;
    const uint64_t count = offset >= file.size         ? 0
                           : size < file.size - offset ? size
                                                       : file.size - offset;
    memcpy(buffer, file.bytes + offset, count);
    // Past the end the library is given zeros, never what its buffer held
    // before: it does not always check how much was read.
    memset(static_cast<unsigned char *>(buffer) + count, 0, size - count);
    return static_cast<int64_t>(count);
}

// The library's buffers start as zeros: from a damaged file it can unpack
// more than it decoded, and what it shows must not depend on what its
// memory held before.
void *allocateZeroed(size_t size) {
    return calloc(1, size);
}

int64_t sizeOfSource(exr_const_context_t, void *data) {
    return static_cast<int64_t>(static_cast<Source *>(data)->file->size);
}

void noteError(exr_const_context_t context, exr_result_t, const char *message) {
    void *data = nullptr;
    if (context != nullptr && libexr().exr_get_user_data(context, &data) == EXR_ERR_SUCCESS &&
        data != nullptr) {
        noteProblem(static_cast<Source *>(data)->out, Problem::kDamaged, "%s", message);
    }
}

// A band of rows, 4 half floats a pixel (R, G, B, and one that every other
// channel is written to: the library writes them all; Y goes to R), and
// which channel goes where. Four halves a pixel in this order are a layout
// the library fills without a pass of its own.
const int kHalves = 4;
const int kOther = 3;

struct Band {
    uint16_t *pixels;
    int64_t width;
    int64_t top; // its first row, from the data window's
    int64_t rows;
    int64_t tileWidth; // 0: scanlines; tiles give their place in tiles
    int64_t tileHeight;
    int channelAt[64]; // kOther for the channels not shown
    bool grey;
};

// Decodes one chunk into its place in the band; false when it could not.
bool decodeChunk(exr_context_t context, const exr_chunk_info_t &chunk,
                 const exr_attr_box2i_t &window, Band *band, exr_decode_pipeline_t *decoder,
                 bool *started) {
    const Libexr &api = libexr();
    const exr_result_t prepared = *started
                                      ? api.exr_decoding_update(context, 0, &chunk, decoder)
                                      : api.exr_decoding_initialize(context, 0, &chunk, decoder);
    if (prepared != EXR_ERR_SUCCESS) {
        return false;
    }
    *started = true;
    for (int i = 0; i < decoder->channel_count; ++i) {
        exr_coding_channel_info_t &channel = decoder->channels[i];
        const int at = i < 64 ? band->channelAt[i] : kOther;
        const int64_t row = band->tileHeight > 0 ? 0 : chunk.start_y - window.min.y - band->top;
        const int64_t column = band->tileWidth > 0 ? int64_t{chunk.start_x} * band->tileWidth
                                                   : chunk.start_x - window.min.x;
        if (column < 0 || column + channel.width > band->width || row < 0 ||
            row + channel.height > band->rows) {
            return false;
        }
        channel.decode_to_ptr =
            reinterpret_cast<uint8_t *>(band->pixels + (row * band->width + column) * kHalves + at);
        channel.user_pixel_stride = kHalves * sizeof(uint16_t);
        channel.user_line_stride = static_cast<int32_t>(band->width * kHalves * sizeof(uint16_t));
        channel.user_data_type = EXR_PIXEL_HALF;
        channel.user_bytes_per_element = sizeof(uint16_t);
    }
    return api.exr_decoding_choose_default_routines(context, 0, decoder) == EXR_ERR_SUCCESS &&
           api.exr_decoding_run(context, 0, decoder) == EXR_ERR_SUCCESS;
}

// Which of the band's places each channel of the part goes to; false
// when the part has no colour or grey channels, or subsamples them.
bool mapChannels(const exr_attr_chlist_t &list, Band *band, DecodedPicture *out) {
    const char *const kColours[3] = {"R", "G", "B"};
    bool colour = false;
    bool grey = false;
    for (int i = 0; i < list.num_channels && i < 64; ++i) {
        const exr_attr_chlist_entry_t &entry = list.entries[i];
        const char *name = entry.name.str;
        band->channelAt[i] = kOther;
        for (int c = 0; c < 3; ++c) {
            if (strcmp(name, kColours[c]) == 0) {
                band->channelAt[i] = c;
                colour = true;
            }
        }
        grey |= strcmp(name, "Y") == 0;
        const bool shown = band->channelAt[i] != kOther || strcmp(name, "Y") == 0;
        if (shown && (entry.x_sampling != 1 || entry.y_sampling != 1)) {
            noteProblem(out, Problem::kUnsupported,
                        "its channel %s is subsampled, which this viewer does not read", name);
            return false;
        }
    }
    band->grey = grey && !colour;
    for (int i = 0; band->grey && i < list.num_channels && i < 64; ++i) {
        if (strcmp(list.entries[i].name.str, "Y") == 0) {
            band->channelAt[i] = 0;
        }
    }
    if (!colour && !grey) {
        noteProblem(out, Problem::kDamaged, "it has no R, G, B or Y channel");
        return false;
    }
    return true;
}

void putBand(const Band &band, int64_t rows, PictureRows *picture) {
    for (int64_t y = 0; y < rows; ++y) {
        unsigned char *row = nextRow(picture);
        if (row == nullptr) {
            return;
        }
        const uint16_t *p = band.pixels + y * band.width * kHalves;
        for (int64_t x = 0; x < band.width; ++x, p += kHalves) {
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = g_srgbOfHalf[p[band.grey ? 0 : c]];
            }
        }
        putRow(picture);
    }
}

// The primaries and white the part's linear values are of, where it says
// (BT.709's, sRGB's, where not): its rows, put in sRGB's curve as they are
// decoded, are then converted from those into sRGB's.
void useChromaticities(exr_context_t context, DecodedPicture *out) {
    exr_attr_chromaticities_t given = {};
    if (libexr().exr_attr_get_chromaticities(context, 0, "chromaticities", &given) !=
        EXR_ERR_SUCCESS) {
        return;
    }
    ColourSource source;
    const float xy[8] = {given.red_x,  given.red_y,  given.green_x, given.green_y,
                         given.blue_x, given.blue_y, given.white_x, given.white_y};
    for (int i = 0; i < 8; ++i) {
        source.xy[i] = xy[i];
    }
    source.chromaticities = true;
    source.transfer = 13; // sRGB's curve, which the rows are put in
    useColourSource(out, source);
}

// Decodes the part band by band into the shown picture.
void decodePart(exr_context_t context, const EncodedFile &file, DecodedPicture *out) {
    const Libexr &api = libexr();
    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    exr_attr_box2i_t window = {};
    const exr_attr_chlist_t *list = nullptr;
    Band band = {};
    if (api.exr_get_storage(context, 0, &storage) != EXR_ERR_SUCCESS ||
        api.exr_get_data_window(context, 0, &window) != EXR_ERR_SUCCESS ||
        api.exr_get_channels(context, 0, &list) != EXR_ERR_SUCCESS || list == nullptr ||
        !mapChannels(*list, &band, out)) {
        noteProblem(out, Problem::kDamaged, "its header is damaged");
        return;
    }
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) {
        noteProblem(out, Problem::kUnsupported, "deep pictures are not ones this viewer reads");
        return;
    }
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    int32_t bandRows = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    if (storage == EXR_STORAGE_SCANLINE) {
        api.exr_get_scanlines_per_chunk(context, 0, &bandRows);
    } else if (api.exr_get_tile_descriptor(context, 0, &tileWidth, &tileHeight, nullptr, nullptr) ==
               EXR_ERR_SUCCESS) {
        bandRows = static_cast<int32_t>(tileHeight);
    }
    useChromaticities(context, out);
    PictureRows rows = {};
    if (bandRows < 1 || bandRows > 4096 || (storage == EXR_STORAGE_TILED && tileWidth < 1) ||
        !startRows(&rows, out, width, height, true, file.largestSide)) {
        noteProblem(out, Problem::kDamaged, "its chunks are damaged");
        finishRows(&rows);
        return;
    }
    band.width = width;
    band.rows = bandRows;
    band.tileWidth = tileWidth;
    band.tileHeight = storage == EXR_STORAGE_TILED ? tileHeight : 0;
    const size_t bandHalves = static_cast<size_t>(width) * bandRows * kHalves;
    band.pixels = static_cast<uint16_t *>(calloc(bandHalves, sizeof(uint16_t)));
    exr_decode_pipeline_t decoder = {};
    bool started = false;
    bool failed = band.pixels == nullptr;
    for (band.top = 0; band.top < height && !failed; band.top += bandRows) {
        const int64_t y = window.min.y + band.top;
        exr_chunk_info_t chunk = {};
        if (storage == EXR_STORAGE_SCANLINE) {
            failed = api.exr_read_scanline_chunk_info(context, 0, static_cast<int>(y), &chunk) !=
                         EXR_ERR_SUCCESS ||
                     !decodeChunk(context, chunk, window, &band, &decoder, &started);
        }
        for (int64_t tx = 0; storage == EXR_STORAGE_TILED && !failed && tx * tileWidth < width;
             ++tx) {
            failed = api.exr_read_tile_chunk_info(context, 0, static_cast<int>(tx),
                                                  static_cast<int>(band.top / bandRows), 0, 0,
                                                  &chunk) != EXR_ERR_SUCCESS ||
                     !decodeChunk(context, chunk, window, &band, &decoder, &started);
        }
        const int64_t count = height - band.top < bandRows ? height - band.top : bandRows;
        if (failed) { // what the chunk left is not shown
            memset(band.pixels, 0, bandHalves * sizeof(uint16_t));
            rows.blank += count;
        }
        putBand(band, count, &rows);
    }
    if (failed) {
        noteProblem(out, Problem::kDamaged, "the picture data is damaged or cut short");
    }
    if (started) {
        api.exr_decoding_destroy(context, &decoder);
    }
    free(band.pixels);
    finishRows(&rows);
}

bool isExr(const unsigned char *head, size_t size) {
    return startsWith(head, size, "\x76\x2F\x31\x01");
}

const Library *openExr() {
    static bool made = false;
    if (!made) {
        makeSrgbOfHalf();
        made = true;
    }
    return &libexr().library;
}

void decodeExr(const EncodedFile &file, DecodedPicture *out) {
    openExr();
    const Libexr &api = libexr();
    Source source = {&file, out};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = noteError;
    init.user_data = &source;
    init.read_fn = readSource;
    init.size_fn = sizeOfSource;
    init.alloc_fn = allocateZeroed;
    init.free_fn = free;
    exr_context_t context = nullptr;
    if (api.exr_start_read(&context, "picture", &init) != EXR_ERR_SUCCESS) {
        noteProblem(out, Problem::kDamaged, "its header is damaged");
    } else {
        decodePart(context, file, out);
    }
    if (context != nullptr) {
        api.exr_finish(&context);
    }
}

const FormatFacts kFacts = {"OpenEXR", ".exr.", "image/x-exr;", EXR_LIBRARY, false};

} // namespace

extern const PictureFormat exrFormat = {kFacts, isExr, openExr, decodeExr};
