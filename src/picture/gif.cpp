// GIF through giflib: the first frame only, placed where it belongs on the
// logical screen; transparent pixels are black. Nothing after the first
// frame is read.

#include "decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifndef GIF_LIBRARY
// The soname opened at run time unless the build defines another.
#define GIF_LIBRARY "libgif.so.7"
#endif

namespace {

// The giflib entry points used here, looked up in the library at run time. Each decltype keeps a
// pointer's type exactly that of giflib's own declaration. `ready` is true only when every one was
// found.
struct Giflib {
    Library library;
    bool ready;
    decltype(&DGifOpen) open;
    decltype(&DGifCloseFile) close;
    decltype(&DGifGetRecordType) recordType;
    decltype(&DGifGetImageDesc) imageDescription;
    decltype(&DGifGetLine) line;
    decltype(&DGifGetExtension) extension;
    decltype(&DGifGetExtensionNext) nextExtension;
    decltype(&DGifExtensionToGCB) graphicsControl;
    decltype(&GifErrorString) errorText;
};

Giflib loadGiflib() {
    // The library is opened first, `ready` starts false and every pointer starts empty, so a
    // lookup that is never reached leaves its pointer null.
    Giflib api = {openLibrary(GIF_LIBRARY), false, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    Library *l = &api.library;
    // The && chain stops at the first name the library lacks, leaving `ready` false; decodeGif
    // checks `ready` before calling anything.
    api.ready = bind(l, "DGifOpen", &api.open) && bind(l, "DGifCloseFile", &api.close) &&
                bind(l, "DGifGetRecordType", &api.recordType) &&
                bind(l, "DGifGetImageDesc", &api.imageDescription) &&
                bind(l, "DGifGetLine", &api.line) && bind(l, "DGifGetExtension", &api.extension) &&
                bind(l, "DGifGetExtensionNext", &api.nextExtension) &&
                bind(l, "DGifExtensionToGCB", &api.graphicsControl) &&
                bind(l, "GifErrorString", &api.errorText);
    return api;
}

// A cursor over the file held in memory; `at` never passes `size`, because readFromMemory clamps
// each read.
struct Reader {
    const unsigned char *bytes;
    size_t size;
    size_t at;
};

// giflib's input callback copies at most `length` bytes and fewer near the end. With size 100, at
// 95 and length 10, it copies 5, sets at to 100 and returns 5; every later call returns 0.
int readFromMemory(GifFileType *gif, GifByteType *to, int length) {
    auto *reader = static_cast<Reader *>(gif->UserData);
    const size_t left = reader->size - reader->at;
    const size_t count = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    memcpy(to, reader->bytes + reader->at, count);
    reader->at += count;
    return static_cast<int>(count);
}

// giflib reports a short read from readFromMemory as a read failure, which here means the file is
// cut off. Any other code takes giflib's own text, with a fixed fallback when that is null.
void noteError(const Giflib &api, int error, DecodedPicture *out) {
    if (error == D_GIF_ERR_READ_FAILED) {
        noteProblem(out, "the file ends before the picture does");
    } else {
        const char *text = api.errorText(error);
        noteProblem(out, "%s", text != nullptr ? text : "not a GIF giflib can read");
    }
}

// The transparent colour from a graphics control extension; false on a read error.
bool readExtension(const Giflib &api, GifFileType *gif, int *transparent) {
    int code = 0;
    GifByteType *block = nullptr;
    if (api.extension(gif, &code, &block) == GIF_ERROR) {
        return false;
    }
    // Zeroed, so that fields the conversion does not set hold no garbage.
    GraphicsControlBlock control = {};
    // block[0] is the sub-block's length byte and its data follows it. Only a graphics control
    // extension changes `*transparent`, so the last one read before the image wins.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
        api.graphicsControl(block[0], block + 1, &control) == GIF_OK) {
        *transparent = control.TransparentColor;
    }
    // Every sub-block of the extension must be consumed before giflib can read the next record;
    // after the last one, `block` comes back null.
    while (block != nullptr) {
        if (api.nextExtension(gif, &block) == GIF_ERROR) {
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

// The logical screen's background colour, where a frame without
// transparency leaves the screen uncovered (with it, that is transparent too).
void fillWithBackground(const GifFileType &gif, DecodedPicture *out) {
    // With no global colour table, or a background index past its end, the buffer is left as
    // allocatePicture left it.
    const ColorMapObject *colours = gif.SColorMap;
    if (colours == nullptr || gif.SBackGroundColor >= colours->ColorCount) {
        return;
    }
    const GifColorType &colour = colours->Colors[gif.SBackGroundColor];
    // The product is formed in size_t, so width times height cannot overflow int.
    const size_t pixels = static_cast<size_t>(out->width) * out->height;
    for (size_t i = 0; i < pixels; ++i) {
        out->rgb[i * 3] = colour.Red;
        out->rgb[i * 3 + 1] = colour.Green;
        out->rgb[i * 3 + 2] = colour.Blue;
    }
}

void decodeFrame(const Giflib &api, GifFileType *gif, int transparent, DecodedPicture *out) {
    const GifImageDesc &frame = gif->Image;
    // A frame's own colour table takes the place of the global one.
    const ColorMapObject *colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    // Some writers give a screen smaller than the frame on it: the screen grows to hold it.
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
    // GIF stores these sizes and offsets in 16 bits, so each grown side is at most 131070 and fits
    // int32_t.
    out->fullWidth = static_cast<int32_t>(width);
    out->fullHeight = static_cast<int32_t>(height);
    // The full size is set before this check, so a picture with no colours still reports its size.
    if (colours == nullptr) {
        noteProblem(out, "the picture has no colour table");
        return;
    }
    if (!checkPictureLimit(out, frame.Width, frame.Height) ||
        !allocatePicture(out, width, height)) {
        return;
    }
    // The frame hides the whole screen, so no background shows. With a screen of 100x100, a frame
    // at (0,0) of 100x100 is covered; the same frame at (10,0) is not.
    const bool covered =
        frame.Left == 0 && frame.Top == 0 && frame.Width >= width && frame.Height >= height;
    if (!covered && transparent == NO_TRANSPARENT_COLOR) {
        fillWithBackground(*gif, out);
    }
    // A single row of palette indices, reused for every stored line.
    auto *line = static_cast<GifPixelType *>(malloc(frame.Width));
    if (line == nullptr) {
        noteProblem(out, "not enough memory for a row");
        return;
    }
    for (int i = 0; i < frame.Height; ++i) {
        // A failed line stops decoding, but the rows already placed stay in the picture.
        if (api.line(gif, line, frame.Width) == GIF_ERROR) {
            noteError(api, gif->Error, out);
            break;
        }
        const int64_t y = int64_t{frame.Top} + frameRow(i, frame.Height, frame.Interlace);
        if (y >= height) {
            continue;
        }
        // The buffer keeps its bottom row first, so screen row y goes to buffer row height-1-y;
        // with height 10, row 0 lands in buffer row 9.
        unsigned char *row = out->rgb + static_cast<size_t>(height - 1 - y) * width * 3;
        for (int64_t x = frame.Left; x < width && x - frame.Left < frame.Width; ++x) {
            const int index = line[x - frame.Left];
            // Transparent indices, and indices past the table, leave whatever is already under the
            // pixel.
            if (index != transparent && index < colours->ColorCount) {
                const GifColorType &colour = colours->Colors[index];
                row[x * 3] = colour.Red;
                row[x * 3 + 1] = colour.Green;
                row[x * 3 + 2] = colour.Blue;
            }
        }
    }
    // Reached after a failed line too, because the loop ends with break rather than return.
    free(line);
}

void decodeWith(const Giflib &api, GifFileType *gif, DecodedPicture *out) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        // The record type is read first, then that type's body; any failure is reported with
        // giflib's error code.
        if (api.recordType(gif, &type) == GIF_ERROR ||
            (type == EXTENSION_RECORD_TYPE && !readExtension(api, gif, &transparent)) ||
            (type == IMAGE_DESC_RECORD_TYPE && api.imageDescription(gif) == GIF_ERROR)) {
            noteError(api, gif->Error, out);
            return;
        }
        // Only the first image is decoded, and nothing after it is read.
        if (type == IMAGE_DESC_RECORD_TYPE) {
            decodeFrame(api, gif, transparent, out);
            return;
        }
        // Records of any other type are passed over and the loop reads the next one.
        if (type == TERMINATE_RECORD_TYPE) {
            noteProblem(out, "the file has no picture in it");
            return;
        }
    }
}

} // namespace

void decodeGif(const EncodedFile &file, DecodedPicture *out) {
    // The library is opened and its names bound once, on the first call, and kept for the rest of
    // the process.
    static const Giflib api = loadGiflib();
    if (!api.ready) {
        noteProblem(out, "%s", api.library.problem);
        return;
    }
    // giflib keeps a pointer to this reader as its UserData, so it must outlive decodeWith.
    Reader reader = {file.bytes, file.size, 0};
    int error = 0;
    GifFileType *gif = api.open(&reader, readFromMemory, &error);
    if (gif == nullptr) {
        noteError(api, error, out);
        return;
    }
    decodeWith(api, gif, out);
    // Frees giflib's state; the error it reports here is not used.
    api.close(gif, &error);
}
