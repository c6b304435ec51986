// The portable formats, read here: PBM, PGM and PPM, plain (numbers in
// text) and raw (bytes), PAM with its named depth and tuple type, and PFM
// (floats of linear light, bottom row first). A maxval other than 255 is
// scaled to 0..255; 16-bit samples are big-endian. Only the first picture
// of a file of several is read.

#include "format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Cursor {
    const unsigned char *at;
    const unsigned char *end;
};

void skipSpace(Cursor *text) {
    while (text->at < text->end) {
        if (*text->at == '#') {
            while (text->at < text->end && *text->at != '\n' && *text->at != '\r') {
                ++text->at;
            }
        } else if (isspace(*text->at)) {
            ++text->at;
        } else {
            return;
        }
    }
}

// A decimal number up to `largest`, after white space and comments.
bool readNumber(Cursor *text, int64_t largest, int64_t *value) {
    skipSpace(text);
    *value = 0;
    const unsigned char *start = text->at;
    while (text->at < text->end && isdigit(*text->at)) {
        *value = *value * 10 + (*text->at++ - '0');
        if (*value > largest) {
            return false;
        }
    }
    return text->at > start;
}

// The next word of a PAM header line.
std::string readWord(Cursor *text) {
    while (text->at < text->end && (*text->at == ' ' || *text->at == '\t')) {
        ++text->at;
    }
    std::string word;
    while (text->at < text->end && !isspace(*text->at)) {
        word += static_cast<char>(*text->at++);
    }
    return word;
}

struct Layout {
    int64_t width;
    int64_t height;
    int64_t maxval;
    int channels; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    bool plain;   // samples in text
    bool bits;    // PBM: 1 is black, eight pixels a byte in raw rows
};

// A PAM header after "P7": KEY value lines up to ENDHDR.
bool readPamHeader(Cursor *text, Layout *layout, DecodedPicture *out) {
    int64_t depth = 0;
    for (;;) {
        skipSpace(text);
        const std::string key = readWord(text);
        if (key == "ENDHDR") {
            break;
        }
        if (key.empty()) {
            noteProblem(out, Problem::kDamaged, "the PAM header has no ENDHDR");
            return false;
        }
        if (key == "TUPLTYPE") { // the depth says as much: 1 and 2 grey, 3 and 4 colour
            readWord(text);
            continue;
        }
        int64_t *value = key == "WIDTH"    ? &layout->width
                         : key == "HEIGHT" ? &layout->height
                         : key == "DEPTH"  ? &depth
                         : key == "MAXVAL" ? &layout->maxval
                                           : nullptr;
        if (value == nullptr || !readNumber(text, INT32_MAX, value)) {
            noteProblem(out, Problem::kUnsupported,
                        "the PAM header line %s is not one this viewer reads", key.c_str());
            return false;
        }
    }
    if (text->at < text->end && *text->at == '\r') {
        ++text->at;
    }
    if (text->at < text->end) {
        ++text->at; // the line end after ENDHDR
    }
    if (depth < 1 || depth > 4) {
        noteProblem(out, Problem::kUnsupported, "a PAM of depth %lld is not one this viewer reads",
                    static_cast<long long>(depth));
        return false;
    }
    layout->channels = static_cast<int>(depth); // black and white: 0 is black, unlike PBM
    return true;
}

// One sample, scaled to 0..255; false at the end of the data.
bool readSample(Cursor *data, const Layout &layout, unsigned *value) {
    int64_t raw = 0;
    if (layout.plain) {
        if (!readNumber(data, layout.maxval, &raw)) {
            return false;
        }
    } else if (layout.maxval > 255) {
        if (data->end - data->at < 2) {
            return false;
        }
        raw = data->at[0] << 8 | data->at[1];
        data->at += 2;
    } else {
        if (data->at >= data->end) {
            return false;
        }
        raw = *data->at++;
    }
    raw = raw < layout.maxval ? raw : layout.maxval;
    *value = static_cast<unsigned>((raw * 255 + layout.maxval / 2) / layout.maxval);
    return true;
}

// A row of samples into RGB, alpha over black; false where the data ends.
bool readRow(Cursor *data, const Layout &layout, unsigned char *rgb) {
    for (int64_t x = 0; x < layout.width; ++x) {
        unsigned sample[4] = {};
        for (int c = 0; c < layout.channels; ++c) {
            if (!readSample(data, layout, &sample[c])) {
                return false;
            }
        }
        const bool grey = layout.channels <= 2;
        const unsigned alpha = layout.channels % 2 == 0 ? sample[layout.channels - 1] : 255;
        for (int c = 0; c < 3; ++c) {
            rgb[x * 3 + c] = overBlack(sample[grey ? 0 : c], alpha);
        }
    }
    return true;
}

// A PBM row: 1 black, 0 white; raw rows pack eight pixels a byte.
bool readBitRow(Cursor *data, const Layout &layout, unsigned char *rgb) {
    for (int64_t x = 0; x < layout.width; ++x) {
        int bit = 0;
        if (layout.plain) {
            skipSpace(data);
            if (data->at >= data->end || (*data->at != '0' && *data->at != '1')) {
                return false;
            }
            bit = *data->at++ - '0';
        } else {
            if (data->at + x / 8 >= data->end) {
                return false;
            }
            bit = data->at[x / 8] >> (7 - x % 8) & 1;
        }
        memset(rgb + x * 3, bit ? 0 : 255, 3);
    }
    if (!layout.plain) {
        data->at += (layout.width + 7) / 8;
    }
    return true;
}

void readIntegers(Cursor *data, const Layout &layout, const EncodedFile &file,
                  DecodedPicture *out) {
    PictureRows rows = {};
    if (startRows(&rows, out, layout.width, layout.height, true, file.largestSide)) {
        unsigned char *row = nullptr;
        while ((row = nextRow(&rows)) != nullptr) {
            if (!(layout.bits ? readBitRow(data, layout, row) : readRow(data, layout, row))) {
                noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
                break;
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
}

// PFM: "PF" (RGB) or "Pf" (grey), the size, then a scale whose sign says
// the floats' byte order (negative: little-endian); rows bottom first.
void readFloats(Cursor *data, char kind, const EncodedFile &file, DecodedPicture *out) {
    int64_t width = 0;
    int64_t height = 0;
    skipSpace(data);
    char *after = nullptr;
    if (!readNumber(data, INT32_MAX, &width) || !readNumber(data, INT32_MAX, &height)) {
        noteProblem(out, Problem::kDamaged, "the PFM header is damaged");
        return;
    }
    skipSpace(data);
    const std::string scaleText(reinterpret_cast<const char *>(data->at),
                                static_cast<size_t>(std::min<ptrdiff_t>(data->end - data->at, 32)));
    const double scale = strtod(scaleText.c_str(), &after);
    if (after == scaleText.c_str() || scale == 0 || !std::isfinite(scale)) {
        noteProblem(out, Problem::kDamaged, "the PFM header has no scale");
        return;
    }
    const ptrdiff_t header = after - scaleText.c_str() + 1; // and one white space character
    data->at = header < data->end - data->at ? data->at + header : data->end;
    const bool littleEndian = scale < 0;
    const int channels = kind == 'F' ? 3 : 1;
    PictureRows rows = {};
    if (startRows(&rows, out, width, height, false, file.largestSide)) {
        unsigned char *row = nullptr;
        while ((row = nextRow(&rows)) != nullptr) {
            if (data->end - data->at < width * channels * 4) {
                noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
                break;
            }
            for (int64_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const unsigned char *b =
                        data->at + (x * channels + (channels == 3 ? c : 0)) * 4;
                    const uint32_t bits = littleEndian ? littleEndian32(b) : bigEndian32(b);
                    float value;
                    memcpy(&value, &bits, 4);
                    row[x * 3 + c] = linearToSrgb(value);
                }
            }
            data->at += width * channels * 4;
            putRow(&rows);
        }
    }
    finishRows(&rows);
}

// P1 to P7, PF and Pf, then white space.
bool isPortable(const unsigned char *head, size_t size) {
    return size >= 3 && head[0] == 'P' &&
           ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f') &&
           strchr(" \t\r\n", head[2]) != nullptr && head[2] != '\0';
}

void decodePortable(const EncodedFile &file, DecodedPicture *out) {
    Cursor data = {file.bytes + 2, file.bytes + file.size};
    const char kind = static_cast<char>(file.bytes[1]);
    if (kind == 'F' || kind == 'f') {
        readFloats(&data, kind, file, out);
        return;
    }
    Layout layout = {0, 0, 1, 1, kind <= '3', kind == '1' || kind == '4'};
    bool read = false;
    if (kind == '7') {
        read = readPamHeader(&data, &layout, out);
    } else {
        read = readNumber(&data, INT32_MAX, &layout.width) &&
               readNumber(&data, INT32_MAX, &layout.height) &&
               (layout.bits || readNumber(&data, 65535, &layout.maxval));
        layout.channels = kind == '3' || kind == '6' ? 3 : 1;
        if (read && !layout.plain && data.at < data.end) {
            ++data.at; // one white space character before the bytes
        }
        if (!read) {
            noteProblem(out, Problem::kDamaged, "the header is damaged");
        }
    }
    if (!read) {
        return;
    }
    if (layout.maxval < 1 || layout.maxval > 65535) {
        noteProblem(out, Problem::kUnsupported, "a maxval of %lld is not one this viewer reads",
                    static_cast<long long>(layout.maxval));
        return;
    }
    readIntegers(&data, layout, file, out);
}

const FormatFacts kFacts = {
    "PBM, PGM, PPM, PAM, PFM", ".pbm.pgm.ppm.pnm.pam.pfm.",
    "image/x-portable-bitmap;image/x-portable-graymap;image/x-portable-pixmap;image/"
    "x-portable-anymap;",
    nullptr, false};

} // namespace

extern const PictureFormat portableFormat = {kFacts, isPortable, nullptr, decodePortable};
