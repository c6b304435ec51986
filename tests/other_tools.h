#ifndef OTHER_TOOLS_H
#define OTHER_TOOLS_H

// Files made and read by other tools: a picture goes to ImageMagick's
// `convert` or to Python's PIL as a PPM and comes back as whatever BMP the
// options ask for; and the tool's own reading of a BMP, as the oracle for ours.

#include "bmp_writer.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

inline bool haveImageMagick() {
    return system("command -v convert >/dev/null 2>&1") == 0;
}

// Debian's own Python, which has python3-pil, whatever else is on the PATH.
const char *const kPython = "/usr/bin/python3";

inline bool havePil() {
    return system((std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
}

// PIL's command line: the picture in `in`, converted to `mode` ("1", "P",
// "RGB"...), saved to `out` as `format`.
inline std::string pilCommand(const std::string &in, const std::string &mode,
                              const std::string &out, const std::string &format) {
    return std::string(kPython) +
           " -c 'import sys; from PIL import Image; "
           "Image.open(sys.argv[1]).convert(sys.argv[2]).save(sys.argv[3], sys.argv[4])' '" +
           in + "' " + mode + " '" + out + "' " + format;
}

// A PPM (or a greyscale PGM) file as RGB rows bottom row first.
inline bool readPpm(const std::string &path, int *width, int *height,
                    std::vector<unsigned char> *rgb) {
    const std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "rb"), fclose);
    return file != nullptr && readPpm(file.get(), true, width, height, rgb);
}

// A width x height picture as a PPM file's bytes, `pixel(x, y)` giving
// {r, g, b} with y = 0 at the bottom.
template <typename PixelFunction>
std::vector<unsigned char> ppmOf(int width, int height, PixelFunction pixel) {
    const std::string header =
        "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    std::vector<unsigned char> ppm(header.begin(), header.end());
    for (int y = height - 1; y >= 0; --y) { // PPM rows go top to bottom
        for (int x = 0; x < width; ++x) {
            const auto colour = pixel(x, y);
            ppm.insert(ppm.end(), colour.begin(), colour.end());
        }
    }
    return ppm;
}

// Converts a width x height picture, `pixel(x, y)` giving {r, g, b} with
// y = 0 at the bottom. `options` end right before the output file's name,
// e.g. "-type TrueColor BMP3:". With `pilMode` set, PIL makes the file
// instead: the picture in that mode ("1", "P", "RGB"...) saved as BMP. Works
// in `base`.ppm and `base`.out, which it removes again; false when the tool
// fails.
template <typename PixelFunction>
bool convertPicture(const std::string &base, int width, int height, PixelFunction pixel,
                    const std::string &options, std::vector<unsigned char> *converted,
                    const char *pilMode = nullptr) {
    const std::string ppm = base + ".ppm";
    const std::string out = base + ".out";
    const std::string command = pilMode == nullptr
                                    ? "convert '" + ppm + "' " + options + "'" + out + "'"
                                    : pilCommand(ppm, pilMode, out, "BMP");
    const bool made =
        writeFile(ppm.c_str(), ppmOf(width, height, pixel)) && system(command.c_str()) == 0;
    *converted = readBytes(out);
    remove(ppm.c_str());
    remove(out.c_str());
    return made;
}

// The picture in a BMP as ImageMagick (or PIL) reads it, bottom row first.
inline bool decodeWithTool(const std::string &base, const std::vector<unsigned char> &bmp, bool pil,
                           int *width, int *height, std::vector<unsigned char> *rgb) {
    const std::string in = base + ".bmp";
    const std::string ppm = base + ".ppm";
    const std::string command =
        pil ? pilCommand(in, "RGB", ppm, "PPM") : "convert '" + in + "' -depth 8 'ppm:" + ppm + "'";
    const bool ok = writeFile(in.c_str(), bmp) && system(command.c_str()) == 0 &&
                    readPpm(ppm, width, height, rgb);
    remove(in.c_str());
    remove(ppm.c_str());
    return ok;
}

#endif
