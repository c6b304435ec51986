/*
 * Turns a decoder's composed canvases into frames. startFrames records the full size, picks one
 * shown size for all frames and allocates a full-size canvas buffer. Before each frame the decoder
 * asks wantsFrame, then passes the canvas to putFrame (RGBA, flattened over black into that
 * buffer) or putRgbFrame, which converts colours when out->colour is set, averages the frame down
 * with a Shrinker and copies it into the room at put × frameBytes with its delay. finishFrames
 * records count and plays when more than one frame was put, and frees the buffer.
 */
#include "frames.h"

#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The frames' size: the picture's shown size, made smaller (no side under
// the smallest side) while `expected` frames of it would not fit the room.
PictureSize frameSize(const FrameWriter &w, int32_t largestSide) {
    const PictureSize shown = fittedSize(w.canvas, largestSide);
    const double bytes = 3.0 * shown.width * shown.height * static_cast<double>(w.expected);
    if (!wantsEveryFrame(w.frames) || w.expected <= 1 ||
        bytes <= static_cast<double>(w.frames->roomBytes)) {
        return shown;
    }
    const int32_t longer = std::max(shown.width, shown.height);
    // Sides scale by the square root of the shortfall: a 1000x1000 frame with 4 expected needs
    // 12,000,000 bytes; room for 3,000,000 gives scale 0.5, side 500 and 500x500 frames of 750,000
    // bytes.
    const double scale = std::sqrt(static_cast<double>(w.frames->roomBytes) / bytes);
    const auto side = static_cast<int32_t>(std::floor(longer * scale));
    // The side never falls below the room's smallest side or 1, even when the frames then do not
    // all fit.
    return fittedSize(shown, std::max({side, w.frames->smallestSide, int32_t{1}}));
}

// Whether the room holds the next frame after those put.
bool roomForNext(const FrameWriter &w) {
    // With 750,000-byte frames and 3,000,000 bytes of room, at put 3 four frames equal the room
    // and fit; at put 4 they do not.
    return wantsEveryFrame(w.frames) &&
           (static_cast<size_t>(w.put) + 1) * w.frameBytes <= w.frames->roomBytes;
}

double processorSeconds() {
    timespec used = {};
    // CPU time of the whole process so far, not only since the frames began.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

void noteShownFrames(FrameWriter *w, const char *why) {
    if (w->expected > w->put) {
        noteProblem(w->out, Problem::kLimit, "only the first %d of its %lld frames are shown: %s",
                    w->put, static_cast<long long>(w->expected), why);
    } else {
        noteProblem(w->out, Problem::kLimit, "only its first %d frames are shown: %s", w->put, why);
    }
}

} // namespace

bool startFrames(FrameWriter *w, const EncodedFile &file, DecodedPicture *out, int64_t width,
                 int64_t height, int64_t expected) {
    *w = FrameWriter{};
    w->frames = file.frames;
    w->out = out;
    w->expected = std::max<int64_t>(expected, 0);
    // The full size is recorded, capped to 32 bits, before the limits are checked, so it is known
    // even when the canvas is refused.
    out->fullWidth = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    out->fullHeight = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    if (!checkPictureLimit(out, width, height)) {
        return false;
    }
    // kLargestCanvas is 2^25 pixels; the message gives it in units of 2^20, as 32.
    if (width * height > kLargestCanvas) {
        noteProblem(out, Problem::kLimit,
                    "its %lldx%lld canvas is larger than a moving picture may have (%lld million "
                    "pixels)",
                    static_cast<long long>(width), static_cast<long long>(height),
                    static_cast<long long>(kLargestCanvas >> 20));
        return false;
    }
    w->canvas = PictureSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
    w->shown = frameSize(*w, file.largestSide);
    w->frameBytes = static_cast<size_t>(w->shown.width) * w->shown.height * 3;
    w->rgb = static_cast<unsigned char *>(malloc(static_cast<size_t>(width) * height * 3));
    if (w->rgb == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for a %lldx%lld canvas",
                    static_cast<long long>(width), static_cast<long long>(height));
        return false;
    }
    return true;
}

bool wantsFrame(FrameWriter *w) {
    if (w->stopped) {
        return false;
    }
    // The first frame is always taken unless stopped; after it, a reader that wants no frames only
    // has the picture marked moving, with no problem noted.
    if (w->put >= 1 && !wantsEveryFrame(w->frames)) {
        if (w->frames != nullptr) {
            w->frames->moving = true;
        }
        w->stopped = true;
    } else if (w->put >= 1 && !roomForNext(*w)) {
        noteShownFrames(w, "the rest do not fit in the memory kept for frames");
        w->stopped = true;
    } else if (w->put >= kMostFrames) {
        noteShownFrames(w, "no more are kept");
        w->stopped = true;
    } else if (w->put >= 1 && w->frames->seconds > 0 && processorSeconds() > w->frames->seconds) {
        noteShownFrames(w, "the rest would take more processor time than a reading may have");
        w->stopped = true;
    }
    return !w->stopped;
}

void putFrame(FrameWriter *w, const unsigned char *rgba, int64_t delayMs) {
    const size_t pixels = static_cast<size_t>(w->canvas.width) * w->canvas.height;
    rgbaOverBlack(rgba, pixels, w->rgb);
    putRgbFrame(w, w->rgb, delayMs);
}

void putRgbFrame(FrameWriter *w, const unsigned char *rgb, int64_t delayMs) {
    if (w->out->colour != nullptr) {
        // The conversion works in place, so the caller's buffer is copied into the canvas first
        // and left unchanged.
        if (rgb != w->rgb) {
            memcpy(w->rgb, rgb, static_cast<size_t>(w->canvas.width) * w->canvas.height * 3);
        }
        convertPicture(w->out->colour, w->rgb, w->canvas.width, w->canvas.height);
        rgb = w->rgb;
    }
    Shrinker shrinker = {};
    if (startShrinking(&shrinker, w->canvas, w->shown, true)) {
        const size_t row = static_cast<size_t>(w->canvas.width) * 3;
        for (int32_t y = 0; y < w->canvas.height; ++y) {
            shrinkRow(&shrinker, rgb + y * row);
        }
    }
    unsigned char *shown = finishShrinking(&shrinker);
    if (shown == nullptr) {
        noteProblem(w->out, Problem::kOutOfMemory, "not enough memory for its frames");
        w->stopped = true;
        return;
    }
    // The first frame's shown buffer becomes the decoded picture and is owned by it; later ones
    // are freed once copied into the room.
    if (w->put == 0) {
        discardPicture(w->out);
        w->out->data = shown;
        w->out->width = w->shown.width;
        w->out->height = w->shown.height;
        w->out->rowsCame = w->shown.height;
    }
    // A frame that does not fit is still counted in put, so the first stays the picture even
    // without room.
    if (roomForNext(*w)) {
        memcpy(w->frames->room + w->put * w->frameBytes, shown, w->frameBytes);
        w->frames->delaysMs[w->put] =
            static_cast<uint32_t>(delayMs < 20 ? 100 : std::min<int64_t>(delayMs, UINT32_MAX));
    }
    if (w->put > 0) {
        free(shown);
    }
    ++w->put;
}

void finishFrames(FrameWriter *w, uint32_t plays) {
    if (w->out == nullptr) {
        return; // never started: the file failed before its canvas was told
    }
    if (wantsEveryFrame(w->frames) && w->put > 1) {
        w->frames->count = w->put;
        w->frames->plays = plays;
        w->frames->moving = true;
    }
    w->out->colour = nullptr; // the frames are converted already
    free(w->rgb);
    w->rgb = nullptr;
}
