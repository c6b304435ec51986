// GIF through giflib: the first frame only, placed where it belongs on the
// logical screen; transparent pixels are black. The screen's rows are made
// top to bottom as the frame's lines come, and go into place or are
// averaged down; an interlaced frame's lines come out of order, so its
// colour indices are held whole first. Nothing after the first frame is read.

#include "format.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// The transparent colour from a graphics control extension; false on a read error.
bool readExtension(const Giflib &api, GifFileType *gif, int *transparent) {
    int code = 0;
    GifByteType *block = nullptr;
    if (api.DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return false;
    }
    GraphicsControlBlock control = {};
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
        api.DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        *transparent = control.TransparentColor;
    }
    while (block != nullptr) {
        if (api.DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return false;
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

void decodeWith(const Giflib &api, GifFileType *gif, int32_t largestSide, DecodedPicture *out) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (api.DGifGetRecordType(gif, &type) == GIF_ERROR ||
            (type == EXTENSION_RECORD_TYPE && !readExtension(api, gif, &transparent)) ||
            (type == IMAGE_DESC_RECORD_TYPE && api.DGifGetImageDesc(gif) == GIF_ERROR)) {
            noteError(api, gif->Error, out);
            return;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            decodeFrame(api, gif, transparent, largestSide, out);
            return;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            noteProblem(out, Problem::kDamaged, "the file has no picture in it");
            return;
        }
    }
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
    decodeWith(api, gif, file.largestSide, out);
    api.DGifCloseFile(gif, &error);
}

const FormatFacts kFacts = {"GIF", ".gif.", "image/gif;", GIF_LIBRARY, false};

} // namespace

extern const PictureFormat gifFormat = {kFacts, isGif, openLibraryOf<giflib>, decodeGif};
