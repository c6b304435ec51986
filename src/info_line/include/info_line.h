#ifndef INFO_LINE_H
#define INFO_LINE_H

// The line that says which picture is shown: its name, its place in the
// list, its size and format, and its message when it has one. Drawn as
// text by pango and cairo, opened the first time a line is drawn; names
// and messages are shown as the characters they are, never as markup.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What is known of the picture stepped to.
struct InfoFacts {
    std::string name; // its path as given (any bytes)
    size_t place;     // from 1
    size_t count;     // pictures in the list
    int32_t width;    // before any shrinking; 0 x 0: not known (yet)
    int32_t height;
    const char *format;   // as people know it; null: none told
    std::string messages; // its message lines, if any
};

// The line's three texts, each valid UTF-8 with no control characters.
struct InfoTexts {
    std::string name;    // the file's name, without its folder
    std::string facts;   // "12 / 41   4032 × 3024   JPEG"
    std::string message; // the first message line, "…" when more follow; empty: none
};

InfoTexts describePicture(const InfoFacts &facts);

// The line drawn `width` pixels wide: premultiplied 8-bit B, G, R, A in
// each 32-bit pixel (cairo's ARGB32), the top row first.
struct InfoImage {
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;
};

// False, with `*problem` saying why, when the font libraries cannot be had.
bool drawInfoLine(const InfoTexts &texts, int32_t width, InfoImage *image, std::string *problem);

#endif
