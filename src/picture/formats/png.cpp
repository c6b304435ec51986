// PNG through libpng: every colour type and bit depth made 8-bit RGB by
// the library, rows written straight into their place, bottom row first, or
// averaged down as they come. With transparency (an alpha channel or tRNS)
// rows come as RGBA and go over black on their way. An interlaced picture's
// passes each refine the whole of it: shown much smaller than stored, each
// pass's pixels are added straight into the shown pixels they fall in;
// otherwise it comes whole into a buffer with room for alpha, packed in
// place (and shrunk afterwards). An animated PNG (acTL, fcTL, fdAT, which
// Debian's libpng does not know) is read here: each frame's data made a PNG
// of its own for libpng, the frames drawn on a canvas as their blend and
// dispose operations say (frames.h). Its default image shows only where it
// is also the first frame; a file whose frames cannot be found shows it.

#include "exif.h"
#include "format.h"
#include "frames.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const png_alloc_size_t kLargestChunk = 64 << 20; // what libpng may inflate a chunk to
// Text and palettes to suggest: nothing the picture needs, and compressed.
const png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0sPLT";
const png_uint_32 kLargestSide = INT32_MAX / 3; // the picture limit is checked on the area

#define LIBPNG_FUNCTIONS(F)                                                                        \
    F(png_create_read_struct)                                                                      \
    F(png_create_info_struct)                                                                      \
    F(png_destroy_read_struct)                                                                     \
    F(png_set_read_fn)                                                                             \
    F(png_get_io_ptr)                                                                              \
    F(png_get_error_ptr)                                                                           \
    F(png_error)                                                                                   \
    F(png_set_user_limits)                                                                         \
    F(png_set_chunk_malloc_max)                                                                    \
    F(png_set_keep_unknown_chunks)                                                                 \
    F(png_read_info)                                                                               \
    F(png_get_IHDR)                                                                                \
    F(png_get_valid)                                                                               \
    F(png_get_eXIf_1)                                                                              \
    F(png_get_iCCP)                                                                                \
    F(png_get_sRGB)                                                                                \
    F(png_get_gAMA)                                                                                \
    F(png_get_cHRM)                                                                                \
    F(png_set_expand)                                                                              \
    F(png_set_scale_16)                                                                            \
    F(png_set_swap)                                                                                \
    F(png_set_gray_to_rgb)                                                                         \
    F(png_read_update_info)                                                                        \
    F(png_get_rowbytes)                                                                            \
    F(png_read_row)                                                                                \
    F(png_read_image)                                                                              \
    F(png_set_add_alpha)
LIBRARY(Libpng, libpng, PNG_LIBRARY, LIBPNG_FUNCTIONS)

// What the decoding works with. libpng reports errors by a jump back to
// `failed`, past the frames in between: nothing in them has a destructor,
// and the buffers here are freed by whoever set the jump.
struct Reader {
    FileCursor file;
    int32_t largestSide;
    DecodedPicture *out;
    PictureRows picture;         // where the rows go, when not interlaced
    ScatteredShrinker scattered; // where an interlaced picture's passes go, when shrinking
    png_bytep *rows;             // interlaced, whole: where each row goes, top row first
    png_bytep rgba;              // one row with alpha, on its way over black
    bool packAlpha;              // the picture holds RGBA, to be packed over black
    png_bytep wide;              // one row of 16-bit samples, on its way into sRGB
    const ColourTransform *wideColour;
    const unsigned char *codes; // the cICP chunk's four bytes (null: none)
    jmp_buf failed;
};

void readFromMemory(png_structp png, png_bytep to, size_t size) {
    auto *reader = static_cast<Reader *>(libpng().png_get_io_ptr(png));
    if (readAtCursor(&reader->file, to, size) < size) {
        libpng().png_error(png, "the file ends before the picture does");
    }
}

[[noreturn]] void fail(png_structp png, png_const_charp message) {
    auto *reader = static_cast<Reader *>(libpng().png_get_error_ptr(png));
    noteProblem(reader->out, Problem::kDamaged, "%s", message);
    longjmp(reader->failed, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Reads the file from the reader's cursor, within the limits, up to its
// pixels.
void readInfo(const Libpng &api, png_structp png, png_infop info, Reader *reader) {
    api.png_set_read_fn(png, reader, readFromMemory);
    api.png_set_user_limits(png, kLargestSide, kLargestSide);
    api.png_set_chunk_malloc_max(png, kLargestChunk);
    api.png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                    sizeof kIgnoredChunks / 5);
    api.png_read_info(png, info);
}

// Where the rows go: bottom row first, `pixelBytes` a pixel.
bool placeRows(Reader *reader, size_t pixelBytes) {
    const DecodedPicture &out = *reader->out;
    reader->rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * out.height));
    for (size_t y = 0; reader->rows != nullptr && y < static_cast<size_t>(out.height); ++y) {
        reader->rows[y] =
            out.data + (out.height - 1 - y) * static_cast<size_t>(out.width) * pixelBytes;
    }
    return reader->rows != nullptr;
}

// The chunks before the pixels, walked once: whether each fits in what is
// left of the file (libpng allocates, and clears, as much as a chunk says
// it holds before it reads it; too large only draws a warning), and the
// data of the first of `type` among them (null: none).
struct ChunkWalk {
    bool fit;
    const unsigned char *found;
    uint32_t foundLength;
};

ChunkWalk walkChunks(const unsigned char *bytes, size_t size, const char *type) {
    ChunkWalk walk = {true, nullptr, 0};
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = bigEndian32(bytes + at);
        if (memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            break;
        }
        if (length > size - at - 8) {
            walk.fit = false;
            break;
        }
        if (walk.found == nullptr && memcmp(bytes + at + 4, type, 4) == 0) {
            walk.found = bytes + at + 8;
            walk.foundLength = length;
        }
        at += 12 + size_t{length};
    }
    return walk; // (the end may come early: libpng says so)
}

// What the file says its colours mean, in the order PNG ranks them: cICP
// (which libpng does not know yet), iCCP, sRGB, then gAMA with cHRM.
ColourSource colourSourceOf(const Libpng &api, png_structp png, png_infop info,
                            const unsigned char *codes) {
    ColourSource source;
    if (codes != nullptr) {
        source.primaries = codes[0];
        source.transfer = codes[1];
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (source.primaries == 0 &&
        api.png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) != 0) {
        source.profile = profile;
        source.profileSize = profileSize;
    }
    int intent = 0;
    source.srgb = api.png_get_sRGB(png, info, &intent) != 0;
    double *xy = source.xy;
    if (api.png_get_gAMA(png, info, &source.gamma) != 0 &&
        api.png_get_cHRM(png, info, &xy[6], &xy[7], &xy[0], &xy[1], &xy[2], &xy[3], &xy[4],
                         &xy[5]) != 0) {
        source.chromaticities = true;
    }
    return source;
}

// Rows of 16-bit samples, converted into sRGB before they are made 8-bit.
void putWideRows(const Libpng &api, png_structp png, png_uint_32 width, bool alpha,
                 Reader *reader) {
    for (unsigned char *row; (row = nextRow(&reader->picture)) != nullptr;) {
        api.png_read_row(png, reader->wide, nullptr);
        convertColours(reader->wideColour, reader->wide, alpha ? reader->rgba : row, width);
        if (alpha) {
            rgbaOverBlack(reader->rgba, width, row);
        }
        putRow(&reader->picture);
    }
}

// Each pass of an interlaced picture, a row at a time, into the shown
// pixels its pixels fall in (without libpng's interlace handling, which
// needs the whole picture to fill in).
void scatterPasses(const Libpng &api, png_structp png, PictureSize full, bool alpha,
                   Reader *reader) {
    const size_t width = static_cast<size_t>(full.width);
    reader->rgba = static_cast<png_bytep>(malloc(width * 7)); // a row as it comes, and as RGB
    if (reader->rgba == nullptr) {
        noteProblem(reader->out, Problem::kOutOfMemory, "not enough memory for a row");
        return;
    }
    unsigned char *rgb = reader->rgba + width * 4;
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(full.width, pass);
        const png_uint_32 rows = columns > 0 ? PNG_PASS_ROWS(full.height, pass) : 0;
        for (png_uint_32 row = 0; row < rows; ++row) {
            api.png_read_row(png, alpha ? reader->rgba : rgb, nullptr);
            if (alpha) {
                rgbaOverBlack(reader->rgba, columns, rgb);
            }
            scatterRow(&reader->scattered,
                       PNG_PASS_START_ROW(pass) + (int64_t{row} << PNG_PASS_ROW_SHIFT(pass)),
                       PNG_PASS_START_COL(pass), int64_t{1} << PNG_PASS_COL_SHIFT(pass), rgb,
                       columns);
        }
    }
}

// Adding the passes into the shown picture holds 24 bytes a shown pixel,
// decoding it whole 3 or 4 a stored one.
bool worthScattering(PictureSize full, PictureSize shown) {
    return static_cast<int64_t>(shown.width) * shown.height * 8 <
           static_cast<int64_t>(full.width) * full.height;
}

void decodeWith(const Libpng &api, png_structp png, png_infop info, Reader *reader) {
    if (setjmp(reader->failed) != 0) {
        return; // the problem is noted; the rows that came stay
    }
    DecodedPicture *out = reader->out;
    readInfo(api, png, info, reader);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    int interlace = 0;
    api.png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    out->fullWidth = static_cast<int32_t>(width);
    out->fullHeight = static_cast<int32_t>(height);
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (api.png_get_eXIf_1(png, info, &exifSize, &exif) != 0) {
        out->orientation = exifOrientation(exif, exifSize);
    }
    const bool alpha =
        (colourType & PNG_COLOR_MASK_ALPHA) != 0 || api.png_get_valid(png, info, PNG_INFO_tRNS);
    const PictureSize full = {out->fullWidth, out->fullHeight};
    const PictureSize shown = fittedSize(full, reader->largestSide);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    const bool scattering = interlaced && worthScattering(full, shown);
    reader->packAlpha = alpha && interlaced && !scattering;
    // 16-bit samples are converted into sRGB before they are made 8-bit.
    const bool wide = depth == 16 && !interlaced;
    const Pixels pixels = !wide ? Pixels::kRgb8 : alpha ? Pixels::kRgba16 : Pixels::kRgb16;
    const ColourTransform *colour =
        colourTransform(colourSourceOf(api, png, info, reader->codes), pixels, out);
    reader->wideColour = wide ? colour : nullptr;
    out->colour = wide ? nullptr : colour;
    api.png_set_expand(png);
    if (reader->wideColour == nullptr) {
        api.png_set_scale_16(png);
    } else {
        api.png_set_swap(png); // the machine's order, as Little CMS reads them exactly
    }
    api.png_set_gray_to_rgb(png);
    api.png_read_update_info(png, info);
    const size_t sampleBytes = reader->wideColour != nullptr ? 2 : 1;
    if (api.png_get_rowbytes(png, info) != size_t{width} * (alpha ? 4 : 3) * sampleBytes) {
        noteProblem(out, Problem::kDamaged, "libpng gives rows of an unexpected size");
        return;
    }
    if (scattering) {
        if (!checkPictureLimit(out, width, height)) {
            return;
        }
        if (!startScattered(&reader->scattered, full, shown)) {
            noteProblem(out, Problem::kOutOfMemory, "not enough memory for %dx%d pixels",
                        shown.width, shown.height);
            return;
        }
        scatterPasses(api, png, full, alpha, reader);
        return;
    }
    if (interlaced) {
        if (allocatePicture(out, width, height, alpha ? 4 : 3) &&
            placeRows(reader, alpha ? 4 : 3)) {
            api.png_read_image(png, reader->rows);
        }
        return;
    }
    if (!startRows(&reader->picture, out, width, height, true, reader->largestSide)) {
        return;
    }
    reader->rgba = alpha ? static_cast<png_bytep>(malloc(static_cast<size_t>(width) * 4)) : nullptr;
    if (reader->wideColour != nullptr) {
        reader->wide = static_cast<png_bytep>(malloc(api.png_get_rowbytes(png, info)));
    }
    if ((alpha && reader->rgba == nullptr) || (reader->wideColour != nullptr && !reader->wide)) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a row");
        return;
    }
    if (reader->wideColour != nullptr) {
        putWideRows(api, png, width, alpha, reader);
        return;
    }
    for (unsigned char *row; (row = nextRow(&reader->picture)) != nullptr;) {
        api.png_read_row(png, alpha ? reader->rgba : row, nullptr);
        if (alpha) {
            rgbaOverBlack(reader->rgba, width, row);
        }
        putRow(&reader->picture);
    }
}

// --- Animated PNG ---------------------------------------------------------

// A frame as its fcTL chunk gives it, and where its data lies.
struct ApngFrame {
    uint32_t width;
    uint32_t height;
    uint32_t left;
    uint32_t top;
    int64_t delayMs;
    int dispose; // 0: none, 1: cleared to transparent, 2: what was there before
    int blend;   // 0: replaces what is there, 1: over it
    std::vector<std::pair<const unsigned char *, uint32_t>> data; // its compressed pieces
};

struct Apng {
    uint32_t width; // the canvas, as IHDR says
    uint32_t height;
    uint32_t frameCount; // as acTL says
    uint32_t plays;
    std::string header; // IHDR's data, then the chunks before the pixels, whole
    std::vector<ApngFrame> frames;
};

void appendChunk(std::string *png, const char *type, const unsigned char *data, uint32_t size) {
    const unsigned char length[4] = {
        static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
        static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    png->append(reinterpret_cast<const char *>(length), 4);
    const size_t start = png->size();
    png->append(type, 4);
    png->append(reinterpret_cast<const char *>(data), size);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png->data() + start), size + 4);
    const unsigned char sum[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    png->append(reinterpret_cast<const char *>(sum), 4);
}

// A frame control chunk's 26 bytes; false when they do not fit the canvas.
bool readFrameControl(const unsigned char *c, const Apng &apng, ApngFrame *frame) {
    frame->width = bigEndian32(c + 4);
    frame->height = bigEndian32(c + 8);
    frame->left = bigEndian32(c + 12);
    frame->top = bigEndian32(c + 16);
    const unsigned numerator = c[20] << 8 | c[21];
    const unsigned denominator = c[22] << 8 | c[23];
    frame->delayMs = int64_t{numerator} * 1000 / (denominator == 0 ? 100 : denominator);
    frame->dispose = c[24];
    frame->blend = c[25];
    return frame->width > 0 && frame->height > 0 && frame->left < apng.width &&
           frame->top < apng.height && frame->width <= apng.width - frame->left &&
           frame->height <= apng.height - frame->top && frame->dispose <= 2 && frame->blend <= 1;
}

// The file's chunks, walked for its animation: false when it has none
// (no acTL before the pixels), or it is damaged before a frame is found.
bool findFrames(const unsigned char *bytes, size_t size, Apng *apng) {
    bool animated = false;
    bool pixelsBegun = false;
    ApngFrame *frame = nullptr;
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = bigEndian32(bytes + at);
        if (length > size - at - 12) {
            break; // cut short: the frames so far
        }
        const unsigned char *type = bytes + at + 4;
        const unsigned char *data = bytes + at + 8;
        at += 12 + size_t{length};
        if (memcmp(type, "IHDR", 4) == 0 && length == 13) {
            apng->width = bigEndian32(data);
            apng->height = bigEndian32(data + 4);
            apng->header.assign(reinterpret_cast<const char *>(data), 13);
        } else if (memcmp(type, "acTL", 4) == 0 && length == 8 && !pixelsBegun) {
            animated = true;
            apng->frameCount = bigEndian32(data);
            apng->plays = bigEndian32(data + 4);
        } else if (memcmp(type, "fcTL", 4) == 0 && length == 26) {
            apng->frames.emplace_back();
            frame = &apng->frames.back();
            if (!readFrameControl(data, *apng, frame)) {
                apng->frames.pop_back();
                break;
            }
        } else if (memcmp(type, "IDAT", 4) == 0) {
            pixelsBegun = true;
            if (frame != nullptr && apng->frames.size() == 1) {
                frame->data.emplace_back(data, length); // the default image is the first frame
            }
        } else if (memcmp(type, "fdAT", 4) == 0 && length > 4 && frame != nullptr) {
            frame->data.emplace_back(data + 4, length - 4);
        } else if (memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (!pixelsBegun && apng->header.size() >= 13) {
            appendChunk(&apng->header, reinterpret_cast<const char *>(type), data, length);
        }
    }
    while (!apng->frames.empty() && apng->frames.back().data.empty()) {
        apng->frames.pop_back(); // its data never came
    }
    return animated && apng->header.size() >= 13 && !apng->frames.empty();
}

// The frame as a PNG of its own: the file's header chunks, its size, its data.
std::string framePng(const Apng &apng, const ApngFrame &frame) {
    std::string png = "\x89PNG\r\n\x1A\n";
    unsigned char header[13];
    memcpy(header, apng.header.data(), 13);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(frame.width >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(frame.height >> (24 - 8 * i));
    }
    appendChunk(&png, "IHDR", header, 13);
    png.append(apng.header, 13, std::string::npos); // the other chunks, whole
    for (const auto &piece : frame.data) {
        appendChunk(&png, "IDAT", piece.first, piece.second);
    }
    appendChunk(&png, "IEND", nullptr, 0);
    return png;
}

// Reads a frame's PNG as 8-bit RGBA into `rgba`, width x height; the
// colours the file says it has when `colour` is wanted (its first frame).
// False when it fails (noted).
bool readFrame(const Libpng &api, const std::string &file, const ApngFrame &frame,
               unsigned char *rgba, bool colour, DecodedPicture *out) {
    Reader reader = {};
    reader.file = FileCursor{reinterpret_cast<const unsigned char *>(file.data()), file.size(), 0};
    reader.out = out;
    std::vector<png_bytep> rows(frame.height); // set before libpng may jump back past them
    for (size_t y = 0; y < frame.height; ++y) {
        rows[y] = rgba + y * frame.width * 4;
    }
    png_structp png =
        api.png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, fail, ignoreWarning);
    png_infop info = png != nullptr ? api.png_create_info_struct(png) : nullptr;
    bool read = false;
    if (info == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to read it");
    } else if (setjmp(reader.failed) == 0) {
        readInfo(api, png, info, &reader);
        if (colour) {
            const ChunkWalk walk = walkChunks(reader.file.bytes, reader.file.size, "cICP");
            out->colour = colourTransform(
                colourSourceOf(api, png, info, walk.foundLength == 4 ? walk.found : nullptr),
                Pixels::kRgb8, out);
        }
        api.png_set_expand(png);
        api.png_set_scale_16(png);
        api.png_set_gray_to_rgb(png);
        api.png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        api.png_read_update_info(png, info);
        if (api.png_get_rowbytes(png, info) != size_t{frame.width} * 4) {
            noteProblem(out, Problem::kDamaged, "libpng gives rows of an unexpected size");
        } else {
            api.png_read_image(png, rows.data());
            read = true;
        }
    }
    api.png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

// The frame's pixels on the canvas, in place of what is there or over it.
void drawFrame(const ApngFrame &frame, const unsigned char *rgba, uint32_t canvasWidth,
               unsigned char *canvas) {
    for (size_t y = 0; y < frame.height; ++y) {
        const unsigned char *from = rgba + y * frame.width * 4;
        unsigned char *to = canvas + ((frame.top + y) * canvasWidth + frame.left) * 4;
        if (frame.blend == 0) {
            memcpy(to, from, size_t{frame.width} * 4);
            continue;
        }
        for (size_t x = 0; x < frame.width; ++x, from += 4, to += 4) {
            const unsigned alpha = from[3];
            const unsigned below = to[3] * (255 - alpha) / 255; // what shows through
            const unsigned total = alpha + below;
            for (int c = 0; c < 3 && total > 0; ++c) {
                to[c] = static_cast<unsigned char>((from[c] * alpha + to[c] * below + total / 2) /
                                                   total);
            }
            to[3] = static_cast<unsigned char>(total);
        }
    }
}

void clearArea(const ApngFrame &frame, uint32_t canvasWidth, unsigned char *canvas) {
    for (size_t y = 0; y < frame.height; ++y) {
        memset(canvas + ((frame.top + y) * canvasWidth + frame.left) * 4, 0,
               size_t{frame.width} * 4);
    }
}

// Every frame, drawn on the canvas in turn.
void playFrames(const Libpng &api, const Apng &apng, FrameWriter *writer, DecodedPicture *out) {
    const size_t bytes = size_t{apng.width} * apng.height * 4;
    std::vector<unsigned char> canvas(bytes, 0);
    std::vector<unsigned char> saved;
    std::vector<unsigned char> rgba;
    for (size_t i = 0; i < apng.frames.size() && wantsFrame(writer); ++i) {
        const ApngFrame &frame = apng.frames[i];
        rgba.assign(size_t{frame.width} * frame.height * 4, 0);
        if (!readFrame(api, framePng(apng, frame), frame, rgba.data(), i == 0, out)) {
            return;
        }
        const int dispose = i == 0 && frame.dispose == 2 ? 1 : frame.dispose;
        if (dispose == 2) {
            saved = canvas;
        }
        drawFrame(frame, rgba.data(), apng.width, canvas.data());
        putFrame(writer, canvas.data(), frame.delayMs);
        if (dispose == 1) {
            clearArea(frame, apng.width, canvas.data());
        } else if (dispose == 2) {
            canvas.swap(saved);
        }
    }
    if (apng.frames.size() < apng.frameCount && wantsFrame(writer)) {
        noteProblem(out, Problem::kDamaged, "the file ends after %zu of its %u frames",
                    apng.frames.size(), apng.frameCount);
    }
}

// Whether the file is an animation, read as one.
bool decodedAnimation(const Libpng &api, const EncodedFile &file, DecodedPicture *out) {
    Apng apng = {};
    if (!findFrames(file.bytes, file.size, &apng) || apng.frameCount < 1) {
        return false;
    }
    if (int64_t{apng.width} * apng.height > kLargestCanvas) {
        return false; // its default image, which can still be read a row at a time
    }
    FrameWriter writer = {};
    if (startFrames(&writer, file, out, apng.width, apng.height, apng.frameCount)) {
        playFrames(api, apng, &writer, out);
    }
    finishFrames(&writer, apng.plays);
    return true;
}

bool isPng(const unsigned char *head, size_t size) {
    return startsWith(head, size, "\x89PNG\r\n\x1A\n");
}

void decodePng(const EncodedFile &file, DecodedPicture *out) {
    const Libpng &api = libpng();
    if (decodedAnimation(api, file, out)) {
        return;
    }
    const ChunkWalk walk = walkChunks(file.bytes, file.size, "cICP");
    if (!walk.fit) {
        noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
        return;
    }
    Reader reader = {};
    reader.codes = walk.foundLength == 4 ? walk.found : nullptr;
    reader.file = FileCursor{file.bytes, file.size, 0};
    reader.largestSide = file.largestSide;
    reader.out = out;
    png_structp png =
        api.png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, fail, ignoreWarning);
    png_infop info = png != nullptr ? api.png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to read it");
    } else {
        decodeWith(api, png, info, &reader);
    }
    finishRows(&reader.picture);
    const bool interlaced = reader.scattered.sums != nullptr || reader.rows != nullptr;
    if (reader.scattered.sums != nullptr) {
        const PictureSize shown = reader.scattered.shown;
        out->data = finishScattered(&reader.scattered);
        out->width = out->data != nullptr ? shown.width : 0;
        out->height = out->data != nullptr ? shown.height : 0;
    }
    if (reader.packAlpha && out->data != nullptr) {
        packToRgb(out, true);
    }
    // Each pass refines the whole picture, from the top: cut short, the
    // rows down to the last that is not black came.
    if (interlaced && out->data != nullptr) {
        out->rowsCame = out->kind == Problem::kNone ? out->height : rowsNotBlackFromTop(*out, 3);
    }
    free(reader.rows);
    free(reader.rgba);
    free(reader.wide);
    api.png_destroy_read_struct(&png, &info, nullptr);
}

const FormatFacts kFacts = {"PNG", ".png.apng.", "image/png;image/apng;", PNG_LIBRARY, false};

} // namespace

extern const PictureFormat pngFormat = {kFacts, isPng, openLibraryOf<libpng>, decodePng};
