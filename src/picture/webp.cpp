// WebP through libwebp: lossy, lossless, with or without alpha, written by
// the library bottom row first straight into the picture, scaled down by
// the library itself (averaging) when it is larger than shown; with alpha it
// gives colours already multiplied by it, which is the picture over black.
// An animation shows its first frame, through libwebpdemux, which also
// finds the EXIF chunk.

#include "decoder.h"
#include "exif.h"

#include <webp/decode.h>
#include <webp/demux.h>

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
    decltype(&WebPAnimDecoderOptionsInitInternal) initAnimationOptions;
    decltype(&WebPAnimDecoderNewInternal) newAnimation;
    decltype(&WebPAnimDecoderGetNext) nextFrame;
    decltype(&WebPAnimDecoderDelete) deleteAnimation;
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
        bind(d, "WebPDemuxDelete", &api.deleteDemux) &&
        bind(d, "WebPAnimDecoderOptionsInitInternal", &api.initAnimationOptions) &&
        bind(d, "WebPAnimDecoderNewInternal", &api.newAnimation) &&
        bind(d, "WebPAnimDecoderGetNext", &api.nextFrame) &&
        bind(d, "WebPAnimDecoderDelete", &api.deleteAnimation);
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

void decodeFirstFrame(const Libwebp &api, const EncodedFile &file, DecodedPicture *out) {
    if (!checkPictureLimit(out, out->fullWidth, out->fullHeight)) {
        return;
    }
    WebPAnimDecoderOptions options;
    api.initAnimationOptions(&options, WEBP_DEMUX_ABI_VERSION);
    options.color_mode = MODE_rgbA;
    const WebPData data = {file.bytes, file.size};
    WebPAnimDecoder *animation = api.newAnimation(&data, &options, WEBP_DEMUX_ABI_VERSION);
    uint8_t *canvas = nullptr;
    int timestamp = 0;
    PictureRows rows = {};
    if (animation == nullptr || !api.nextFrame(animation, &canvas, &timestamp)) {
        noteProblem(out, "the animation's first frame cannot be decoded");
    } else if (startRows(&rows, out, out->fullWidth, out->fullHeight, true, file.largestSide)) {
        const size_t width = static_cast<size_t>(out->fullWidth);
        for (const uint8_t *from = canvas; unsigned char *row = nextRow(&rows); from += width * 4) {
            for (size_t x = 0; x < width; ++x) {
                memcpy(row + x * 3, from + x * 4, 3);
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
    if (animation != nullptr) {
        api.deleteAnimation(animation);
    }
}

} // namespace

void decodeWebp(const EncodedFile &file, DecodedPicture *out) {
    static const Libwebp api = loadLibwebp();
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
