#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

// What every test program shares.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// UNDER_ASAN: built with AddressSanitizer, which reserves terabytes of
// address space, so the decoding child goes without its memory bound.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

// A whole file; what was read before an error (a process's /proc file
// fails with ESRCH once it has ended), empty when it cannot be opened.
// Read with stdio: a stream buffer throws on such an error.
inline std::string readFile(const std::string &path) {
    std::string content;
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return content;
    }
    char block[4096];
    for (size_t got; (got = fread(block, 1, sizeof block, in)) > 0;) {
        content.append(block, got);
    }
    fclose(in);
    return content;
}

inline std::vector<unsigned char> readBytes(const std::string &path) {
    const std::string content = readFile(path);
    return std::vector<unsigned char>(content.begin(), content.end());
}

// A "Vm...:" value of /proc/PID/status ("self" for this process) in KiB, or -1.
inline long memoryKiB(const std::string &pid, const char *field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string name;
    long value = -1;
    while (in >> name) {
        if (name == field) {
            in >> value;
            break;
        }
        std::getline(in, name);
    }
    return value;
}

// The next number in a PPM header, past white space and comments.
inline bool readPpmNumber(FILE *in, int *value) {
    int c = fgetc(in);
    while (c == '#' || isspace(c)) {
        if (c == '#') {
            while (c != '\n' && c != EOF) {
                c = fgetc(in);
            }
        }
        c = fgetc(in);
    }
    ungetc(c, in);
    return fscanf(in, "%d", value) == 1;
}

// A PPM (or a greyscale PGM, widened) as RGB rows: top row first, as stored,
// or bottom row first, the order the readers give.
inline bool readPpm(FILE *in, bool bottomUp, int *width, int *height,
                    std::vector<unsigned char> *rgb) {
    int maxValue = 0;
    const int kind = fgetc(in) == 'P' ? fgetc(in) : 0;
    bool ok = (kind == '5' || kind == '6') && readPpmNumber(in, width) &&
              readPpmNumber(in, height) && readPpmNumber(in, &maxValue) && maxValue == 255 &&
              fgetc(in) != EOF;
    const size_t samples = kind == '5' ? 1 : 3;
    const size_t rowBytes = ok ? static_cast<size_t>(*width) * 3 : 0;
    rgb->assign(rowBytes * (ok ? *height : 0), 0);
    std::vector<unsigned char> row(rowBytes);
    for (int y = 0; ok && y < *height; ++y) {
        unsigned char *to = rgb->data() + (bottomUp ? *height - 1 - y : y) * rowBytes;
        ok = fread(row.data(), samples, *width, in) == static_cast<size_t>(*width);
        for (size_t i = 0; ok && i < rowBytes; ++i) {
            to[i] = row[samples == 1 ? i / 3 : i];
        }
    }
    return ok;
}

// The BMP reader's messages as it prints them; "%s" in each stands for `path`.
inline std::string bmpMessages(const std::vector<std::string> &texts, const std::string &path) {
    std::string out;
    for (std::string text : texts) {
        const size_t at = text.find("%s");
        out += "ERROR: getBitmapImageData - " +
               (at == std::string::npos ? text : text.replace(at, 2, path)) + "\n";
    }
    return out;
}

namespace {

// Test cases are tables of structs with a `name`: show and name them by it.
template <typename Case> auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

[[maybe_unused]] const auto caseName = [](const auto &info) {
    return std::string(info.param.name);
};

// RGB pixels, bottom row first, against the expected ones, each channel
// within `tolerance`; says where they first differ.
[[maybe_unused]] ::testing::AssertionResult sameWithin(const unsigned char *got,
                                                       const std::vector<unsigned char> &expected,
                                                       int width, int tolerance) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::abs(got[i] - expected[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel " << i / 3 % width << ", " << i / 3 / width
                   << " (bottom row 0), channel " << i % 3 << ": " << int{got[i]} << " where "
                   << int{expected[i]} << " was expected";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

#endif
