#ifndef IMAGE_MAGICK_H
#define IMAGE_MAGICK_H

// Files made by another tool: a picture goes to ImageMagick's `convert` as a
// PPM and comes back as whatever the options ask for.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline bool haveImageMagick() {
    return system("command -v convert >/dev/null 2>&1") == 0;
}

inline std::vector<unsigned char> readBytes(const std::string &path) {
    std::vector<unsigned char> bytes;
    FILE *in = fopen(path.c_str(), "rb");
    if (in != nullptr) {
        for (int c = fgetc(in); c != EOF; c = fgetc(in)) {
            bytes.push_back(static_cast<unsigned char>(c));
        }
        fclose(in);
    }
    return bytes;
}

// Converts a width x height picture, `pixel(x, y)` giving {r, g, b} with
// y = 0 at the bottom. `options` end right before the output file's name,
// e.g. "-type TrueColor BMP3:". Works in `base`.ppm and `base`.out, which it
// removes again; false when convert fails.
template <typename PixelFunction>
bool convertPicture(const std::string &base, int width, int height, PixelFunction pixel,
                    const std::string &options, std::vector<unsigned char> *converted) {
    const std::string ppm = base + ".ppm";
    const std::string out = base + ".out";
    const std::string header =
        "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    FILE *file = fopen(ppm.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    fputs(header.c_str(), file);
    for (int y = height - 1; y >= 0; --y) { // PPM rows go top to bottom
        for (int x = 0; x < width; ++x) {
            const auto rgb = pixel(x, y);
            for (int i = 0; i < 3; ++i) {
                fputc(rgb[i], file);
            }
        }
    }
    const bool written = fclose(file) == 0;
    const std::string command = "convert '" + ppm + "' " + options + "'" + out + "'";
    const bool made = written && system(command.c_str()) == 0;
    *converted = readBytes(out);
    remove(ppm.c_str());
    remove(out.c_str());
    return made;
}

#endif
