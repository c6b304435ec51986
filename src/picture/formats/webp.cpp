// WebP through libwebp: lossy, lossless, with or without alpha, written by
// the library bottom row first straight into the picture, scaled down by
// the library itself (averaging) when it is larger than shown; with alpha it
// gives colours already multiplied by it, which is the picture over black.
// An animation shows its first frame, found by libwebpdemux (which also
// finds the EXIF chunk), decoded alone and put in its place on the canvas;
// when every frame is wanted, libwebpdemux's animation decoder composes
// them (frames.h).

#include "exif.h"
#include "format.h"
#include "frames.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>

namespace {

#define LIBWEBP_FUNCTIONS(F)                                                                       \
    F(WebPGetFeaturesInternal)                                                                     \
    F(WebPInitDecoderConfigInternal)                                                               \
    F(WebPIDecode)                                                                                 \
    F(WebPIUpdate)                                                                                 \
    F(WebPIDecGetRGB)                                                                              \
    F(WebPIDelete)                                                                                 \
    F(WebPDemuxInternal)                                                                           \
    F(WebPDemuxGetChunk)                                                                           \
    F(WebPDemuxReleaseChunkIterator)                                                               \
    F(WebPDemuxDelete)                                                                             \
    F(WebPDemuxGetFrame)                                                                           \
    F(WebPDemuxReleaseIterator)                                                                    \
    F(WebPDemuxGetI)                                                                               \
    F(WebPDecode)                                                                                  \
    F(WebPAnimDecoderOptionsInitInternal)                                                          \
    F(WebPAnimDecoderNewInternal)                                                                  \
    F(WebPAnimDecoderGetInfo)                                                                      \
    F(WebPAnimDecoderGetNext)                                                                      \
    F(WebPAnimDecoderDelete)
// libwebpdemux, which holds libwebp among its own libraries: both are
// looked up in it.
LIBRARY(Libwebp, libwebp, WEBPDEMUX_LIBRARY, LIBWEBP_FUNCTIONS)

Problem statusKind(VP8StatusCode status) {
    return status == VP8_STATUS_OUT_OF_MEMORY         ? Problem::kOutOfMemory
           : status == VP8_STATUS_UNSUPPORTED_FEATURE ? Problem::kUnsupported
                                                      : Problem::kDamaged;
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

// How the picture is turned (EXIF) and what its colours mean (ICCP). The
// colours are converted after libwebp has averaged a large picture down.
void readMetadata(const Libwebp &api, const EncodedFile &file, DecodedPicture *out) {
    const WebPData data = {file.bytes, file.size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    WebPDemuxer *demuxer = api.WebPDemuxInternal(&data, 1, &state, WEBP_DEMUX_ABI_VERSION);
    if (demuxer == nullptr) {
        return;
    }
    WebPChunkIterator chunk = {};
    if (api.WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
        out->orientation = exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        api.WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (api.WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) {
        ColourSource source;
        source.profile = chunk.chunk.bytes;
        source.profileSize = chunk.chunk.size;
        useColourSource(out, source);
        api.WebPDemuxReleaseChunkIterator(&chunk);
    }
    api.WebPDemuxDelete(demuxer);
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
    api.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION);
    config.options.flip = 1;
    if (shown.width != full.width || shown.height != full.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = shown.width;
        config.options.scaled_height = shown.height;
    }
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out->data;
    config.output.u.RGBA.stride = static_cast<int>(out->width * pixelBytes);
    config.output.u.RGBA.size = static_cast<size_t>(out->width) * out->height * pixelBytes;
    WebPIDecoder *decoder = api.WebPIDecode(nullptr, 0, &config);
    const VP8StatusCode status = decoder != nullptr
                                     ? api.WebPIUpdate(decoder, file.bytes, file.size)
                                     : VP8_STATUS_OUT_OF_MEMORY;
    int rows = 0;
    if (status != VP8_STATUS_OK) {
        noteProblem(out, statusKind(status), "%s", statusText(status));
        if (decoder != nullptr) {
            api.WebPIDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr);
        }
        // Rows are decoded from the top, which is the end of the buffer.
        memset(out->data, 0, static_cast<size_t>(out->height - rows) * out->width * pixelBytes);
    }
    if (decoder != nullptr) {
        api.WebPIDelete(decoder);
    }
    out->rowsCame = status == VP8_STATUS_OK ? out->height : rows;
    if (alpha) {
        packToRgb(out, false);
    }
}

// The frame alone, premultiplied RGBA (its colours over black), top row
// first; null when it cannot be decoded.
uint8_t *decodeFrame(const Libwebp &api, const WebPIterator &frame) {
    WebPDecoderConfig config;
    api.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION);
    config.output.colorspace = MODE_rgbA;
    if (api.WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) != VP8_STATUS_OK) {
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
    WebPDemuxer *demuxer = api.WebPDemuxInternal(&data, 0, &state, WEBP_DEMUX_ABI_VERSION);
    WebPIterator frame = {};
    const bool found = demuxer != nullptr && api.WebPDemuxGetFrame(demuxer, 1, &frame);
    const bool inside = found && frame.x_offset + int64_t{frame.width} <= out->fullWidth &&
                        frame.y_offset + int64_t{frame.height} <= out->fullHeight;
    uint8_t *pixels = inside ? decodeFrame(api, frame) : nullptr;
    const size_t width = static_cast<size_t>(out->fullWidth);
    auto *black = static_cast<unsigned char *>(calloc(width, 3));
    PictureRows rows = {};
    if (pixels == nullptr || black == nullptr) {
        noteProblem(out, Problem::kDamaged, "the animation's first frame cannot be decoded");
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
    if (file.frames != nullptr && demuxer != nullptr &&
        api.WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT) > 1) {
        file.frames->moving = true;
    }
    if (found) {
        api.WebPDemuxReleaseIterator(&frame);
    }
    if (demuxer != nullptr) {
        api.WebPDemuxDelete(demuxer);
    }
}

// Every frame, as libwebpdemux's animation decoder composes them.
void decodeAnimation(const Libwebp &api, const EncodedFile &file, DecodedPicture *out) {
    WebPAnimDecoderOptions options;
    if (!api.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION)) {
        noteProblem(out, Problem::kUnsupported, "libwebp cannot decode animations");
        return;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data = {file.bytes, file.size};
    WebPAnimDecoder *decoder =
        api.WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION);
    WebPAnimInfo info = {};
    if (decoder == nullptr || !api.WebPAnimDecoderGetInfo(decoder, &info)) {
        noteProblem(out, Problem::kDamaged, "the animation cannot be decoded");
    } else {
        FrameWriter writer = {};
        if (startFrames(&writer, file, out, info.canvas_width, info.canvas_height,
                        info.frame_count)) {
            int previous = 0;
            for (uint32_t i = 0; i < info.frame_count && wantsFrame(&writer); ++i) {
                uint8_t *canvas = nullptr;
                int timestamp = 0;
                if (!api.WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
                    noteProblem(out, Problem::kDamaged, "frame %u of %u cannot be decoded", i + 1,
                                info.frame_count);
                    break;
                }
                putFrame(&writer, canvas, int64_t{timestamp} - previous);
                previous = timestamp;
            }
        }
        finishFrames(&writer, info.loop_count);
    }
    if (decoder != nullptr) {
        api.WebPAnimDecoderDelete(decoder);
    }
}

bool isWebp(const unsigned char *head, size_t size) {
    return startsWith(head, size, "RIFF") && startsWith(head, size, "WEBP", 8);
}

void decodeWebp(const EncodedFile &file, DecodedPicture *out) {
    const Libwebp &api = libwebp();
    WebPBitstreamFeatures features = {};
    const VP8StatusCode status =
        api.WebPGetFeaturesInternal(file.bytes, file.size, &features, WEBP_DECODER_ABI_VERSION);
    if (status != VP8_STATUS_OK) {
        noteProblem(out, statusKind(status), "%s", statusText(status));
        return;
    }
    out->fullWidth = features.width;
    out->fullHeight = features.height;
    readMetadata(api, file, out);
    if (features.has_animation && wantsEveryFrame(file.frames)) {
        out->orientation = 1; // (the frames are shown as stored)
        decodeAnimation(api, file, out);
    } else if (features.has_animation) {
        decodeFirstFrame(api, file, out);
    } else {
        decodeStill(api, file, features.has_alpha != 0, out);
    }
}

const FormatFacts kFacts = {"WebP", ".webp.", "image/webp;", WEBPDEMUX_LIBRARY, false};

} // namespace

extern const PictureFormat webpFormat = {kFacts, isWebp, openLibraryOf<libwebp>, decodeWebp};
