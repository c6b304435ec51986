// ICO and CUR, read here: the directory's largest image (then its deepest),
// which is a PNG, read by the PNG decoder, or a BMP without its file header,
// twice its height: the colours, then a mask of one bit a pixel. The
// colours go through the BMP reader; the mask, or a 32-bit image's alpha
// where it has any, makes the transparent parts black.

#include "format.h"

#include "bmp_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern const PictureFormat pngFormat; // an icon's image may be a PNG

namespace {

const int64_t kLargestSide = 1024; // icons are at most 256; generous for odd ones

struct Image {
    const unsigned char *data;
    size_t size; // what the file has of it
    bool png;
    int64_t width;
    int64_t height;
    int depth; // bits a pixel
};

// What an entry's data says it is; false when it is too short to tell.
bool describe(const unsigned char *data, size_t size, Image *image) {
    *image = Image{data, size, false, 0, 0, 0};
    if (size >= 26 && memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) {
        const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        image->png = true;
        image->width = bigEndian32(data + 16);
        image->height = bigEndian32(data + 20);
        image->depth = data[24] * (data[25] < 7 ? channels[data[25]] : 0);
        return true;
    }
    if (size < 40 || littleEndian32(data) < 40) {
        return false;
    }
    image->width = static_cast<int32_t>(littleEndian32(data + 4));
    image->height = static_cast<int32_t>(littleEndian32(data + 8)) / 2;
    image->depth = data[14] | data[15] << 8;
    return true;
}

struct Mask {
    const unsigned char *colours; // the 32-bit image's rows, for its alpha; else null
    const unsigned char *bits;    // the AND mask's rows, bottom first; null when cut off
    size_t colourRowBytes;
    size_t maskRowBytes;
};

// The BMP reader's rows, made black where transparent, on their way in.
struct IconRows {
    int32_t largestSide;
    DecodedPicture *out;
    PictureRows rows;
    Mask mask;
    int64_t row; // from the bottom
};

bool startIcon(void *context, int32_t width, int32_t height, bool topDown) {
    auto *icon = static_cast<IconRows *>(context);
    return !topDown && startRows(&icon->rows, icon->out, width, height, false, icon->largestSide);
}

void takeIconRow(void *context, const unsigned char *rgb) {
    auto *icon = static_cast<IconRows *>(context);
    const Mask &mask = icon->mask;
    const int64_t width = icon->out->fullWidth;
    unsigned char *row = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 3));
    if (row == nullptr) {
        putRowFrom(&icon->rows, rgb);
        return;
    }
    for (int64_t x = 0; x < width; ++x) {
        unsigned alpha = 255;
        if (mask.colours != nullptr) {
            alpha = mask.colours[icon->row * mask.colourRowBytes + x * 4 + 3];
        } else if (mask.bits != nullptr &&
                   (mask.bits[icon->row * mask.maskRowBytes + x / 8] >> (7 - x % 8) & 1)) {
            alpha = 0;
        }
        for (int c = 0; c < 3; ++c) {
            row[x * 3 + c] = overBlack(rgb[x * 3 + c], alpha);
        }
    }
    putRowFrom(&icon->rows, row);
    free(row);
    ++icon->row;
}

// Whether any pixel of a 32-bit image has alpha; those with none use the mask.
bool hasAlpha(const unsigned char *colours, size_t rowBytes, const Image &image) {
    for (int64_t y = 0; y < image.height; ++y) {
        for (int64_t x = 0; x < image.width; ++x) {
            if (colours[y * rowBytes + x * 4 + 3] != 0) {
                return true;
            }
        }
    }
    return false;
}

void decodeBitmapIcon(const Image &image, int32_t largestSide, DecodedPicture *out) {
    const uint32_t headerSize = littleEndian32(image.data);
    const uint32_t coloursUsed = littleEndian32(image.data + 32);
    const size_t paletteEntries =
        image.depth <= 8 ? (coloursUsed != 0 ? coloursUsed : 1u << image.depth) : 0;
    const size_t colourRowBytes = static_cast<size_t>((image.width * image.depth + 31) / 32 * 4);
    const size_t maskRowBytes = static_cast<size_t>((image.width + 31) / 32 * 4);
    if (headerSize > image.size || paletteEntries > 256 ||
        headerSize + paletteEntries * 4 > image.size) {
        noteProblem(out, Problem::kDamaged, "the icon's header is damaged");
        return;
    }
    const size_t pixelsAt = headerSize + paletteEntries * 4;
    const size_t colourBytes = colourRowBytes * static_cast<size_t>(image.height);
    const size_t maskAt = pixelsAt + colourBytes;
    const bool maskFits = maskAt + maskRowBytes * static_cast<size_t>(image.height) <= image.size;
    if (!maskFits) {
        noteProblem(out, Problem::kDamaged, "the file ends before the icon does");
    }
    const bool alpha = image.depth == 32 && pixelsAt + colourBytes <= image.size &&
                       hasAlpha(image.data + pixelsAt, colourRowBytes, image);
    const Mask mask = {alpha ? image.data + pixelsAt : nullptr,
                       maskFits ? image.data + maskAt : nullptr, colourRowBytes, maskRowBytes};
    IconRows icon = {largestSide, out, {}, mask, 0};
    BMPProblem problem = BMPProblem::kNone;
    const bool shown = getIconBitmapRows(image.data, maskAt < image.size ? maskAt : image.size,
                                         static_cast<int32_t>(image.height),
                                         BMPRowSink{&icon, startIcon, takeIconRow}, &problem);
    finishRows(&icon.rows);
    if (problem == BMPProblem::kUnsupported) {
        noteProblem(out, Problem::kUnsupported,
                    "the icon's image is in an encoding no reader knows");
    } else if (problem == BMPProblem::kNoPixels) {
        noteProblem(out, Problem::kDamaged, "the icon's image is damaged");
    } else if (problem == BMPProblem::kCutShort) {
        noteProblem(out, Problem::kDamaged, "the file ends before the icon does");
    }
    if (!shown) {
        discardPicture(out);
    }
}

// An icon (1) or cursor (2) directory of at least one entry, its first
// entry's reserved byte zero.
bool isIcon(const unsigned char *head, size_t size) {
    return size >= 22 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) &&
           head[3] == 0 && (head[4] != 0 || head[5] != 0) && head[9] == 0;
}

// Its PNG images' library; one of BMP images needs none.
const Library *openIcon() {
    pngFormat.open();
    return nullptr;
}

void decodeIcon(const EncodedFile &file, DecodedPicture *out) {
    const size_t count = file.bytes[4] | file.bytes[5] << 8;
    Image best = {};
    bool found = false;
    for (size_t i = 0; i < count && 6 + (i + 1) * 16 <= file.size; ++i) {
        const unsigned char *entry = file.bytes + 6 + i * 16;
        const size_t size = littleEndian32(entry + 8);
        const size_t offset = littleEndian32(entry + 12);
        Image image;
        if (offset >= file.size ||
            !describe(file.bytes + offset, std::min(size, file.size - offset), &image) ||
            image.width <= 0 || image.height <= 0 || image.width > kLargestSide ||
            image.height > kLargestSide) {
            continue;
        }
        const int64_t area = image.width * image.height;
        if (!found || area > best.width * best.height ||
            (area == best.width * best.height && image.depth > best.depth)) {
            best = image;
            found = true;
        }
    }
    if (!found) {
        noteProblem(out, Problem::kUnsupported, "the icon has no image this viewer reads");
        return;
    }
    if (!best.png) {
        decodeBitmapIcon(best, file.largestSide, out);
    } else if (libraryReady(*pngFormat.open(), out)) { // as the front checks a PNG file's
        pngFormat.decode(
            EncodedFile{best.data, best.size, file.largestSide, nullptr, file.name, nullptr}, out);
    }
}

const FormatFacts kFacts = {"ICO, CUR", ".ico.cur.", "image/vnd.microsoft.icon;image/x-win-bitmap;",
                            nullptr, false};

} // namespace

extern const PictureFormat iconFormat = {kFacts, isIcon, openIcon, decodeIcon};
