#include "bmp_image.h"

#include "bmp_decode.h"
#include "pixel_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

const size_t kFileHeaderSize = 14;
const uint32_t kOs2InfoSize = 12; // OS/2 1.x: 16-bit dimensions, 3-byte colours
const uint32_t kLayoutOf40 = 40;  // what a header of unknown size is read as
const size_t kLargestInfoSize = 124;

// Compression codes.
const uint32_t kRgb = 0;
const uint32_t kRle8 = 1;
const uint32_t kRle4 = 2;
const uint32_t kBitFields = 3;   // OS/2 2.x: Huffman 1D
const uint32_t kRle24OrJpeg = 4; // OS/2 2.x: RLE24; Windows: an embedded JPEG
const uint32_t kAlphaBitFields = 6;

// Where the messages go: added to `lines`, or, without them, printed. A
// printed message goes out at once, so that it survives a crash or a kill
// even when standard output is a pipe or a file. For an icon's image, whose
// header is no file's, nowhere: what stopped the pixels is kept alone.
struct Messages {
    std::string *lines;
    bool quiet;
    BMPProblem problem; // the first that stopped the pixels
};

void report(Messages *messages, const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(Messages *messages, const char *format, ...) {
    if (messages->quiet) {
        return;
    }
    va_list args;
    va_start(args, format);
    if (messages->lines == nullptr) {
        vprintf(format, args);
        fflush(stdout);
    } else {
        char line[1024];
        vsnprintf(line, sizeof line, format, args);
        *messages->lines += line;
    }
    va_end(args);
}

void reportNoImageData(Messages *messages, const char *path, BMPProblem problem) {
    if (messages->problem == BMPProblem::kNone) {
        messages->problem = problem;
    }
    report(messages, "ERROR: getBitmapImageData - Couldn't read image data from %s.\n", path);
}

// The file header and the info header, as far as the file has them.
struct HeaderBytes {
    unsigned char bytes[kFileHeaderSize + kLargestInfoSize];
    size_t size;
};

// Little-endian unsigned field; false when the file ends first.
bool field(const HeaderBytes &header, size_t offset, size_t size, uint32_t *value) {
    const bool inFile = header.size >= offset + size;
    *value = inFile ? littleEndian(header.bytes + offset, size) : 0;
    return inFile;
}

// A field of the info header, 0 where the header is too short to hold it.
uint32_t infoField(const HeaderBytes &header, uint32_t infoSize, size_t offset, size_t size) {
    uint32_t value = 0;
    if (offset + size <= infoSize) {
        field(header, kFileHeaderSize + offset, size, &value);
    }
    return value;
}

// What the headers say, before anything is checked.
struct Header {
    uint32_t infoSize; // as the layout is read: 12, 16 to 64, 108, 124, or 40 for others
    bool windowsInfo;  // 40, 52, 56, 108 or 124 bytes: compression 3 means bit fields
    bool haveSize;     // width and height were in the file
    int32_t width;
    int32_t height; // negative: top-down
    uint32_t planes;
    uint32_t bitCount;
    uint32_t compression;
    uint32_t colours;    // colour-table entries, 0: the default for the bit count
    uint32_t masks[3];   // red, green, blue, from a 52-byte or larger header
    uint32_t dataOffset; // bfOffBits, 0 when the file is too short for it
};

bool isWindowsInfoSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

uint32_t layoutSize(uint32_t infoSize) {
    const bool known = infoSize == kOs2InfoSize || (infoSize >= 16 && infoSize <= 64) ||
                       infoSize == 108 || infoSize == 124;
    return known ? infoSize : kLayoutOf40;
}

// Reads the headers and prints the notes about them: a field the file ends
// before, a plane count other than 1, a bit count other than 24.
Header readHeader(PixelStream *stream, const char *path, Messages *messages) {
    HeaderBytes bytes = {};
    // An icon's image has no file header: its stream starts past where one would end.
    bytes.size = stream->position == kFileHeaderSize
                     ? kFileHeaderSize + readBytes(stream, bytes.bytes + kFileHeaderSize, 4)
                     : readBytes(stream, bytes.bytes, kFileHeaderSize + 4);
    Header h = {};
    uint32_t infoSize = 0; // a file too short to say is read with the 40-byte layout
    field(bytes, kFileHeaderSize, 4, &infoSize);
    h.infoSize = layoutSize(infoSize);
    h.windowsInfo = isWindowsInfoSize(h.infoSize);
    bytes.size += readBytes(stream, bytes.bytes + bytes.size, h.infoSize - 4);
    field(bytes, 10, 4, &h.dataOffset);

    const bool os2 = h.infoSize == kOs2InfoSize;
    const size_t sizeBytes = os2 ? 2 : 4;
    uint32_t width = 0;
    uint32_t height = 0;
    const bool haveWidth = field(bytes, 18, sizeBytes, &width);
    if (!haveWidth) {
        report(messages, "ERROR: getBitmapImageData - Couldn't read width from %s.\n", path);
    }
    const bool haveHeight = field(bytes, 18 + sizeBytes, sizeBytes, &height);
    if (!haveHeight) {
        report(messages, "ERROR: getBitmapImageData - Couldn't read height from %s.\n", path);
    }
    h.haveSize = haveWidth && haveHeight;
    h.width = static_cast<int32_t>(width);
    h.height = static_cast<int32_t>(height);
    if (!field(bytes, 18 + 2 * sizeBytes, 2, &h.planes)) {
        report(messages, "ERROR: getBitmapImageData - Couldn't read plane count from %s.\n", path);
    }
    if (h.planes != 1) {
        report(messages, "ERROR: getBitmapImageData - Plane count from %s is not 1: %u\n", path,
               h.planes);
    }
    if (!field(bytes, 20 + 2 * sizeBytes, 2, &h.bitCount)) {
        report(messages, "ERROR: getBitmapImageData - Couldn't read BPP from %s.\n", path);
    }
    if (h.bitCount != 24) {
        report(messages, "ERROR: getBitmapImageData - BPP from %s is not 24: %u\n", path,
               h.bitCount);
    }
    if (!os2) {
        h.compression = infoField(bytes, h.infoSize, 16, 4);
        h.colours = infoField(bytes, h.infoSize, 32, 4);
        for (int i = 0; i < 3; ++i) {
            h.masks[i] = infoField(bytes, h.infoSize, 40 + 4 * i, 4);
        }
    }
    return h;
}

bool isIndexed(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

// The family of decoders for the header's encoding; false when there is none.
bool chooseEncoding(const Header &h, Encoding *encoding) {
    const uint32_t bits = h.bitCount;
    const bool masks =
        (h.compression == kBitFields && h.windowsInfo) || h.compression == kAlphaBitFields;
    if (h.compression == kRgb && isIndexed(bits)) {
        *encoding = Encoding::Indexed;
    } else if (h.compression == kRgb && bits == 24) {
        *encoding = Encoding::Bgr;
    } else if ((h.compression == kRgb && (bits == 16 || bits == 32)) ||
               (masks && (bits == 16 || bits == 24 || bits == 32))) {
        *encoding = Encoding::Masks;
    } else if (h.compression == kRle8 && bits == 8) {
        *encoding = Encoding::Rle8;
    } else if (h.compression == kRle4 && bits == 4) {
        *encoding = Encoding::Rle4;
    } else if (h.compression == kRle24OrJpeg && bits == 24) {
        *encoding = Encoding::Rle24;
    } else {
        return false;
    }
    return true;
}

// Where the bits under `mask` sit, and their largest value.
Channel channelOf(uint32_t mask) {
    Channel channel = {mask, 0, 0};
    if (mask != 0) {
        while ((mask >> channel.shift & 1) == 0) {
            ++channel.shift;
        }
        channel.max = mask >> channel.shift;
    }
    return channel;
}

// The masks: the plain layouts' own, from the header, or in the 12 bytes
// (16 with alpha) after a 40-byte header. Returns the bytes these took.
uint32_t readMasks(PixelStream *stream, const Header &h, PixelLayout *layout) {
    uint32_t masks[3] = {h.masks[0], h.masks[1], h.masks[2]};
    uint32_t extra = 0;
    if (h.compression == kRgb) {
        const bool fiveBits = h.bitCount == 16;
        masks[0] = fiveBits ? 0x7C00 : 0xFF0000;
        masks[1] = fiveBits ? 0x03E0 : 0x00FF00;
        masks[2] = fiveBits ? 0x001F : 0x0000FF;
    } else if (h.infoSize < 52) {
        extra = h.compression == kAlphaBitFields ? 16 : 12;
        unsigned char bytes[16] = {};
        readBytes(stream, bytes, extra);
        for (int i = 0; i < 3; ++i) {
            masks[i] = littleEndian(bytes + 4 * i, 4);
        }
    }
    for (int i = 0; i < 3; ++i) {
        layout->channels[i] = channelOf(masks[i]);
    }
    return extra;
}

// Reads the colour table, which starts at `tableStart`, into the layout, as
// many entries as indices can reach. Returns the bytes the whole table takes
// in the file.
uint64_t readPalette(PixelStream *stream, const Header &h, uint64_t tableStart,
                     PixelLayout *layout) {
    const bool os2 = h.infoSize == kOs2InfoSize;
    const uint64_t entrySize = os2 ? 3 : 4;
    const bool indexed = isIndexed(h.bitCount);
    uint64_t entries = h.colours;
    if (os2 || entries == 0) {
        entries = indexed ? uint64_t{1} << h.bitCount : 0;
    }
    // OS/2 1.x gives no colour count: a shorter table ends where the pixels start.
    const uint64_t room = h.dataOffset > tableStart ? (h.dataOffset - tableStart) / entrySize : 0;
    if (os2 && room > 0 && room < entries) {
        entries = room;
    }
    const uint64_t used = indexed ? uint64_t{1} << h.bitCount : 0;
    const uint64_t wanted = entries < used ? entries : used;
    for (uint64_t i = 0; i < wanted; ++i) {
        unsigned char bgr[4] = {};
        if (readBytes(stream, bgr, entrySize) < entrySize) {
            break;
        }
        layout->palette[i][0] = bgr[2];
        layout->palette[i][1] = bgr[1];
        layout->palette[i][2] = bgr[0];
    }
    return entries * entrySize;
}

uint64_t fileSize(FILE *file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return UINT64_MAX; // not known: trust the header
    }
    return static_cast<uint64_t>(status.st_size);
}

bool decode(PixelStream *stream, PixelRows *rows) {
    switch (rows->layout->encoding) {
    case Encoding::Bgr:
        return decodeBgr(stream, rows);
    case Encoding::Indexed:
        return decodeIndexed(stream, rows);
    case Encoding::Masks:
        return decodeMasks(stream, rows);
    case Encoding::Rle8:
    case Encoding::Rle4:
    case Encoding::Rle24:
        return decodeRle(stream, rows);
    }
    return false; // not reached: -Wswitch names an encoding without its case
}

// Where the rows go: a new buffer for the whole picture, or the sink's row;
// false when neither can be had.
bool prepareRows(const BMPRowSink *sink, PixelRows *rows) {
    const PixelLayout &layout = *rows->layout;
    const size_t rowBytes = static_cast<size_t>(layout.width) * 3;
    if (sink == nullptr) {
        rows->rgb = allocatePixels(rowBytes * static_cast<size_t>(layout.height), false);
        return rows->rgb != nullptr;
    }
    rows->row = static_cast<unsigned char *>(malloc(rowBytes));
    return rows->row != nullptr &&
           sink->start(sink->context, layout.width, layout.height, layout.topDown);
}

// Everything after the headers: dimensions, encoding, masks, colour table,
// then the pixels into a new buffer, or to the sink when there is one.
// False, with the record left empty, when there is no picture to show.
bool readPixels(PixelStream *stream, const char *path, const Header &h, uint64_t size,
                const BMPRowSink *sink, BMPImage *image, Messages *messages) {
    // A negative height stores the rows top-down. In 64 bits even the
    // smallest height has a magnitude, which the size check then rejects.
    const int64_t rows = h.haveSize ? std::llabs(static_cast<int64_t>(h.height)) : -1;
    if (!pictureFitsLimit(h.width, rows)) {
        reportNoImageData(messages, path, BMPProblem::kNoPixels);
        return false;
    }
    PixelLayout layout = {};
    if (!chooseEncoding(h, &layout.encoding)) {
        messages->problem = BMPProblem::kUnsupported;
        report(messages,
               "ERROR: getBitmapImageData - %s uses compression %u with %u BPP, which is not "
               "supported\n",
               path, h.compression, h.bitCount);
        return false;
    }
    layout.width = h.width;
    layout.height = static_cast<int32_t>(rows);
    layout.topDown = h.height < 0;
    layout.bitCount = h.bitCount;

    uint64_t tableEnd = kFileHeaderSize + h.infoSize;
    if (layout.encoding == Encoding::Masks) {
        tableEnd += readMasks(stream, h, &layout);
    }
    tableEnd += readPalette(stream, h, tableEnd, &layout);
    // Pixels start where the header says, unless that is inside what came
    // before them or past the end of the file: then right after the table.
    const uint64_t start =
        h.dataOffset >= tableEnd && h.dataOffset < size ? h.dataOffset : tableEnd;
    const bool havePixels = start >= stream->position &&
                            skipBytes(stream, start - stream->position) &&
                            (available(stream) > 0 || refill(stream));
    PixelRows pixelRows = {&layout, nullptr, sink, nullptr, 0};
    if (!havePixels || !prepareRows(sink, &pixelRows)) {
        free(pixelRows.row);
        reportNoImageData(messages, path, BMPProblem::kNoPixels);
        return false;
    }
    if (!decode(stream, &pixelRows)) {
        reportNoImageData(messages, path, BMPProblem::kCutShort);
    }
    if (sink != nullptr) {
        streamedRow(&pixelRows, layout.height); // the last rows
        free(pixelRows.row);
    } else {
        *image = BMPImage{layout.width, layout.height, pixelRows.rgb};
    }
    return true;
}

// The whole reading of `file`, whose first `headSize` bytes are already in
// `head`, into `image` or to `sink`.
bool readBitmap(FILE *file, const unsigned char *head, size_t headSize, const char *path,
                const BMPRowSink *sink, BMPImage *image, Messages *messages) {
    *image = BMPImage{0, 0, nullptr};
    if (file == nullptr) {
        report(messages, "ERROR: getBitmapImageData - %s not found\n", path);
        return false;
    }
    auto *chunk = static_cast<unsigned char *>(malloc(kChunkCapacity));
    bool shown = false;
    if (chunk != nullptr) {
        if (headSize > 0) {
            memcpy(chunk, head, headSize);
        }
        PixelStream stream = {file, chunk, 0, headSize, 0};
        const Header header = readHeader(&stream, path, messages);
        shown = readPixels(&stream, path, header, fileSize(file), sink, image, messages);
    } else {
        reportNoImageData(messages, path, BMPProblem::kNoPixels);
    }
    free(chunk);
    return shown;
}

} // namespace

void getBitmapImageData(const char *path, BMPImage *image) {
    FILE *file = fopen(path, "rb");
    Messages printed = {nullptr, false, BMPProblem::kNone};
    readBitmap(file, nullptr, 0, path, nullptr, image, &printed);
    if (file != nullptr) {
        fclose(file);
    }
}

bool getBitmapImageRows(FILE *file, const unsigned char *head, size_t headSize, const char *name,
                        const BMPRowSink &sink, std::string *messages) {
    BMPImage none = {};
    Messages lines = {messages, false, BMPProblem::kNone};
    return readBitmap(file, head, headSize, name, &sink, &none, &lines);
}

bool getIconBitmapRows(const unsigned char *dib, size_t size, int32_t height,
                       const BMPRowSink &sink, BMPProblem *problem) {
    // The stream is the bytes themselves, which stand where a file's header
    // would end: offsets in the header count from a file's start.
    PixelStream stream = {nullptr, const_cast<unsigned char *>(dib), 0, size, kFileHeaderSize};
    Messages none = {nullptr, true, BMPProblem::kNone};
    Header header = readHeader(&stream, "the icon", &none);
    header.height = height;
    BMPImage unused = {};
    const bool shown =
        readPixels(&stream, "the icon", header, kFileHeaderSize + size, &sink, &unused, &none);
    *problem = none.problem;
    return shown;
}
