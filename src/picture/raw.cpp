// Camera raw files and DNG through LibRaw: the sensor's data developed as
// the camera would (its white balance, sRGB, 8 bits), at half size when
// that still covers the shown size, turned as the file says. The preview
// JPEG a raw file carries is not used: its size, and whether there is one,
// depend on the camera (some are thumbnails), and it shows the camera's
// rendering rather than the file's data.

#include "decoder.h"

#include <libraw/libraw.h>

#include <cstdlib>

#ifndef RAW_LIBRARY
#define RAW_LIBRARY "libraw_r.so.20"
#endif

namespace {

struct Libraw {
    Library library;
    bool ready;
    decltype(&libraw_init) init;
    decltype(&libraw_open_buffer) openBuffer;
    decltype(&libraw_unpack) unpack;
    decltype(&libraw_dcraw_process) process;
    decltype(&libraw_dcraw_make_mem_image) makeImage;
    decltype(&libraw_dcraw_clear_mem) freeImage;
    decltype(&libraw_close) close;
    decltype(&libraw_strerror) errorText;
    decltype(&libraw_set_dataerror_handler) onDataError;
};

Libraw loadLibraw() {
    Libraw api = {};
    api.library = openLibrary(RAW_LIBRARY);
    Library *l = &api.library;
    api.ready =
        bind(l, "libraw_init", &api.init) && bind(l, "libraw_open_buffer", &api.openBuffer) &&
        bind(l, "libraw_unpack", &api.unpack) && bind(l, "libraw_dcraw_process", &api.process) &&
        bind(l, "libraw_dcraw_make_mem_image", &api.makeImage) &&
        bind(l, "libraw_dcraw_clear_mem", &api.freeImage) && bind(l, "libraw_close", &api.close) &&
        bind(l, "libraw_strerror", &api.errorText) &&
        bind(l, "libraw_set_dataerror_handler", &api.onDataError);
    return api;
}

const Libraw &libraw() {
    static const Libraw api = loadLibraw();
    return api;
}

void noteDataError(void *data, const char *, const int) {
    noteProblem(static_cast<DecodedPicture *>(data), "the picture data is damaged or cut short");
}

// Whether half the sensor's sides still cover what is shown of them.
bool halfWillDo(int64_t width, int64_t height, int32_t largestSide) {
    return largestSide > 0 && width / 2 >= largestSide && height / 2 >= largestSide;
}

void putImage(const libraw_processed_image_t &image, int32_t largestSide, DecodedPicture *out) {
    const size_t rowBytes = size_t{image.width} * image.colors;
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 ||
        (image.colors != 3 && image.colors != 1) || image.data_size < rowBytes * image.height) {
        noteProblem(out, "the developed picture is not one this viewer shows");
        return;
    }
    PictureRows rows = {};
    if (startRows(&rows, out, image.width, image.height, true, largestSide)) {
        unsigned char *row = nullptr;
        for (size_t y = 0; (row = nextRow(&rows)) != nullptr; ++y) {
            const unsigned char *from = image.data + y * rowBytes;
            for (size_t x = 0; x < image.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    row[x * 3 + c] = from[x * image.colors + (image.colors == 3 ? c : 0)];
                }
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
}

} // namespace

void openRaw() {
    libraw();
}

void decodeRaw(const EncodedFile &file, DecodedPicture *out) {
    const Libraw &api = libraw();
    if (!api.ready) {
        noteProblem(out, "%s", api.library.problem);
        return;
    }
    libraw_data_t *raw = api.init(0);
    if (raw == nullptr) {
        noteProblem(out, "not enough memory to decode it");
        return;
    }
    api.onDataError(raw, noteDataError, out);
    int error = api.openBuffer(raw, const_cast<unsigned char *>(file.bytes), file.size);
    if (error == LIBRAW_SUCCESS && !checkPictureLimit(out, raw->sizes.width, raw->sizes.height)) {
        api.close(raw);
        return;
    }
    raw->params.use_camera_wb = 1;
    raw->params.output_color = 1; // sRGB
    raw->params.output_bps = 8;
    raw->params.half_size = halfWillDo(raw->sizes.width, raw->sizes.height, file.largestSide);
    // The size the file gives, as it is before processing (which may halve it).
    const bool turned = (raw->sizes.flip & 4) != 0;
    const int stored = turned ? raw->sizes.height : raw->sizes.width;
    libraw_processed_image_t *image = nullptr;
    if (error == LIBRAW_SUCCESS) {
        error = api.unpack(raw);
    }
    if (error == LIBRAW_SUCCESS) {
        error = api.process(raw);
    }
    if (error == LIBRAW_SUCCESS) {
        image = api.makeImage(raw, &error);
    }
    if (image != nullptr) {
        putImage(*image, file.largestSide, out);
        // LibRaw halves only mosaics: a LinearRaw DNG comes out whole
        // even when half was asked for.
        const int scale = raw->params.half_size && image->width * 2 <= stored + 1 ? 2 : 1;
        out->fullWidth = image->width * scale;
        out->fullHeight = image->height * scale;
        api.freeImage(image);
    } else {
        noteProblem(out, "%s", api.errorText(error));
    }
    api.close(raw);
}
