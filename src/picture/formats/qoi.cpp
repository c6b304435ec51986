// QOI through its reference decoder, qoi.h, built in here: the whole
// picture decoded at once, then its rows, top first, into the shown picture.

#include "format.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

namespace {

bool isQoi(const unsigned char *head, size_t size) {
    return startsWith(head, size, "qoif");
}

void decodeQoi(const EncodedFile &file, DecodedPicture *out) {
    if (file.size < 22 || file.size > INT_MAX) {
        noteProblem(out, Problem::kDamaged,
                    file.size < 22 ? "the file ends before the picture does"
                                   : "the file is too large");
        return;
    }
    const unsigned char *b = file.bytes;
    const int64_t width = bigEndian32(b + 4);
    const int64_t height = bigEndian32(b + 8);
    if (!checkPictureLimit(out, width, height)) {
        return;
    }
    qoi_desc description = {};
    const int channels = b[12] == 4 ? 4 : 3;
    auto *pixels = static_cast<unsigned char *>(
        qoi_decode(file.bytes, static_cast<int>(file.size), &description, channels));
    if (pixels == nullptr) {
        noteProblem(out, Problem::kDamaged,
                    "the header is damaged, or there is no memory for the picture");
        return;
    }
    // The decoder repeats the last pixel where the data runs out: a file
    // that lacks its end marker was cut short.
    const unsigned char kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(file.bytes + file.size - 8, kEnd, 8) != 0) {
        noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
    }
    if (b[13] == 1) { // every channel linear, rather than sRGB's curve
        ColourSource source;
        source.transfer = 8;
        useColourSource(out, source);
    }
    putWholePicture(pixels, width, height, channels, file.largestSide, out);
    free(pixels);
}

const FormatFacts kFacts = {"QOI", ".qoi.", "image/qoi;", nullptr, false};

} // namespace

extern const PictureFormat qoiFormat = {kFacts, isQoi, nullptr, decodeQoi};
