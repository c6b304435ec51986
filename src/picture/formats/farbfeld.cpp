// farbfeld, read here: "farbfeld", width and height, then RGBA of 16 bits a
// channel, all big-endian, rows top first; alpha over black.

#include "format.h"

#include <cstdlib>

namespace {

bool isFarbfeld(const unsigned char *head, size_t size) {
    return startsWith(head, size, "farbfeld");
}

void decodeFarbfeld(const EncodedFile &file, DecodedPicture *out) {
    // A header is 16 bytes: the 8-byte "farbfeld" mark, then the big-endian 32-bit width and
    // height.
    if (file.size < 16) {
        noteProblem(out, Problem::kDamaged, "the file ends before its header does");
        return;
    }
    const unsigned char *b = file.bytes;
    const int64_t width = bigEndian32(b + 8);
    const int64_t height = bigEndian32(b + 12);
    PictureRows rows = {};
    if (startRows(&rows, out, width, height, true, file.largestSide)) {
        // Each pixel is four channels of two bytes, so a row of width 3 is 24 bytes.
        const size_t rowBytes = static_cast<size_t>(width) * 8;
        const unsigned char *data = file.bytes + 16;
        size_t left = file.size - 16;
        unsigned char *row = nullptr;
        while ((row = nextRow(&rows)) != nullptr) {
            // A short final row stops decoding and is never put; the rows already put stay.
            if (left < rowBytes) {
                noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
                break;
            }
            for (int64_t x = 0; x < width; ++x) {
                const unsigned char *pixel = data + x * 8;
                // Scales 16 bits to 8 with rounding: 32768 gives (32768*255+32767)/65535 = 128,
                // and 65535 gives 255; the largest sum still fits in 32 bits.
                const unsigned alpha = (pixel[6] << 8 | pixel[7]) * 255u + 32767;
                for (int c = 0; c < 3; ++c) {
                    const unsigned value = ((pixel[c * 2] << 8 | pixel[c * 2 + 1]) * 255u + 32767);
                    row[x * 3 + c] = overBlack(value / 65535, alpha / 65535);
                }
            }
            data += rowBytes;
            left -= rowBytes;
            putRow(&rows);
        }
    }
    // Runs even when startRows failed, so the rows are always finished.
    finishRows(&rows);
}

const FormatFacts kFacts = {"farbfeld", ".ff.farbfeld.", "", nullptr, false};

} // namespace

// The null library opener means no outside library is loaded.
extern const PictureFormat farbfeldFormat = {kFacts, isFarbfeld, nullptr, decodeFarbfeld};
