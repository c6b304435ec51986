// JPEG XL through libjxl, with its threads: the first frame of an
// animation, colours in sRGB where the picture is stored in libjxl's own
// colour space (its lossy mode), 8 bits a channel, alpha over black, and
// its orientation handed to the front. Decoded whole, top row first, then
// its rows into the shown picture. A cut file shows what came of it.

#include "decoder.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdlib>
#include <cstring>

#ifndef JXL_LIBRARY
// The sonames opened at run time unless the build defines others.
#define JXL_LIBRARY "libjxl.so.0.7"
#endif
#ifndef JXL_THREADS_LIBRARY
#define JXL_THREADS_LIBRARY "libjxl_threads.so.0.7"
#endif

namespace {

// Entry points from two libraries, the decoder and its thread runner. `ready` is true only when
// all of them are found, including the worker-count function.
struct Libjxl {
    Library library;
    Library threadsLibrary;
    bool ready;
    decltype(&JxlDecoderCreate) create;
    decltype(&JxlDecoderDestroy) destroy;
    decltype(&JxlDecoderSubscribeEvents) subscribe;
    decltype(&JxlDecoderSetParallelRunner) setRunner;
    decltype(&JxlDecoderSetInput) setInput;
    decltype(&JxlDecoderCloseInput) closeInput;
    decltype(&JxlDecoderProcessInput) process;
    decltype(&JxlDecoderGetBasicInfo) basicInfo;
    decltype(&JxlDecoderSetPreferredColorProfile) preferColour;
    decltype(&JxlDecoderImageOutBufferSize) bufferSize;
    decltype(&JxlDecoderSetImageOutBuffer) setBuffer;
    decltype(&JxlDecoderSetUnpremultiplyAlpha) unpremultiply;
    decltype(&JxlDecoderFlushImage) flush;
    decltype(&JxlDecoderSetKeepOrientation) keepOrientation;
    decltype(&JxlThreadParallelRunner) runner;
    decltype(&JxlThreadParallelRunnerCreate) createRunner;
    decltype(&JxlThreadParallelRunnerDestroy) destroyRunner;
    size_t workers; // counted while /sys may still be read
};

Libjxl loadLibjxl() {
    // Value-initialised, so every pointer that is not bound stays null.
    Libjxl api = {};
    api.library = openLibrary(JXL_LIBRARY);
    api.threadsLibrary = openLibrary(JXL_THREADS_LIBRARY);
    Library *l = &api.library;
    Library *t = &api.threadsLibrary;
    api.ready = bind(l, "JxlDecoderCreate", &api.create) &&
                bind(l, "JxlDecoderDestroy", &api.destroy) &&
                bind(l, "JxlDecoderSubscribeEvents", &api.subscribe) &&
                bind(l, "JxlDecoderSetParallelRunner", &api.setRunner) &&
                bind(l, "JxlDecoderSetInput", &api.setInput) &&
                bind(l, "JxlDecoderCloseInput", &api.closeInput) &&
                bind(l, "JxlDecoderProcessInput", &api.process) &&
                bind(l, "JxlDecoderGetBasicInfo", &api.basicInfo) &&
                bind(l, "JxlDecoderSetPreferredColorProfile", &api.preferColour) &&
                bind(l, "JxlDecoderImageOutBufferSize", &api.bufferSize) &&
                bind(l, "JxlDecoderSetImageOutBuffer", &api.setBuffer) &&
                bind(l, "JxlDecoderSetUnpremultiplyAlpha", &api.unpremultiply) &&
                bind(l, "JxlDecoderFlushImage", &api.flush) &&
                bind(l, "JxlDecoderSetKeepOrientation", &api.keepOrientation) &&
                bind(t, "JxlThreadParallelRunner", &api.runner) &&
                bind(t, "JxlThreadParallelRunnerCreate", &api.createRunner) &&
                bind(t, "JxlThreadParallelRunnerDestroy", &api.destroyRunner);
    // The worker-count function is bound only when everything else was. It is called once, here,
    // and its pointer is not kept.
    size_t (*workers)() = nullptr;
    api.ready = api.ready && bind(t, "JxlThreadParallelRunnerDefaultNumWorkerThreads", &workers);
    api.workers = api.ready ? workers() : 0;
    return api;
}

// Loaded on the first call, from openJpegXl or decodeJpegXl, and shared afterwards; C++ makes that
// first initialisation thread-safe.
const Libjxl &libjxl() {
    static const Libjxl api = loadLibjxl();
    return api;
}

// The state of a single decode. decodeJpegXl owns it and releases the decoder, the runner and
// `pixels`; `pixels` stays null until prepare allocates it.
struct Decoding {
    JxlDecoder *decoder;
    void *runner;
    JxlBasicInfo info;
    JxlPixelFormat format;
    unsigned char *pixels; // top row first, as the format says
    int64_t width;         // as stored
    int64_t height;
};

// Asks for sRGB and sets the buffer the frame goes into, once the basic
// information has come; false, with the problem noted, when it can't.
bool prepare(Decoding *d, DecodedPicture *out) {
    if (libjxl().basicInfo(d->decoder, &d->info) != JXL_DEC_SUCCESS) {
        noteProblem(out, "its header is damaged");
        return false;
    }
    d->width = d->info.xsize;
    d->height = d->info.ysize;
    // An orientation outside 1..8 is treated as 1, the picture as stored.
    out->orientation = d->info.orientation >= 1 && d->info.orientation <= 8
                           ? static_cast<int>(d->info.orientation)
                           : 1;
    // The size is checked before any memory is asked for.
    if (!checkPictureLimit(out, d->width, d->height)) {
        return false;
    }
    out->fullWidth = static_cast<int32_t>(d->width);
    out->fullHeight = static_cast<int32_t>(d->height);
    const uint32_t channels = d->info.alpha_bits > 0 ? 4 : 3;
    // 8 bits a channel in native byte order, with alignment 0, so rows are packed with no padding.
    d->format = JxlPixelFormat{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // Asks libjxl to undo premultiplication, so the buffer holds straight alpha.
    if (d->info.alpha_premultiplied) {
        libjxl().unpremultiply(d->decoder, JXL_TRUE);
    }
    size_t size = 0;
    // The buffer must be packed rows, exactly width*height*channels bytes (a 4x2 RGBA frame is
    // 32), because it is handed on as width, height and channels alone.
    if (libjxl().bufferSize(d->decoder, &d->format, &size) != JXL_DEC_SUCCESS ||
        size != static_cast<size_t>(d->width) * d->height * channels) {
        noteProblem(out, "its frame does not fit its picture");
        return false;
    }
    // If setBuffer then fails, `pixels` is still freed by decodeJpegXl.
    d->pixels = allocatePixels(size, false);
    if (d->pixels == nullptr) {
        noteProblem(out, "not enough memory for %lldx%lld pixels", static_cast<long long>(d->width),
                    static_cast<long long>(d->height));
        return false;
    }
    return libjxl().setBuffer(d->decoder, &d->format, d->pixels, size) == JXL_DEC_SUCCESS;
}

// Runs the decoder up to the first frame; true when it came whole.
bool decodeFrame(Decoding *d, const EncodedFile &file, DecodedPicture *out) {
    // Only these events stop process(); every other step runs without returning.
    libjxl().subscribe(d->decoder,
                       JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
    libjxl().setInput(d->decoder, file.bytes, file.size);
    // The whole file is given and its input closed, so a later request for more input can only
    // mean the file is cut off.
    libjxl().closeInput(d->decoder);
    // The fields left empty are zeroed; they are not the ones sRGB needs.
    const JxlColorEncoding srgb = {JXL_COLOR_SPACE_RGB,
                                   JXL_WHITE_POINT_D65,
                                   {},
                                   JXL_PRIMARIES_SRGB,
                                   {},
                                   {},
                                   {},
                                   JXL_TRANSFER_FUNCTION_SRGB,
                                   0,
                                   JXL_RENDERING_INTENT_PERCEPTUAL};
    for (;;) {
        switch (libjxl().process(d->decoder)) {
        case JXL_DEC_BASIC_INFO:
            if (!prepare(d, out)) {
                return false;
            }
            break;
        case JXL_DEC_COLOR_ENCODING:
            libjxl().preferColour(d->decoder, &srgb); // refused, and so kept, unless it is XYB
            break;
        case JXL_DEC_FULL_IMAGE:
            return true; // the first frame
        case JXL_DEC_NEED_MORE_INPUT:
            noteProblem(out, "the file ends before the picture does");
            // Flushing puts what has been decoded so far into the buffer. This is done only once
            // prepare has set the buffer, and returns true, so a partial picture is shown along
            // with the problem.
            return d->pixels != nullptr && libjxl().flush(d->decoder) == JXL_DEC_SUCCESS;
        // Success before any full image means the stream ended without a frame.
        case JXL_DEC_SUCCESS:
            noteProblem(out, "it holds no frame");
            return false;
        // Covers JXL_DEC_ERROR and any other status this loop does not expect.
        default:
            noteProblem(out, "the picture data is damaged");
            return false;
        }
    }
}

} // namespace

// Opens and binds the libraries ahead of the first decode.
void openJpegXl() {
    libjxl();
}

void decodeJpegXl(const EncodedFile &file, DecodedPicture *out) {
    const Libjxl &api = libjxl();
    if (!api.ready) {
        // The decoder library's problem when it has one; otherwise the thread library's.
        noteProblem(out, "%s",
                    api.library.problem[0] ? api.library.problem : api.threadsLibrary.problem);
        return;
    }
    // Zeroed, so the cleanup below works on every path, whatever was created.
    Decoding d = {};
    d.decoder = libjxl().create(nullptr);
    // Uses the worker count fixed when the libraries were loaded.
    d.runner = libjxl().createRunner(nullptr, libjxl().workers);
    if (d.decoder == nullptr || d.runner == nullptr ||
        libjxl().setRunner(d.decoder, libjxl().runner, d.runner) != JXL_DEC_SUCCESS) {
        noteProblem(out, "not enough memory to decode it");
    } else {
        libjxl().keepOrientation(d.decoder, JXL_TRUE); // the front turns what is shown
        // The pixels check matters on the cut-file path, where decodeFrame's result depends on a
        // buffer having been set.
        if (decodeFrame(&d, file, out) && d.pixels != nullptr) {
            putWholePicture(d.pixels, d.width, d.height, static_cast<int>(d.format.num_channels),
                            file.largestSide, out);
        }
    }
    // Each object is released only if it was created; free accepts null.
    free(d.pixels);
    if (d.runner != nullptr) {
        libjxl().destroyRunner(d.runner);
    }
    if (d.decoder != nullptr) {
        libjxl().destroy(d.decoder);
    }
}
