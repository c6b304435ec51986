// XPM (version 3), read here: the C strings of the file in order, the
// values, the colours (the "c" key, else "g", "g4" or "m"; "None" is
// transparent, so black), then a string a row. Colours are hexadecimal or
// one of the common X11 names; another name is noted and shown black.
// libXpm would read its names from the X server's colour database, a file
// the confined decoder may not open.

#include "format.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// A cursor over the file's bytes; nextString moves `at` forward and never past `end`.
struct Strings {
    const unsigned char *at;
    const unsigned char *end;
};

// The next C string's contents, comments skipped; false at the end.
bool nextString(Strings *s, const unsigned char **start, size_t *length) {
    // Bytes outside strings and comments (the declaration, commas, braces) are stepped over one at
    // a time, so only quoted contents come back, in file order.
    while (s->at < s->end) {
        if (*s->at == '/' && s->at + 1 < s->end && s->at[1] == '*') {
            const void *close = memmem(s->at + 2, s->end - s->at - 2, "*/", 2);
            s->at = close != nullptr ? static_cast<const unsigned char *>(close) + 2 : s->end;
        } else if (*s->at == '"') {
            *start = ++s->at;
            while (s->at < s->end && *s->at != '"') {
                ++s->at;
            }
            // A string with no closing quote counts as the end: its contents are not returned.
            if (s->at >= s->end) {
                return false;
            }
            *length = static_cast<size_t>(s->at++ - *start);
            return true;
        } else {
            ++s->at;
        }
    }
    return false;
}

struct Named {
    const char *name;
    unsigned rgb;
};

// Looked up after parseColour lowercases the value and removes its spaces, so "Light Grey" finds
// "lightgrey".
const Named kColourNames[] = {
    {"black", 0x000000},     {"white", 0xFFFFFF},     {"red", 0xFF0000},
    {"green", 0x00FF00},     {"blue", 0x0000FF},      {"yellow", 0xFFFF00},
    {"cyan", 0x00FFFF},      {"magenta", 0xFF00FF},   {"gray", 0xBEBEBE},
    {"grey", 0xBEBEBE},      {"orange", 0xFFA500},    {"brown", 0xA52A2A},
    {"purple", 0xA020F0},    {"pink", 0xFFC0CB},      {"navy", 0x000080},
    {"maroon", 0xB03060},    {"darkgray", 0xA9A9A9},  {"darkgrey", 0xA9A9A9},
    {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3}, {"gray50", 0x7F7F7F},
    {"grey50", 0x7F7F7F},
};

// A colour's value: #RGB, #RRGGBB, #RRRRGGGGBBBB, "None" or a name; false
// for one not known here.
bool parseColour(std::string value, unsigned *rgb) {
    for (char &c : value) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Transparent becomes 0, black, since the pixels are stored as plain RGB.
    if (value == "none" || value == "transparent") {
        *rgb = 0;
        return true;
    }
    if (value[0] == '#') {
        // Each channel has digits / 3 hex digits, one to four; a count that is not a multiple of
        // three, or is over twelve, is refused.
        const size_t digits = value.size() - 1;
        if (digits == 0 || digits % 3 != 0 || digits > 12 ||
            value.find_first_not_of("0123456789abcdef", 1) != std::string::npos) {
            return false;
        }
        const size_t each = digits / 3;
        *rgb = 0;
        for (int c = 0; c < 3; ++c) {
            const unsigned long v = strtoul(value.substr(1 + c * each, each).c_str(), nullptr, 16);
            // A channel is scaled from [0, top] to [0, 255], rounded: for "#123", each 1 and top
            // 15, red 1 gives (255 + 7) / 15 = 17; with twelve digits, top is 65535 and 0x8000
            // gives 128.
            const unsigned long top = (1ul << (each * 4)) - 1;
            *rgb = *rgb << 8 | static_cast<unsigned>((v * 255 + top / 2) / top);
        }
        return true;
    }
    // Spaces go so that a several-word value joined by readColour matches the one-word entries.
    value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
    for (const Named &named : kColourNames) {
        if (value == named.name) {
            *rgb = named.rgb;
            return true;
        }
    }
    return false;
}

// A colour line: its code (`perPixel` characters), then key and value
// pairs; the value of the best key for a colour picture.
bool readColour(const unsigned char *line, size_t length, size_t perPixel, std::string *value) {
    // A line shorter than its own code is damaged.
    if (length < perPixel) {
        return false;
    }
    const std::string rest(reinterpret_cast<const char *>(line + perPixel), length - perPixel);
    const char *const keys[] = {"c", "g", "g4", "m"};
    // Words are split on spaces and tabs; only the first 64 are kept.
    std::string words[64];
    size_t count = 0;
    for (size_t at = 0; at < rest.size() && count < 64;) {
        const size_t start = rest.find_first_not_of(" \t", at);
        if (start == std::string::npos) {
            break;
        }
        const size_t end = std::min(rest.find_first_of(" \t", start), rest.size());
        words[count++] = rest.substr(start, end - start);
        at = end;
    }
    // Keys are tried in the order c, g, g4, m, so a "c" anywhere wins over an earlier key of
    // another kind; a key that is the last word has no value and is passed over.
    for (const char *key : keys) {
        for (size_t i = 0; i + 1 < count; ++i) {
            if (words[i] == key) {
                // A value may be several words ("light grey"), up to the next key.
                *value = words[i + 1];
                // The symbolic-name key "s" also ends a value: "c light grey s bg" gives "light
                // grey".
                for (size_t j = i + 2; j < count && words[j] != "c" && words[j] != "g" &&
                                       words[j] != "g4" && words[j] != "m" && words[j] != "s";
                     ++j) {
                    *value += " " + words[j];
                }
                return true;
            }
        }
    }
    return false;
}

// Copies the code's bytes (one to eight, as decodeXpm checks) into a zeroed 64-bit value, so codes
// of one length give equal keys exactly when they are equal.
uint64_t codeOf(const unsigned char *code, size_t perPixel) {
    uint64_t key = 0;
    memcpy(&key, code, perPixel);
    return key;
}

bool isXpm(const unsigned char *head, size_t size) {
    return startsWith(head, size, "/* XPM */");
}

void decodeXpm(const EncodedFile &file, DecodedPicture *out) {
    Strings strings = {file.bytes, file.bytes + file.size};
    const unsigned char *line = nullptr;
    size_t length = 0;
    long long width = 0;
    long long height = 0;
    long long colours = 0;
    long long perPixel = 0;
    // The first string gives width, height, colour count and characters per pixel; later values on
    // it are ignored. A code wider than eight bytes, which codeOf cannot hold, or over 2^20
    // colours is refused before any colour is read.
    if (!nextString(&strings, &line, &length) ||
        sscanf(std::string(reinterpret_cast<const char *>(line), length).c_str(),
               "%lld %lld %lld %lld", &width, &height, &colours, &perPixel) != 4 ||
        perPixel < 1 || perPixel > 8 || colours < 1 || colours > (1 << 20)) {
        noteProblem(out, Problem::kDamaged, "its values line is damaged");
        return;
    }
    std::unordered_map<uint64_t, unsigned> table;
    for (long long i = 0; i < colours; ++i) {
        std::string value;
        unsigned rgb = 0;
        if (!nextString(&strings, &line, &length) ||
            !readColour(line, length, static_cast<size_t>(perPixel), &value)) {
            noteProblem(out, Problem::kDamaged, "its colour %lld is damaged", i + 1);
            return;
        }
        // An unknown colour is noted for each line it appears on and keeps rgb 0, so its table
        // entry is still made and its pixels are black.
        if (!parseColour(value, &rgb)) {
            noteProblem(out, Problem::kUnsupported,
                        "the colour \"%.40s\" is not one this viewer knows: shown black",
                        value.c_str());
        }
        // A code given twice keeps the colour of its last line.
        table[codeOf(line, static_cast<size_t>(perPixel))] = rgb;
    }
    PictureRows rows = {};
    if (startRows(&rows, out, width, height, true, file.largestSide)) {
        unsigned char *row = nullptr;
        while ((row = nextRow(&rows)) != nullptr) {
            if (!nextString(&strings, &line, &length)) {
                noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
                break;
            }
            for (long long x = 0; x < width; ++x) {
                unsigned rgb = 0;
                // A pixel whose code would run past the row string, or is not in the table, is
                // black: at two characters a pixel, a 5-character string gives pixels 0 and 1, and
                // black from pixel 2 on.
                if (static_cast<size_t>((x + 1) * perPixel) <= length) {
                    const auto found =
                        table.find(codeOf(line + x * perPixel, static_cast<size_t>(perPixel)));
                    rgb = found != table.end() ? found->second : 0;
                }
                // Three bytes a pixel, red first, taken from the 0xRRGGBB value.
                row[x * 3] = static_cast<unsigned char>(rgb >> 16);
                row[x * 3 + 1] = static_cast<unsigned char>(rgb >> 8);
                row[x * 3 + 2] = static_cast<unsigned char>(rgb);
            }
            putRow(&rows);
        }
    }
    // Runs whether or not startRows succeeded and after a missing row.
    finishRows(&rows);
}

const FormatFacts kFacts = {"XPM", ".xpm.", "image/x-xpixmap;", nullptr, false};

} // namespace

extern const PictureFormat xpmFormat = {kFacts, isXpm, nullptr, decodeXpm};
