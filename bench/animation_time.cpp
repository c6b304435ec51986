// Plays a 1000-frame 1000 x 1000 GIF (40 ms a frame: 25 a second, looping)
// in a program and watches it from outside:
//   animation_time FOLDER PROGRAM [SECONDS]
// The GIF (FOLDER/moving.gif, written once) has moving stripes, and two
// marker blocks whose colours spell the frame's number. From when the window
// shows a frame that is not the first, the markers are read every 2 ms for
// SECONDS (10); each frame's time on screen is the time between the changes
// seen.
//   -> start_ms=... frames=... skipped=... fps=... on_screen_ms_median=...
//      error_ms_p95=... error_ms_max=... rss_mib=... rss_peak_mib=...
// Needs DISPLAY; meant for a private X server.

#include "viewer_process.h"
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kSide = 1000;
const int kFrames = 1000;
const int kDelayCs = 4;
const int kStripes = 190; // colours 0..189; 190..229 the first marker, 230..254 the second
const int kFirstMarkers = 40;
const int kSecondMarkers = 25; // together they tell every frame of the 1000
static_assert(kFirstMarkers * kSecondMarkers == kFrames, "every frame told apart");

GifColorType paletteColour(int index) {
    if (index < kStripes) {
        return GifColorType{static_cast<GifByteType>(index), static_cast<GifByteType>(255 - index),
                            static_cast<GifByteType>(80 + index / 4)};
    }
    if (index < kStripes + kFirstMarkers) {
        const int k = index - kStripes;
        return GifColorType{static_cast<GifByteType>(10 + k * 6), 0, 255};
    }
    const int k = index - kStripes - kFirstMarkers;
    return GifColorType{255, static_cast<GifByteType>(10 + k * 10), 0};
}

// Frame i's row y: stripes moving with i, and the two markers.
void frameRow(int i, int y, std::vector<GifPixelType> *row) {
    for (int x = 0; x < kSide; ++x) {
        (*row)[x] = static_cast<GifPixelType>((x + y + 7 * i) / 8 % kStripes);
    }
    if (y >= 350 && y < 650) {
        for (int x = 150; x < 450; ++x) {
            (*row)[x] = static_cast<GifPixelType>(kStripes + i % kFirstMarkers);
        }
        for (int x = 550; x < 850; ++x) {
            (*row)[x] = static_cast<GifPixelType>(kStripes + kFirstMarkers +
                                                  i / kFirstMarkers % kSecondMarkers);
        }
    }
}

bool writeGif(const std::string &path) {
    int error = 0;
    GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) {
        return false;
    }
    GifColorType colours[256] = {};
    for (int i = 0; i < kStripes + kFirstMarkers + kSecondMarkers; ++i) {
        colours[i] = paletteColour(i);
    }
    ColorMapObject *map = GifMakeMapObject(256, colours);
    bool ok = EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map) == GIF_OK;
    const GifByteType loop[3] = {1, 0, 0}; // for ever
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    std::vector<GifPixelType> row(kSide);
    for (int i = 0; ok && i < kFrames; ++i) {
        const GifByteType control[4] = {0, kDelayCs, 0, 0};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < kSide; ++y) {
            frameRow(i, y, &row);
            ok = EGifPutLine(gif, row.data(), kSide) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// The palette entry among `count` from `first` nearest the pixel; -1 when none is near.
int nearestMarker(unsigned long pixel, int first, int count) {
    const int r = static_cast<int>(pixel >> 16 & 255);
    const int g = static_cast<int>(pixel >> 8 & 255);
    const int b = static_cast<int>(pixel & 255);
    int best = -1;
    int bestDistance = 3 * 4 * 4;
    for (int k = 0; k < count; ++k) {
        const GifColorType c = paletteColour(first + k);
        const int distance =
            (r - c.Red) * (r - c.Red) + (g - c.Green) * (g - c.Green) + (b - c.Blue) * (b - c.Blue);
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

// The frame's number that the window shows; -1: none. Both
// markers are read at once, from the same frame.
int shownFrame(Display *display, Window window) {
    XImage *image = XGetImage(display, window, 342, 300, 117, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return -1;
    }
    const int first = nearestMarker(XGetPixel(image, 0, 0) & 0xffffff, kStripes, kFirstMarkers);
    const int second = nearestMarker(XGetPixel(image, 116, 0) & 0xffffff, kStripes + kFirstMarkers,
                                     kSecondMarkers);
    XDestroyImage(image);
    return first < 0 || second < 0 ? -1 : second * kFirstMarkers + first;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s FOLDER PROGRAM [SECONDS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc == 4 ? atof(argv[3]) : 10;
    const std::string gif = std::string(argv[1]) + "/moving.gif";
    struct stat status = {};
    if (stat(gif.c_str(), &status) != 0 && !writeGif(gif)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], gif.c_str());
        return 1;
    }
    Display *display = openDisplay(argv[0]);
    if (display == nullptr) {
        return 1;
    }
    const auto begin = Clock::now();
    const pid_t program = startInFolder(argv[1], argv[2], "moving.gif");
    Window window = 0;
    int frame = -1;
    while (Clock::now() - begin < std::chrono::seconds(60) && (frame <= 0)) {
        window = window != 0
                     ? window
                     : findViewableWindow(display, DefaultRootWindow(display), "SDL + OpenGL");
        frame = window != 0 ? shownFrame(display, window) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::vector<double> onScreen;
    int frames = 0;
    int skipped = 0;
    auto changed = Clock::now();
    const auto watching = changed;
    double rss = 0;
    const bool playing = frame > 0;
    while (playing && Clock::now() - watching < std::chrono::duration<double>(seconds)) {
        const int now = shownFrame(display, window);
        if (now >= 0 && now != frame) {
            const auto at = Clock::now();
            onScreen.push_back(std::chrono::duration<double, std::milli>(at - changed).count());
            skipped += (now - frame + kFrames) % kFrames - 1;
            ++frames;
            frame = now;
            changed = at;
        }
        if (frames == 100) {
            rss = memoryMiB(std::to_string(program), "VmRSS:");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double peak = memoryMiB(std::to_string(program), "VmHWM:");
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    if (frames < 2) {
        fprintf(stderr, "%s: the animation did not play\n", argv[0]);
        return 1;
    }
    onScreen.erase(onScreen.begin()); // from when watching began
    std::vector<double> errors;
    for (const double ms : onScreen) {
        errors.push_back(std::fabs(ms - kDelayCs * 10));
    }
    printf("start_ms=%.0f frames=%d skipped=%d fps=%.1f on_screen_ms_median=%.1f "
           "error_ms_p95=%.1f error_ms_max=%.1f rss_mib=%.0f rss_peak_mib=%.0f\n",
           startMs, frames, skipped, frames / seconds, percentile(onScreen, 0.5),
           percentile(errors, 0.95), percentile(errors, 1.0), rss, peak);
    return 0;
}
