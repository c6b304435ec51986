// XBM, read here: "#define NAME_width W" and "_height H", then the bits in a
// C array of bytes (or, in the old X10 form, of 16-bit shorts), each row
// padded to whole ones, the lowest bit the leftmost pixel; 1 is black.

#include "format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The number after the first "#define ..._`what`"; -1 when there is none.
long long definedAs(const std::string &text, const char *what) {
    for (size_t at = text.find("#define"); at != std::string::npos;
         at = text.find("#define", at + 1)) {
        const size_t lineEnd = text.find('\n', at);
        const std::string line =
            text.substr(at, lineEnd == std::string::npos ? lineEnd : lineEnd - at);
        const size_t name = line.find(what);
        if (name != std::string::npos && name > 0 && line[name - 1] == '_') {
            char *end = nullptr;
            const long long value = strtoll(line.c_str() + name + strlen(what), &end, 10);
            return end != line.c_str() + name + strlen(what) ? value : -1;
        }
    }
    return -1;
}

bool isXbm(const unsigned char *head, size_t size) {
    return startsWith(head, size, "#define ") && contains(head, size, "_width ");
}

void decodeXbm(const EncodedFile &file, DecodedPicture *out) {
    const char *text = reinterpret_cast<const char *>(file.bytes);
    const char *brace = static_cast<const char *>(memchr(text, '{', file.size));
    if (brace == nullptr) {
        noteProblem(out, Problem::kDamaged, "it has no array of bits");
        return;
    }
    const std::string header(text, static_cast<size_t>(brace - text));
    const long long width = definedAs(header, "width");
    const long long height = definedAs(header, "height");
    const bool shorts = header.find("short") != std::string::npos;
    const int unitBits = shorts ? 16 : 8;
    const char *at = brace + 1;
    const char *end = text + file.size;
    PictureRows rows = {};
    if (startRows(&rows, out, width, height, true, file.largestSide)) {
        const long long units = (width + unitBits - 1) / unitBits;
        unsigned char *row = nullptr;
        bool ended = false;
        while (!ended && (row = nextRow(&rows)) != nullptr) {
            memset(row, 0, static_cast<size_t>(width) * 3);
            for (long long u = 0; u < units && !ended; ++u) {
                while (at < end &&
                       (*at == ',' || *at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) {
                    ++at;
                }
                // strtoul stops at the file's end: the array never ends in a digit.
                char number[24] = {};
                const size_t length = std::min<size_t>(sizeof number - 1, end - at);
                memcpy(number, at, length);
                char *after = nullptr;
                const unsigned long bits = strtoul(number, &after, 16);
                if (after == number) {
                    ended = true;
                    break;
                }
                at += after - number;
                for (int b = 0; b < unitBits && u * unitBits + b < width; ++b) {
                    memset(row + (u * unitBits + b) * 3, (bits >> b & 1) ? 0 : 255, 3);
                }
            }
            putRow(&rows);
        }
        if (ended) {
            noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
        }
    }
    finishRows(&rows);
}

const FormatFacts kFacts = {"XBM", ".xbm.", "image/x-xbitmap;", nullptr, false};

} // namespace

extern const PictureFormat xbmFormat = {kFacts, isXbm, nullptr, decodeXbm};
