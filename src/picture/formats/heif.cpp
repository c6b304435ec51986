// HEIC and AVIF through libheif, which applies the file's rotation, mirror
// and crop itself and gives the whole picture as 8-bit RGB (RGBA with alpha)
// top row first; the rows are placed bottom row first here, or averaged
// down, over black when there is alpha, and libheif's picture is freed at once.
// An AVIF image sequence (brand avis) shows its primary image; when every
// frame is wanted, libavif (which knows sequences, where Debian's libheif
// does not) decodes them (frames.h).

#include "format.h"
#include "frames.h"

#include <avif/avif.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// libheif starts a decoder for each image of a grid (1.3 ms each here), and
// checks each only against the largest side: a file of a few hundred
// kilobytes could hold 20,000 tiny tiles and take minutes. Phones write
// grids of a few dozen tiles; a 16384 x 16384 picture in the usual
// 512 x 512 tiles has 1024, and its thumbnail and metadata are items too.
const uint32_t kMostImages = 2048;

uint32_t bigEndian(const unsigned char *bytes, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The box of type `type` among the boxes in [at, end), or false; `*body` and
// `*bodyEnd` get its contents.
bool findBox(const unsigned char *bytes, size_t at, size_t end, const char *type, size_t *body,
             size_t *bodyEnd) {
    while (end - at >= 8) {
        uint64_t size = bigEndian(bytes + at, 4);
        size_t header = 8;
        if (size == 1 && end - at >= 16) { // a 64-bit size follows the type
            size = uint64_t{bigEndian(bytes + at + 8, 4)} << 32 | bigEndian(bytes + at + 12, 4);
            header = 16;
        } else if (size == 0) { // to the end
            size = end - at;
        }
        if (size < header || size > end - at) {
            return false;
        }
        if (memcmp(bytes + at + 4, type, 4) == 0) {
            *body = at + header;
            *bodyEnd = at + static_cast<size_t>(size);
            return true;
        }
        at += static_cast<size_t>(size);
    }
    return false;
}

// How many images the file's item table says it holds (0 when it has none
// that can be read: libheif then says what is wrong).
uint32_t countImages(const EncodedFile &file) {
    size_t meta = 0;
    size_t metaEnd = 0;
    size_t table = 0;
    size_t tableEnd = 0;
    // Both are full boxes: a version byte and three bytes of flags first.
    if (!findBox(file.bytes, 0, file.size, "meta", &meta, &metaEnd) || metaEnd - meta < 4 ||
        !findBox(file.bytes, meta + 4, metaEnd, "iinf", &table, &tableEnd)) {
        return 0;
    }
    const size_t countSize = tableEnd - table >= 1 && file.bytes[table] != 0 ? 4 : 2; // by version
    return tableEnd - table >= 4 + countSize ? bigEndian(file.bytes + table + 4, countSize) : 0;
}

#define LIBHEIF_FUNCTIONS(F)                                                                       \
    F(heif_init)                                                                                   \
    F(heif_context_alloc)                                                                          \
    F(heif_context_free)                                                                           \
    F(heif_context_set_maximum_image_size_limit)                                                   \
    F(heif_context_read_from_memory_without_copy)                                                  \
    F(heif_context_get_primary_image_handle)                                                       \
    F(heif_image_handle_get_width)                                                                 \
    F(heif_image_handle_get_height)                                                                \
    F(heif_image_handle_has_alpha_channel)                                                         \
    F(heif_image_handle_get_color_profile_type)                                                    \
    F(heif_image_handle_get_raw_color_profile_size)                                                \
    F(heif_image_handle_get_raw_color_profile)                                                     \
    F(heif_image_handle_get_nclx_color_profile)                                                    \
    F(heif_nclx_color_profile_free)                                                                \
    F(heif_image_handle_release)                                                                   \
    F(heif_decoding_options_alloc)                                                                 \
    F(heif_decoding_options_free)                                                                  \
    F(heif_decode_image)                                                                           \
    F(heif_image_get_width)                                                                        \
    F(heif_image_get_height)                                                                       \
    F(heif_image_get_plane_readonly)                                                               \
    F(heif_image_is_premultiplied_alpha)                                                           \
    F(heif_image_release)
struct Libheif {
    LIBRARY_FUNCTIONS(LIBHEIF_FUNCTIONS)
};

// The decoded rows, top first, into the picture bottom row first.
void placeRows(const Libheif &api, heif_image *image, bool alpha, int32_t largestSide,
               DecodedPicture *out) {
    int stride = 0;
    const uint8_t *plane =
        api.heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    PictureRows rows = {};
    if (plane == nullptr ||
        !startRows(&rows, out, api.heif_image_get_width(image, heif_channel_interleaved),
                   api.heif_image_get_height(image, heif_channel_interleaved), true, largestSide)) {
        noteProblem(out, Problem::kDamaged, "libheif gave no pixels");
        finishRows(&rows);
        return;
    }
    const bool premultiplied = alpha && api.heif_image_is_premultiplied_alpha(image) != 0;
    const size_t width = static_cast<size_t>(out->fullWidth);
    for (const uint8_t *from = plane; unsigned char *to = nextRow(&rows); from += stride) {
        if (!alpha) {
            memcpy(to, from, width * 3);
        } else if (premultiplied) {
            for (size_t x = 0; x < width; ++x) {
                memcpy(to + x * 3, from + x * 4, 3);
            }
        } else {
            rgbaOverBlack(from, width, to);
        }
        putRow(&rows);
    }
    finishRows(&rows);
}

// What the image's colours mean: its ICC profile (colr prof or rICC) or
// its colour codes (colr nclx), for its rows to be converted as they come.
void useColoursOf(const Libheif &api, const heif_image_handle *handle, DecodedPicture *out) {
    ColourSource source;
    const heif_color_profile_type type = api.heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx *codes = nullptr;
        if (api.heif_image_handle_get_nclx_color_profile(handle, &codes).code == heif_error_Ok) {
            source.primaries = codes->color_primaries;
            source.transfer = codes->transfer_characteristics;
            useColourSource(out, source);
        }
        api.heif_nclx_color_profile_free(codes);
        return;
    }
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) {
        return;
    }
    const size_t size = api.heif_image_handle_get_raw_color_profile_size(handle);
    auto *profile = static_cast<unsigned char *>(size > 0 ? malloc(size) : nullptr);
    if (profile != nullptr &&
        api.heif_image_handle_get_raw_color_profile(handle, profile).code == heif_error_Ok) {
        source.profile = profile;
        source.profileSize = size;
        useColourSource(out, source);
    }
    free(profile);
}

void decodeWith(const Libheif &api, heif_context *context, const EncodedFile &file,
                DecodedPicture *out) {
    // libheif checks each side of every image it decodes, tiles of a grid
    // included, against one limit: the side of the largest square picture.
    api.heif_context_set_maximum_image_size_limit(
        context, static_cast<int>(std::sqrt(kLargestPictureBytes / 3.0)));
    heif_error error =
        api.heif_context_read_from_memory_without_copy(context, file.bytes, file.size, nullptr);
    heif_image_handle *handle = nullptr;
    if (error.code == heif_error_Ok) {
        error = api.heif_context_get_primary_image_handle(context, &handle);
    }
    if (error.code != heif_error_Ok) {
        noteProblem(out, Problem::kDamaged, "%s", error.message);
        return;
    }
    out->fullWidth = api.heif_image_handle_get_width(handle);
    out->fullHeight = api.heif_image_handle_get_height(handle);
    if (checkPictureLimit(out, out->fullWidth, out->fullHeight)) {
        const bool alpha = api.heif_image_handle_has_alpha_channel(handle) != 0;
        heif_decoding_options *options = api.heif_decoding_options_alloc();
        if (options != nullptr) {
            options->convert_hdr_to_8bit = 1;
        }
        heif_image *image = nullptr;
        error = api.heif_decode_image(
            handle, &image, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
        api.heif_decoding_options_free(options);
        if (error.code != heif_error_Ok) {
            noteProblem(out, Problem::kDamaged, "%s", error.message);
        } else {
            useColoursOf(api, handle, out);
            placeRows(api, image, alpha, file.largestSide, out);
        }
        api.heif_image_release(image);
    }
    api.heif_image_handle_release(handle);
}

#define LIBAVIF_FUNCTIONS(F)                                                                       \
    F(avifDecoderCreate)                                                                           \
    F(avifDecoderDestroy)                                                                          \
    F(avifDecoderSetIOMemory)                                                                      \
    F(avifDecoderParse)                                                                            \
    F(avifDecoderNextImage)                                                                        \
    F(avifRGBImageSetDefaults)                                                                     \
    F(avifRGBImageAllocatePixels)                                                                  \
    F(avifRGBImageFreePixels)                                                                      \
    F(avifImageYUVToRGB)                                                                           \
    F(avifResultToString)
LIBRARY(Libavif, libavif, AVIF_LIBRARY, LIBAVIF_FUNCTIONS)

// Whether the file's brands (ftyp) say it holds an image sequence.
bool isSequence(const EncodedFile &file) {
    size_t body = 0;
    size_t end = 0;
    if (!findBox(file.bytes, 0, std::min<size_t>(file.size, 4096), "ftyp", &body, &end) ||
        end - body < 8) {
        return false;
    }
    for (size_t at = body; at + 4 <= end; at += at == body ? 8 : 4) { // past the minor version
        if (memcmp(file.bytes + at, "avis", 4) == 0) {
            return true;
        }
    }
    return false;
}

// What a frame's colours mean: its ICC profile, or its colour codes.
void useColoursOfFrame(const avifImage &image, DecodedPicture *out) {
    ColourSource source;
    if (image.icc.size > 0) {
        source.profile = image.icc.data;
        source.profileSize = image.icc.size;
    } else {
        source.primaries = image.colorPrimaries;
        source.transfer = image.transferCharacteristics;
    }
    useColourSource(out, source);
}

// Every frame of the sequence, each 8-bit RGBA, shown for its duration;
// libavif 0.11 tells no loop count, so it plays for ever, as browsers play it.
void decodeSequence(const Libavif &api, const EncodedFile &file, DecodedPicture *out) {
    avifDecoder *decoder = api.avifDecoderCreate();
    if (decoder == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to read it");
        return;
    }
    decoder->imageSizeLimit = static_cast<uint32_t>(kLargestCanvas);
    decoder->imageCountLimit = static_cast<uint32_t>(kMostFrames) + 1;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = api.avifDecoderSetIOMemory(decoder, file.bytes, file.size);
    result = result == AVIF_RESULT_OK ? api.avifDecoderParse(decoder) : result;
    FrameWriter writer = {};
    if (result != AVIF_RESULT_OK) {
        noteProblem(out, Problem::kDamaged, "%s", api.avifResultToString(result));
    } else if (startFrames(&writer, file, out, decoder->image->width, decoder->image->height,
                           decoder->imageCount)) {
        for (int i = 0; i < decoder->imageCount && wantsFrame(&writer); ++i) {
            result = api.avifDecoderNextImage(decoder);
            avifRGBImage rgb = {};
            api.avifRGBImageSetDefaults(&rgb, decoder->image);
            rgb.format = AVIF_RGB_FORMAT_RGBA;
            rgb.depth = 8;
            const bool sized =
                result == AVIF_RESULT_OK &&
                decoder->image->width == static_cast<uint32_t>(writer.canvas.width) &&
                decoder->image->height == static_cast<uint32_t>(writer.canvas.height);
            if (sized && i == 0) {
                useColoursOfFrame(*decoder->image, out);
            }
            if (sized) {
                api.avifRGBImageAllocatePixels(&rgb);
                result = rgb.pixels != nullptr ? api.avifImageYUVToRGB(decoder->image, &rgb)
                                               : AVIF_RESULT_OUT_OF_MEMORY;
            }
            if (!sized || result != AVIF_RESULT_OK) {
                noteProblem(out, Problem::kDamaged, "frame %d of %d: %s", i + 1,
                            decoder->imageCount,
                            sized ? api.avifResultToString(result) : "not the size of the first");
                api.avifRGBImageFreePixels(&rgb);
                break;
            }
            putFrame(&writer, rgb.pixels, std::llround(decoder->imageTiming.duration * 1000));
            api.avifRGBImageFreePixels(&rgb);
        }
    }
    finishFrames(&writer, 0);
    api.avifDecoderDestroy(decoder);
}

// The library, started once (it loads its plugins then).
const Libheif &libheif() {
    const Libheif &api = boundLibrary<Libheif>(HEIF_LIBRARY);
    static const bool started = api.library.ready() && api.heif_init(nullptr).code == heif_error_Ok;
    static_cast<void>(started);
    return api;
}

// An ISO media file whose brand says it holds a HEIF picture: HEIC or AVIF.
bool isHeif(const unsigned char *head, size_t size) {
    const char *const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                  "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    if (!startsWith(head, size, "ftyp", 4)) {
        return false;
    }
    for (const char *brand : brands) {
        if (startsWith(head, size, brand, 8)) {
            return true;
        }
    }
    return false;
}

// libheif; and libavif too where every frame of a sequence may be wanted.
const Library *openHeif() {
    if (framesWanted()) {
        libavif();
    }
    return &libheif().library;
}

void decodeHeif(const EncodedFile &file, DecodedPicture *out) {
    const bool sequence = isSequence(file);
    if (sequence && wantsEveryFrame(file.frames) && libavif().library.ready()) {
        decodeSequence(libavif(), file, out);
        return;
    }
    const uint32_t images = countImages(file);
    if (images > kMostImages) {
        noteProblem(out, Problem::kLimit, "%u images in one file are more than the %u allowed",
                    images, kMostImages);
        return;
    }
    const Libheif &api = libheif();
    heif_context *context = api.heif_context_alloc();
    if (context == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to read it");
        return;
    }
    decodeWith(api, context, file, out);
    api.heif_context_free(context);
    if (sequence && file.frames != nullptr && out->kind == Problem::kNone) {
        file.frames->moving = true;
    }
}

const FormatFacts kFacts = {"HEIC, AVIF", ".heic.heif.hif.avif.",
                            "image/heic;image/heif;image/avif;", HEIF_LIBRARY, false};

} // namespace

extern const PictureFormat heifFormat = {kFacts, isHeif, openHeif, decodeHeif};
