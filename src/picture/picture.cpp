// The picture reader's front: recognises the format from the file's first
// bytes, hands the whole file to that format's decoder, which averages the
// picture down to the size shown as it decodes where it can, then shrinks
// what is still too large and turns the picture upright. BMPs, and
// everything it does not know, go to the BMP reader, whose rows are
// averaged down as they come.

#include "picture.h"

#include "bmp_image.h"
#include "decoder.h"
#include "geometry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

const uint64_t kLargestFile = 1ull << 32; // even an uncompressed picture at the limit is smaller

struct Format {
    bool (*recognises)(const unsigned char *head, size_t size);
    void (*decode)(const EncodedFile &file, DecodedPicture *out);
    void (*open)();         // its library
    const char *extensions; // its files' usual name endings, each after a dot
};

bool startsWith(const unsigned char *head, size_t size, const char *magic, size_t at = 0) {
    const size_t length = strlen(magic);
    return size >= at + length && memcmp(head + at, magic, length) == 0;
}

bool isJpeg(const unsigned char *head, size_t size) {
    return startsWith(head, size, "\xFF\xD8\xFF");
}

bool isPng(const unsigned char *head, size_t size) {
    return startsWith(head, size, "\x89PNG\r\n\x1A\n");
}

bool isGif(const unsigned char *head, size_t size) {
    return startsWith(head, size, "GIF87a") || startsWith(head, size, "GIF89a");
}

bool isWebp(const unsigned char *head, size_t size) {
    return startsWith(head, size, "RIFF") && startsWith(head, size, "WEBP", 8);
}

// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool isTiff(const unsigned char *head, size_t size) {
    return size >= 4 &&
           ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 &&
             (head[2] == 42 || head[2] == 43)) ||
            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

// An ISO media file whose brand says it holds a HEIF picture: HEIC or AVIF.
bool isHeif(const unsigned char *head, size_t size) {
    const char *const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                  "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    if (!startsWith(head, size, "ftyp", 4)) {
        return false;
    }
    for (const char *brand : brands) {
        if (startsWith(head, size, brand, 8)) {
            return true;
        }
    }
    return false;
}

const Format kFormats[] = {
    {isJpeg, decodeJpeg, openJpeg, ".jpg.jpeg.jpe.jfif."},
    {isPng, decodePng, openPng, ".png.apng."},
    {isGif, decodeGif, openGif, ".gif."},
    {isWebp, decodeWebp, openWebp, ".webp."},
    {isTiff, decodeTiff, openTiff, ".tif.tiff."},
    {isHeif, decodeHeif, openHeif, ".heic.heif.hif.avif."},
};
const char *const kBitmapExtensions = ".bmp.dib.";

// Whether `extension` (lower case, without its dot) is one of `list`.
bool listed(const char *list, const std::string &extension) {
    return strstr(list, ("." + extension + ".").c_str()) != nullptr;
}

// A file that starts as a BMP is one, whatever its size field happens to
// spell where other formats keep their signature.
const Format *recognise(const unsigned char *head, size_t size) {
    if (startsWith(head, size, "BM")) {
        return nullptr;
    }
    for (const Format &format : kFormats) {
        if (format.recognises(head, size)) {
            return &format;
        }
    }
    return nullptr;
}

void report(std::string *messages, const char *path, const char *reason) {
    *messages += std::string("ERROR: readPicture - ") + path + ": " + reason + "\n";
}

// The rest of the file after the `headSize` bytes already read; null when
// it cannot be read.
unsigned char *readWholeFile(FILE *file, const unsigned char *head, size_t headSize, size_t *size) {
    struct stat status;
    const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    // One byte more than the file has: the first read then meets its end.
    uint64_t capacity = regular ? static_cast<uint64_t>(status.st_size) : 1 << 20;
    capacity = (capacity < headSize       ? headSize
                : capacity < kLargestFile ? capacity
                                          : kLargestFile) +
               1;
    auto *bytes = static_cast<unsigned char *>(malloc(capacity));
    if (bytes == nullptr) {
        return nullptr;
    }
    memcpy(bytes, head, headSize);
    *size = headSize;
    for (;;) {
        *size += fread(bytes + *size, 1, capacity - *size, file);
        if (*size < capacity || capacity >= kLargestFile) {
            break; // the end, or a pipe that never ends
        }
        void *larger = realloc(bytes, capacity * 2);
        if (larger == nullptr) {
            break;
        }
        bytes = static_cast<unsigned char *>(larger);
        capacity *= 2;
    }
    if (ferror(file)) {
        free(bytes);
        return nullptr;
    }
    return bytes;
}

// Shrinks the picture to fit and turns it as `orientation` says; shrinking
// first leaves less to turn. Without the memory for either, there is no picture.
void fitUpright(const char *path, int orientation, int32_t largestSide, Picture *image,
                std::string *messages) {
    const PictureSize stored = {image->width, image->height};
    const PictureSize shown = fittedSize(turnedSize(stored, orientation), largestSide);
    if (shrinkTo(turnedSize(shown, orientation), image) && turnUpright(orientation, image)) {
        return;
    }
    report(messages, path, "not enough memory to turn or shrink it");
    free(image->data);
    *image = Picture{0, 0, nullptr};
}

bool isAllBlack(const DecodedPicture &picture) {
    const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
    for (size_t i = 0; i < size; ++i) {
        if (picture.rgb[i] != 0) {
            return false;
        }
    }
    return true;
}

// The picture from the format's decoder, upright, as `image`; `*full` gets
// its size before any scaling in the decoder.
void decodeFile(FILE *file, const unsigned char *head, size_t headSize, const Format &format,
                const char *path, int32_t largestSide, Picture *image, PictureSize *full,
                std::string *messages) {
    size_t size = 0;
    unsigned char *bytes = readWholeFile(file, head, headSize, &size);
    if (bytes == nullptr) {
        report(messages, path, "the file cannot be read");
        return;
    }
    DecodedPicture decoded = {};
    decoded.orientation = 1;
    format.decode(EncodedFile{bytes, size, largestSide}, &decoded);
    free(bytes);
    // A problem before a single pixel was decoded leaves no picture to show.
    if (decoded.rgb != nullptr && decoded.problem[0] != '\0' && isAllBlack(decoded)) {
        discardPicture(&decoded);
    }
    if (decoded.problem[0] != '\0') {
        report(messages, path, decoded.problem);
    }
    if (decoded.rgb == nullptr) {
        return;
    }
    *image = Picture{decoded.width, decoded.height, decoded.rgb};
    *full = turnedSize(PictureSize{decoded.fullWidth, decoded.fullHeight}, decoded.orientation);
    fitUpright(path, decoded.orientation, largestSide, image, messages);
}

// The BMP reader's rows, on their way into the shown picture.
struct BitmapRows {
    int32_t largestSide;
    DecodedPicture picture;
    PictureRows rows;
};

bool startBitmap(void *context, int32_t width, int32_t height, bool topDown) {
    auto *bitmap = static_cast<BitmapRows *>(context);
    return startRows(&bitmap->rows, &bitmap->picture, width, height, topDown, bitmap->largestSide);
}

void takeBitmapRow(void *context, const unsigned char *rgb) {
    putRowFrom(&static_cast<BitmapRows *>(context)->rows, rgb);
}

// A BMP, or a file in no format known here, with the BMP reader's messages.
void readBitmap(FILE *file, const unsigned char *head, size_t headSize, const char *path,
                int32_t largestSide, Picture *image, PictureSize *full, std::string *messages) {
    BitmapRows bitmap = {largestSide, {}, {}};
    const bool shown = getBitmapImageRows(
        file, head, headSize, path, BMPRowSink{&bitmap, startBitmap, takeBitmapRow}, messages);
    finishRows(&bitmap.rows);
    const DecodedPicture &picture = bitmap.picture;
    if (shown && picture.rgb != nullptr) {
        *image = Picture{picture.width, picture.height, picture.rgb};
        *full = PictureSize{picture.fullWidth, picture.fullHeight};
    } else {
        free(picture.rgb);
    }
}

} // namespace

void readPicture(FILE *file, const char *name, int32_t largestSide, Picture *picture,
                 PictureSize *upright, std::string *messages) {
    *picture = Picture{0, 0, nullptr};
    *upright = PictureSize{0, 0};
    unsigned char head[kPictureHeadSize];
    const size_t headSize = file != nullptr ? fread(head, 1, sizeof head, file) : 0;
    const Format *format = recognise(head, headSize);
    if (format != nullptr) {
        decodeFile(file, head, headSize, *format, name, largestSide, picture, upright, messages);
    } else {
        readBitmap(file, head, headSize, name, largestSide, picture, upright, messages);
    }
}

void readPicture(const char *path, int32_t largestSide, Picture *picture, PictureSize *upright,
                 std::string *messages) {
    FILE *file = fopen(path, "rb");
    readPicture(file, path, largestSide, picture, upright, messages);
    if (file != nullptr) {
        fclose(file);
    }
}

bool hasPictureExtension(const char *name) {
    const char *dot = strrchr(name, '.');
    if (dot == nullptr || dot == name || dot[1] == '\0' || strlen(dot) > 8) {
        return false;
    }
    std::string extension;
    for (const char *c = dot + 1; *c != '\0'; ++c) {
        extension += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    if (listed(kBitmapExtensions, extension)) {
        return true;
    }
    for (const Format &format : kFormats) {
        if (listed(format.extensions, extension)) {
            return true;
        }
    }
    return false;
}

void preloadPictureLibraries() {
    openJpeg();
}

void openPictureLibraries(const unsigned char *head, size_t size) {
    const Format *only = head != nullptr ? recognise(head, size) : nullptr;
    for (const Format &format : kFormats) {
        if (head == nullptr || &format == only) {
            format.open();
        }
    }
    stopOpeningLibraries();
}
