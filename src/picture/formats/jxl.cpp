// JPEG XL through libjxl, with its threads: the first frame of an
// animation, colours in sRGB where the picture is stored in libjxl's own
// colour space (its lossy mode), through its profile otherwise, 8 bits a channel, alpha over black,
// and its orientation handed to the front. Decoded whole, top row first, then its rows into the
// shown picture. A cut file shows what came of it. When every frame of an
// animation is wanted, libjxl composes and turns them (frames.h).

#include "format.h"
#include "frames.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every libjxl function this file calls through libjxl() is named in this list, which LIBRARY
// below takes as its last argument; a newly used function must be added here too.
#define LIBJXL_FUNCTIONS(F)                                                                        \
    F(JxlDecoderCreate)                                                                            \
    F(JxlDecoderDestroy)                                                                           \
    F(JxlDecoderSubscribeEvents)                                                                   \
    F(JxlDecoderSetParallelRunner)                                                                 \
    F(JxlDecoderSetInput)                                                                          \
    F(JxlDecoderCloseInput)                                                                        \
    F(JxlDecoderProcessInput)                                                                      \
    F(JxlDecoderGetBasicInfo)                                                                      \
    F(JxlDecoderSetPreferredColorProfile)                                                          \
    F(JxlDecoderGetColorAsEncodedProfile)                                                          \
    F(JxlDecoderGetICCProfileSize)                                                                 \
    F(JxlDecoderGetColorAsICCProfile)                                                              \
    F(JxlDecoderImageOutBufferSize)                                                                \
    F(JxlDecoderSetImageOutBuffer)                                                                 \
    F(JxlDecoderSetUnpremultiplyAlpha)                                                             \
    F(JxlDecoderFlushImage)                                                                        \
    F(JxlDecoderSetKeepOrientation)                                                                \
    F(JxlDecoderGetFrameHeader)
LIBRARY(Libjxl, libjxl, JXL_LIBRARY, LIBJXL_FUNCTIONS)

#define LIBJXL_THREADS_FUNCTIONS(F)                                                                \
    F(JxlThreadParallelRunner)                                                                     \
    F(JxlThreadParallelRunnerCreate)                                                               \
    F(JxlThreadParallelRunnerDestroy)                                                              \
    F(JxlThreadParallelRunnerDefaultNumWorkerThreads)
LIBRARY(LibjxlThreads, libjxlThreads, JXL_THREADS_LIBRARY, LIBJXL_THREADS_FUNCTIONS)

// The threads to decode with, counted once, while /sys may still be read.
size_t workers() {
    // A function-local static is set once, on the first call, even with several threads; it is 0
    // when the threads library is not loaded, and that count then reaches
    // JxlThreadParallelRunnerCreate as it is.
    static const size_t count =
        libjxlThreads().library.ready()
            ? libjxlThreads().JxlThreadParallelRunnerDefaultNumWorkerThreads()
            : 0;
    return count;
}

// The state that prepare, takeProfile, decodeFrame and the animation steps pass along;
// decodeJpegXl zero-fills it, creates the decoder and runner, and frees pixels and destroys both
// at its end, whichever path ran.
struct Decoding {
    JxlDecoder *decoder;
    void *runner;
    JxlBasicInfo info;
    JxlPixelFormat format;
    unsigned char *pixels; // top row first, as the format says
    int64_t width;         // as stored
    int64_t height;
    // Filled either by fromEncoding or by takeProfile's ICC branch; when both fail it keeps the
    // zero-filled default.
    ColourSource colours; // what the pixels' colours mean, as libjxl gives them
    // colours.profile points into this string's storage, so the string must not be resized or
    // destroyed while colours is still used.
    std::string profile;  // its profile, where it is one
};

// The encoding requested of libjxl in both paths; only its named fields are set, and the custom xy
// arrays and gamma are left zero.
const JxlColorEncoding kSrgb = {JXL_COLOR_SPACE_RGB,
                                JXL_WHITE_POINT_D65,
                                {},
                                JXL_PRIMARIES_SRGB,
                                {},
                                {},
                                {},
                                JXL_TRANSFER_FUNCTION_SRGB,
                                0,
                                JXL_RENDERING_INTENT_PERCEPTUAL};

// Primaries, white and transfer told by name or number, as PNG tells them.
bool fromEncoding(const JxlColorEncoding &encoding, ColourSource *source) {
    // Grey and XYB encodings are not described here; the false return sends takeProfile on to the
    // ICC profile.
    if (encoding.color_space != JXL_COLOR_SPACE_RGB) {
        return false;
    }
    // Unlike the file-level kSrgb, this local array holds the sRGB primaries' xy (red, green,
    // blue) and then D65 white, in the layout of source->xy that the default branch and the white
    // copy below also use.
    const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    const double kWhites[][2] = {{0.3127, 0.3290}, {1 / 3.0, 1 / 3.0}, {0.314, 0.351}};
    // A named white point takes its xy from kWhites; any other white point takes the custom xy
    // libjxl reports.
    const double *white = encoding.white_point == JXL_WHITE_POINT_D65   ? kWhites[0]
                          : encoding.white_point == JXL_WHITE_POINT_E   ? kWhites[1]
                          : encoding.white_point == JXL_WHITE_POINT_DCI ? kWhites[2]
                                                                        : encoding.white_point_xy;
    switch (encoding.primaries) {
    case JXL_PRIMARIES_SRGB:
        // This also writes D65 into xy[6..7], which the white copy below then overwrites with the
        // file's real white point.
        memcpy(source->xy, kSrgb, sizeof kSrgb);
        break;
    case JXL_PRIMARIES_2100:
    case JXL_PRIMARIES_P3:
        source->primaries = encoding.primaries == JXL_PRIMARIES_P3 ? 12 : 9; // H.273's codes
        break;
    default:
        memcpy(source->xy, encoding.primaries_red_xy, 2 * sizeof(double));
        memcpy(source->xy + 2, encoding.primaries_green_xy, 2 * sizeof(double));
        memcpy(source->xy + 4, encoding.primaries_blue_xy, 2 * sizeof(double));
        break;
    }
    // Chromaticities count only when no H.273 code was set, so P3 and 2100 are told by code and
    // every other case by the xy array.
    source->chromaticities = source->primaries == 0;
    memcpy(source->xy + 6, white, 2 * sizeof(double));
    if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA) {
        source->gamma = encoding.gamma;
    } else if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_DCI) {
        // 1/2.6 ≈ 0.385 is the encoding exponent of DCI's 2.6 power, in the same sense as libjxl's
        // gamma field.
        source->gamma = 1 / 2.6;
    } else {
        source->transfer = encoding.transfer_function; // H.273's numbering
    }
    return true;
}

// What the pixels' colours will mean as they come: sRGB where libjxl
// converts (its own colour space); the file's own otherwise, by name where
// it has them so, else its ICC profile.
void takeProfile(Decoding *d) {
    // The target-data query runs after SetPreferredColorProfile, so for XYB it already reports the
    // sRGB that libjxl will convert to.
    JxlColorEncoding encoding = {};
    if (libjxl().JxlDecoderGetColorAsEncodedProfile(
            d->decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS &&
        fromEncoding(encoding, &d->colours)) {
        return;
    }
    size_t size = 0;
    // Reached when the encoding is not RGB or cannot be had by name; with no profile, or an empty
    // one, the colours stay as they were.
    if (libjxl().JxlDecoderGetICCProfileSize(d->decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                             &size) != JXL_DEC_SUCCESS ||
        size == 0) {
        return;
    }
    d->profile.resize(size);
    if (libjxl().JxlDecoderGetColorAsICCProfile(d->decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                reinterpret_cast<uint8_t *>(&d->profile[0]),
                                                size) != JXL_DEC_SUCCESS) {
        // On failure the string is emptied, so no profile of the wrong size or content is handed
        // on.
        d->profile.clear();
        return;
    }
    d->colours.profile = reinterpret_cast<const unsigned char *>(d->profile.data());
    d->colours.profileSize = d->profile.size();
}

// Asks for sRGB and sets the buffer the frame goes into, once the basic
// information has come; false, with the problem noted, when it can't.
bool prepare(Decoding *d, DecodedPicture *out) {
    if (libjxl().JxlDecoderGetBasicInfo(d->decoder, &d->info) != JXL_DEC_SUCCESS) {
        noteProblem(out, Problem::kDamaged, "its header is damaged");
        return false;
    }
    d->width = d->info.xsize;
    d->height = d->info.ysize;
    // A value outside 1 to 8 falls back to 1; the front turns the picture, because decodeJpegXl
    // keeps libjxl from doing so for a still.
    out->orientation = d->info.orientation >= 1 && d->info.orientation <= 8
                           ? static_cast<int>(d->info.orientation)
                           : 1;
    // The limit is checked before the stored size is narrowed into int32_t fields and before any
    // buffer is sized from it.
    if (!checkPictureLimit(out, d->width, d->height)) {
        return false;
    }
    out->fullWidth = static_cast<int32_t>(d->width);
    out->fullHeight = static_cast<int32_t>(d->height);
    // Alpha needs a fourth channel; without it, rows of 3 bytes go to putWholePicture.
    const uint32_t channels = d->info.alpha_bits > 0 ? 4 : 3;
    // An alignment of 0 asks for rows with no padding, which the exact size check below relies on.
    d->format = JxlPixelFormat{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (d->info.alpha_premultiplied) {
        libjxl().JxlDecoderSetUnpremultiplyAlpha(d->decoder, JXL_TRUE);
    }
    size_t size = 0;
    // libjxl's buffer size must match the packed size exactly; for example 100×50 with alpha must
    // be 100·50·4 = 20000 bytes, and any other answer is taken as damage.
    if (libjxl().JxlDecoderImageOutBufferSize(d->decoder, &d->format, &size) != JXL_DEC_SUCCESS ||
        size != static_cast<size_t>(d->width) * d->height * channels) {
        noteProblem(out, Problem::kDamaged, "its frame does not fit its picture");
        return false;
    }
    d->pixels = allocatePixels(size, false);
    if (d->pixels == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for %lldx%lld pixels",
                    static_cast<long long>(d->width), static_cast<long long>(d->height));
        return false;
    }
    return libjxl().JxlDecoderSetImageOutBuffer(d->decoder, &d->format, d->pixels, size) ==
           JXL_DEC_SUCCESS;
}

// Runs the decoder up to the first frame; true when it came whole.
bool decodeFrame(Decoding *d, const EncodedFile &file, DecodedPicture *out) {
    // Closing the input straight after setting it tells libjxl the whole file is there, so
    // NEED_MORE_INPUT can only mean it was cut short.
    libjxl().JxlDecoderSubscribeEvents(d->decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                       JXL_DEC_FULL_IMAGE);
    libjxl().JxlDecoderSetInput(d->decoder, file.bytes, file.size);
    libjxl().JxlDecoderCloseInput(d->decoder);
    for (;;) {
        switch (libjxl().JxlDecoderProcessInput(d->decoder)) {
        case JXL_DEC_BASIC_INFO:
            if (!prepare(d, out)) {
                return false;
            }
            break;
        case JXL_DEC_COLOR_ENCODING:
            // The preference must be set before takeProfile, so that the profile read back is the
            // one the pixels will be in.
            libjxl().JxlDecoderSetPreferredColorProfile(
                d->decoder, &kSrgb); // refused, and so kept, unless it is XYB
            takeProfile(d);
            break;
        case JXL_DEC_FULL_IMAGE:
            // An animation decoded as a still shows only its first frame; the flag on file.frames
            // records that it moves.
            if (file.frames != nullptr && d->info.have_animation) {
                file.frames->moving = true;
            }
            return true; // the first frame
        case JXL_DEC_NEED_MORE_INPUT:
            noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
            // A cut file still counts as decoded if the buffer was set and libjxl can flush what
            // it has, so the partial picture is shown with the problem noted.
            return d->pixels != nullptr &&
                   libjxl().JxlDecoderFlushImage(d->decoder) == JXL_DEC_SUCCESS;
        // Success before FULL_IMAGE means the stream ended with no frame.
        case JXL_DEC_SUCCESS:
            noteProblem(out, Problem::kDamaged, "it holds no frame");
            return false;
        default:
            noteProblem(out, Problem::kDamaged, "the picture data is damaged");
            return false;
        }
    }
}

// How many frames the file shows, their pixels not decoded.
int64_t countFrames(const EncodedFile &file) {
    // A separate decoder, subscribed to frame headers only, so no pixels are decoded; it has no
    // parallel runner.
    JxlDecoder *decoder = libjxl().JxlDecoderCreate(nullptr);
    int64_t frames = 0;
    if (decoder != nullptr &&
        libjxl().JxlDecoderSubscribeEvents(decoder, JXL_DEC_FRAME) == JXL_DEC_SUCCESS &&
        libjxl().JxlDecoderSetInput(decoder, file.bytes, file.size) == JXL_DEC_SUCCESS) {
        libjxl().JxlDecoderCloseInput(decoder);
        // Counting stops at the first other status (success, error or a cut input), so a cut file
        // counts the frames whose headers came before the cut.
        while (libjxl().JxlDecoderProcessInput(decoder) == JXL_DEC_FRAME) {
            ++frames;
        }
    }
    if (decoder != nullptr) {
        libjxl().JxlDecoderDestroy(decoder);
    }
    return frames;
}

// The frames' canvas, once the basic information has come, and the
// buffer each frame is put in, RGBA.
bool startAnimation(Decoding *d, const EncodedFile &file, FrameWriter *writer,
                    DecodedPicture *out) {
    if (libjxl().JxlDecoderGetBasicInfo(d->decoder, &d->info) != JXL_DEC_SUCCESS) {
        noteProblem(out, Problem::kDamaged, "its header is damaged");
        return false;
    }
    // Since libjxl turns each frame of an animation, orientations 5 to 8 swap the axes; for
    // example 640×480 with orientation 6 gives a 480×640 canvas, so width and height here are the
    // turned canvas, not as stored.
    const bool quarter = d->info.orientation >= 5 && d->info.orientation <= 8; // turned by libjxl
    d->width = quarter ? d->info.ysize : d->info.xsize;
    d->height = quarter ? d->info.xsize : d->info.ysize;
    // Always four channels, because the canvas that frames are written to is RGBA whether or not
    // the file has alpha.
    d->format = JxlPixelFormat{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (d->info.alpha_premultiplied) {
        libjxl().JxlDecoderSetUnpremultiplyAlpha(d->decoder, JXL_TRUE);
    }
    if (!startFrames(writer, file, out, d->width, d->height, countFrames(file))) {
        return false;
    }
    // A single buffer holds each frame in turn; putFrame reads it on FULL_IMAGE, before the next
    // frame overwrites it.
    d->pixels = allocatePixels(static_cast<size_t>(d->width) * d->height * 4, false);
    if (d->pixels == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a frame");
    }
    return d->pixels != nullptr;
}

// Sets the buffer the next frame goes into; false when it does not fit.
bool setFrameBuffer(Decoding *d, DecodedPicture *out) {
    // libjxl composes every frame to the full canvas, so each one must be exactly the canvas's
    // bytes.
    const size_t bytes = static_cast<size_t>(d->width) * d->height * 4;
    size_t size = 0;
    if (libjxl().JxlDecoderImageOutBufferSize(d->decoder, &d->format, &size) != JXL_DEC_SUCCESS ||
        size != bytes ||
        libjxl().JxlDecoderSetImageOutBuffer(d->decoder, &d->format, d->pixels, bytes) !=
            JXL_DEC_SUCCESS) {
        noteProblem(out, Problem::kDamaged, "a frame does not fit its canvas");
        return false;
    }
    return true;
}

// How long a frame shows, as its header gives it in ticks.
int64_t frameDelay(const Decoding &d) {
    JxlFrameHeader header = {};
    const JxlAnimationHeader &timing = d.info.animation;
    // A zero numerator would divide by zero; that frame, and any non-animated stream, gets 0.
    if (libjxl().JxlDecoderGetFrameHeader(d.decoder, &header) != JXL_DEC_SUCCESS ||
        timing.tps_numerator == 0) {
        return 0;
    }
    // Ticks per second are numerator/denominator; for example with 100/1 ticks a second, a
    // duration of 5 gives 5·1000·1/100 = 50 ms.
    return static_cast<int64_t>(header.duration) * 1000 * timing.tps_denominator /
           timing.tps_numerator;
}

// Every frame of an animation, as libjxl composes them.
void decodeAnimation(Decoding *d, const EncodedFile &file, DecodedPicture *out) {
    // JXL_DEC_FRAME is subscribed to get each frame's header, and with it its delay, before that
    // frame's pixels arrive.
    libjxl().JxlDecoderSubscribeEvents(d->decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                       JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE);
    libjxl().JxlDecoderSetInput(d->decoder, file.bytes, file.size);
    libjxl().JxlDecoderCloseInput(d->decoder);
    FrameWriter writer = {};
    int64_t delayMs = 0;
    for (bool going = true; going;) {
        switch (libjxl().JxlDecoderProcessInput(d->decoder)) {
        case JXL_DEC_BASIC_INFO:
            going = startAnimation(d, file, &writer, out);
            break;
        case JXL_DEC_COLOR_ENCODING:
            libjxl().JxlDecoderSetPreferredColorProfile(d->decoder, &kSrgb);
            takeProfile(d);
            useColourSource(out, d->colours);
            break;
        case JXL_DEC_FRAME:
            // The delay is kept until the FULL_IMAGE that follows this header, where putFrame
            // receives it.
            delayMs = frameDelay(*d);
            // Once the writer wants no more frames, decoding stops and the rest of the file is
            // never processed.
            going = wantsFrame(&writer);
            break;
        // Not a subscribed event: libjxl asks for a buffer before each frame, and returning false
        // stops the loop.
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            going = setFrameBuffer(d, out);
            break;
        case JXL_DEC_FULL_IMAGE:
            putFrame(&writer, d->pixels, delayMs);
            break;
        case JXL_DEC_SUCCESS:
            going = false;
            break;
        case JXL_DEC_NEED_MORE_INPUT:
            noteProblem(out, Problem::kDamaged, "the file ends before its frames do");
            going = false;
            break;
        default:
            noteProblem(out, Problem::kDamaged, "a frame's data is damaged");
            going = false;
            break;
        }
    }
    // This runs on every exit from the loop, damage and early stops included, so the frames
    // already written are finished.
    finishFrames(&writer, d->info.animation.num_loops);
}

bool isJpegXl(const unsigned char *head, size_t size) {
    // The first check is the 12-byte signature box of the JPEG XL container; the second is the
    // two-byte marker that opens a bare codestream.
    return (size >= 12 && memcmp(head, "\0\0\0\x0CJXL \r\n\x87\n", 12) == 0) ||
           startsWith(head, size, "\xFF\x0A");
}

const Library *openJpegXl() {
    // This call fixes the worker count now rather than at the first decode.
    workers();
    // When libjxl is loaded, the result is the threads library, so whether that one is ready is
    // what gets reported; otherwise libjxl's own library is returned.
    return libjxl().library.ready() ? &libjxlThreads().library : &libjxl().library;
}

void decodeJpegXl(const EncodedFile &file, DecodedPicture *out) {
    const Libjxl &api = libjxl();
    const LibjxlThreads &threads = libjxlThreads();
    Decoding d = {};
    d.decoder = api.JxlDecoderCreate(nullptr);
    d.runner = threads.JxlThreadParallelRunnerCreate(nullptr, workers());
    // A decoder or runner that could not be created, or a runner libjxl refuses, is reported as a
    // memory problem; cleanup below still runs.
    if (d.decoder == nullptr || d.runner == nullptr ||
        api.JxlDecoderSetParallelRunner(d.decoder, threads.JxlThreadParallelRunner, d.runner) !=
            JXL_DEC_SUCCESS) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to decode it");
    } else {
        const bool animation = wantsEveryFrame(file.frames);
        // The front turns a still picture; libjxl each frame of an animation.
        api.JxlDecoderSetKeepOrientation(d.decoder, animation ? JXL_FALSE : JXL_TRUE);
        if (animation) {
            decodeAnimation(&d, file, out);
        } else if (decodeFrame(&d, file, out) && d.pixels != nullptr) {
            useColourSource(out, d.colours);
            putWholePicture(d.pixels, d.width, d.height, static_cast<int>(d.format.num_channels),
                            file.largestSide, out);
        }
    }
    // Reached on every path; free accepts the null that pixels keeps when no buffer was ever made.
    free(d.pixels);
    if (d.runner != nullptr) {
        threads.JxlThreadParallelRunnerDestroy(d.runner);
    }
    if (d.decoder != nullptr) {
        api.JxlDecoderDestroy(d.decoder);
    }
}

const FormatFacts kFacts = {"JPEG XL", ".jxl.", "image/jxl;", JXL_LIBRARY, false};

} // namespace

// Exported under this name, with kFacts and this file's three functions: detecting, opening the
// library and decoding.
extern const PictureFormat jpegXlFormat = {kFacts, isJpegXl, openJpegXl, decodeJpegXl};
