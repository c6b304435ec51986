// The picture reader's front: recognises the format from the file's first
// bytes, hands the whole file to that format's decoder, which averages the
// picture down to the size shown as it decodes where it can, then shrinks
// what is still too large and turns the picture upright. BMPs go to the BMP
// reader, whose rows are averaged down as they come; so does everything it
// does not know when the caller asks for the BMP reader's messages.

#include "picture.h"

#include "bmp_image.h"
#include "decoder.h"
#include "geometry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const uint64_t kLargestFile = 1ull << 32; // even an uncompressed picture at the limit is smaller

struct Format {
    bool (*recognises)(const unsigned char *head, size_t size);
    void (*decode)(const EncodedFile &file, DecodedPicture *out);
    void (*open)();             // its library
    const char *extensions;     // its files' usual name endings, each after a dot
    bool looksForFiles = false; // as it draws: SVG text, for its fonts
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

// The JP2 file's signature box, or a bare codestream's SOC and SIZ markers.
bool isJpeg2000(const unsigned char *head, size_t size) {
    return (size >= 12 && memcmp(head, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0) ||
           startsWith(head, size, "\xFF\x4F\xFF\x51");
}

bool isJpegXl(const unsigned char *head, size_t size) {
    return (size >= 12 && memcmp(head, "\0\0\0\x0CJXL \r\n\x87\n", 12) == 0) ||
           startsWith(head, size, "\xFF\x0A");
}

bool isQoi(const unsigned char *head, size_t size) {
    return startsWith(head, size, "qoif");
}

bool isExr(const unsigned char *head, size_t size) {
    return startsWith(head, size, "\x76\x2F\x31\x01");
}

bool isRadiance(const unsigned char *head, size_t size) {
    return startsWith(head, size, "#?RADIANCE\n") || startsWith(head, size, "#?RGBE\n");
}

bool isFarbfeld(const unsigned char *head, size_t size) {
    return startsWith(head, size, "farbfeld");
}

// P1 to P7, PF and Pf, then white space.
bool isPortable(const unsigned char *head, size_t size) {
    return size >= 3 && head[0] == 'P' &&
           ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f') &&
           strchr(" \t\r\n", head[2]) != nullptr && head[2] != '\0';
}

// An icon (1) or cursor (2) directory of at least one entry, its first
// entry's reserved byte zero.
bool isIcon(const unsigned char *head, size_t size) {
    return size >= 22 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) &&
           head[3] == 0 && (head[4] != 0 || head[5] != 0) && head[9] == 0;
}

bool isXpm(const unsigned char *head, size_t size) {
    return startsWith(head, size, "/* XPM */");
}

bool contains(const unsigned char *head, size_t size, const char *text) {
    const size_t length = strlen(text);
    for (size_t at = 0; at + length <= size; ++at) {
        if (memcmp(head + at, text, length) == 0) {
            return true;
        }
    }
    return false;
}

bool isXbm(const unsigned char *head, size_t size) {
    return startsWith(head, size, "#define ") && contains(head, size, "_width ");
}

// Past the markup at `at` that may come before a document's root element
// (an XML declaration, a processing instruction, a comment, a document
// type with its own declarations) and white space: where the root element
// starts, or `size` when the head ends first.
size_t pastProlog(const unsigned char *head, size_t size, size_t at) {
    const auto find = [&](size_t from, const char *text) {
        const size_t length = strlen(text);
        for (; from + length <= size; ++from) {
            if (memcmp(head + from, text, length) == 0) {
                return from + length;
            }
        }
        return size;
    };
    while (at < size) {
        if (strchr(" \t\r\n", head[at]) != nullptr && head[at] != '\0') {
            ++at;
        } else if (startsWith(head, size, "<?", at)) {
            at = find(at, "?>");
        } else if (startsWith(head, size, "<!--", at)) {
            at = find(at + 4, "-->");
        } else if (startsWith(head, size, "<!DOCTYPE", at)) {
            const size_t close = find(at, ">");
            const size_t subset = find(at, "[");
            at = subset < close ? find(find(subset, "]"), ">") : close;
        } else {
            return at;
        }
    }
    return size;
}

// Text that starts with markup (after a byte order mark and white space)
// whose root element is <svg>, or whose first bytes hold an <svg element,
// or whose declarations and comments run past the first bytes (librsvg
// then tells).
bool isSvgText(const unsigned char *head, size_t size) {
    size_t at = startsWith(head, size, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < size && strchr(" \t\r\n", head[at]) != nullptr && head[at] != '\0') {
        ++at;
    }
    if (at >= size || head[at] != '<') {
        return false;
    }
    const size_t root = pastProlog(head, size, at);
    return root == size || startsWith(head, size, "<svg", root) ||
           contains(head + at, size - at, "<svg");
}

// SVG text, or gzip whose first bytes inflate to SVG text.
bool isSvg(const unsigned char *head, size_t size) {
    if (!startsWith(head, size, "\x1F\x8B")) {
        return isSvgText(head, size);
    }
    unsigned char text[4096];
    z_stream stream = {};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<unsigned char *>(head);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = text;
    stream.avail_out = sizeof text;
    inflate(&stream, Z_SYNC_FLUSH);
    const size_t inflated = sizeof text - stream.avail_out;
    inflateEnd(&stream);
    return isSvgText(text, inflated);
}

// The 16-bit value at `at` of a TIFF, in its byte order; 0 past the head.
unsigned tiffShort(const unsigned char *head, size_t size, size_t at) {
    if (at + 2 > size) {
        return 0;
    }
    return head[0] == 'I' ? head[at] | head[at + 1] << 8 : head[at] << 8 | head[at + 1];
}

// Whether the first directory of a TIFF, where the head holds it, has
// `tag`; a camera's raw file keeps its own tags there.
bool firstDirectoryHas(const unsigned char *head, size_t size, unsigned tag) {
    if (size < 8 || !isTiff(head, size) || head[2] + head[3] != 42) { // classic TIFF only
        return false;
    }
    const size_t directory = head[0] == 'I' ? littleEndian32(head + 4) : bigEndian32(head + 4);
    const unsigned entries = tiffShort(head, size, directory);
    for (unsigned i = 0; i < entries; ++i) {
        if (tiffShort(head, size, directory + 2 + i * 12) == tag) {
            return true;
        }
    }
    return false;
}

const unsigned kDngVersion = 50706;

// A classic TIFF whose first directory lies past its first bytes, as
// libtiff writes it (after the pixels): a DNG, maybe.
bool firstDirectoryPastHead(const unsigned char *head, size_t size) {
    if (size < 8 || !isTiff(head, size) || head[2] + head[3] != 42) {
        return false;
    }
    const uint64_t directory = head[0] == 'I' ? littleEndian32(head + 4) : bigEndian32(head + 4);
    return directory + 2 > size;
}

// Whether the first directory of the TIFF in `file` (which starts with
// `head`) has the DNGVersion tag, wherever it lies; the file's position
// stays where it was.
bool isDngFile(FILE *file, const unsigned char *head, size_t size) {
    if (!firstDirectoryPastHead(head, size)) {
        return false;
    }
    const off_t directory = head[0] == 'I' ? littleEndian32(head + 4) : bigEndian32(head + 4);
    unsigned char count[2];
    if (pread(fileno(file), count, 2, directory) != 2) {
        return false;
    }
    const unsigned entries = head[0] == 'I' ? count[0] | count[1] << 8 : count[0] << 8 | count[1];
    unsigned char entry[12];
    for (unsigned i = 0; i < entries && i < 4096; ++i) {
        if (pread(fileno(file), entry, 2, directory + 2 + off_t{12} * i) != 2) {
            return false;
        }
        const unsigned tag = head[0] == 'I' ? entry[0] | entry[1] << 8 : entry[0] << 8 | entry[1];
        if (tag == kDngVersion) {
            return true;
        }
    }
    return false;
}

// Camera raw files: DNG (a TIFF with its DNGVersion tag), and the cameras'
// own formats told by their signatures.
bool isRaw(const unsigned char *head, size_t size) {
    return firstDirectoryHas(head, size, kDngVersion) ||
           (startsWith(head, size, "II*\0") && startsWith(head, size, "CR\x02", 8)) ||
           startsWith(head, size, "IIRO") || startsWith(head, size, "IIRS") ||
           startsWith(head, size, "MMOR") || startsWith(head, size, "IIU\0") ||
           startsWith(head, size, "FUJIFILMCCD-RAW") ||
           (startsWith(head, size, "ftyp", 4) && startsWith(head, size, "crx ", 8));
}

// TGA has no signature: a header whose every field is one the format allows.
bool isTga(const unsigned char *head, size_t size) {
    if (size < 18) {
        return false;
    }
    const unsigned mapType = head[1];
    const unsigned type = head[2];
    const unsigned mapEntryBits = head[7];
    const unsigned depth = head[16];
    const bool mapped = type == 1 || type == 9;
    const bool mapFits = mapType == 0 || mapEntryBits == 15 || mapEntryBits == 16 ||
                         mapEntryBits == 24 || mapEntryBits == 32;
    const bool depthFits =
        mapped ? depth == 8 || depth == 16
               : depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    const bool typeFits =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    return typeFits && mapType <= 1 && (!mapped || mapType == 1) && mapFits && depthFits &&
           (head[12] | head[13]) != 0 && (head[14] | head[15]) != 0 && (head[17] & 0xC0) == 0;
}

void noOpen() {}

const Format kFormats[] = {
    {isJpeg, decodeJpeg, openJpeg, ".jpg.jpeg.jpe.jfif."},
    {isPng, decodePng, openPng, ".png.apng."},
    {isGif, decodeGif, openGif, ".gif."},
    {isWebp, decodeWebp, openWebp, ".webp."},
    {isRaw, decodeRaw, openRaw,
     ".dng.cr2.cr3.crw.nef.nrw.arw.srf.sr2.orf.rw2.raf.pef.srw.rwl.3fr.erf.kdc.dcr.mrw.iiq.x3f."},
    {isTiff, decodeTiff, openTiff, ".tif.tiff."},
    {isHeif, decodeHeif, openHeif, ".heic.heif.hif.avif."},
    {isJpegXl, decodeJpegXl, openJpegXl, ".jxl."},
    {isJpeg2000, decodeJpeg2000, openJpeg2000, ".jp2.j2k.j2c.jpc.jpf.jpx."},
    {isSvg, decodeSvg, openSvg, ".svg.svgz.", true},
    {isIcon, decodeIcon, openPng, ".ico.cur."},
    {isQoi, decodeQoi, noOpen, ".qoi."},
    {isExr, decodeExr, openExr, ".exr."},
    {isRadiance, decodeRadiance, noOpen, ".hdr.rgbe."},
    {isPortable, decodePortable, noOpen, ".pbm.pgm.ppm.pnm.pam.pfm."},
    {isFarbfeld, decodeFarbfeld, noOpen, ".ff.farbfeld."},
    {isXpm, decodeXpm, noOpen, ".xpm."},
    {isXbm, decodeXbm, noOpen, ".xbm."},
    {isTga, decodeTga, noOpen, ".tga.icb.vda.vst."}, // last: it has no signature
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

const Format *formatDecodedBy(void (*decode)(const EncodedFile &, DecodedPicture *)) {
    for (const Format &format : kFormats) {
        if (format.decode == decode) {
            return &format;
        }
    }
    return nullptr;
}

// The format of `file`, which starts with `head`: a DNG's tags may lie
// past its first bytes.
const Format *recogniseFile(FILE *file, const unsigned char *head, size_t size) {
    const Format *format = recognise(head, size);
    if (format != nullptr && format->decode == decodeTiff && isDngFile(file, head, size)) {
        return formatDecodedBy(decodeRaw);
    }
    return format;
}

// A large file mapped ahead (mapLargeFile), whose bytes a reading of it takes.
struct MappedFile {
    int fd; // -1: none
    unsigned char *bytes;
    size_t size;
};
MappedFile g_mapped = {-1, nullptr, 0};
const off_t kMappedFrom = off_t{64} << 20; // smaller files are read, in one go

void report(std::string *messages, const char *path, const char *reason) {
    *messages += std::string("ERROR: readPicture - ") + path + ": " + reason + "\n";
}

// The rest of the file after the `headSize` bytes already read; null when
// it cannot be read. `*mapped`: the bytes are the file's mapping, not to be freed.
unsigned char *readWholeFile(FILE *file, const unsigned char *head, size_t headSize, size_t *size,
                             bool *mapped) {
    *mapped = g_mapped.bytes != nullptr && g_mapped.fd == fileno(file);
    if (*mapped) {
        *size = g_mapped.size;
        return g_mapped.bytes;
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
    bool mapped = false;
    unsigned char *bytes = readWholeFile(file, head, headSize, &size, &mapped);
    if (bytes == nullptr) {
        report(messages, path, "the file cannot be read");
        return;
    }
    DecodedPicture decoded = {};
    decoded.orientation = 1;
    format.decode(EncodedFile{bytes, size, largestSide}, &decoded);
    if (!mapped) {
        free(bytes);
    }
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

// The file's first bytes, its format, and its reading as that format; a
// file of none goes to the BMP reader when `unknownAsBitmap`.
void read(FILE *file, const char *name, int32_t largestSide, bool unknownAsBitmap, Picture *picture,
          PictureSize *upright, std::string *messages) {
    *picture = Picture{0, 0, nullptr};
    *upright = PictureSize{0, 0};
    if (file == nullptr && !unknownAsBitmap) {
        report(messages, name, errno != 0 ? strerror(errno) : "it cannot be opened");
        return;
    }
    unsigned char head[kPictureHeadSize];
    const size_t headSize = file != nullptr ? fread(head, 1, sizeof head, file) : 0;
    if (file != nullptr && ferror(file) && !unknownAsBitmap) {
        report(messages, name, strerror(errno));
        return;
    }
    const Format *format = file != nullptr ? recogniseFile(file, head, headSize) : nullptr;
    if (format != nullptr) {
        decodeFile(file, head, headSize, *format, name, largestSide, picture, upright, messages);
    } else if (unknownAsBitmap || startsWith(head, headSize, "BM")) {
        readBitmap(file, head, headSize, name, largestSide, picture, upright, messages);
    } else {
        const char *what = whatItIs(head, headSize);
        report(messages, name,
               (std::string("not a picture this viewer reads") + (what ? ": " : "") +
                (what ? what : ""))
                   .c_str());
    }
}

} // namespace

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

bool pictureLooksForFiles(const unsigned char *head, size_t size) {
    const Format *format = recognise(head, size);
    return format != nullptr && format->looksForFiles;
}

void preloadPictureLibraries() {
    openJpeg();
}

void openPictureLibraries(const unsigned char *head, size_t size) {
    const Format *only = head != nullptr ? recognise(head, size) : nullptr;
    // A TIFF whose first directory the head lacks may be a DNG.
    const Format *also = firstDirectoryPastHead(head, size) ? formatDecodedBy(decodeRaw) : nullptr;
    for (const Format &format : kFormats) {
        if (head == nullptr || &format == only || &format == also) {
            format.open();
        }
    }
    stopOpeningLibraries();
}

void mapLargeFile(int fd) {
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < kMappedFrom || static_cast<uint64_t>(status.st_size) > kLargestFile) {
        return;
    }
    const auto size = static_cast<size_t>(status.st_size);
    void *bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
        g_mapped = MappedFile{fd, static_cast<unsigned char *>(bytes), size};
    }
}
