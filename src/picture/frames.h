#ifndef PICTURE_FRAMES_H
#define PICTURE_FRAMES_H

// A moving picture's frames as its decoder composes them on a canvas of
// the picture's full size: each made RGB over black, converted into sRGB,
// averaged down to the size the frames are shown at, and put in the room
// the reader was given (PictureFrames). The first frame also becomes the
// decoded picture, so that a reader that wants no frames gets it alone.

#include "format.h"

#include <cstdint>

struct FrameWriter {
    PictureFrames *frames; // null or without room: the first frame alone
    DecodedPicture *out;
    PictureSize canvas;
    PictureSize shown;
    size_t frameBytes; // a shown frame's
    int64_t expected;  // frames the file says it has; 0: it does not say
    int32_t put;
    unsigned char *rgb; // the canvas over black
    bool stopped;       // no more are taken
};

// The largest canvas composed (memory for it three or four times over).
const int64_t kLargestCanvas = int64_t{32} << 20;

// Gets ready for the frames of a `width` x `height` canvas, `expected` of
// them (0: not told), and chooses their size: the picture's shown size, or
// smaller, down to the room's smallest side, so that all of them fit.
// False, with the problem noted, when the canvas cannot be had.
bool startFrames(FrameWriter *writer, const EncodedFile &file, DecodedPicture *out, int64_t width,
                 int64_t height, int64_t expected);
// Whether one more frame is taken. When only the first was wanted, the
// picture is noted as moving instead; when the room or the processor
// time is spent, one message says how many frames are shown.
bool wantsFrame(FrameWriter *writer);
// The next frame: the canvas as straight-alpha RGBA, top row first, shown
// for `delayMs` (less than 20 ms is taken as 100, as browsers do).
void putFrame(FrameWriter *writer, const unsigned char *rgba, int64_t delayMs);
// The same for a canvas with no transparency left: RGB, top row first.
void putRgbFrame(FrameWriter *writer, const unsigned char *rgb, int64_t delayMs);
// Ends them, playing `plays` times (0: for ever): the first frame becomes
// the picture. Frees what the writer holds; a writer never started (all
// zero) is left as it is.
void finishFrames(FrameWriter *writer, uint32_t plays);

#endif
