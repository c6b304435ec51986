// The floor for the viewer's first frame with FILE, once, in this fresh
// process, in milliseconds:
//   floor_read bytes FILE   reads the file into a fresh buffer
//   floor_read png FILE     also decodes it, libpng into a fresh RGB buffer
// Buffers get the huge-page hint the viewer's readers take.

#include "bench_support.h"

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Source {
    const unsigned char *bytes;
    size_t size;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep to, size_t size) {
    auto *source = static_cast<Source *>(png_get_io_ptr(png));
    if (size > source->size - source->at) {
        png_error(png, "the file ends early");
    }
    memcpy(to, source->bytes + source->at, size);
    source->at += size;
}

bool decodePng(const unsigned char *bytes, size_t size) {
    Source source = {bytes, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned char *rgb = nullptr;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) != 0) {
        free(rgb);
        return false;
    }
    png_set_read_fn(png, &source, readPngBytes);
    png_read_info(png, info);
    const size_t width = png_get_image_width(png, info);
    const size_t height = png_get_image_height(png, info);
    rgb = static_cast<unsigned char *>(allocateLikeTheReader(width * height * 3));
    for (size_t y = 0; y < height; ++y) {
        rows.push_back(rgb + y * width * 3);
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(rgb);
    free(rgb);
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    const bool png = argc == 3 && strcmp(argv[1], "png") == 0;
    if (argc != 3 || (!png && strcmp(argv[1], "bytes") != 0)) {
        fprintf(stderr, "usage: %s bytes|png FILE\n", argv[0]);
        return 2;
    }
    const auto begin = std::chrono::steady_clock::now();
    FILE *file = fopen(argv[2], "rb");
    if (file == nullptr || fseek(file, 0, SEEK_END) != 0) {
        perror(argv[2]);
        return 1;
    }
    const auto size = static_cast<size_t>(ftell(file));
    rewind(file);
    auto *bytes = static_cast<unsigned char *>(allocateLikeTheReader(size));
    const bool ok = fread(bytes, 1, size, file) == size && (!png || decodePng(bytes, size));
    fclose(file);
    benchmark::DoNotOptimize(bytes);
    free(bytes);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
        fprintf(stderr, "%s: cannot read it\n", argv[2]);
        return 1;
    }
    printf("%.1f\n", std::chrono::duration<double, std::milli>(end - begin).count());
    return 0;
}
