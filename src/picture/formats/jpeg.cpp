// JPEG through libjpeg-turbo's TurboJPEG API. The library writes the rows
// bottom row first itself, and scales by 1/2, 1/4 or 1/8 while it decodes
// when the picture is far larger than can be shown. CMYK and YCCK come out
// as CMYK and are turned into RGB here.

#include "exif.h"
#include "format.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// libjpeg's bound on its own working memory, which it reads from the
// environment when a decoder is made, in thousands of bytes: a progressive
// picture's coefficients are all held while its scans come (6 to 8 bytes a
// pixel), so a file of a few hundred bytes claiming a huge one is refused
// before that memory is taken, not after gigabytes.
const char *const kWorkingMemory = "512m";

#define TURBO_JPEG_FUNCTIONS(F)                                                                    \
    F(tjInitDecompress)                                                                            \
    F(tjDecompressHeader3)                                                                         \
    F(tjDecompress2)                                                                               \
    F(tjGetErrorStr2)                                                                              \
    F(tjGetErrorCode)                                                                              \
    F(tjDestroy)
struct TurboJpeg {
    LIBRARY_FUNCTIONS(TURBO_JPEG_FUNCTIONS)
};

// What the segments before the first scan say that TurboJPEG does not.
struct Markers {
    int orientation;     // from EXIF in APP1
    bool progressive;    // scans refine the whole picture one after another
    std::string profile; // the ICC profile, from its pieces in APP2 segments, in order
};

// An ICC profile is cut into APP2 segments "ICC_PROFILE\0", each with its
// place (from 1) and their count; a profile whose pieces are missing,
// repeated or of different counts is left out.
void takeProfilePiece(const unsigned char *segment, size_t size, std::string pieces[256],
                      int *count, bool *broken) {
    const size_t kHead = 14;
    if (size < kHead || memcmp(segment, "ICC_PROFILE\0", 12) != 0) {
        return;
    }
    const int place = segment[12];
    const int of = segment[13];
    if (place == 0 || place > of || (*count != 0 && *count != of) || !pieces[place - 1].empty()) {
        *broken = true;
        return;
    }
    *count = of;
    pieces[place - 1].assign(reinterpret_cast<const char *>(segment + kHead), size - kHead);
}

Markers readMarkers(const unsigned char *bytes, size_t size) {
    Markers markers = {1, false, {}};
    std::string pieces[256];
    int pieceCount = 0;
    bool broken = false;
    bool haveExif = false;
    size_t at = 2; // after the start-of-image marker
    while (at + 4 <= size && bytes[at] == 0xFF) {
        const unsigned marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // the first scan, or the end
            break;
        }
        const size_t length = bytes[at + 2] << 8 | bytes[at + 3];
        const unsigned char *segment = bytes + at + 4;
        const size_t inFile = size - (at + 4);
        const size_t segmentSize = length < 2 ? 0 : length - 2 < inFile ? length - 2 : inFile;
        if (marker == 0xE1 && !haveExif && segmentSize >= 6 &&
            memcmp(segment, "Exif\0\0", 6) == 0) {
            markers.orientation = exifOrientation(segment, segmentSize);
            haveExif = true;
        } else if (marker == 0xE2) {
            takeProfilePiece(segment, segmentSize, pieces, &pieceCount, &broken);
        } else if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) {
            markers.progressive = true;
        }
        if (length < 2) {
            break;
        }
        at += 2 + length;
    }
    for (int i = 0; i < pieceCount && !broken; ++i) {
        broken = pieces[i].empty();
        markers.profile += pieces[i];
    }
    if (broken) {
        markers.profile.clear();
    }
    return markers;
}

// The smallest of 1, 1/2, 1/4 and 1/8 at which the picture is still at
// least the size it is shown at: decoding at it does most of the averaging
// for almost nothing. Returns the denominator.
int scaleFor(int width, int height, int32_t largestSide) {
    const PictureSize shown = fittedSize(PictureSize{width, height}, largestSide);
    int denominator = 1;
    while (denominator < 8 && (width + 2 * denominator - 1) / (2 * denominator) >= shown.width &&
           (height + 2 * denominator - 1) / (2 * denominator) >= shown.height) {
        denominator *= 2;
    }
    return denominator;
}

// Converts the picture's CMYK pixels into RGB ones in place, a row at a
// time through a row of their own; false when there is no memory for it.
bool convertCmyk(const ColourTransform *transform, DecodedPicture *out) {
    const size_t width = static_cast<size_t>(out->width);
    auto *row = static_cast<unsigned char *>(malloc(width * 3));
    if (row == nullptr) {
        return false;
    }
    for (size_t y = 0; y < static_cast<size_t>(out->height); ++y) {
        convertColours(transform, out->data + y * width * 4, row, width);
        memcpy(out->data + y * width * 3, row, width * 3); // behind the CMYK still to come
    }
    free(row);
    trimToRgb(out);
    return true;
}

void decodeWith(const TurboJpeg &api, tjhandle decoder, const EncodedFile &file,
                DecodedPicture *out) {
    const auto size = static_cast<unsigned long>(file.size);
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourSpace = 0;
    if (api.tjDecompressHeader3(decoder, file.bytes, size, &width, &height, &subsampling,
                                &colourSpace) != 0) {
        noteProblem(out, Problem::kDamaged, "%s", api.tjGetErrorStr2(decoder));
        // A warning (stray bytes before a marker, say) still gives the size.
        if (api.tjGetErrorCode(decoder) != TJERR_WARNING || width <= 0 || height <= 0) {
            return;
        }
    }
    out->fullWidth = width;
    out->fullHeight = height;
    const Markers markers = readMarkers(file.bytes, file.size);
    out->orientation = markers.orientation;
    const int denominator = scaleFor(width, height, file.largestSide);
    const int scaledWidth = (width + denominator - 1) / denominator;
    const int scaledHeight = (height + denominator - 1) / denominator;
    const bool cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    // The picture limit counts the stored pixels, as for every format, however
    // small the picture is decoded: each is still decoded (and a progressive
    // picture's are all held while its scans come).
    if (!checkPictureLimit(out, width, height) ||
        !allocatePicture(out, scaledWidth, scaledHeight, cmyk ? 4 : 3)) {
        return;
    }
    const int format = cmyk ? TJPF_CMYK : TJPF_RGB;
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS;
    const bool failed = api.tjDecompress2(decoder, file.bytes, size, out->data, scaledWidth, 0,
                                          scaledHeight, format, flags) != 0;
    if (failed) {
        // Its memory bound reached, libjpeg asks for a backing store it does not have.
        const bool bounded = strstr(api.tjGetErrorStr2(decoder), "Backing store") != nullptr;
        noteProblem(out, bounded ? Problem::kLimit : Problem::kDamaged, "%s",
                    bounded ? "its scans need more than the 512 MB of working memory allowed"
                            : api.tjGetErrorStr2(decoder));
        // Cut short, a sequential JPEG decodes to grey where the data ends.
        // Decoding again up to that point leaves the rest black instead.
        if (api.tjGetErrorCode(decoder) == TJERR_WARNING && !markers.progressive &&
            strstr(api.tjGetErrorStr2(decoder), "Premature end") != nullptr) {
            memset(out->data, 0, static_cast<size_t>(scaledWidth) * scaledHeight * (cmyk ? 4 : 3));
            api.tjDecompress2(decoder, file.bytes, size, out->data, scaledWidth, 0, scaledHeight,
                              format, flags | TJFLAG_STOPONWARNING);
        }
    }
    // TurboJPEG does not say how far it got: then the rows from the top
    // (the buffer's end) down to the last that is not black.
    out->rowsCame = failed ? rowsNotBlackFromTop(*out, cmyk ? 4 : 3) : scaledHeight;
    ColourSource source;
    if (!markers.profile.empty()) {
        source.profile = reinterpret_cast<const unsigned char *>(markers.profile.data());
        source.profileSize = markers.profile.size();
    }
    if (!cmyk) {
        useColourSource(out, source);
        return;
    }
    // CMYK JPEGs come from Adobe's programs, which store the inks inverted
    // (255: none), and every decoder reads them so. Through their press
    // profile where they carry one; otherwise each colour is its ink's
    // complement times black's, as straight alpha would be.
    const ColourTransform *transform = colourTransform(source, Pixels::kInvertedCmyk8, out);
    if (transform == nullptr || !convertCmyk(transform, out)) {
        packToRgb(out, true);
    }
}

const TurboJpeg &turboJpeg() {
    setenv("JPEGMEM", kWorkingMemory, 0); // unless the user has set a bound
    return boundLibrary<TurboJpeg>(TURBOJPEG_LIBRARY);
}

bool isJpeg(const unsigned char *head, size_t size) {
    return startsWith(head, size, "\xFF\xD8\xFF");
}

void decodeJpeg(const EncodedFile &file, DecodedPicture *out) {
    const TurboJpeg &api = turboJpeg();
    tjhandle decoder = api.tjInitDecompress();
    if (decoder == nullptr) {
        noteProblem(out, Problem::kDamaged, "TurboJPEG could not start");
        return;
    }
    decodeWith(api, decoder, file, out);
    api.tjDestroy(decoder);
}

const FormatFacts kFacts = {"JPEG", ".jpg.jpeg.jpe.jfif.", "image/jpeg;", TURBOJPEG_LIBRARY, false};

} // namespace

extern const PictureFormat jpegFormat = {kFacts, isJpeg, openLibraryOf<turboJpeg>, decodeJpeg};
