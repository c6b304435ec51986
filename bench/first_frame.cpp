// Starts a program in a folder, times how long it takes until its window
// "SDL + OpenGL" shows something other than black in the middle, and reads
// the program's memory from /proc: its peak once the frame is up, and what it
// keeps a little later. Repeats that and prints the medians on one line:
//   first_frame RUNS FOLDER PROGRAM [PICTURE]
//   -> startup_ms=... peak_mib=... steady_mib=...
// Needs DISPLAY; meant for a private X server.

#include "viewer_process.h"
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *const kTitle = "SDL + OpenGL";
const auto kTimeout = std::chrono::seconds(60);

struct Sample {
    double startupMs;
    double peakMiB;
    double steadyMiB;
};

bool centreIsLit(Display *display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return false;
    }
    XImage *image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    const bool lit = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
    XDestroyImage(image);
    return lit;
}

bool measure(Display *display, const char *folder, const char *program, const char *picture,
             Sample *sample) {
    const auto begin = Clock::now();
    const pid_t pid = startInFolder(folder, program, picture);
    Window window = 0;
    bool lit = false;
    while (!lit && Clock::now() - begin < kTimeout && waitpid(pid, nullptr, WNOHANG) == 0) {
        if (window == 0) {
            window = findViewableWindow(display, DefaultRootWindow(display), kTitle);
        }
        lit = window != 0 && centreIsLit(display, window);
        if (!lit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const auto frame = Clock::now();
    if (lit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let it settle
        sample->startupMs = std::chrono::duration<double, std::milli>(frame - begin).count();
        sample->peakMiB = memoryMiB(std::to_string(pid), "VmHWM:");
        sample->steadyMiB = memoryMiB(std::to_string(pid), "VmRSS:");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return lit;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
    const int runs = argc == 4 || argc == 5 ? atoi(argv[1]) : 0;
    if (runs <= 0) {
        fprintf(stderr, "usage: %s RUNS FOLDER PROGRAM [PICTURE]\n", argv[0]);
        return 2;
    }
    Display *display = openDisplay(argv[0]);
    if (display == nullptr) {
        return 1;
    }
    std::vector<double> startup, peak, steady;
    for (int run = 0; run < runs; ++run) {
        Sample sample = {};
        if (!measure(display, argv[2], argv[3], argc == 5 ? argv[4] : nullptr, &sample)) {
            fprintf(stderr, "%s: no frame from %s\n", argv[0], argv[3]);
            return 1;
        }
        startup.push_back(sample.startupMs);
        peak.push_back(sample.peakMiB);
        steady.push_back(sample.steadyMiB);
    }
    printf("startup_ms=%.0f peak_mib=%.1f steady_mib=%.1f\n", median(startup), median(peak),
           median(steady));
    XCloseDisplay(display);
    return 0;
}
