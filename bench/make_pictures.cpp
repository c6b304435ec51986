// Writes the pictures that scripts/bench shows in the viewer:
//   make_pictures FOLDER
//   -> FOLDER/photo.png, the photo-like 12-megapixel picture, and
//      FOLDER/huge.png, 20000 x 20000 (1.2 GB of RGB in a few hundred KB),
//      one colour a quadrant in stripes, written a row at a time.

#include "photo_pictures.h"

#include <png.h>

#include <cstdio>
#include <string>

namespace {

// 20000 * 20000 * 3 is 1.2e9 bytes, so the picture is never held whole: only one 60000-byte row
// exists at a time.
const int kHugeSide = 20000;

bool writeFile(const std::string &path, const Bytes &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    // ok is taken before closing, and the close result is checked as well, since buffered bytes
    // can still fail to reach the file at fclose.
    const bool ok = file != nullptr && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return file != nullptr && fclose(file) == 0 && ok;
}

void quadrantRow(int y, Bytes *row) {
    const unsigned char colours[4][3] = {
        {50, 70, 230}, {235, 215, 40}, {220, 40, 40}, {40, 200, 60}};
    for (int x = 0; x < kHugeSide; ++x) {
        // Index = (lower half) * 2 + (right half); for x = 15000, y = 5000 it is 0 * 2 + 1 = 1,
        // the yellow {235, 215, 40}.
        const unsigned char *colour = colours[(y >= kHugeSide / 2) * 2 + (x >= kHugeSide / 2)];
        // Diagonal stripes 40 pixels wide: x + y = 45 gives 45 / 40 = 1, odd, so shade 20;
        // channels of 30 or less keep their value, so nothing wraps below zero.
        const int shade = (x + y) / 40 % 2 == 0 ? 0 : 20;
        for (int c = 0; c < 3; ++c) {
            (*row)[x * 3 + c] = static_cast<unsigned char>(colour[c] - shade * (colour[c] > 30));
        }
    }
}

bool writeHugePng(const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error in the calls below jumps back to this setjmp, which then returns nonzero
    // and the function returns false.
    if (file == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kHugeSide, kHugeSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Bytes row(static_cast<size_t>(kHugeSide) * 3);
    for (int y = 0; y < kHugeSide; ++y) {
        quadrantRow(y, &row);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The huge picture is written only when the photo succeeded; perror adds the errno text to the
    // folder name.
    if (!writeFile(folder + "/photo.png", encodePng(photoLike())) ||
        !writeHugePng(folder + "/huge.png")) {
        perror(folder.c_str());
        return 1;
    }
    return 0;
}
