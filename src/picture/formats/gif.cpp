// GIF through giflib. The first frame alone is placed where it belongs on
// the logical screen; transparent pixels are black. The screen's rows are
// made top to bottom as the frame's lines come, and go into place or are
// averaged down; an interlaced frame's lines come out of order, so its
// colour indices are held whole first. When every frame is wanted, each is
// drawn on a canvas of the screen's size as browsers do (frames.h): what a
// frame's transparent pixels leave shows the canvas beneath, and after its
// delay the frame stays, is cleared to transparent, or gives back what it
// covered, as its disposal says.

#include "format.h"
#include "frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#define GIFLIB_FUNCTIONS(F)                                                                        \
    F(DGifOpen)                                                                                    \
    F(DGifCloseFile)                                                                               \
    F(DGifGetRecordType)                                                                           \
    F(DGifGetImageDesc)                                                                            \
    F(DGifGetLine)                                                                                 \
    F(DGifGetExtension)                                                                            \
    F(DGifGetExtensionNext)                                                                        \
    F(DGifExtensionToGCB)                                                                          \
    F(DGifGetCode)                                                                                 \
    F(DGifGetCodeNext)                                                                             \
    F(GifFreeSavedImages)                                                                          \
    F(GifErrorString)
LIBRARY(Giflib, giflib, GIF_LIBRARY, GIFLIB_FUNCTIONS)

int readFromMemory(GifFileType *gif, GifByteType *to, int length) {
    auto *file = static_cast<FileCursor *>(gif->UserData);
    return static_cast<int>(readAtCursor(file, to, static_cast<size_t>(length)));
}

void noteError(const Giflib &api, int error, DecodedPicture *out) {
    if (error == D_GIF_ERR_READ_FAILED) {
        noteProblem(out, Problem::kDamaged, "the file ends before the picture does");
    } else {
        const char *text = api.GifErrorString(error);
        noteProblem(out, Problem::kUnsupported, "%s",
                    text != nullptr ? text : "not a GIF giflib can read");
    }
}

const GraphicsControlBlock kNoControl = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

// An extension: a graphics control block into `control`, an application
// block's loop count (NETSCAPE2.0's) as how many times the frames play
// into `plays` (0: for ever; a count of n loops n times after the first
// play, as browsers take it). False on a read error.
bool readExtension(const Giflib &api, GifFileType *gif, GraphicsControlBlock *control,
                   uint32_t *plays = nullptr) {
    int code = 0;
    GifByteType *block = nullptr;
    if (api.DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return false;
    }
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
        api.DGifExtensionToGCB(block[0], block + 1, control) != GIF_OK) {
        *control = kNoControl;
    }
    bool looping =
        code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
        (memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    while (block != nullptr) {
        if (api.DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return false;
        }
        if (looping && plays != nullptr && block != nullptr && block[0] >= 3 && block[1] == 1) {
            const unsigned loops = block[2] | block[3] << 8;
            *plays = loops == 0 ? 0 : loops + 1;
            looping = false;
        }
    }
    return true;
}

// The frame's row that its i-th stored line is: interlaced frames store
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
int frameRow(int line, int height, bool interlaced) {
    if (!interlaced) {
        return line;
    }
    const int starts[4] = {0, 4, 2, 1};
    const int steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows =
            height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
        if (line < rows) {
            return starts[pass] + line * steps[pass];
        }
        line -= rows;
    }
    return height; // not reached for line < height
}

// The colour a screen row starts as: the logical screen's background
// colour, where a frame without transparency leaves the screen uncovered
// (with it, that is transparent too), and otherwise black.
GifColorType screenColour(const GifFileType &gif, bool covered, int transparent) {
    const ColorMapObject *colours = gif.SColorMap;
    if (covered || transparent != NO_TRANSPARENT_COLOR || colours == nullptr ||
        gif.SBackGroundColor >= colours->ColorCount) {
        return GifColorType{0, 0, 0};
    }
    return colours->Colors[gif.SBackGroundColor];
}

// The frame's lines: one at a time as they come, or for an interlaced frame
// all of them first, each at its row. `read[row]`: the row came.
struct FrameLines {
    const Giflib *api;
    GifFileType *gif;
    GifPixelType *lines;
    unsigned char *read;
    bool failed;
};

bool readAllLines(FrameLines *f, DecodedPicture *out) {
    const GifImageDesc &frame = f->gif->Image;
    f->lines = static_cast<GifPixelType *>(
        malloc(static_cast<size_t>(frame.Width) * (frame.Interlace ? frame.Height : 1)));
    f->read = static_cast<unsigned char *>(calloc(static_cast<size_t>(frame.Height), 1));
    if (f->lines == nullptr || f->read == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for the frame's lines");
        return false;
    }
    for (int i = 0; frame.Interlace && i < frame.Height; ++i) {
        const int row = frameRow(i, frame.Height, true);
        if (f->api->DGifGetLine(f->gif, f->lines + static_cast<size_t>(row) * frame.Width,
                                frame.Width) == GIF_ERROR) {
            noteError(*f->api, f->gif->Error, out);
            break;
        }
        f->read[row] = 1;
    }
    return true;
}

// The frame's row `row`, or null where it did not come.
const GifPixelType *frameLine(FrameLines *f, int row, DecodedPicture *out) {
    const GifImageDesc &frame = f->gif->Image;
    if (frame.Interlace) {
        return f->read[row] != 0 ? f->lines + static_cast<size_t>(row) * frame.Width : nullptr;
    }
    if (!f->failed && f->api->DGifGetLine(f->gif, f->lines, frame.Width) == GIF_ERROR) {
        noteError(*f->api, f->gif->Error, out);
        f->failed = true;
    }
    return f->failed ? nullptr : f->lines;
}

void decodeFrame(const Giflib &api, GifFileType *gif, int transparent, int32_t largestSide,
                 DecodedPicture *out) {
    const GifImageDesc &frame = gif->Image;
    const ColorMapObject *colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    // Some writers give a screen smaller than the frame on it: the screen grows to hold it.
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
    out->fullWidth = static_cast<int32_t>(width);
    out->fullHeight = static_cast<int32_t>(height);
    if (colours == nullptr) {
        noteProblem(out, Problem::kDamaged, "the picture has no colour table");
        return;
    }
    FrameLines lines = {&api, gif, nullptr, nullptr, false};
    PictureRows rows = {};
    if (checkPictureLimit(out, frame.Width, frame.Height) &&
        startRows(&rows, out, width, height, true, largestSide) && readAllLines(&lines, out)) {
        const bool covered =
            frame.Left == 0 && frame.Top == 0 && frame.Width >= width && frame.Height >= height;
        const GifColorType background = screenColour(*gif, covered, transparent);
        for (int64_t y = 0; y < height; ++y) {
            unsigned char *row = nextRow(&rows);
            for (int64_t x = 0; x < width; ++x) {
                memcpy(row + x * 3, &background, 3);
            }
            const int64_t inFrame = y - frame.Top;
            const GifPixelType *line = inFrame >= 0 && inFrame < frame.Height
                                           ? frameLine(&lines, static_cast<int>(inFrame), out)
                                           : nullptr;
            rows.blank += inFrame >= 0 && inFrame < frame.Height && line == nullptr ? 1 : 0;
            for (int64_t x = frame.Left; line != nullptr && x - frame.Left < frame.Width; ++x) {
                const int index = line[x - frame.Left];
                if (index != transparent && index < colours->ColorCount) {
                    memcpy(row + x * 3, &colours->Colors[index], 3);
                }
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
    free(lines.lines);
    free(lines.read);
}

// giflib keeps each frame's description (and a copy of its colours) in an
// array it grows by one, copying it, with every frame: let them go once
// read, or 65,536 frames would cost 50 MB and a copy of the array each.
void forgetFrames(const Giflib &api, GifFileType *gif) {
    api.GifFreeSavedImages(gif);
    gif->ImageCount = 0;
}

enum class Record { kFrame, kEnd, kFailed };

// Reads on to the next frame's description: kFrame with it read (and
// giflib's copy let go), the graphics control block before it in
// `control` (none: kNoControl) and any loop count on the way in `plays`;
// kEnd at the file's trailer; kFailed when giflib fails (gif->Error says why).
Record nextFrame(const Giflib &api, GifFileType *gif, GraphicsControlBlock *control,
                 uint32_t *plays = nullptr) {
    *control = kNoControl;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (api.DGifGetRecordType(gif, &type) == GIF_ERROR ||
            (type == EXTENSION_RECORD_TYPE && !readExtension(api, gif, control, plays)) ||
            (type == IMAGE_DESC_RECORD_TYPE && api.DGifGetImageDesc(gif) == GIF_ERROR)) {
            return Record::kFailed;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            return Record::kEnd;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            forgetFrames(api, gif);
            return Record::kFrame;
        }
    }
}

// Reads on to the first frame's description; false, with the problem
// noted, when there is none.
bool firstFrame(const Giflib &api, GifFileType *gif, GraphicsControlBlock *control, uint32_t *plays,
                DecodedPicture *out) {
    const Record record = nextFrame(api, gif, control, plays);
    if (record == Record::kFailed) {
        noteError(api, gif->Error, out);
    } else if (record == Record::kEnd) {
        noteProblem(out, Problem::kDamaged, "the file has no picture in it");
    }
    return record == Record::kFrame;
}

void decodeWith(const Giflib &api, GifFileType *gif, const EncodedFile &file, DecodedPicture *out) {
    GraphicsControlBlock control = kNoControl;
    if (!firstFrame(api, gif, &control, nullptr, out)) {
        return;
    }
    decodeFrame(api, gif, control.TransparentColor, file.largestSide, out);
    if (file.frames != nullptr && out->kind == Problem::kNone &&
        nextFrame(api, gif, &control) == Record::kFrame) {
        file.frames->moving = true;
    }
}

// Passes over a frame's pixels without decoding them; false on a read error.
bool skipPixels(const Giflib &api, GifFileType *gif) {
    int codeSize = 0;
    GifByteType *block = nullptr;
    for (int got = api.DGifGetCode(gif, &codeSize, &block); got != GIF_ERROR;
         got = api.DGifGetCodeNext(gif, &block)) {
        if (block == nullptr) {
            return true;
        }
    }
    return false;
}

// How many frames the file has, their pixels skipped undecoded.
int64_t countFrames(const Giflib &api, const EncodedFile &file) {
    FileCursor reader = {file.bytes, file.size, 0};
    int error = 0;
    GifFileType *gif = api.DGifOpen(&reader, readFromMemory, &error);
    int64_t frames = 0;
    GraphicsControlBlock control = kNoControl;
    while (gif != nullptr && nextFrame(api, gif, &control) == Record::kFrame) {
        ++frames;
        if (!skipPixels(api, gif)) {
            break;
        }
    }
    if (gif != nullptr) {
        api.DGifCloseFile(gif, &error);
    }
    return frames;
}

// The canvas the frames are drawn on, and, for a frame that gives back
// what it covered, what was there before it: RGB, its transparent parts
// black (a GIF's pixels are either drawn or not, so the canvas is the
// picture over black as it stands).
struct Canvas {
    PictureSize size;
    unsigned char *rgb;
    unsigned char *saved;
};

// Sets the part of the canvas a frame covers to `colour`.
void fillArea(Canvas *canvas, const GifImageDesc &frame, const GifColorType &colour) {
    const int64_t right = std::min<int64_t>(int64_t{frame.Left} + frame.Width, canvas->size.width);
    const int64_t bottom =
        std::min<int64_t>(int64_t{frame.Top} + frame.Height, canvas->size.height);
    for (int64_t y = frame.Top; y < bottom; ++y) {
        for (int64_t x = frame.Left; x < right; ++x) {
            memcpy(canvas->rgb + (y * canvas->size.width + x) * 3, &colour, 3);
        }
    }
}

// Draws the frame's lines that came on the canvas; the rows of those
// that did not stay as they were. False when the file failed in it.
bool drawFrame(const Giflib &api, GifFileType *gif, int transparent, Canvas *canvas,
               DecodedPicture *out) {
    const GifImageDesc &frame = gif->Image;
    const ColorMapObject *colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr) {
        noteProblem(out, Problem::kDamaged, "a frame has no colour table");
        return false;
    }
    if (int64_t{frame.Width} * frame.Height > kLargestCanvas) {
        noteProblem(out, Problem::kLimit, "a frame is larger than a moving picture may have");
        return false;
    }
    // Which indices draw a colour: not the transparent one, nor past the table.
    bool draws[256] = {};
    for (int index = 0; index < colours->ColorCount && index < 256; ++index) {
        draws[index] = index != transparent;
    }
    const int64_t visible = std::max<int64_t>(
        std::min<int64_t>(frame.Width, int64_t{canvas->size.width} - frame.Left), 0);
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    for (int i = 0; i < frame.Height; ++i) {
        if (api.DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
            noteError(api, gif->Error, out);
            return false;
        }
        const int64_t y = int64_t{frame.Top} + frameRow(i, frame.Height, frame.Interlace);
        if (y >= canvas->size.height || visible == 0) {
            continue;
        }
        unsigned char *row = canvas->rgb + (y * canvas->size.width + frame.Left) * 3;
        for (int64_t x = 0; x < visible; ++x) {
            const GifPixelType index = line[static_cast<size_t>(x)];
            if (draws[index]) {
                const GifColorType &colour = colours->Colors[index];
                row[x * 3] = colour.Red;
                row[x * 3 + 1] = colour.Green;
                row[x * 3 + 2] = colour.Blue;
            }
        }
    }
    return true;
}

// The frame whose description was just read: drawn on the canvas, put,
// then left, cleared or given back what it covered as `control` says.
// False when the file failed in it (a first frame is put as far as it came).
bool playFrame(const Giflib &api, GifFileType *gif, const GraphicsControlBlock &control,
               FrameWriter *writer, Canvas *canvas, DecodedPicture *out) {
    const size_t bytes = static_cast<size_t>(canvas->size.width) * canvas->size.height * 3;
    if (control.DisposalMode == DISPOSE_PREVIOUS) {
        memcpy(canvas->saved, canvas->rgb, bytes);
    }
    const bool whole = drawFrame(api, gif, control.TransparentColor, canvas, out);
    if (whole || writer->put == 0) {
        putRgbFrame(writer, canvas->rgb, int64_t{control.DelayTime} * 10);
    }
    if (whole && control.DisposalMode == DISPOSE_BACKGROUND) {
        fillArea(canvas, gif->Image, GifColorType{0, 0, 0});
    } else if (whole && control.DisposalMode == DISPOSE_PREVIOUS) {
        memcpy(canvas->rgb, canvas->saved, bytes);
    }
    return whole;
}

// The frames after the first, each played in turn.
void playFrames(const Giflib &api, GifFileType *gif, FrameWriter *writer, Canvas *canvas,
                uint32_t *plays, DecodedPicture *out) {
    GraphicsControlBlock control = kNoControl;
    for (Record record; (record = nextFrame(api, gif, &control, plays)) != Record::kEnd;) {
        if (record == Record::kFailed) {
            noteError(api, gif->Error, out);
            return;
        }
        if (!wantsFrame(writer) || !playFrame(api, gif, control, writer, canvas, out)) {
            return;
        }
    }
}

// The canvas before the first frame: the screen's background colour where
// that frame has no transparency and leaves part of the screen uncovered
// (as the first frame alone is shown), else transparent.
void startCanvas(const GifFileType &gif, int transparent, Canvas *canvas) {
    const GifImageDesc &frame = gif.Image;
    const bool covered = frame.Left == 0 && frame.Top == 0 && frame.Width >= canvas->size.width &&
                         frame.Height >= canvas->size.height;
    GifImageDesc all = {};
    all.Width = canvas->size.width;
    all.Height = canvas->size.height;
    fillArea(canvas, all, screenColour(gif, covered, transparent));
}

void decodeAnimation(const Giflib &api, GifFileType *gif, const EncodedFile &file,
                     DecodedPicture *out) {
    const int64_t expected = countFrames(api, file);
    GraphicsControlBlock control = kNoControl;
    uint32_t plays = 1;
    if (!firstFrame(api, gif, &control, &plays, out)) {
        return;
    }
    const GifImageDesc &first = gif->Image;
    // Some writers give a screen smaller than the first frame: it grows to hold it.
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{first.Left} + first.Width);
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{first.Top} + first.Height);
    FrameWriter writer = {};
    Canvas canvas = {};
    if (startFrames(&writer, file, out, width, height, expected)) {
        canvas.size = writer.canvas;
        const size_t bytes = static_cast<size_t>(width) * height * 3;
        canvas.rgb = static_cast<unsigned char *>(malloc(bytes));
        canvas.saved = static_cast<unsigned char *>(malloc(bytes));
    }
    if (canvas.rgb == nullptr || canvas.saved == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for its canvas");
    } else {
        startCanvas(*gif, control.TransparentColor, &canvas);
        if (playFrame(api, gif, control, &writer, &canvas, out)) {
            playFrames(api, gif, &writer, &canvas, &plays, out);
        }
    }
    finishFrames(&writer, plays);
    free(canvas.rgb);
    free(canvas.saved);
}

bool isGif(const unsigned char *head, size_t size) {
    return startsWith(head, size, "GIF87a") || startsWith(head, size, "GIF89a");
}

void decodeGif(const EncodedFile &file, DecodedPicture *out) {
    const Giflib &api = giflib();
    FileCursor reader = {file.bytes, file.size, 0};
    int error = 0;
    GifFileType *gif = api.DGifOpen(&reader, readFromMemory, &error);
    if (gif == nullptr) {
        noteError(api, error, out);
        return;
    }
    if (wantsEveryFrame(file.frames)) {
        decodeAnimation(api, gif, file, out);
    } else {
        decodeWith(api, gif, file, out);
    }
    api.DGifCloseFile(gif, &error);
}

const FormatFacts kFacts = {"GIF", ".gif.", "image/gif;", GIF_LIBRARY, false};

} // namespace

extern const PictureFormat gifFormat = {kFacts, isGif, openLibraryOf<giflib>, decodeGif};
