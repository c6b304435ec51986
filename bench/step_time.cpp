// Starts a program on one picture of a folder whose pictures each have a
// centre of their own colour, and times its steps through them:
//   step_time ROUNDS STEPS FOLDER PROGRAM FIRST
// First it brings the first picture nearer (+) and times the key to the
// frame that shows it read again at the larger size: the second frame
// drawn after the key (the first shows the texture before, larger).
// Each round steps to a picture read ahead (Right, then Left) and jumps to
// the last and the first (End, then Home; read ahead too, after the
// neighbours), each once the program's children have ended, and measures
// from the key to the first changed centre pixel, in milliseconds and in
// frames drawn (counted through the X server's DAMAGE extension, the
// changed frame included). Then STEPS steps back and forth, each awaited,
// with the program's resident memory after the first 20 and after the last.
//   -> zoom_ms=... ahead_ms=... ahead_frames=... jump_ms=... jump_frames=...
//      rss_before_mib=... rss_after_mib=...
// Needs DISPLAY; meant for a private X server.

#include "viewer_process.h"
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
    Display *display;
    Window window;
    Damage damage;
    int damageEvent;
    pid_t program;
};

unsigned long centre(const Session &s) {
    XImage *image = XGetImage(s.display, s.window, 400, 300, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

// Frames drawn since last asked; with `wait`, waits (up to a second) for one.
long framesDrawn(Session *s, bool wait = false) {
    if (wait && XPending(s->display) == 0) {
        pollfd connection = {ConnectionNumber(s->display), POLLIN, 0};
        poll(&connection, 1, 1000);
    }
    long frames = 0;
    while (XPending(s->display) > 0) {
        XEvent event;
        XNextEvent(s->display, &event);
        if (event.type == s->damageEvent + XDamageNotify) {
            XDamageSubtract(s->display, s->damage, None, None);
            ++frames;
        }
    }
    return frames;
}

// Whether a child of the program is reading a picture: confined by its
// filter (the program's other children, the one that starts them and one
// waiting for its task, are not).
bool isReading(pid_t pid) {
    const std::string task = std::to_string(pid);
    std::ifstream children("/proc/" + task + "/task/" + task + "/children");
    for (pid_t child = 0; children >> child;) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Seccomp:", 0) == 0 && line.find('2') != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// Waits until the program's readings have all ended.
void settle(const Session &s) {
    const auto start = Clock::now();
    while (isReading(s.program) && Clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Presses and releases `key`; when it was sent.
Clock::time_point pressKey(Session *s, const char *key) {
    const KeyCode code = XKeysymToKeycode(s->display, XStringToKeysym(key));
    const auto start = Clock::now();
    XTestFakeKeyEvent(s->display, code, True, CurrentTime);
    XTestFakeKeyEvent(s->display, code, False, CurrentTime);
    XFlush(s->display);
    return start;
}

// Presses `key` and waits for the centre to change: the milliseconds and the frames.
bool step(Session *s, const char *key, double *ms, long *frames) {
    const unsigned long before = centre(*s);
    framesDrawn(s);
    const auto start = pressKey(s, key);
    long drawn = 0;
    while (centre(*s) == before) { // looked at once a frame, so as not to slow the server
        drawn += framesDrawn(s, true);
        if (Clock::now() - start > std::chrono::seconds(20)) {
            return false;
        }
    }
    *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    *frames = drawn + framesDrawn(s);
    return true;
}

// Presses `key` and waits for the second frame after it: the milliseconds
// to it, or -1 when it does not come within 5 s.
double secondFrameMs(Session *s, const char *key) {
    framesDrawn(s);
    const auto start = pressKey(s, key);
    for (long drawn = 0; Clock::now() - start < std::chrono::seconds(5);) {
        drawn += framesDrawn(s, true);
        if (drawn >= 2) {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    return -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool open(Session *s, const char *folder, const char *program, const char *first) {
    s->program = startInFolder(folder, program, first);
    const auto begin = Clock::now();
    s->window = 0;
    while (Clock::now() - begin < std::chrono::seconds(20)) {
        s->window = findViewableWindow(s->display, DefaultRootWindow(s->display), "SDL + OpenGL");
        if (s->window != 0 && centre(*s) != 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int error = 0;
    if (s->window == 0 || !XDamageQueryExtension(s->display, &s->damageEvent, &error)) {
        return false;
    }
    s->damage = XDamageCreate(s->display, s->window, XDamageReportNonEmpty);
    // Keys go to the window under the pointer: there is no window manager.
    XWarpPointer(s->display, None, s->window, 0, 0, 0, 0, 10, 10);
    XSync(s->display, False);
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    const int rounds = argc == 6 ? atoi(argv[1]) : 0;
    const int steps = argc == 6 ? atoi(argv[2]) : 0;
    if (rounds <= 0 || steps < 0) {
        fprintf(stderr, "usage: %s ROUNDS STEPS FOLDER PROGRAM FIRST\n", argv[0]);
        return 2;
    }
    Session s = {};
    s.display = openDisplay(argv[0]);
    if (s.display == nullptr) {
        return 1;
    }
    if (!open(&s, argv[3], argv[4], argv[5])) {
        fprintf(stderr, "%s: no picture from %s\n", argv[0], argv[4]);
        return 1;
    }
    settle(s);
    const double zoomMs = secondFrameMs(&s, "plus");
    settle(s);
    pressKey(&s, "0"); // the start's view again
    std::vector<double> aheadMs, aheadFrames, coldMs, coldFrames;
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
        for (const char *key : {"Right", "End", "Left", "Home"}) {
            settle(s);
            double ms = 0;
            long frames = 0;
            ok = ok && step(&s, key, &ms, &frames);
            const bool ahead = strcmp(key, "Right") == 0 || strcmp(key, "Left") == 0;
            (ahead ? aheadMs : coldMs).push_back(ms);
            (ahead ? aheadFrames : coldFrames).push_back(static_cast<double>(frames));
        }
    }
    // Memory after a first 20 steps (five pictures held from then on) and
    // after the rest.
    settle(s);
    double before = 0;
    for (int i = 0, at = 0, direction = 1; ok && i < steps; ++i) {
        double ms = 0;
        long frames = 0;
        ok = step(&s, direction > 0 ? "Right" : "Left", &ms, &frames);
        at += direction;
        if (at == 0 || at == 19) {
            direction = -direction; // a folder of 20
        }
        if (i == 19) {
            before = memoryMiB(std::to_string(s.program), "VmRSS:");
        }
    }
    const double after = memoryMiB(std::to_string(s.program), "VmRSS:");
    kill(s.program, SIGTERM);
    waitpid(s.program, nullptr, 0);
    XCloseDisplay(s.display);
    if (!ok) {
        fprintf(stderr, "%s: a step did not show\n", argv[0]);
        return 1;
    }
    printf("zoom_ms=%.1f ahead_ms=%.1f ahead_frames=%.0f jump_ms=%.1f jump_frames=%.0f "
           "rss_before_mib=%.1f rss_after_mib=%.1f\n",
           zoomMs, median(aheadMs), median(aheadFrames), median(coldMs), median(coldFrames), before,
           after);
    return 0;
}
