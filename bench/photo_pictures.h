/*
 * Builds two fixed 4000 x 3000 RGB pictures in memory and encodes them into whole JPEG, PNG or
 * WebP files held in byte vectors. Each generator fills a Bytes buffer of kWidth * kHeight * 3
 * bytes, row after row, and each encoder reads exactly that many bytes with those dimensions, so
 * any buffer handed to an encoder must have that size. The grain comes from a fixed-seed
 * generator, so every call gives the same bytes. PNG output reaches its vector through the
 * appendPng write callback rather than a file.
 */
#ifndef PHOTO_PICTURES_H
#define PHOTO_PICTURES_H

// The 12-megapixel pictures (4000 x 3000) the benchmarks time: a photo-like
// one (smooth shapes, fine grain) and a screenshot-like one (flat panels,
// text-like marks), RGB top row first, and their JPEG, PNG and WebP files.

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

const int kWidth = 4000;
const int kHeight = 3000;
using Bytes = std::vector<unsigned char>;

// Shapes that vary slowly, as in a photo, with a grain on top; RGB, top row first.
inline Bytes photoLike() {
    Bytes rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    // A fixed seed makes every call produce an identical picture.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Unsigned 32-bit arithmetic wraps modulo 2^32, giving a linear congruential sequence.
            seed = seed * 1103515245 + 12345;
            // Bits 16 to 19 give 0 to 15, so the grain runs from -7.5 to 7.5.
            const double grain = static_cast<int>(seed >> 16 & 15) - 7.5;
            // Three sine waves of rising frequency keep light within 120 plus or minus 115, that
            // is 5 to 235.
            const double light = 120 + 70 * std::sin(x * 0.0021 + y * 0.0013) +
                                 30 * std::sin(x * 0.011 - y * 0.017) +
                                 15 * std::sin((x + 2 * y) * 0.05);
            for (int c = 0; c < 3; ++c) {
                // Red, green and blue scale light by 0.75, 0.87 and 0.99, then get a slow vertical
                // tint; the value is clamped below because converting an out-of-range double to
                // unsigned char is undefined.
                const double value =
                    light * (0.75 + 0.12 * c) + 20 * std::sin(y * 0.004 * (c + 1)) + grain;
                rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
                    static_cast<unsigned char>(value < 0     ? 0
                                               : value > 255 ? 255
                                                             : value);
            }
        }
    }
    return rgb;
}

// Flat panels and bars with rows of small dark marks, as text on a screen.
inline Bytes screenshotLike() {
    Bytes rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool sidebar = x < 600;
            // True for rows 0 to 59, 1000 to 1059 and 2000 to 2059.
            const bool titleBar = y % 1000 < 60;
            // Marks fill 14 rows of every 24, only in columns 641 to 1299 of each 1300-wide span,
            // with gaps where the sums fall out.
            const bool text = !titleBar && y % 24 < 14 && (x * 7 + y * 3) % 13 < 5 &&
                              (x / 9 + y / 24) % 11 != 0 && x % 1300 > 640;
            unsigned char colour[3] = {250, 250, 248};
            if (titleBar) {
                colour[0] = 52, colour[1] = 101, colour[2] = 164;
            } else if (sidebar) {
                colour[0] = colour[1] = colour[2] = 238;
            }
            if (text) {
                colour[0] = colour[1] = colour[2] = sidebar ? 90 : 30;
            }
            memcpy(&rgb[(static_cast<size_t>(y) * kWidth + x) * 3], colour, 3);
        }
    }
    return rgb;
}

inline Bytes encodeJpeg(const Bytes &rgb) {
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 0 means rows packed at kWidth * 3; with a null buffer and size 0 TurboJPEG allocates
    // the output, which is copied and then released with tjFree.
    tjCompress2(encoder, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

// libpng calls this with each piece of encoded output; the vector comes from the io pointer set by
// png_set_write_fn.
inline void appendPng(png_structp png, png_bytep data, size_t size) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

inline Bytes encodePng(const Bytes &rgb) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) {
        png_write_row(png, &rgb[static_cast<size_t>(y) * kWidth * 3]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes encodeWebp(const Bytes &rgb) {
    uint8_t *webp = nullptr;
    // Stride kWidth * 3 and quality 80; libwebp allocates the output, freed with WebPFree after
    // copying.
    const size_t size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 80, &webp);
    Bytes out(webp, webp + size);
    WebPFree(webp);
    return out;
}

#endif
