// The picture reader's front: tells the format from the file's first
// bytes and hands the file to that format's decoder (formats/), which
// averages the picture down to the size shown as it decodes where it can;
// then shrinks what is still too large and turns the picture upright.

#include "picture.h"

#include "format.h"
#include "geometry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The formats, in the order their tests are tried on a file's first bytes.
// BMP first: a file that starts as a BMP is one, whatever its size field
// spells where other formats keep their signature. Camera raw files before
// TIFF: a DNG, and some cameras' own formats, are TIFFs too. TGA last: it
// has no signature, only a header whose every field is one it allows.
#define PICTURE_FORMATS(F)                                                                         \
    F(bmpFormat)                                                                                   \
    F(jpegFormat)                                                                                  \
    F(pngFormat)                                                                                   \
    F(gifFormat)                                                                                   \
    F(webpFormat)                                                                                  \
    F(rawFormat)                                                                                   \
    F(tiffFormat)                                                                                  \
    F(heifFormat)                                                                                  \
    F(jpegXlFormat)                                                                                \
    F(jpeg2000Format)                                                                              \
    F(svgFormat)                                                                                   \
    F(iconFormat)                                                                                  \
    F(qoiFormat)                                                                                   \
    F(exrFormat)                                                                                   \
    F(radianceFormat)                                                                              \
    F(portableFormat)                                                                              \
    F(farbfeldFormat)                                                                              \
    F(xpmFormat)                                                                                   \
    F(xbmFormat)                                                                                   \
    F(tgaFormat)

#define DECLARE_FORMAT(record) extern const PictureFormat record;
#define LIST_FORMAT(record) &record,
PICTURE_FORMATS(DECLARE_FORMAT)

namespace {

const PictureFormat *const kFormats[] = {PICTURE_FORMATS(LIST_FORMAT)};

PictureFrames *g_frames = nullptr; // setFrameRoom's

const uint64_t kLargestFile = 1ull << 32; // even an uncompressed picture at the limit is smaller

// The format whose test takes a file starting with `head`; `fd` (-1: none)
// for a format whose mark may lie past the first bytes.
const PictureFormat *recognise(int fd, const unsigned char *head, size_t size) {
    for (const PictureFormat *format : kFormats) {
        if (format->recognises(head, size) || (fd >= 0 && format->recognisesFile != nullptr &&
                                               format->recognisesFile(fd, head, size))) {
            return format;
        }
    }
    return nullptr;
}

// A file made ready for reading (prepareToRead): its first bytes, told
// once, and its bytes when it is large.
struct Prepared {
    int fd; // -1: none
    unsigned char head[kPictureHeadSize];
    size_t headSize;
    const PictureFormat *format;
    unsigned char *bytes; // mapped; null when the file is read
    size_t size;
};
Prepared g_prepared = {-1, {}, 0, nullptr, nullptr, 0};
const PictureFormat *g_formatRead = nullptr; // the last picture's
// Smaller files are read, in one go. A photo's few megabytes mapped need
// no copy, nor as many fresh pages (a child reads them all cold): a 12 MP
// JPEG is read 20 ms sooner so.
const off_t kMappedFrom = off_t{1} << 20;

void report(std::string *messages, const char *path, const char *reason) {
    *messages += messageLine("readPicture", path, reason);
}

// The rest of the file after the `headSize` bytes already read; null when
// it cannot be read. `*mapped`: the bytes are the file's mapping, not to be freed.
unsigned char *readWholeFile(FILE *file, const unsigned char *head, size_t headSize, size_t *size,
                             bool *mapped) {
    *mapped = g_prepared.bytes != nullptr && g_prepared.fd == fileno(file);
    if (*mapped) {
        *size = g_prepared.size;
        return g_prepared.bytes;
    }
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

// The picture from the format's decoder, upright, as `image`; `*full` gets
// its size before any scaling in the decoder.
void decodeFile(FILE *file, const unsigned char *head, size_t headSize, const PictureFormat &format,
                const char *path, int32_t largestSide, Picture *image, PictureSize *full,
                std::string *messages) {
    size_t size = headSize;
    bool mapped = false;
    const unsigned char *bytes = head;
    if (!format.streams) {
        bytes = readWholeFile(file, head, headSize, &size, &mapped);
    }
    if (bytes == nullptr) {
        report(messages, path, "the file cannot be read");
        return;
    }
    DecodedPicture decoded = {};
    decoded.orientation = 1;
    const Library *library = format.open != nullptr ? format.open() : nullptr;
    if (library == nullptr || libraryReady(*library, &decoded)) {
        format.decode(
            EncodedFile{bytes, size, largestSide, format.streams ? file : nullptr, path, g_frames},
            &decoded);
    }
    if (!format.streams && !mapped) {
        free(const_cast<unsigned char *>(bytes));
    }
    // A problem before a single row came leaves no picture to show.
    if (decoded.data != nullptr && decoded.kind != Problem::kNone && decoded.rowsCame == 0) {
        discardPicture(&decoded);
    }
    *messages += decoded.ownLines;
    if (decoded.kind != Problem::kNone) {
        report(messages, path, decoded.problem);
    }
    if (decoded.data == nullptr) {
        return;
    }
    // Written whole by its decoder: converted before it is averaged down.
    if (decoded.colour != nullptr) {
        convertPicture(decoded.colour, decoded.data, decoded.width, decoded.height);
    }
    *image = Picture{decoded.width, decoded.height, decoded.data};
    *full = turnedSize(PictureSize{decoded.fullWidth, decoded.fullHeight}, decoded.orientation);
    fitUpright(path, decoded.orientation, largestSide, image, messages);
}

// Text: UTF-8 or ASCII with no control characters but white space.
bool isText(const unsigned char *head, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const bool space = head[i] == '\t' || head[i] == '\n' || head[i] == '\r' || head[i] == '\f';
        if ((head[i] < 0x20 && !space) || head[i] == 0x7F) {
            return false;
        }
    }
    return size > 0;
}

// What a file no reader here takes is, where its first bytes say.
const char *whatItIs(const unsigned char *head, size_t size) {
    const char *const videoBrands[] = {"isom", "iso2", "mp41", "mp42", "avc1", "qt  ",
                                       "M4V ", "3gp4", "3gp5", "3g2a", "dash"};
    if (size == 0) {
        return "the file is empty";
    }
    if (startsWith(head, size, "%PDF-")) {
        return "it is a PDF document";
    }
    if (startsWith(head, size, "PK\x03\x04")) {
        return "it is a ZIP archive";
    }
    for (const char *brand : videoBrands) {
        if (startsWith(head, size, "ftyp", 4) && startsWith(head, size, brand, 8)) {
            return "it is a video";
        }
    }
    if (startsWith(head, size, "\x1A\x45\xDF\xA3") ||
        (startsWith(head, size, "RIFF") && startsWith(head, size, "AVI ", 8))) {
        return "it is a video";
    }
    if (isText(head, size)) {
        return "it is a text file";
    }
    return nullptr;
}

// The file's first bytes (those prepareToRead read, where it did) and its
// format; false when they cannot be read.
bool readHead(FILE *file, unsigned char *head, size_t *size, const PictureFormat **format) {
    if (g_prepared.fd >= 0 && g_prepared.fd == fileno(file)) {
        memcpy(head, g_prepared.head, g_prepared.headSize);
        *size = g_prepared.headSize;
        *format = g_prepared.format;
        return fseeko(file, static_cast<off_t>(*size), SEEK_SET) == 0;
    }
    *size = fread(head, 1, kPictureHeadSize, file);
    *format = recognise(fileno(file), head, *size);
    return !ferror(file);
}

// The file's first bytes, its format, and its reading as that format; a
// file of none goes to the BMP reader when `unknownAsBitmap`.
void read(FILE *file, const char *name, int32_t largestSide, bool unknownAsBitmap, Picture *picture,
          PictureSize *upright, std::string *messages) {
    *picture = Picture{0, 0, nullptr};
    *upright = PictureSize{0, 0};
    g_formatRead = nullptr;
    if (g_frames != nullptr) {
        g_frames->count = 0;
        g_frames->plays = 0;
        g_frames->moving = false;
    }
    if (file == nullptr && !unknownAsBitmap) {
        report(messages, name, errno != 0 ? strerror(errno) : "it cannot be opened");
        return;
    }
    unsigned char head[kPictureHeadSize];
    size_t headSize = 0;
    const PictureFormat *format = nullptr;
    if (file != nullptr && !readHead(file, head, &headSize, &format) && !unknownAsBitmap) {
        report(messages, name, strerror(errno));
        return;
    }
    if (format == nullptr && unknownAsBitmap) {
        format = kFormats[0]; // the default picture: its reader's own messages
    }
    g_formatRead = format;
    if (format != nullptr) {
        decodeFile(file, head, headSize, *format, name, largestSide, picture, upright, messages);
    } else {
        const char *what = whatItIs(head, headSize);
        report(messages, name,
               (std::string("not a picture this viewer reads") + (what ? ": " : "") +
                (what ? what : ""))
                   .c_str());
    }
}

// Whether `extension` (lower case, without its dot) is one of `list`.
bool listed(const char *list, const std::string &extension) {
    return strstr(list, ("." + extension + ".").c_str()) != nullptr;
}

// Maps the file when it is a large regular one.
void mapLargeFile(int fd, const struct stat &status) {
    if (!S_ISREG(status.st_mode) || status.st_size < kMappedFrom ||
        static_cast<uint64_t>(status.st_size) > kLargestFile) {
        return;
    }
    const auto size = static_cast<size_t>(status.st_size);
    void *bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
        g_prepared.bytes = static_cast<unsigned char *>(bytes);
        g_prepared.size = size;
    }
}

} // namespace

int32_t formatRead() {
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
        if (kFormats[i] == g_formatRead) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void setFrameRoom(PictureFrames *frames) {
    g_frames = frames;
}

bool framesWanted() {
    return wantsEveryFrame(g_frames);
}

void readPicture(FILE *file, const char *name, int32_t largestSide, Picture *picture,
                 PictureSize *upright, std::string *messages) {
    read(file, name, largestSide, false, picture, upright, messages);
}

void readDefaultPicture(FILE *file, const char *name, int32_t largestSide, Picture *picture,
                        PictureSize *upright, std::string *messages) {
    read(file, name, largestSide, true, picture, upright, messages);
}

void readPicture(const char *path, int32_t largestSide, Picture *picture, PictureSize *upright,
                 std::string *messages) {
    errno = 0;
    FILE *file = fopen(path, "rb");
    readPicture(file, path, largestSide, picture, upright, messages);
    if (file != nullptr) {
        fclose(file);
    }
}

const FormatFacts *pictureFormats(size_t *count) {
    static const std::vector<FormatFacts> facts = [] {
        std::vector<FormatFacts> each;
        for (const PictureFormat *format : kFormats) {
            each.push_back(format->facts);
        }
        return each;
    }();
    *count = facts.size();
    return facts.data();
}

const FormatFacts *recognisePicture(const unsigned char *head, size_t size) {
    const PictureFormat *format = recognise(-1, head, size);
    return format != nullptr ? &format->facts : nullptr;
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
    for (const PictureFormat *format : kFormats) {
        if (listed(format->facts.extensions, extension)) {
            return true;
        }
    }
    return false;
}

std::string messageLine(const char *function, const std::string &name, const std::string &reason) {
    return std::string("ERROR: ") + function + " - " + name + ": " + reason + "\n";
}

void preloadPictureLibraries() {
    jpegFormat.open();
    openColourLibrary();
}

bool prepareToRead(int fd) {
    struct stat status;
    const bool regular = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t got = regular ? pread(fd, g_prepared.head, kPictureHeadSize, 0) : -1;
    if (got >= 0) {
        g_prepared.fd = fd;
        g_prepared.headSize = static_cast<size_t>(got);
        g_prepared.format = recognise(fd, g_prepared.head, g_prepared.headSize);
        mapLargeFile(fd, status);
    }
    for (const PictureFormat *format : kFormats) {
        if (fd >= 0 && (got < 0 || format == g_prepared.format) && format->open != nullptr) {
            format->open();
        }
    }
    if (fd >= 0) {
        openColourLibrary();
    }
    stopOpeningLibraries();
    return fd >= 0 &&
           (got < 0 || (g_prepared.format != nullptr && g_prepared.format->facts.looksForFiles));
}
