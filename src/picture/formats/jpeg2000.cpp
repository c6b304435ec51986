// JPEG 2000 through OpenJPEG, with its threads: a JP2 file or a bare
// codestream, decoded at the smallest resolution level still at least the
// shown size (each level halves the sides), then averaged down the rest of
// the way. Grey, grey and alpha, RGB, RGBA, sYCC (as the library's own
// tool takes a codestream whose colour is subsampled), CMYK; any precision
// scaled to 8 bits, signed samples moved up by half their range.

#include "format.h"

#include <openjpeg.h>

#include <cstdlib>
#include <cstring>

namespace {

// The OpenJPEG functions this reader calls. LIBRARY below builds Libopenjp2 from the list, giving
// it one member for each name and a `library` member, and libopenjp2() returns that object.
#define LIBOPENJP2_FUNCTIONS(F)                                                                    \
    F(opj_stream_create)                                                                           \
    F(opj_stream_destroy)                                                                          \
    F(opj_stream_set_read_function)                                                                \
    F(opj_stream_set_skip_function)                                                                \
    F(opj_stream_set_seek_function)                                                                \
    F(opj_stream_set_user_data)                                                                    \
    F(opj_stream_set_user_data_length)                                                             \
    F(opj_create_decompress)                                                                       \
    F(opj_destroy_codec)                                                                           \
    F(opj_set_default_decoder_parameters)                                                          \
    F(opj_setup_decoder)                                                                           \
    F(opj_codec_set_threads)                                                                       \
    F(opj_set_error_handler)                                                                       \
    F(opj_set_warning_handler)                                                                     \
    F(opj_read_header)                                                                             \
    F(opj_get_cstr_info)                                                                           \
    F(opj_destroy_cstr_info)                                                                       \
    F(opj_set_decoded_resolution_factor)                                                           \
    F(opj_decode)                                                                                  \
    F(opj_end_decompress)                                                                          \
    F(opj_image_destroy)                                                                           \
    F(opj_get_num_cpus)
LIBRARY(Libopenjp2, libopenjp2, OPENJP2_LIBRARY, LIBOPENJP2_FUNCTIONS)

// The threads to decode with, counted once, while /sys may still be read.
int threads() {
    // As a static local, this count is taken on the first call only. When the library could not be
    // loaded it stays at 1.
    static const int count = libopenjp2().library.ready() ? libopenjp2().opj_get_num_cpus() : 1;
    return count;
}

const Library *openJpeg2000() {
    // Called for its side effect: the thread count is fixed when the format is opened, before any
    // decode asks for it.
    threads();
    return &libopenjp2().library;
}

// The file, read by the library through these.
using Source = FileCursor;

// OpenJPEG's read callback returns the number of bytes copied. When none are left it returns
// (OPJ_SIZE_T)-1, which the library takes as the end of the stream.
OPJ_SIZE_T readSource(void *buffer, OPJ_SIZE_T size, void *data) {
    const size_t count = readAtCursor(static_cast<Source *>(data), buffer, size);
    return count > 0 ? count : static_cast<OPJ_SIZE_T>(-1);
}

// The skip is clamped to what is left, and a negative count skips nothing. For example, with size
// 100, at 90 and count 20, it skips 10 and leaves `at` at 100.
OPJ_OFF_T skipSource(OPJ_OFF_T count, void *data) {
    auto *source = static_cast<Source *>(data);
    const OPJ_OFF_T left = static_cast<OPJ_OFF_T>(source->size - source->at);
    const OPJ_OFF_T skipped = count < 0 ? 0 : count < left ? count : left;
    source->at += static_cast<size_t>(skipped);
    return skipped;
}

// Positions from 0 to size inclusive are accepted, so seeking to the very end is allowed. Any
// other position returns false and leaves `at` unchanged.
OPJ_BOOL seekSource(OPJ_OFF_T at, void *data) {
    auto *source = static_cast<Source *>(data);
    if (at < 0 || static_cast<uint64_t>(at) > source->size) {
        return OPJ_FALSE;
    }
    source->at = static_cast<size_t>(at);
    return OPJ_TRUE;
}

// Every library error is recorded as damage on the picture passed as user data when the handlers
// are set up.
void noteError(const char *message, void *data) {
    noteProblem(static_cast<DecodedPicture *>(data), Problem::kDamaged, "%s", message);
}

// Warnings that say the file was cut short; others are the library's business.
void noteWarning(const char *message, void *data) {
    if (strstr(message, "too short") != nullptr || strstr(message, "truncated") != nullptr) {
        noteProblem(static_cast<DecodedPicture *>(data), Problem::kDamaged,
                    "the file ends before the picture does");
    }
}

// The sample of component `c` under pixel (x, y) of the first, scaled to 0..255.
unsigned sampleAt(const opj_image_comp_t &c, const opj_image_comp_t &first, int64_t x, int64_t y) {
    // A subsampled component is mapped by proportion. For example, with first.w 100 and c.w 50, x
    // 37 reads cx 18. This stays in range only because checkComponents keeps each component no
    // larger than the first.
    const int64_t cx = c.w == first.w ? x : x * c.w / first.w;
    const int64_t cy = c.h == first.h ? y : y * c.h / first.h;
    // A precision outside 1 to 31 is read as 8, which keeps the shifts below defined.
    const int prec = c.prec >= 1 && c.prec <= 31 ? static_cast<int>(c.prec) : 8;
    // Signed samples are moved up by half their range. An 8-bit signed -128 becomes 0, and 127
    // becomes 255.
    int64_t v = c.data[cy * c.w + cx] + (c.sgnd ? int64_t{1} << (prec - 1) : 0);
    const int64_t top = (int64_t{1} << prec) - 1;
    v = v < 0 ? 0 : v > top ? top : v;
    // The sample is rescaled to 0..255 with rounding. At 12 bits top is 4095, so v 2048 gives
    // (522240 + 2047) / 4095 = 128.
    return static_cast<unsigned>((v * 255 + top / 2) / top);
}

unsigned char clampByte(double v) {
    // Adding 0.5 before the cast truncates makes this round to nearest. Out-of-range values are
    // clamped first.
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// One row of the decoded image into RGB.
void convertRow(const opj_image_t &image, int64_t y, bool sycc, unsigned char *rgb) {
    const opj_image_comp_t *comps = image.comps;
    const opj_image_comp_t &first = comps[0];
    const unsigned count = image.numcomps;
    const bool colour = count >= 3;
    const bool cmyk = image.color_space == OPJ_CLRSPC_CMYK && count >= 4;
    // This is the alpha component's index. With three or more components it is the fourth, unless
    // the image is CMYK; with one or two it is the second; -1 means none. It is only used when
    // that component is flagged as alpha.
    const int alphaAt = colour ? (count >= 4 && !cmyk ? 3 : -1) : (count >= 2 ? 1 : -1);
    for (int64_t x = 0; x < first.w; ++x) {
        unsigned s[4] = {};
        // At most four components are read, and any beyond that are ignored.
        for (unsigned c = 0; c < (count < 4 ? count : 4); ++c) {
            s[c] = sampleAt(comps[c], first, x, y);
        }
        unsigned char *to = rgb + x * 3;
        if (!colour) {
            to[0] = to[1] = to[2] = static_cast<unsigned char>(s[0]);
        } else if (sycc) {
            // The chroma samples are centred on 128 and converted back into RGB around the luma
            // sample.
            const double cb = s[1] - 128.0;
            const double cr = s[2] - 128.0;
            to[0] = clampByte(s[0] + 1.402 * cr);
            to[1] = clampByte(s[0] - 0.344136 * cb - 0.714136 * cr);
            to[2] = clampByte(s[0] + 1.772 * cb);
        } else if (cmyk) {
            for (int c = 0; c < 3; ++c) {
                // Each colour is its ink's complement times black's complement. For example, C 51
                // with K 0 gives 204, and K 255 gives 0 whatever the ink.
                to[c] = static_cast<unsigned char>((255 - s[c]) * (255 - s[3]) / 255);
            }
        } else {
            to[0] = static_cast<unsigned char>(s[0]);
            to[1] = static_cast<unsigned char>(s[1]);
            to[2] = static_cast<unsigned char>(s[2]);
        }
        // Colours are composited over black by the component's alpha, as the other readers do.
        if (alphaAt >= 0 && comps[alphaAt].alpha) {
            for (int c = 0; c < 3; ++c) {
                to[c] = overBlack(to[c], s[alphaAt]);
            }
        }
    }
}

// The fewest resolution levels any component has, less the full one.
unsigned levelsBelow(const Libopenjp2 &api, opj_codec_t *codec) {
    // Starting from 32, this takes the smallest resolution count over all components, then
    // subtracts one. It returns 0 when the codestream info is missing.
    opj_codestream_info_v2_t *info = api.opj_get_cstr_info(codec);
    unsigned levels = 0;
    if (info != nullptr && info->m_default_tile_info.tccp_info != nullptr && info->nbcomps > 0) {
        levels = 32;
        for (unsigned c = 0; c < info->nbcomps; ++c) {
            const unsigned n = info->m_default_tile_info.tccp_info[c].numresolutions;
            levels = n < levels ? n : levels;
        }
        levels = levels > 0 ? levels - 1 : 0;
    }
    if (info != nullptr) {
        api.opj_destroy_cstr_info(&info);
    }
    return levels;
}

// How many levels down the picture still covers `shown`.
unsigned reduction(int64_t width, int64_t height, PictureSize shown, unsigned levels) {
    // At level r+1 each side is the ceiling of side / 2^(r+1). For example, with width 4000 and a
    // shown width of 1000: r 0 gives 2000, r 1 gives 1000 (still covers), and r 2 gives 500, so
    // the result is 2. The result never goes past `levels`.
    unsigned r = 0;
    while (r < levels && ((width + (int64_t{2} << r) - 1) >> (r + 1)) >= shown.width &&
           ((height + (int64_t{2} << r) - 1) >> (r + 1)) >= shown.height) {
        ++r;
    }
    return r;
}

bool checkComponents(const opj_image_t &image, DecodedPicture *out) {
    if (image.numcomps == 0 || image.comps == nullptr) {
        noteProblem(out, Problem::kDamaged, "it has no components");
        return false;
    }
    for (unsigned c = 0; c < image.numcomps && c < 4; ++c) {
        const opj_image_comp_t &comp = image.comps[c];
        // Only the components convertRow reads are checked. A component wider or taller than the
        // first would make sampleAt's proportional index run past its data.
        if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.w > image.comps[0].w ||
            comp.h > image.comps[0].h) {
            noteProblem(out, Problem::kDamaged, "its component %u was not decoded", c);
            return false;
        }
    }
    return true;
}

void putImage(const opj_image_t &image, int32_t largestSide, DecodedPicture *out) {
    if (!checkComponents(image, out)) {
        return;
    }
    const opj_image_comp_t &first = image.comps[0];
    // sYCC is used when the file declares it. It is also used when the colour space is anything
    // but sRGB, the first component is sampled evenly, and the second is subsampled across. For
    // example, comps[1].dx 2 with an unknown space counts as sYCC.
    const bool sycc =
        image.numcomps >= 3 &&
        (image.color_space == OPJ_CLRSPC_SYCC ||
         (image.color_space != OPJ_CLRSPC_SRGB && first.dx == first.dy && image.comps[1].dx != 1));
    // startRows is given the decoded level's size, so the stored size is kept here to be put back
    // afterwards.
    const int32_t fullWidth = out->fullWidth;
    const int32_t fullHeight = out->fullHeight;
    // A CMYK image's profile describes inks, while convertRow already hands out RGB, so it is not
    // used.
    if (image.icc_profile_buf != nullptr && image.icc_profile_len > 0 &&
        image.color_space != OPJ_CLRSPC_CMYK) {
        ColourSource source; // the colour box's restricted ICC profile
        source.profile = image.icc_profile_buf;
        source.profileSize = image.icc_profile_len;
        useColourSource(out, source);
    }
    PictureRows rows = {};
    // The decoded image's rows run from the top, and y counts them from 0 in the same order.
    if (startRows(&rows, out, first.w, first.h, true, largestSide)) {
        unsigned char *row = nullptr;
        // nextRow returns null once no more rows are taken. Each row is filled and then handed on
        // with putRow.
        for (int64_t y = 0; (row = nextRow(&rows)) != nullptr; ++y) {
            convertRow(image, y, sycc, row);
            putRow(&rows);
        }
    }
    finishRows(&rows);
    out->fullWidth = fullWidth; // the stored size, not the level decoded
    out->fullHeight = fullHeight;
}

// The JP2 file's signature box, or a bare codestream's SOC and SIZ markers.
bool isJpeg2000(const unsigned char *head, size_t size) {
    return (size >= 12 && memcmp(head, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0) ||
           startsWith(head, size, "\xFF\x4F\xFF\x51");
}

void decodeJpeg2000(const EncodedFile &file, DecodedPicture *out) {
    const Libopenjp2 &api = libopenjp2();
    Source source = {file.bytes, file.size, 0};
    opj_stream_t *stream = api.opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    // A JP2 file begins with a box length whose first byte is 0, while a codestream begins with
    // 0xFF.
    const bool jp2 = file.size >= 4 && file.bytes[0] == 0;
    opj_codec_t *codec = api.opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_image_t *image = nullptr;
    // A stream or codec that was made is still destroyed below even if the other was not.
    if (stream == nullptr || codec == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to decode it");
    } else {
        api.opj_stream_set_user_data(stream, &source, nullptr);
        // The stream length lets the library know where the data ends.
        api.opj_stream_set_user_data_length(stream, file.size);
        api.opj_stream_set_read_function(stream, readSource);
        api.opj_stream_set_skip_function(stream, skipSource);
        api.opj_stream_set_seek_function(stream, seekSource);
        // Both handlers receive `out`, so messages land on this picture.
        api.opj_set_error_handler(codec, noteError, out);
        api.opj_set_warning_handler(codec, noteWarning, out);
        opj_dparameters_t parameters;
        api.opj_set_default_decoder_parameters(&parameters);
        if (api.opj_setup_decoder(codec, &parameters) &&
            api.opj_read_header(stream, codec, &image)) {
            const int64_t width = int64_t{image->x1} - image->x0;
            const int64_t height = int64_t{image->y1} - image->y0;
            // The limit counts the stored pixels, even though a lower level may be what is
            // decoded.
            if (checkPictureLimit(out, width, height)) {
                out->fullWidth = static_cast<int32_t>(width);
                out->fullHeight = static_cast<int32_t>(height);
                const PictureSize shown =
                    fittedSize({out->fullWidth, out->fullHeight}, file.largestSide);
                // The reduction must be set after the header is read and before decoding. Each
                // level halves both sides.
                api.opj_set_decoded_resolution_factor(
                    codec, reduction(width, height, shown, levelsBelow(api, codec)));
                api.opj_codec_set_threads(codec, threads());
                // Decoding only succeeds when both opj_decode and opj_end_decompress succeed; a
                // failure in either is reported as damage.
                if (api.opj_decode(codec, stream, image) && api.opj_end_decompress(codec, stream)) {
                    putImage(*image, file.largestSide, out);
                } else {
                    noteProblem(out, Problem::kDamaged, "the picture data is damaged");
                }
            }
        } else {
            noteProblem(out, Problem::kDamaged, "its header is damaged");
        }
    }
    // The image exists only once the header has been read, so each of these three is released only
    // when it was made.
    if (image != nullptr) {
        api.opj_image_destroy(image);
    }
    if (codec != nullptr) {
        api.opj_destroy_codec(codec);
    }
    if (stream != nullptr) {
        api.opj_stream_destroy(stream);
    }
}

const FormatFacts kFacts = {"JPEG 2000 (JP2, J2K)", ".jp2.j2k.j2c.jpc.jpf.jpx.",
                            "image/jp2;image/x-jp2-codestream;", OPENJP2_LIBRARY, false};

} // namespace

// isJpeg2000 recognises the file, openJpeg2000 loads the library and counts the threads, and
// decodeJpeg2000 reads the picture.
extern const PictureFormat jpeg2000Format = {kFacts, isJpeg2000, openJpeg2000, decodeJpeg2000};
