// What turning colours into sRGB costs: the 12-megapixel photo-like JPEG
// read at the shown size (404) by readPicture, untagged, tagged sRGB, and
// tagged Display P3 (the same file with a profile segment put after its
// start), in this process (no confined child). The profiles are made with
// Little CMS. The run ends with each tagged reading's cost over the
// untagged one, from the fastest of 21 readings each, the three taking
// turns: on a machine shared with others a median moves by tens of percent
// from one run to the next, the fastest by a few.

#include "bench_support.h"
#include "photo_pictures.h"
#include "picture.h"

#include <lcms2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct BenchPicture {
    const char *label;
    std::string path;
};

// The ICC profile of sRGB, or of Display P3 (P3's primaries, sRGB's curve).
Bytes profile(bool p3) {
    cmsHPROFILE made = cmsCreate_sRGBProfile();
    if (p3) {
        cmsCloseProfile(made);
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
        cmsToneCurve *curves[3] = {curve, curve, curve};
        made = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(curve);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(made, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(made, bytes.data(), &size);
    cmsCloseProfile(made);
    return bytes;
}

// The JPEG with the profile in one APP2 segment after its start.
Bytes tagged(const Bytes &jpeg, const Bytes &icc) {
    Bytes segment = {0xFF, 0xE2, 0, 0};
    const char *name = "ICC_PROFILE";
    segment.insert(segment.end(), name, name + 12);
    segment.push_back(1);
    segment.push_back(1);
    segment.insert(segment.end(), icc.begin(), icc.end());
    segment[2] = static_cast<unsigned char>((segment.size() - 2) >> 8);
    segment[3] = static_cast<unsigned char>(segment.size() - 2);
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    file.insert(file.end(), segment.begin(), segment.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

// Milliseconds to read the picture at the shown size; negative on failure.
double readAtShownSize(const BenchPicture &picture) {
    const auto start = std::chrono::steady_clock::now();
    Picture read = {};
    PictureSize upright = {};
    std::string messages;
    readPicture(picture.path.c_str(), 404, &read, &upright, &messages);
    const auto end = std::chrono::steady_clock::now();
    free(read.data);
    if (read.data == nullptr || !messages.empty()) {
        fprintf(stderr, "%s: %s", picture.label, messages.c_str());
        return -1;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string folder = startBenchmarks(&argc, argv, "colour_read_bench");
    if (folder.empty()) {
        return 1;
    }
    const Bytes jpeg = encodeJpeg(photoLike());
    const Bytes files[] = {jpeg, tagged(jpeg, profile(false)), tagged(jpeg, profile(true))};
    std::vector<BenchPicture> pictures = {{"photo JPEG untagged", folder + "/untagged.jpg"},
                                          {"photo JPEG sRGB", folder + "/srgb.jpg"},
                                          {"photo JPEG Display P3", folder + "/p3.jpg"}};
    bool ready = true;
    for (size_t i = 0; i < pictures.size(); ++i) {
        FILE *file = fopen(pictures[i].path.c_str(), "wb");
        ready = ready && file != nullptr &&
                fwrite(files[i].data(), 1, files[i].size(), file) == files[i].size();
        if (file != nullptr) {
            fclose(file);
        }
    }
    const int kTurns = 21;
    std::vector<double> fastest(pictures.size(), 1e9);
    for (int turn = 0; ready && turn < kTurns; ++turn) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const double ms = readAtShownSize(pictures[i]);
            ready = ms >= 0;
            fastest[i] = ms < fastest[i] ? ms : fastest[i];
        }
    }
    printf("\n| picture | fastest of %d, ms | over untagged |\n|---|---:|---:|\n", kTurns);
    for (size_t i = 0; ready && i < pictures.size(); ++i) {
        printf("| %s | %.1f | %+.1f %% |\n", pictures[i].label, fastest[i],
               (fastest[i] / fastest[0] - 1) * 100);
    }
    return endBenchmarks(pictures, folder, ready);
}
