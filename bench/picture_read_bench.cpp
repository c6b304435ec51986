// How long reading a 12-megapixel picture (4000 x 3000) takes, side by
// side: readPicture, the format library's own plain decode into a fresh
// buffer (the floor), libspng (the PNG library not taken: it measured
// slower here), and stb_image where it reads
// the format. The pictures are made here: a photo-like one (smooth shapes,
// fine grain) as JPEG (4:2:0, quality 90), PNG and lossy WebP, and a
// screenshot-like one (flat panels, text-like marks) as PNG. Every reader's
// picture is checked against readPicture's before anything is timed; the
// run ends with a table of medians and their ratio to the floor.

#include "bench_support.h"
#include "photo_pictures.h"
#include "picture.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// --- The readers: each reads the file and decodes it into a fresh buffer ------

enum class Format { Jpeg, Png, Webp };

struct BenchPicture {
    const char *label;
    Format format;
    std::string path = "";
};

Bytes readFile(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    Bytes bytes;
    if (file != nullptr && fseek(file, 0, SEEK_END) == 0) {
        bytes.resize(static_cast<size_t>(ftell(file)));
        rewind(file);
        bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
    }
    if (file != nullptr) {
        fclose(file);
    }
    return bytes;
}

// A decoded picture as RGB, top row first, in a buffer to free(); null on failure.
using Decode = unsigned char *(*)(const std::string &path);

unsigned char *freshPicture() {
    return static_cast<unsigned char *>(allocateLikeTheReader(size_t{kWidth} * kHeight * 3));
}

unsigned char *turboJpeg(const std::string &path) {
    const Bytes file = readFile(path);
    tjhandle decoder = tjInitDecompress();
    unsigned char *rgb = freshPicture();
    const bool ok =
        tjDecompress2(decoder, file.data(), file.size(), rgb, kWidth, 0, kHeight, TJPF_RGB, 0) == 0;
    tjDestroy(decoder);
    return ok ? rgb : (free(rgb), nullptr);
}

unsigned char *libspng(const std::string &path) {
    const Bytes file = readFile(path);
    spng_ctx *png = spng_ctx_new(0);
    spng_set_png_buffer(png, file.data(), file.size());
    unsigned char *rgb = freshPicture();
    const bool ok =
        spng_decode_image(png, rgb, size_t{kWidth} * kHeight * 3, SPNG_FMT_RGB8, 0) == 0;
    spng_ctx_free(png);
    return ok ? rgb : (free(rgb), nullptr);
}

struct PngSource {
    const Bytes *file;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep to, size_t size) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (source->at + size > source->file->size()) {
        png_error(png, "the file ends early");
    }
    memcpy(to, source->file->data() + source->at, size);
    source->at += size;
}

unsigned char *libpng(const std::string &path) {
    const Bytes file = readFile(path);
    PngSource source = {&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned char *rgb = freshPicture();
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) {
        rows[y] = rgb + static_cast<size_t>(y) * kWidth * 3;
    }
    png_set_read_fn(png, &source, readPngBytes);
    png_read_info(png, info);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return rgb;
}

unsigned char *libwebp(const std::string &path) {
    const Bytes file = readFile(path);
    unsigned char *rgb = freshPicture();
    const size_t size = size_t{kWidth} * kHeight * 3;
    const bool ok = WebPDecodeRGBInto(file.data(), file.size(), rgb, size, kWidth * 3) != nullptr;
    return ok ? rgb : (free(rgb), nullptr);
}

unsigned char *stbImage(const std::string &path) {
    int width = 0;
    int height = 0;
    int channels = 0;
    return stbi_load(path.c_str(), &width, &height, &channels, 3);
}

// readPicture gives the bottom row first; the others the top row first.
unsigned char *ours(const std::string &path) {
    ::Picture image = {};
    PictureSize upright = {};
    std::string messages;
    readPicture(path.c_str(), 0, &image, &upright, &messages);
    return image.data;
}

struct Reader {
    const char *name;
    Decode decode;
    bool reads[3]; // JPEG, PNG, WebP
    bool floor;    // the format library's own plain decode
};

const Reader kReaders[] = {
    {"readPicture", ours, {true, true, true}, false},
    {"TurboJPEG", turboJpeg, {true, false, false}, true},
    {"libpng", libpng, {false, true, false}, true},
    {"libspng", libspng, {false, true, false}, false},
    {"libwebp", libwebp, {false, false, true}, true},
    {"stb_image", stbImage, {true, true, false}, false},
};

bool reads(const Reader &reader, const BenchPicture &picture) {
    return reader.reads[static_cast<int>(picture.format)];
}

void timeReader(benchmark::State &state, const Reader *reader, const BenchPicture *picture) {
    for (auto _ : state) {
        unsigned char *rgb = reader->decode(picture->path);
        if (rgb == nullptr) {
            state.SkipWithError("no picture");
        }
        benchmark::DoNotOptimize(rgb);
        free(rgb);
    }
}

// Every reader must give readPicture's picture: the same library exactly,
// another one within 3 levels (stb_image's JPEG decoder is its own).
bool readersAgree(const BenchPicture &picture) {
    unsigned char *expected = ours(picture.path);
    const size_t rowBytes = size_t{kWidth} * 3;
    bool agree = expected != nullptr;
    for (const Reader &reader : kReaders) {
        unsigned char *rgb = agree && reads(reader, picture) && reader.decode != ours
                                 ? reader.decode(picture.path)
                                 : nullptr;
        const int tolerance = reader.decode == stbImage && picture.format == Format::Jpeg ? 3 : 0;
        for (int y = 0; rgb != nullptr && agree && y < kHeight; ++y) {
            const unsigned char *row = expected + (kHeight - 1 - y) * rowBytes;
            for (size_t i = 0; i < rowBytes && agree; ++i) {
                agree = std::abs(row[i] - rgb[y * rowBytes + i]) <= tolerance;
            }
        }
        if (!agree) {
            fprintf(stderr, "%s and readPicture disagree on %s\n", reader.name, picture.label);
        }
        free(rgb);
    }
    free(expected);
    return agree;
}

void printTable(const std::vector<BenchPicture> &pictures, const TableReporter &reporter) {
    printf("\n| picture | reader | median ms | x floor |\n|---|---|---:|---:|\n");
    for (const BenchPicture &picture : pictures) {
        double floorMs = 0;
        for (const Reader &reader : kReaders) {
            const auto found =
                reporter.medianMs.find(std::string(reader.name) + "/" + picture.label);
            if (reader.floor && reads(reader, picture) && found != reporter.medianMs.end()) {
                floorMs = found->second;
            }
        }
        for (const Reader &reader : kReaders) {
            const auto found =
                reporter.medianMs.find(std::string(reader.name) + "/" + picture.label);
            if (reads(reader, picture) && found != reporter.medianMs.end() && floorMs > 0) {
                printf("| %s | %s%s | %.1f | %.2f |\n", picture.label, reader.name,
                       reader.floor ? " (floor)" : "", found->second, found->second / floorMs);
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string folder = startBenchmarks(&argc, argv, "picture_read_bench");
    if (folder.empty()) {
        return 1;
    }
    std::vector<BenchPicture> pictures = {{"photo JPEG 4:2:0 q90", Format::Jpeg},
                                          {"photo PNG", Format::Png},
                                          {"screenshot PNG", Format::Png},
                                          {"photo WebP q80", Format::Webp}};
    const Bytes photo = photoLike();
    const Bytes files[] = {encodeJpeg(photo), encodePng(photo), encodePng(screenshotLike()),
                           encodeWebp(photo)};
    bool ready = true;
    for (size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].path = folder + "/" + std::to_string(i);
        FILE *file = fopen(pictures[i].path.c_str(), "wb");
        ready = ready && file != nullptr &&
                fwrite(files[i].data(), 1, files[i].size(), file) == files[i].size();
        if (file != nullptr) {
            fclose(file);
        }
        ready = ready && readersAgree(pictures[i]);
        printf("%s: %zu bytes\n", pictures[i].label, files[i].size());
    }
    if (ready) {
        for (const BenchPicture &picture : pictures) {
            for (const Reader &reader : kReaders) {
                if (reads(reader, picture)) {
                    registerTimed(std::string(reader.name) + "/" + picture.label, timeReader,
                                  &reader, &picture);
                }
            }
        }
        TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printTable(pictures, reporter);
    }
    return endBenchmarks(pictures, folder, ready);
}
