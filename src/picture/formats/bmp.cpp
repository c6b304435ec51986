// BMP, through the BMP reader, whose rows are averaged down as they come:
// its files may be far larger than the picture shown, so it reads the file
// itself rather than from memory, and writes its own messages.

#include "format.h"

#include "bmp_image.h"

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

void decodeBmp(const EncodedFile &file, DecodedPicture *out) {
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
