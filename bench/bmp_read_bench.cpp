// How long loading a BMP takes, side by side: our reader, the floor, stb_image
// and SDL's own loader, each where it reads the file. The floor reads the
// file's pixel bytes into a fresh buffer; for encodings other than 24 bits it
// also writes once over a fresh buffer of the picture's RGB size, the least
// any reader must do. Writes its pictures into a temporary folder (under
// $TMPDIR), runs every reader on each several times and ends with a table of
// medians and their ratio to the floor.

#include "bench_support.h"
#include "bmp_image.h"
#include "bmp_writer.h"
#include "encoded_pictures.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct BenchPicture {
    int width;
    int height;
    PictureEncoding encoding;
    std::string path = "";
    long pixelOffset = 0;
    size_t pixelBytes = 0; // in the file
    bool stbReads = true;
    bool sdlReads = true;

    std::string label() const {
        return std::to_string(width) + "x" + std::to_string(height) + encodingLabel(encoding);
    }
    size_t rgbBytes() const {
        return static_cast<size_t>(width) * height * 3;
    }
};

// Every pixel differs from its neighbours, so no reader gets an easy run.
std::array<unsigned char, 3> patternPixel(int x, int y) {
    return {static_cast<unsigned char>(x * 7 + y), static_cast<unsigned char>(x ^ y),
            static_cast<unsigned char>(y * 3 + x)};
}

void floorRead(benchmark::State &state, const BenchPicture &picture) {
    const size_t size = picture.pixelBytes;
    const bool writePass = picture.encoding != PictureEncoding::Bgr24;
    for (auto _ : state) {
        FILE *file = fopen(picture.path.c_str(), "rb");
        fseek(file, picture.pixelOffset, SEEK_SET);
        auto *data = static_cast<unsigned char *>(allocateLikeTheReader(size));
        if (fread(data, 1, size, file) != size) {
            state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(data);
        if (writePass) {
            auto *rgb = static_cast<unsigned char *>(allocateLikeTheReader(picture.rgbBytes()));
            memset(rgb, data[size / 2], picture.rgbBytes());
            benchmark::DoNotOptimize(rgb);
            benchmark::ClobberMemory();
            free(rgb);
        }
        free(data);
        fclose(file);
    }
}

void ourReader(benchmark::State &state, const BenchPicture &picture) {
    for (auto _ : state) {
        BMPImage image = {};
        getBitmapImageData(picture.path.c_str(), &image);
        if (image.data == nullptr) {
            state.SkipWithError("no picture");
        }
        benchmark::DoNotOptimize(image.data);
        free(image.data);
    }
}

void stbImage(benchmark::State &state, const BenchPicture &picture) {
    for (auto _ : state) {
        int width = 0;
        int height = 0;
        int channels = 0;
        unsigned char *data = stbi_load(picture.path.c_str(), &width, &height, &channels, 3);
        if (data == nullptr) {
            state.SkipWithError(stbi_failure_reason());
        }
        benchmark::DoNotOptimize(data);
        stbi_image_free(data);
    }
}

// SDL gives a surface in the file's blue-green-red order with rows padded to
// 4 bytes; converting it to RGB and closing up the rows gives what we hand GL.
// Null on failure; the caller frees the surface.
SDL_Surface *loadWithSdl(const char *path) {
    SDL_PixelFormat rgb = {};
    rgb.BitsPerPixel = 24;
    rgb.BytesPerPixel = 3;
    rgb.Rmask = 0x0000ff;
    rgb.Gmask = 0x00ff00;
    rgb.Bmask = 0xff0000;
    rgb.Gshift = 8;
    rgb.Bshift = 16;
    SDL_Surface *loaded = SDL_LoadBMP(path);
    SDL_Surface *converted =
        loaded == nullptr ? nullptr : SDL_ConvertSurface(loaded, &rgb, SDL_SWSURFACE);
    SDL_FreeSurface(loaded);
    if (converted != nullptr) {
        const size_t rowBytes = static_cast<size_t>(converted->w) * 3;
        auto *pixels = static_cast<unsigned char *>(converted->pixels);
        for (int y = 1; y < converted->h && rowBytes != converted->pitch; ++y) {
            memmove(pixels + y * rowBytes, pixels + static_cast<size_t>(y) * converted->pitch,
                    rowBytes);
        }
    }
    return converted;
}

void sdlLoadBmp(benchmark::State &state, const BenchPicture &picture) {
    for (auto _ : state) {
        SDL_Surface *surface = loadWithSdl(picture.path.c_str());
        if (surface == nullptr) {
            state.SkipWithError(SDL_GetError());
            continue;
        }
        benchmark::DoNotOptimize(surface->pixels);
        SDL_FreeSurface(surface);
    }
}

// The same picture from every reader that reads the file, or the comparison
// would mean nothing. stb_image and SDL give the top row first, we the bottom
// row. For 5-6-5 they widen channels by repeating their top bits where we
// round to the nearest level: one apart at most.
bool sameRows(const BenchPicture &picture, const unsigned char *ours, const unsigned char *theirs) {
    const int tolerance = picture.encoding == PictureEncoding::Bits565 ? 1 : 0;
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char *row = ours + (picture.height - 1 - y) * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            if (std::abs(row[i] - theirs[y * rowBytes + i]) > tolerance) {
                return false;
            }
        }
    }
    return true;
}

bool readersAgree(BenchPicture *picture) {
    BMPImage ours = {};
    getBitmapImageData(picture->path.c_str(), &ours);
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char *stb = stbi_load(picture->path.c_str(), &width, &height, &channels, 3);
    SDL_Surface *sdl = loadWithSdl(picture->path.c_str());
    picture->stbReads = stb != nullptr;
    picture->sdlReads = sdl != nullptr;
    const bool same = ours.data != nullptr && ours.width == picture->width &&
                      ours.height == picture->height &&
                      (stb == nullptr || (width == picture->width && height == picture->height &&
                                          sameRows(*picture, ours.data, stb))) &&
                      (sdl == nullptr ||
                       sameRows(*picture, ours.data, static_cast<unsigned char *>(sdl->pixels)));
    free(ours.data);
    stbi_image_free(stb);
    SDL_FreeSurface(sdl);
    return same;
}

using ReaderFunction = void (*)(benchmark::State &, const BenchPicture &);

struct Reader {
    const char *name;
    ReaderFunction run;
};

const Reader kReaders[] = {
    {"floor", floorRead},
    {"getBitmapImageData", ourReader},
    {"stb_image", stbImage},
    {"SDL_LoadBMP", sdlLoadBmp},
};

bool reads(const BenchPicture &picture, const Reader &reader) {
    return (reader.run != stbImage || picture.stbReads) &&
           (reader.run != sdlLoadBmp || picture.sdlReads);
}

void printTable(const std::vector<BenchPicture> &pictures, const TableReporter &reporter) {
    printf("\n| picture | reader | median ms | MB/s | x floor |\n|---|---|---:|---:|---:|\n");
    for (const BenchPicture &picture : pictures) {
        const auto floorTime = reporter.medianMs.find("floor/" + picture.label());
        for (const Reader &reader : kReaders) {
            if (!reads(picture, reader)) {
                printf("| %s | %s | - | - | does not read it |\n", picture.label().c_str(),
                       reader.name);
                continue;
            }
            const auto found =
                reporter.medianMs.find(std::string(reader.name) + "/" + picture.label());
            if (found == reporter.medianMs.end() || floorTime == reporter.medianMs.end()) {
                continue;
            }
            const double megabytes = picture.pixelBytes / 1e6;
            printf("| %s | %s | %.1f | %.0f | %.2f |\n", picture.label().c_str(), reader.name,
                   found->second, megabytes / (found->second / 1e3),
                   found->second / floorTime->second);
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string folder = startBenchmarks(&argc, argv, "bmp_read_bench");
    if (folder.empty()) {
        return 1;
    }

    const PictureEncoding bgr = PictureEncoding::Bgr24;
    std::vector<BenchPicture> pictures = {{1024, 1024, bgr},
                                          {4096, 4096, bgr},
                                          {4095, 4096, bgr},
                                          {8192, 8192, bgr},
                                          {4096, 4096, PictureEncoding::Palette8},
                                          {4096, 4096, PictureEncoding::Bits32},
                                          {4096, 4096, PictureEncoding::Bits565},
                                          {4096, 4096, PictureEncoding::Rle8}};
    bool ready = true;
    for (BenchPicture &picture : pictures) {
        picture.path = folder + "/" + std::to_string(&picture - pictures.data()) + ".bmp";
        if (picture.encoding == bgr) {
            picture.pixelOffset = 54;
            picture.pixelBytes =
                (static_cast<size_t>(picture.width) * 3 + rowPadding(picture.width)) *
                picture.height;
        }
        const bool written =
            picture.encoding == bgr
                ? writeBmpFile(picture.path.c_str(), picture.width, picture.height, patternPixel)
                : writeEncodedFile(picture.path.c_str(), picture.width, picture.height,
                                   picture.encoding, patternPixel, &picture.pixelOffset,
                                   &picture.pixelBytes);
        if (ready && !written) {
            perror(picture.path.c_str());
            ready = false;
        }
        if (ready && !readersAgree(&picture)) {
            fprintf(stderr, "The readers disagree on %s\n", picture.label().c_str());
            ready = false;
        }
    }
    if (ready) {
        for (const BenchPicture &picture : pictures) {
            for (const Reader &reader : kReaders) {
                if (!reads(picture, reader)) {
                    continue;
                }
                registerTimed(std::string(reader.name) + "/" + picture.label(), reader.run,
                              picture);
            }
        }
        TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printTable(pictures, reporter);
    }
    return endBenchmarks(pictures, folder, ready);
}
