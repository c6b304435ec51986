// BMP, through the BMP reader, whose rows are averaged down as they come:
// its files may be far larger than the picture shown, so it reads the file
// itself rather than from memory, and writes its own messages.

#include "format.h"

#include "bmp_image.h"

#include <cstdlib>
#include <unistd.h>

namespace {

bool isBmp(const unsigned char *head, size_t size) {
    return startsWith(head, size, "BM");
}

// The BMP reader's rows, on their way into the shown picture.
struct BitmapRows {
    int32_t largestSide;
    DecodedPicture *out;
    PictureRows rows;
};

bool startBitmap(void *context, int32_t width, int32_t height, bool topDown) {
    auto *bitmap = static_cast<BitmapRows *>(context);
    return startRows(&bitmap->rows, bitmap->out, width, height, topDown, bitmap->largestSide);
}

void takeBitmapRow(void *context, const unsigned char *rgb) {
    putRowFrom(&static_cast<BitmapRows *>(context)->rows, rgb);
}

// A version 5 header's embedded ICC profile ("MBED"), read from where the
// header says it lies (usually past the pixels), for the rows to be
// converted as they come; nothing for a file that cannot be read at a place.
void useEmbeddedProfile(const EncodedFile &file, DecodedPicture *out) {
    const size_t kHeader = 14;
    const uint32_t kEmbedded = 0x4D424544;      // "MBED"
    const uint32_t kLargestProfile = 16u << 20; // larger than any real one
    if (file.size < kHeader + 124 || littleEndian32(file.bytes + kHeader) < 124 ||
        littleEndian32(file.bytes + kHeader + 56) != kEmbedded || file.rest == nullptr) {
        return;
    }
    const uint64_t at = kHeader + uint64_t{littleEndian32(file.bytes + kHeader + 112)};
    const uint32_t size = littleEndian32(file.bytes + kHeader + 116);
    auto *profile =
        static_cast<unsigned char *>(size > 0 && size <= kLargestProfile ? malloc(size) : nullptr);
    if (profile != nullptr && pread(fileno(file.rest), profile, size, static_cast<off_t>(at)) ==
                                  static_cast<ssize_t>(size)) {
        ColourSource source;
        source.profile = profile;
        source.profileSize = size;
        useColourSource(out, source);
    }
    free(profile);
}

void decodeBmp(const EncodedFile &file, DecodedPicture *out) {
    useEmbeddedProfile(file, out);
    BitmapRows bitmap = {file.largestSide, out, {}};
    const bool shown =
        getBitmapImageRows(file.rest, file.bytes, file.size, file.name,
                           BMPRowSink{&bitmap, startBitmap, takeBitmapRow}, &out->ownLines);
    finishRows(&bitmap.rows);
    if (!shown) {
        discardPicture(out);
    }
}

const FormatFacts kFacts = {"BMP", ".bmp.dib.", "image/bmp;image/x-bmp;image/x-ms-bmp;", nullptr,
                            false};

} // namespace

extern const PictureFormat bmpFormat = {kFacts, isBmp, nullptr, decodeBmp, nullptr, true};
