#ifndef BMP_MODEL_H
#define BMP_MODEL_H

// What reading a 24-bit file as "test.bmp" must give, worked out byte by byte
// in the plainest way: the oracle for the reader's tests, the fuzzer and the
// end-to-end tests on malformed files. The real reader reads in chunks and
// converts many pixels at a time; this one looks at each byte on its own.
// It knows uncompressed 24-bit files with a Windows info header (or one of a
// size nobody uses, read as 40 bytes) and no colour table, and bit counts no
// BMP has; of other files it says only that it does not know them.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct ModelRead {
    bool known = true;                 // false: the file is not one the model describes
    std::vector<std::string> messages; // without the "ERROR: getBitmapImageData - " prefix
    int32_t width = 0;
    int32_t height = 0;
    bool hasPixels = false;
    std::vector<unsigned char> rgb; // bottom row first, packed
};

// Little-endian field at a fixed offset; the reader reads its fields in order,
// so a field is there exactly when the file reaches its last byte.
inline bool modelField(const std::vector<unsigned char> &file, size_t offset, int size,
                       uint32_t *value) {
    *value = 0;
    if (file.size() < offset + size) {
        return false;
    }
    for (int i = size - 1; i >= 0; --i) {
        *value = (*value << 8) | file[offset + i];
    }
    return true;
}

// `withPixels` false leaves `rgb` empty: for headers that ask for gigabytes.
inline ModelRead modelRead(const std::vector<unsigned char> &file, const std::string &path,
                           bool withPixels = true) {
    ModelRead out;
    uint32_t width = 0, height = 0, planes = 0, bits = 0;
    const bool haveWidth = modelField(file, 18, 4, &width);
    const bool haveHeight = modelField(file, 22, 4, &height);
    if (!haveWidth) {
        out.messages.push_back("Couldn't read width from " + path + ".");
    }
    if (!haveHeight) {
        out.messages.push_back("Couldn't read height from " + path + ".");
    }
    if (!modelField(file, 26, 2, &planes)) {
        out.messages.push_back("Couldn't read plane count from " + path + ".");
    }
    if (planes != 1) {
        out.messages.push_back("Plane count from " + path + " is not 1: " + std::to_string(planes));
    }
    if (!modelField(file, 28, 2, &bits)) {
        out.messages.push_back("Couldn't read BPP from " + path + ".");
    }
    if (bits != 24) {
        out.messages.push_back("BPP from " + path + " is not 24: " + std::to_string(bits));
    }

    uint32_t infoSize = 40, compression = 0, colours = 0, dataOffset = 0;
    modelField(file, 14, 4, &infoSize);
    const bool windowsSize =
        infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124;
    const bool otherSize = infoSize == 12 || (infoSize >= 16 && infoSize <= 64) || windowsSize;
    const size_t headerEnd = 14 + (windowsSize ? infoSize : 40);
    modelField(file, 30, 4, &compression);
    modelField(file, 46, 4, &colours);
    modelField(file, 10, 4, &dataOffset);
    const bool bmpBitCount =
        bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32;
    if ((otherSize && !windowsSize) || compression != 0 || colours != 0 || bmpBitCount) {
        out.known = false;
        return out;
    }

    const std::string noData = "Couldn't read image data from " + path + ".";
    const int64_t w = static_cast<int32_t>(width);
    const int64_t h = static_cast<int32_t>(height);
    const int64_t rows = std::llabs(h);
    const int64_t stride = (w * 3 + 3) / 4 * 4;
    // Sizes are kept to what a signed 32-bit int holds, padding included.
    if (!haveWidth || !haveHeight || w <= 0 || rows == 0 || rows > INT32_MAX ||
        stride > INT32_MAX / rows) {
        out.messages.push_back(noData);
        return out;
    }
    if (bits != 24) {
        out.messages.push_back(path + " uses compression 0 with " + std::to_string(bits) +
                               " BPP, which is not supported");
        return out;
    }
    // Where the header says, unless that is inside the headers or past the end.
    const size_t start =
        dataOffset >= headerEnd && dataOffset < file.size() ? dataOffset : headerEnd;
    if (file.size() <= start) {
        out.messages.push_back(noData); // not one pixel: no picture
        return out;
    }
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(rows);
    out.hasPixels = true;
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    const size_t complete = start + static_cast<size_t>((rows - 1) * stride) + rowBytes;
    if (file.size() < complete) {
        out.messages.push_back(noData);
    }
    if (!withPixels) {
        return out;
    }
    out.rgb.assign(rowBytes * rows, 0);
    for (int64_t row = 0; row < rows; ++row) {
        const size_t first = start + static_cast<size_t>(row * stride);
        const size_t target = static_cast<size_t>(h < 0 ? rows - 1 - row : row) * rowBytes;
        for (size_t i = 0; i < rowBytes && first + i < file.size(); ++i) {
            out.rgb[target + i] = file[first + i];
        }
    }
    for (size_t i = 0; i < out.rgb.size(); i += 3) {
        std::swap(out.rgb[i], out.rgb[i + 2]); // stored blue, green, red
    }
    return out;
}

#endif
