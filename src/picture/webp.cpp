// WebP through libwebp: lossy, lossless, with or without alpha, written by
// the library bottom row first straight into the picture, scaled down by
// the library itself (averaging) when it is larger than shown; with alpha it
// gives colours already multiplied by it, which is the picture over black.
// An animation shows its first frame, found by libwebpdemux (which also
// finds the EXIF chunk), decoded alone and put in its place on the canvas.

#include "decoder.h"
#include "exif.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>

#ifndef WEBP_LIBRARY
#define WEBP_LIBRARY "libwebp.so.7"
#endif
#ifndef WEBPDEMUX_LIBRARY
#define WEBPDEMUX_LIBRARY "libwebpdemux.so.2"
#endif

namespace {

struct Libwebp {
    Library library;
    Library demuxLibrary;
    bool ready;
    decltype(&WebPGetFeaturesInternal) features;
    decltype(&WebPInitDecoderConfigInternal) initConfig;
    decltype(&WebPIDecode) newDecoder;
    decltype(&WebPIUpdate) update;
    decltype(&WebPIDecGetRGB) decodedRows;
    decltype(&WebPIDelete) deleteDecoder;
    decltype(&WebPDemuxInternal) demux;
    decltype(&WebPDemuxGetChunk) chunk;
    decltype(&WebPDemuxReleaseChunkIterator) releaseChunk;
    decltype(&WebPDemuxDelete) deleteDemux;
    decltype(&WebPDemuxGetFrame) frame;
    decltype(&WebPDemuxReleaseIterator) releaseFrame;
    decltype(&WebPDecode) decode;
};

Libwebp loadLibwebp() {
    Libwebp api = {};
    api.library = openLibrary(WEBP_LIBRARY);
    api.demuxLibrary = openLibrary(WEBPDEMUX_LIBRARY);
    Library *l = &api.library;
    Library *d = &api.demuxLibrary;
    api.ready =
        bind(l, "WebPGetFeaturesInternal", &api.features) &&
        bind(l, "WebPInitDecoderConfigInternal", &api.initConfig) &&
        bind(l, "WebPIDecode", &api.newDecoder) && bind(l, "WebPIUpdate", &api.update) &&
        bind(l, "WebPIDecGetRGB", &api.decodedRows) && bind(l, "WebPIDelete", &api.deleteDecoder) &&
        bind(d, "WebPDemuxInternal", &api.demux) && bind(d, "WebPDemuxGetChunk", &api.chunk) &&
        bind(d, "WebPDemuxReleaseChunkIterator", &api.releaseChunk) &&
        bind(d, "WebPDemuxDelete", &api.deleteDemux) && bind(d, "WebPDemuxGetFrame", &api.frame) &&
        bind(d, "WebPDemuxReleaseIterator", &api.releaseFrame) &&
        bind(l, "WebPDecode", &api.decode);
    return api;
}

const char *statusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory to decode it";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "it uses a feature libwebp does not support";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the file ends before the picture does";
    default:
        return "the picture data is damaged";
    }
}

int orientationOf(const Libwebp &api, const EncodedFile &file) {
    const WebPData data = {file.bytes, file.size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    WebPDemuxer *demuxer = api.demux(&data, 1, &state, WEBP_DEMUX_ABI_VERSION);
    WebPChunkIterator exif = {};
    int orientation = 1;
    if (demuxer != nullptr && api.chunk(demuxer, "EXIF", 1, &exif)) {
        orientation = exifOrientation(exif.chunk.bytes, exif.chunk.size);
        api.releaseChunk(&exif);
    }
    if (demuxer != nullptr) {
        api.deleteDemux(demuxer);
    }
    return orientation;
}

// A still picture, decoded as far as the file goes: what is missing at the
// end stays black, and a picture of which nothing decodes is none.
void decodeStill(const Libwebp &api, const EncodedFile &file, bool alpha, DecodedPicture *out) {
    const size_t pixelBytes = alpha ? 4 : 3;
    const PictureSize full = {out->fullWidth, out->fullHeight};
    const PictureSize shown = fittedSize(full, file.largestSide);
    if (!checkPictureLimit(out, full.width, full.height) ||
        !allocatePicture(out, shown.width, shown.height, static_cast<int>(pixelBytes))) {
        return;
    }
    WebPDecoderConfig config;
    api.initConfig(&config, WEBP_DECODER_ABI_VERSION);
    config.options.flip = 1;
    if (shown.width != full.width || shown.height != full.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = shown.width;
        config.options.scaled_height = shown.height;
    }
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out->rgb;
    config.output.u.RGBA.stride = static_cast<int>(out->width * pixelBytes);
    config.output.u.RGBA.size = static_cast<size_t>(out->width) * out->height * pixelBytes;
    WebPIDecoder *decoder = api.newDecoder(nullptr, 0, &config);
    const VP8StatusCode status =
        decoder != nullptr ? api.update(decoder, file.bytes, file.size) : VP8_STATUS_OUT_OF_MEMORY;
    int rows = 0;
    if (status != VP8_STATUS_OK) {
        noteProblem(out, "%s", statusText(status));
        if (decoder != nullptr) {
            api.decodedRows(decoder, &rows, nullptr, nullptr, nullptr);
        }
        // Rows are decoded from the top, which is the end of the buffer.
        memset(out->rgb, 0, static_cast<size_t>(out->height - rows) * out->width * pixelBytes);
    }
    if (decoder != nullptr) {
        api.deleteDecoder(decoder);
    }
    if (rows == 0 && status != VP8_STATUS_OK) {
        discardPicture(out);
    } else if (alpha) {
        packToRgb(out, false);
    }
}

// The frame alone, premultiplied RGBA (its colours over black), top row
// first; null when it cannot be decoded.
uint8_t *decodeFrame(const Libwebp &api, const WebPIterator &frame) {
    WebPDecoderConfig config;
    api.initConfig(&config, WEBP_DECODER_ABI_VERSION);
    config.output.colorspace = MODE_rgbA;
    if (api.decode(frame.fragment.bytes, frame.fragment.size, &config) != VP8_STATUS_OK) {
        return nullptr;
    }
    uint8_t *rgba = config.output.u.RGBA.rgba; // the caller's, freed with free()
    if (config.output.width != frame.width || config.output.height != frame.height) {
        free(rgba);
        return nullptr;
    }
    return rgba;
}

// The first frame in its place on a canvas that is otherwise transparent,
// so black: a canvas much larger than its frame costs no memory of its own.
void decodeFirstFrame(const Libwebp &api, const EncodedFile &file, DecodedPicture *out) {
    if (!checkPictureLimit(out, out->fullWidth, out->fullHeight)) {
        return;
    }
    const WebPData data = {file.bytes, file.size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    WebPDemuxer *demuxer = api.demux(&data, 0, &state, WEBP_DEMUX_ABI_VERSION);
    WebPIterator frame = {};
    const bool found = demuxer != nullptr && api.frame(demuxer, 1, &frame);
    const bool inside = found && frame.x_offset + int64_t{frame.width} <= out->fullWidth &&
                        frame.y_offset + int64_t{frame.height} <= out->fullHeight;
    uint8_t *pixels = inside ? decodeFrame(api, frame) : nullptr;
    const size_t width = static_cast<size_t>(out->fullWidth);
    auto *black = static_cast<unsigned char *>(calloc(width, 3));
    PictureRows rows = {};
    if (pixels == nullptr || black == nullptr) {
        noteProblem(out, "the animation's first frame cannot be decoded");
    } else if (startRows(&rows, out, out->fullWidth, out->fullHeight, true, file.largestSide)) {
        const int64_t top = frame.y_offset;
        const size_t left = static_cast<size_t>(frame.x_offset);
        const size_t frameWidth = static_cast<size_t>(frame.width);
        for (int64_t y = 0; unsigned char *row = nextRow(&rows); ++y) {
            if (y < top || y >= top + frame.height) {
                putRowFrom(&rows, black);
                continue;
            }
            memset(row, 0, width * 3);
            const uint8_t *from = pixels + static_cast<size_t>(y - top) * frameWidth * 4;
            for (size_t x = 0; x < frameWidth; ++x) {
                memcpy(row + (left + x) * 3, from + x * 4, 3);
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
    free(black);
    free(pixels);
    if (found) {
        api.releaseFrame(&frame);
    }
    if (demuxer != nullptr) {
        api.deleteDemux(demuxer);
    }
}

const Libwebp &libwebp() {
    static const Libwebp api = loadLibwebp();
    return api;
}

} // namespace

void openWebp() {
    libwebp();
}

void decodeWebp(const EncodedFile &file, DecodedPicture *out) {
    const Libwebp &api = libwebp();
    if (!api.ready) {
        noteProblem(out, "%s",
                    api.library.problem[0] != '\0' ? api.library.problem
                                                   : api.demuxLibrary.problem);
        return;
    }
    WebPBitstreamFeatures features = {};
    const VP8StatusCode status =
        api.features(file.bytes, file.size, &features, WEBP_DECODER_ABI_VERSION);
    if (status != VP8_STATUS_OK) {
        noteProblem(out, "%s", statusText(status));
        return;
    }
    out->fullWidth = features.width;
    out->fullHeight = features.height;
    out->orientation = orientationOf(api, file);
    if (features.has_animation) {
        decodeFirstFrame(api, file, out);
    } else {
        decodeStill(api, file, features.has_alpha != 0, out);
    }
}
