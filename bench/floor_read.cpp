// The floor for the viewer's first frame with FILE, once, in this fresh
// process, in milliseconds:
//   floor_read bytes FILE   reads the file into a fresh buffer
//   floor_read png FILE     also decodes it, libpng into a fresh RGB buffer
//   floor_read jpeg FILE    also decodes it, TurboJPEG scaled as the viewer
//                           scales it: by the most of 1/2, 1/4 and 1/8 that
//                           keeps both sides at least 404

// Buffers get the huge-page hint the viewer's readers take.

#include "bench_support.h"

#include <png.h>
#include <turbojpeg.h>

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

// libpng calls this for every piece it wants. When fewer than size bytes remain, png_error jumps
// back to the setjmp in decodePng, so memcpy never reads past the end. For example, with size 100
// and at 90, a request for 16 fails because 16 > 10.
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
    // Any libpng error lands here. rgb is still null if the error came before the allocation, and
    // free(nullptr) does nothing.
    if (setjmp(png_jmpbuf(png)) != 0) {
        free(rgb);
        return false;
    }
    png_set_read_fn(png, &source, readPngBytes);
    png_read_info(png, info);
    const size_t width = png_get_image_width(png, info);
    const size_t height = png_get_image_height(png, info);
    // One buffer holds 3 bytes per pixel, and each row pointer steps by width * 3. At a width of
    // 4000, row y starts at byte y * 12000.
    rgb = static_cast<unsigned char *>(allocateLikeTheReader(width * height * 3));
    for (size_t y = 0; y < height; ++y) {
        rows.push_back(rgb + y * width * 3);
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    // Keeps the compiler from dropping the decode because its result is never read.
    benchmark::DoNotOptimize(rgb);
    free(rgb);
    return true;
}

bool decodeJpegScaled(const unsigned char *bytes, size_t size) {
    tjhandle decoder = tjInitDecompress();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colours = 0;
    bool ok = decoder != nullptr && tjDecompressHeader3(decoder, bytes, size, &width, &height,
                                                        &subsampling, &colours) == 0;
    // The denominator doubles while the next scale, rounded up, still leaves both sides at least
    // kShown, and it stops at 8. For 4000 x 3000, halving gives 2000 x 1500 and quartering gives
    // 1000 x 750, so both are taken. An eighth would give 375 for the height, so the loop stops at
    // 4. If the header failed, width and height stay 0, the loop never runs and the denominator
    // stays 1.
    const int kShown = 404;
    int denominator = 1;
    while (denominator < 8 && (width + 2 * denominator - 1) / (2 * denominator) >= kShown &&
           (height + 2 * denominator - 1) / (2 * denominator) >= kShown) {
        denominator *= 2;
    }
    // Rounds up, so 3001 / 4 gives 751.
    const int scaledWidth = (width + denominator - 1) / denominator;
    const int scaledHeight = (height + denominator - 1) / denominator;
    auto *rgb = static_cast<unsigned char *>(
        allocateLikeTheReader(static_cast<size_t>(scaledWidth) * scaledHeight * 3));
    // A pitch of 0 means rows are packed at scaledWidth * 3 bytes. The decode is skipped when the
    // header step already failed.
    ok = ok &&
         tjDecompress2(decoder, bytes, size, rgb, scaledWidth, 0, scaledHeight, TJPF_RGB, 0) == 0;
    benchmark::DoNotOptimize(rgb);
    free(rgb);
    if (decoder != nullptr) {
        tjDestroy(decoder);
    }
    return ok;
}

} // namespace

int main(int argc, char *argv[]) {
    // The bytes mode sets neither flag, so it only reads the file.
    const bool png = argc == 3 && strcmp(argv[1], "png") == 0;
    const bool jpeg = argc == 3 && strcmp(argv[1], "jpeg") == 0;
    if (argc != 3 || (!png && !jpeg && strcmp(argv[1], "bytes") != 0)) {
        fprintf(stderr, "usage: %s bytes|png|jpeg FILE\n", argv[0]);
        return 2;
    }
    // The clock starts before fopen, so the open, the read, any decode and the frees are all
    // counted.
    const auto begin = std::chrono::steady_clock::now();
    FILE *file = fopen(argv[2], "rb");
    if (file == nullptr || fseek(file, 0, SEEK_END) != 0) {
        perror(argv[2]);
        return 1;
    }
    const auto size = static_cast<size_t>(ftell(file));
    rewind(file);
    auto *bytes = static_cast<unsigned char *>(allocateLikeTheReader(size));
    // The checks short-circuit, so decoding runs only after a complete read. The decode for the
    // other mode is skipped because its !flag is true.
    const bool ok = fread(bytes, 1, size, file) == size && (!png || decodePng(bytes, size)) &&
                    (!jpeg || decodeJpegScaled(bytes, size));
    fclose(file);
    benchmark::DoNotOptimize(bytes);
    free(bytes);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
        fprintf(stderr, "%s: cannot read it\n", argv[2]);
        return 1;
    }
    // Prints one number, in milliseconds with one decimal.
    printf("%.1f\n", std::chrono::duration<double, std::milli>(end - begin).count());
    return 0;
}
