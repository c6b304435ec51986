#ifndef ENCODED_PICTURES_H
#define ENCODED_PICTURES_H

// Large pictures in the encodings the benchmark times besides 24 bits,
// written a row at a time: an 8-bit colour table, 32 bits, 16-bit 5-6-5 and
// RLE8. Their content has runs and single pixels, so that no reader gets an
// easy run.

#include "bmp_writer.h"

#include <cstdio>
#include <string>
#include <vector>

enum class PictureEncoding { Bgr24, Palette8, Bits32, Bits565, Rle8 };

inline const char *encodingLabel(PictureEncoding encoding) {
    switch (encoding) {
    case PictureEncoding::Palette8:
        return " 8-bit colour table";
    case PictureEncoding::Bits32:
        return " 32-bit";
    case PictureEncoding::Bits565:
        return " 16-bit 5-6-5";
    case PictureEncoding::Rle8:
        return " RLE8";
    default:
        return "";
    }
}

// Colour-table index of a pixel: bands 37 pixels wide with a stray pixel now and then.
inline unsigned char bandIndex(int x, int y) {
    return static_cast<unsigned char>((x / 37 + y / 23) * 13 + (x % 101 == y % 7 ? 91 : 0));
}

inline std::vector<unsigned char> bandTable() {
    std::vector<unsigned char> table;
    for (int i = 0; i < 256; ++i) {
        table.insert(table.end(),
                     {static_cast<unsigned char>(i * 3), static_cast<unsigned char>(255 - i),
                      static_cast<unsigned char>(i), 0});
    }
    return table;
}

// One row of RLE8: runs of two or more as runs, longer stretches of single
// pixels as literal runs, then the end-of-row code.
inline void encodeRle8Row(const unsigned char *indices, int width,
                          std::vector<unsigned char> *out) {
    int x = 0;
    while (x < width) {
        int run = 1;
        while (x + run < width && run < 255 && indices[x + run] == indices[x]) {
            ++run;
        }
        int singles = 0;
        while (run == 1 && x + singles < width && singles < 255 &&
               (x + singles + 1 >= width || indices[x + singles + 1] != indices[x + singles])) {
            ++singles;
        }
        if (run == 1 && singles >= 3) {
            out->insert(out->end(), {0, static_cast<unsigned char>(singles)});
            out->insert(out->end(), indices + x, indices + x + singles);
            if (singles % 2 == 1) {
                out->push_back(0);
            }
            x += singles;
        } else {
            out->insert(out->end(), {static_cast<unsigned char>(run), indices[x]});
            x += run;
        }
    }
    out->insert(out->end(), {0, 0});
}

// One stored row of the picture in `encoding` (not RLE8), padding included.
template <typename PixelFunction>
void encodeRow(PictureEncoding encoding, int width, int y, PixelFunction pixel,
               std::vector<unsigned char> *row) {
    row->clear();
    for (int x = 0; x < width; ++x) {
        const auto rgb = pixel(x, y);
        if (encoding == PictureEncoding::Palette8) {
            row->push_back(bandIndex(x, y));
        } else if (encoding == PictureEncoding::Bits32) {
            row->insert(row->end(), {rgb[2], rgb[1], rgb[0], 255});
        } else {
            const unsigned value = (rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3;
            row->insert(row->end(), {static_cast<unsigned char>(value),
                                     static_cast<unsigned char>(value >> 8)});
        }
    }
    row->resize((row->size() + 3) / 4 * 4, 0);
}

// Writes the picture; the pixel data's offset and size go to `pixelOffset`
// and `pixelBytes`.
template <typename PixelFunction>
bool writeEncodedFile(const char *path, int width, int height, PictureEncoding encoding,
                      PixelFunction pixel, long *pixelOffset, size_t *pixelBytes) {
    const bool indexed = encoding == PictureEncoding::Palette8 || encoding == PictureEncoding::Rle8;
    const uint16_t bits = indexed ? 8 : encoding == PictureEncoding::Bits32 ? 32 : 16;
    const uint32_t compression = encoding == PictureEncoding::Rle8      ? 1
                                 : encoding == PictureEncoding::Bits565 ? 3
                                                                        : 0;
    std::vector<unsigned char> table = indexed ? bandTable() : std::vector<unsigned char>{};
    if (encoding == PictureEncoding::Bits565) {
        for (const uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
            putLittleEndian(table, mask, 4);
        }
    }
    std::vector<unsigned char> data;
    std::vector<unsigned char> indices(width);
    for (int y = 0; y < height; ++y) {
        if (encoding == PictureEncoding::Rle8) {
            for (int x = 0; x < width; ++x) {
                indices[x] = bandIndex(x, y);
            }
            encodeRle8Row(indices.data(), width, &data);
        } else {
            std::vector<unsigned char> row;
            encodeRow(encoding, width, y, pixel, &row);
            data.insert(data.end(), row.begin(), row.end());
        }
    }
    if (encoding == PictureEncoding::Rle8) {
        data.insert(data.end(), {0, 1});
    }
    const std::vector<unsigned char> file = encodeBmp(
        BmpHeader{width, height, 1, bits, 40, compression, indexed ? 256u : 0u}, data, table);
    *pixelOffset = static_cast<long>(file.size() - data.size());
    *pixelBytes = data.size();
    return writeFile(path, file);
}

#endif
