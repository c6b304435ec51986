#ifndef BMP_WRITER_H
#define BMP_WRITER_H

// Writes BMP files for the picture generator, the tests and the benchmark: a
// 14-byte file header and an info header, then what follows it (masks, a
// colour table) and the pixel area exactly as given.

#include <cstdint>
#include <cstdio>
#include <vector>

struct BmpHeader {
    int32_t width;
    int32_t height; // negative: rows stored top-down
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t infoSize = 40; // larger sizes are zero-filled after the 40 bytes we know
    uint32_t compression = 0;
    uint32_t colours = 0; // colour-table entries; 0: as many as the bit count allows
};

inline void putLittleEndian(std::vector<unsigned char> &out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// The file header and the info header for a pixel area of `pixelBytes` bytes
// that comes `tableBytes` after the info header.
inline std::vector<unsigned char> encodeHeader(const BmpHeader &header, uint32_t pixelBytes,
                                               uint32_t tableBytes = 0) {
    const uint32_t dataOffset = 14 + header.infoSize + tableBytes;
    std::vector<unsigned char> out = {'B', 'M'};
    putLittleEndian(out, dataOffset + pixelBytes, 4);
    putLittleEndian(out, 0, 4); // reserved
    putLittleEndian(out, dataOffset, 4);
    putLittleEndian(out, header.infoSize, 4);
    putLittleEndian(out, static_cast<uint32_t>(header.width), 4);
    putLittleEndian(out, static_cast<uint32_t>(header.height), 4);
    putLittleEndian(out, header.planes, 2);
    putLittleEndian(out, header.bitCount, 2);
    putLittleEndian(out, header.compression, 4);
    putLittleEndian(out, pixelBytes, 4);
    putLittleEndian(out, 2835, 4); // 72 dpi
    putLittleEndian(out, 2835, 4);
    putLittleEndian(out, header.colours, 4);
    putLittleEndian(out, 0, 4); // colours important
    out.resize(dataOffset - tableBytes, 0);
    return out;
}

// A whole file; `table` holds what lies between the info header and the
// pixels: bit masks, a colour table.
inline std::vector<unsigned char> encodeBmp(const BmpHeader &header,
                                            const std::vector<unsigned char> &pixelArea,
                                            const std::vector<unsigned char> &table = {}) {
    std::vector<unsigned char> out = encodeHeader(header, static_cast<uint32_t>(pixelArea.size()),
                                                  static_cast<uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), pixelArea.begin(), pixelArea.end());
    return out;
}

// A header with no pixel area behind it.
inline std::vector<unsigned char> headerOnly(int32_t width, int32_t height) {
    return encodeBmp(BmpHeader{width, height}, {});
}

inline int rowPadding(int width) {
    return (4 - width * 3 % 4) % 4;
}

// Pixel area of a 24-bit picture: `pixel(x, y)` gives {r, g, b} with y = 0 at
// the bottom; rows are stored bottom-up (or top-down) and padded to 4 bytes.
template <typename PixelFunction>
std::vector<unsigned char> encodePixels(int width, int height, bool topDown, PixelFunction pixel) {
    std::vector<unsigned char> out;
    const int padding = rowPadding(width);
    for (int row = 0; row < height; ++row) {
        const int y = topDown ? height - 1 - row : row;
        for (int x = 0; x < width; ++x) {
            const auto rgb = pixel(x, y);
            out.push_back(rgb[2]);
            out.push_back(rgb[1]);
            out.push_back(rgb[0]);
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

inline bool writeFile(const char *path, const std::vector<unsigned char> &bytes) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// Writes a bottom-up picture a row at a time, so that even a huge one needs
// no more memory than a row.
template <typename PixelFunction>
bool writeBmpFile(const char *path, int width, int height, PixelFunction pixel) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3 + rowPadding(width);
    const std::vector<unsigned char> header =
        encodeHeader(BmpHeader{width, height}, static_cast<uint32_t>(rowBytes * height));
    bool ok = fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<unsigned char> row(rowBytes, 0);
    for (int y = 0; ok && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto rgb = pixel(x, y);
            row[x * 3] = rgb[2];
            row[x * 3 + 1] = rgb[1];
            row[x * 3 + 2] = rgb[0];
        }
        ok = fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    return fclose(file) == 0 && ok;
}

#endif
