// Camera raw files and DNG through LibRaw: the sensor's data developed as
// the camera would (its white balance, sRGB, 8 bits), at half size when
// that still covers the shown size, turned as the file says. The preview
// JPEG a raw file carries is not used: its size, and whether there is one,
// depend on the camera (some are thumbnails), and it shows the camera's
// rendering rather than the file's data.

#include "format.h"

#include <algorithm>

#include <libraw/libraw.h>

#include <cstdlib>
#include <unistd.h>

extern const PictureFormat tiffFormat; // a DNG is a TIFF

namespace {

#define LIBRAW_FUNCTIONS(F)                                                                        \
    F(libraw_init)                                                                                 \
    F(libraw_open_buffer)                                                                          \
    F(libraw_unpack)                                                                               \
    F(libraw_dcraw_process)                                                                        \
    F(libraw_dcraw_make_mem_image)                                                                 \
    F(libraw_dcraw_clear_mem)                                                                      \
    F(libraw_close)                                                                                \
    F(libraw_strerror)                                                                             \
    F(libraw_set_dataerror_handler)
LIBRARY(Libraw, libraw, RAW_LIBRARY, LIBRAW_FUNCTIONS)

void noteDataError(void *data, const char *, const int) {
    noteProblem(static_cast<DecodedPicture *>(data), Problem::kDamaged,
                "the picture data is damaged or cut short");
}

// Whether half the sensor's sides still cover what is shown of them.
bool halfWillDo(int64_t width, int64_t height, int32_t largestSide) {
    return largestSide > 0 && width / 2 >= largestSide && height / 2 >= largestSide;
}

void putImage(const libraw_processed_image_t &image, int32_t largestSide, DecodedPicture *out) {
    const size_t rowBytes = size_t{image.width} * image.colors;
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 ||
        (image.colors != 3 && image.colors != 1) || image.data_size < rowBytes * image.height) {
        noteProblem(out, Problem::kUnsupported,
                    "the developed picture is not one this viewer shows");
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

const unsigned kDngVersion = 50706; // the tag that makes a TIFF a DNG

// The 16 or 32-bit value at `bytes` of a TIFF, in its byte order (its
// first byte's: 'I' for Intel's, least significant first).
uint32_t tiffNumber(const unsigned char *head, const unsigned char *bytes, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= static_cast<uint32_t>(bytes[i]) << 8 * (head[0] == 'I' ? i : size - 1 - i);
    }
    return value;
}

// Where a classic TIFF's first directory lies; 0 for any other file.
uint64_t firstDirectory(const unsigned char *head, size_t size) {
    const bool classic = size >= 8 && tiffFormat.recognises(head, size) && head[2] + head[3] == 42;
    return classic ? tiffNumber(head, head + 4, 4) : 0;
}

// Whether the first directory of a TIFF, where the head holds it, has
// `tag`; a camera's raw file keeps its own tags there.
bool firstDirectoryHas(const unsigned char *head, size_t size, unsigned tag) {
    const uint64_t directory = firstDirectory(head, size);
    if (directory == 0 || directory + 2 > size) {
        return false;
    }
    const unsigned entries = tiffNumber(head, head + directory, 2);
    for (uint64_t i = 0; i < entries && directory + 2 + i * 12 + 2 <= size; ++i) {
        if (tiffNumber(head, head + directory + 2 + i * 12, 2) == tag) {
            return true;
        }
    }
    return false;
}

// Whether the first directory of the TIFF open as `fd` (which starts with
// `head`) has the DNGVersion tag where it lies past the head, as libtiff
// writes it (after the pixels).
bool isDngFile(int fd, const unsigned char *head, size_t size) {
    const uint64_t directory = firstDirectory(head, size);
    unsigned char bytes[2];
    if (directory == 0 || directory + 2 <= size ||
        pread(fd, bytes, 2, static_cast<off_t>(directory)) != 2) {
        return false;
    }
    const unsigned entries = tiffNumber(head, bytes, 2);
    for (unsigned i = 0; i < entries && i < 4096; ++i) {
        if (pread(fd, bytes, 2, static_cast<off_t>(directory + 2 + 12 * i)) != 2) {
            return false;
        }
        if (tiffNumber(head, bytes, 2) == kDngVersion) {
            return true;
        }
    }
    return false;
}

// Camera raw files: DNG (a TIFF with its DNGVersion tag), and the cameras'
// own formats told by their signatures.
bool isRaw(const unsigned char *head, size_t size) {
    return firstDirectoryHas(head, size, kDngVersion) ||
           (startsWith(head, size, "II*\0") && startsWith(head, size, "CR\x02", 8)) ||
           startsWith(head, size, "IIRO") || startsWith(head, size, "IIRS") ||
           startsWith(head, size, "MMOR") || startsWith(head, size, "IIU\0") ||
           startsWith(head, size, "FUJIFILMCCD-RAW") ||
           (startsWith(head, size, "ftyp", 4) && startsWith(head, size, "crx ", 8));
}

void decodeRaw(const EncodedFile &file, DecodedPicture *out) {
    const Libraw &api = libraw();
    libraw_data_t *raw = api.libraw_init(0);
    if (raw == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to decode it");
        return;
    }
    api.libraw_set_dataerror_handler(raw, noteDataError, out);
    int error = api.libraw_open_buffer(raw, const_cast<unsigned char *>(file.bytes), file.size);
    if (error == LIBRAW_SUCCESS && !checkPictureLimit(out, raw->sizes.width, raw->sizes.height)) {
        api.libraw_close(raw);
        return;
    }
    raw->params.use_camera_wb = 1;
    raw->params.output_color = 1; // sRGB
    raw->params.output_bps = 8;
    raw->params.half_size = halfWillDo(raw->sizes.width, raw->sizes.height, file.largestSide);
    // The size the file gives, as it is before processing (which may halve it).
    const bool turned = (raw->sizes.flip & 4) != 0;
    const int stored = turned ? raw->sizes.height : raw->sizes.width;
    const int storedHeight = turned ? raw->sizes.width : raw->sizes.height;
    libraw_processed_image_t *image = nullptr;
    if (error == LIBRAW_SUCCESS) {
        error = api.libraw_unpack(raw);
    }
    if (error == LIBRAW_SUCCESS) {
        error = api.libraw_dcraw_process(raw);
    }
    if (error == LIBRAW_SUCCESS) {
        image = api.libraw_dcraw_make_mem_image(raw, &error);
    }
    if (image != nullptr) {
        putImage(*image, file.largestSide, out);
        // LibRaw halves only mosaics: a LinearRaw DNG comes out whole
        // even when half was asked for.
        const int scale = raw->params.half_size && image->width * 2 <= stored + 1 ? 2 : 1;
        // (Halved, an odd side's last row or column is one of a pair.)
        out->fullWidth = std::min(image->width * scale, stored);
        out->fullHeight = std::min(image->height * scale, storedHeight);
        api.libraw_dcraw_clear_mem(image);
    } else {
        noteProblem(out, Problem::kDamaged, "%s", api.libraw_strerror(error));
    }
    api.libraw_close(raw);
}

const FormatFacts kFacts = {
    "Camera raw, DNG",
    ".dng.cr2.cr3.crw.nef.nrw.arw.srf.sr2.orf.rw2.raf.pef.srw.rwl.3fr.erf.kdc.dcr.mrw.iiq.x3f.",
    "image/x-adobe-dng;image/x-canon-cr2;image/x-canon-cr3;image/x-nikon-nef;image/"
    "x-sony-arw;image/x-olympus-orf;image/x-panasonic-rw2;image/x-fuji-raf;image/x-pentax-pef;",
    RAW_LIBRARY, false};

} // namespace

extern const PictureFormat rawFormat = {kFacts, isRaw, openLibraryOf<libraw>, decodeRaw, isDngFile};
