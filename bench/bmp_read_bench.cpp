// How long loading a BMP takes, side by side: our reader, the floor (reading
// the pixel bytes into a fresh buffer and nothing else), stb_image and SDL's
// own loader. Writes its pictures into a temporary folder (under $TMPDIR),
// runs every reader on each several times and ends with a table of medians
// and their ratio to the floor.

#include "bmp_image.h"
#include "bmp_writer.h"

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

const long kHeaderSize = 54;

struct Picture {
    int width;
    int height;
    std::string path;

    std::string label() const {
        return std::to_string(width) + "x" + std::to_string(height);
    }
    size_t storedBytes() const {
        return (static_cast<size_t>(width) * 3 + rowPadding(width)) * height;
    }
};

// Every pixel differs from its neighbours, so no reader gets an easy run.
std::array<unsigned char, 3> patternPixel(int x, int y) {
    return {static_cast<unsigned char>(x * 7 + y), static_cast<unsigned char>(x ^ y),
            static_cast<unsigned char>(y * 3 + x)};
}

void floorRead(benchmark::State &state, const Picture &picture) {
    const size_t size = picture.storedBytes();
    for (auto _ : state) {
        FILE *file = fopen(picture.path.c_str(), "rb");
        fseek(file, kHeaderSize, SEEK_SET);
        auto *data = static_cast<unsigned char *>(malloc(size));
        if (fread(data, 1, size, file) != size) {
            state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(data);
        free(data);
        fclose(file);
    }
}

void ourReader(benchmark::State &state, const Picture &picture) {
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

void stbImage(benchmark::State &state, const Picture &picture) {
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

void sdlLoadBmp(benchmark::State &state, const Picture &picture) {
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

// The same picture from every reader, or the comparison would mean nothing.
// stb_image and SDL give the top row first, we the bottom row.
bool readersAgree(const Picture &picture) {
    BMPImage ours = {};
    getBitmapImageData(picture.path.c_str(), &ours);
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char *stb = stbi_load(picture.path.c_str(), &width, &height, &channels, 3);
    SDL_Surface *sdl = loadWithSdl(picture.path.c_str());
    bool same = ours.data != nullptr && stb != nullptr && sdl != nullptr &&
                width == picture.width && height == picture.height;
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; same && y < picture.height; ++y) {
        const unsigned char *row = ours.data + (picture.height - 1 - y) * rowBytes;
        same = memcmp(row, stb + y * rowBytes, rowBytes) == 0 &&
               memcmp(row, static_cast<unsigned char *>(sdl->pixels) + y * rowBytes, rowBytes) == 0;
    }
    free(ours.data);
    stbi_image_free(stb);
    SDL_FreeSurface(sdl);
    return same;
}

using ReaderFunction = void (*)(benchmark::State &, const Picture &);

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

// Shows every run as usual and keeps the medians for the table at the end.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name == "median") {
                medianMs[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                    1e3;
            }
        }
    }

    std::map<std::string, double> medianMs;
};

void printTable(const std::vector<Picture> &pictures, const TableReporter &reporter) {
    printf("\n| picture | reader | median ms | MB/s | x floor |\n|---|---|---:|---:|---:|\n");
    for (const Picture &picture : pictures) {
        const auto floorTime = reporter.medianMs.find("floor/" + picture.label());
        for (const Reader &reader : kReaders) {
            const auto found =
                reporter.medianMs.find(std::string(reader.name) + "/" + picture.label());
            if (found == reporter.medianMs.end() || floorTime == reporter.medianMs.end()) {
                continue;
            }
            const double megabytes = picture.storedBytes() / 1e6;
            printf("| %s | %s | %.1f | %.0f | %.2f |\n", picture.label().c_str(), reader.name,
                   found->second, megabytes / (found->second / 1e3),
                   found->second / floorTime->second);
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/bmp_read_bench.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        perror(folder.c_str());
        return 1;
    }

    std::vector<Picture> pictures = {
        {1024, 1024, ""}, {4096, 4096, ""}, {4095, 4096, ""}, {8192, 8192, ""}};
    bool ready = true;
    for (Picture &picture : pictures) {
        picture.path = folder + "/" + picture.label() + ".bmp";
        if (ready &&
            !writeBmpFile(picture.path.c_str(), picture.width, picture.height, patternPixel)) {
            perror(picture.path.c_str());
            ready = false;
        }
        if (ready && !readersAgree(picture)) {
            fprintf(stderr, "The readers disagree on %s\n", picture.label().c_str());
            ready = false;
        }
    }
    if (ready) {
        for (const Picture &picture : pictures) {
            for (const Reader &reader : kReaders) {
                benchmark::RegisterBenchmark(
                    (std::string(reader.name) + "/" + picture.label()).c_str(), reader.run, picture)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Repetitions(7)
                    ->ReportAggregatesOnly(true);
            }
        }
        TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printTable(pictures, reporter);
    }
    for (const Picture &picture : pictures) {
        unlink(picture.path.c_str());
    }
    rmdir(folder.c_str());
    return ready ? 0 : 1;
}
