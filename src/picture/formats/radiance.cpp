// Radiance HDR (RGBE), read here: the header's lines up to an empty one,
// the size line ("-Y H +X W", rows top first, or "+Y H +X W"), then each
// row flat or in the adaptive run-length form (each channel's bytes in
// runs). Shown as linear light clipped to 0..1 in sRGB; EXPOSURE lines are
// left aside, as other readers do.

#include "format.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The header up to its empty line, and the size line; false when damaged.
bool readHeader(const EncodedFile &file, size_t *at, int64_t *width, int64_t *height,
                bool *topFirst, DecodedPicture *out) {
    size_t line = 0;
    bool rgbe = true;
    for (;;) {
        const void *end = memchr(file.bytes + line, '\n', file.size - line);
        if (end == nullptr) {
            noteProblem(out, Problem::kDamaged, "the file ends before its header does");
            return false;
        }
        const size_t next = static_cast<const unsigned char *>(end) - file.bytes + 1;
        const std::string text(reinterpret_cast<const char *>(file.bytes + line), next - line - 1);
        line = next;
        if (text.rfind("FORMAT=", 0) == 0) {
            rgbe = text == "FORMAT=32-bit_rle_rgbe";
        } else if (text.empty()) {
            break;
        }
    }
    const void *end = memchr(file.bytes + line, '\n', file.size - line);
    const std::string size(
        reinterpret_cast<const char *>(file.bytes + line),
        end != nullptr ? static_cast<const unsigned char *>(end) - file.bytes - line : 0);
    char y = 0;
    long long h = 0;
    long long w = 0;
    if (!rgbe) {
        noteProblem(out, Problem::kUnsupported, "its colours are not RGBE (XYZE is not read here)");
        return false;
    }
    if (end == nullptr || sscanf(size.c_str(), "%cY %lld +X %lld", &y, &h, &w) != 3 ||
        (y != '-' && y != '+')) {
        noteProblem(out, Problem::kUnsupported,
                    "its size line \"%.40s\" is not one this viewer reads", size.c_str());
        return false;
    }
    *at = line + size.size() + 1;
    *width = w;
    *height = h;
    *topFirst = y == '-';
    return true;
}

// One row of RGBE pixels into `rgbe`; false where the data ends or is damaged.
bool readRow(const EncodedFile &file, size_t *at, int64_t width, unsigned char *rgbe) {
    const unsigned char *b = file.bytes + *at;
    const size_t left = file.size - *at;
    const bool runs =
        width >= 8 && width < 32768 && left >= 4 && b[0] == 2 && b[1] == 2 && !(b[2] & 0x80);
    if (!runs) {
        if (left < static_cast<size_t>(width) * 4) {
            return false;
        }
        memcpy(rgbe, b, static_cast<size_t>(width) * 4);
        *at += static_cast<size_t>(width) * 4;
        return true;
    }
    if ((b[2] << 8 | b[3]) != width) {
        return false;
    }
    size_t i = 4;
    for (int channel = 0; channel < 4; ++channel) {
        for (int64_t x = 0; x < width;) {
            if (i >= left) {
                return false;
            }
            const unsigned count = b[i] > 128 ? b[i] - 128u : b[i];
            const bool run = b[i++] > 128;
            if (count == 0 || x + count > width || i + (run ? 1 : count) > left) {
                return false;
            }
            for (unsigned k = 0; k < count; ++k, ++x) {
                rgbe[x * 4 + channel] = b[run ? i : i + k];
            }
            i += run ? 1 : count;
        }
    }
    *at += i;
    return true;
}

bool isRadiance(const unsigned char *head, size_t size) {
    return startsWith(head, size, "#?RADIANCE\n") || startsWith(head, size, "#?RGBE\n");
}

void decodeRadiance(const EncodedFile &file, DecodedPicture *out) {
    size_t at = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool topFirst = true;
    if (!readHeader(file, &at, &width, &height, &topFirst, out)) {
        return;
    }
    PictureRows rows = {};
    unsigned char *rgbe = nullptr;
    if (startRows(&rows, out, width, height, topFirst, file.largestSide)) {
        rgbe = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * 4));
        unsigned char *row = nullptr;
        while (rgbe != nullptr && (row = nextRow(&rows)) != nullptr) {
            if (!readRow(file, &at, width, rgbe)) {
                noteProblem(out, Problem::kDamaged, "the picture data is damaged or cut short");
                break;
            }
            for (int64_t x = 0; x < width; ++x) {
                const unsigned char *p = rgbe + x * 4;
                const float scale = p[3] != 0 ? ldexpf(1.0f, p[3] - (128 + 8)) : 0.0f;
                for (int c = 0; c < 3; ++c) {
                    row[x * 3 + c] = linearToSrgb((p[c] + 0.5f) * scale);
                }
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
    free(rgbe);
}

const FormatFacts kFacts = {"Radiance HDR", ".hdr.rgbe.", "image/x-hdr;", nullptr, false};

} // namespace

extern const PictureFormat radianceFormat = {kFacts, isRadiance, nullptr, decodeRadiance};
