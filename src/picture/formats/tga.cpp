// TGA, read here (no library reads it with the same care): colour-mapped,
// true-colour and grey, each plain or run-length encoded; 8, 15, 16, 24
// and 32 bits a pixel; the colour map's entries of 15, 16, 24 or 32 bits;
// rows bottom or top first, left or right first, as the descriptor says;
// alpha, where the descriptor gives it bits, over black. Every header field
// is checked before it is used. Runs may cross rows.

#include "format.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Header {
    unsigned idLength;
    unsigned mapType;
    unsigned type;
    unsigned mapFirst;
    unsigned mapLength;
    unsigned mapEntryBits;
    int64_t width;
    int64_t height;
    unsigned depth;
    unsigned descriptor;
};

Header readHeader(const unsigned char *b) {
    return Header{b[0],
                  b[1],
                  b[2],
                  littleEndian16(b + 3),
                  littleEndian16(b + 5),
                  b[7],
                  littleEndian16(b + 12),
                  littleEndian16(b + 14),
                  b[16],
                  b[17]};
}

// One stored pixel (or map entry) of `bits` into RGBA.
void toRgba(const unsigned char *p, unsigned bits, bool alpha, unsigned char *rgba) {
    switch (bits) {
    case 8:
        rgba[0] = rgba[1] = rgba[2] = p[0];
        rgba[3] = 255;
        break;
    case 15:
    case 16: {
        const unsigned v = littleEndian16(p);
        const unsigned fives[3] = {v >> 10 & 31, v >> 5 & 31, v & 31};
        for (int c = 0; c < 3; ++c) {
            rgba[c] = static_cast<unsigned char>(fives[c] << 3 | fives[c] >> 2);
        }
        rgba[3] = alpha && bits == 16 && !(v & 0x8000) ? 0 : 255;
        break;
    }
    default: // 24 and 32: blue, green, red, then alpha
        rgba[0] = p[2];
        rgba[1] = p[1];
        rgba[2] = p[0];
        rgba[3] = alpha && bits == 32 ? p[3] : 255;
        break;
    }
}

// What the header says, checked; the problem noted when it is not one read here.
bool checkHeader(const Header &h, DecodedPicture *out) {
    const bool mapped = h.type == 1 || h.type == 9;
    const bool grey = h.type == 3 || h.type == 11;
    if (mapped && (h.mapType != 1 || h.mapLength == 0 || h.depth != 8)) {
        noteProblem(out, Problem::kDamaged,
                    "its colour map (type %u, %u entries) does not fit its %u-bit pixels",
                    h.mapType, h.mapLength, h.depth);
        return false;
    }
    if (grey && h.depth != 8 && h.depth != 16) {
        noteProblem(out, Problem::kUnsupported,
                    "grey pixels of %u bits are not ones this viewer reads", h.depth);
        return false;
    }
    if (h.mapType == 1 && h.mapLength > 0 && h.mapEntryBits != 15 && h.mapEntryBits != 16 &&
        h.mapEntryBits != 24 && h.mapEntryBits != 32) {
        noteProblem(out, Problem::kUnsupported,
                    "colour map entries of %u bits are not ones this viewer reads", h.mapEntryBits);
        return false;
    }
    return checkPictureLimit(out, h.width, h.height);
}

struct Reader {
    const unsigned char *at;
    const unsigned char *end;
    unsigned pixelBytes;
    bool rle;
    unsigned run;   // pixels left in the current packet
    bool repeating; // the packet repeats one pixel
    bool damaged;   // the data ended, or a packet did not fit
};

// The next stored pixel, or null where the data ends.
const unsigned char *nextPixel(Reader *r) {
    if (r->rle && r->run == 0) {
        if (r->at >= r->end) {
            return nullptr;
        }
        r->repeating = (*r->at & 0x80) != 0;
        r->run = (*r->at & 0x7F) + 1u;
        ++r->at;
    }
    if (static_cast<size_t>(r->end - r->at) < r->pixelBytes) {
        return nullptr;
    }
    const unsigned char *pixel = r->at;
    if (r->rle) {
        --r->run;
        if (!r->repeating || r->run == 0) {
            r->at += r->pixelBytes;
        }
    } else {
        r->at += r->pixelBytes;
    }
    return pixel;
}

// TGA has no signature: a header whose every field is one the format allows.
bool isTga(const unsigned char *head, size_t size) {
    if (size < 18) {
        return false;
    }
    const unsigned mapType = head[1];
    const unsigned type = head[2];
    const unsigned mapEntryBits = head[7];
    const unsigned depth = head[16];
    const bool mapped = type == 1 || type == 9;
    const bool mapFits = mapType == 0 || mapEntryBits == 15 || mapEntryBits == 16 ||
                         mapEntryBits == 24 || mapEntryBits == 32;
    const bool depthFits =
        mapped ? depth == 8 || depth == 16
               : depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    const bool typeFits =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    return typeFits && mapType <= 1 && (!mapped || mapType == 1) && mapFits && depthFits &&
           (head[12] | head[13]) != 0 && (head[14] | head[15]) != 0 && (head[17] & 0xC0) == 0;
}

void decodeTga(const EncodedFile &file, DecodedPicture *out) {
    if (file.size < 18) {
        noteProblem(out, Problem::kDamaged, "the file ends before its header does");
        return;
    }
    const Header h = readHeader(file.bytes);
    if (!checkHeader(h, out)) {
        return;
    }
    const bool mapped = h.type == 1 || h.type == 9;
    const bool alpha = (h.descriptor & 15) != 0;
    const unsigned mapEntryBytes = (h.mapEntryBits + 7) / 8;
    const size_t mapBytes = h.mapType == 1 ? size_t{h.mapLength} * mapEntryBytes : 0;
    const size_t dataStart = 18 + h.idLength + mapBytes;
    if (dataStart > file.size) {
        noteProblem(out, Problem::kDamaged, "the file ends before its colour map does");
        return;
    }
    // The colour map as RGBA, once.
    unsigned char map[256 * 4] = {};
    const unsigned char *mapData = file.bytes + 18 + h.idLength;
    for (unsigned i = 0; mapped && i < 256; ++i) {
        if (i >= h.mapFirst && i - h.mapFirst < h.mapLength) {
            toRgba(mapData + (i - h.mapFirst) * mapEntryBytes, h.mapEntryBits, alpha, map + i * 4);
        }
    }
    Reader reader = {file.bytes + dataStart,
                     file.bytes + file.size,
                     (h.depth + 7) / 8,
                     h.type > 8,
                     0,
                     false,
                     false};
    const bool topFirst = (h.descriptor & 0x20) != 0;
    const bool rightFirst = (h.descriptor & 0x10) != 0;
    const bool greyAlpha = !mapped && h.depth == 16 && (h.type == 3 || h.type == 11);
    PictureRows rows = {};
    auto *rgba = static_cast<unsigned char *>(malloc(static_cast<size_t>(h.width) * 4));
    if (rgba != nullptr && startRows(&rows, out, h.width, h.height, topFirst, file.largestSide)) {
        unsigned char *row = nullptr;
        while ((row = nextRow(&rows)) != nullptr && !reader.damaged) {
            for (int64_t x = 0; x < h.width; ++x) {
                const unsigned char *pixel = nextPixel(&reader);
                unsigned char *to = rgba + (rightFirst ? h.width - 1 - x : x) * 4;
                if (pixel == nullptr) { // the rest of the row is black
                    reader.damaged = true;
                    memset(rightFirst ? rgba : to, 0, static_cast<size_t>(h.width - x) * 4);
                    break;
                }
                if (mapped) {
                    memcpy(to, map + pixel[0] * 4, 4);
                } else if (greyAlpha) {
                    to[0] = to[1] = to[2] = pixel[0];
                    to[3] = alpha ? pixel[1] : 255;
                } else {
                    toRgba(pixel, h.depth, alpha, to);
                }
            }
            rgbaOverBlack(rgba, static_cast<size_t>(h.width), row);
            putRow(&rows);
        }
        if (reader.damaged) {
            noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
        }
    } else if (rgba == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a row");
    }
    finishRows(&rows);
    free(rgba);
}

const FormatFacts kFacts = {"TGA", ".tga.icb.vda.vst.", "image/x-tga;", nullptr, false};

} // namespace

extern const PictureFormat tgaFormat = {kFacts, isTga, nullptr, decodeTga};
