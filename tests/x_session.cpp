/*
 * Runs end-to-end tests against a private Xvfb server: launch forks and execs children with their
 * output sent to temporary files, and startXServer reads the display number Xvfb reports on a pipe
 * and exports it as DISPLAY. Each X helper opens its own short-lived connection through
 * openDisplay, which installs a handler that counts X errors in the shared g_xErrors instead of
 * ending the process. closeDisplay syncs first, so that count covers every request sent.
 * findWindow must run once the server and the program are up; the window id it returns feeds
 * screenshot, readPixel, sendInput, sendCloseRequest and the frame counter.
 */
#include "x_session.h"

#include "test_support.h"
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Replaced only when a screenshot parses; cleared by forgetLastScreenshot.
Picture g_lastScreenshot; // the last screenshot() took

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs only in the forked child. _exit skips the parent's atexit handlers and copied stdio
// buffers, and status 127 marks a failed chdir or exec, which waitForExit then returns.
[[noreturn]] void execChild(const Launch &what, int outputFd, int errorFd) {
    if (!what.directory.empty() && chdir(what.directory.c_str()) != 0) {
        _exit(127);
    }
    for (const std::string &name : what.unsetEnv) {
        unsetenv(name.c_str());
    }
    for (const std::string &setting : what.setEnv) {
        // putenv keeps the pointer it is given, so the string is duplicated to outlive `setting`;
        // the child execs or exits right after.
        putenv(strdup(setting.c_str()));
    }
    // The mkstemp descriptors survive fork, so the child's standard output and error land in the
    // files whose paths the parent kept.
    dup2(outputFd, STDOUT_FILENO);
    dup2(errorFd, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &arg : what.argv) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // execvp searches PATH for argv[0] and returns only on failure.
    execvp(argv[0], argv.data());
    _exit(127);
}

int g_xErrors = 0; // X errors our own requests met since the display was opened

// A window can go away between two requests: count the error instead of
// letting Xlib end the test, and let the caller fail or look again.
int countXError(Display *, XErrorEvent *) {
    ++g_xErrors;
    return 0;
}

Display *openDisplay() {
    // The handler is process-wide and the counter is shared by all connections, so each open
    // resets it for all of them.
    XSetErrorHandler(countXError);
    g_xErrors = 0;
    return XOpenDisplay(nullptr);
}

// Waits until the server has handled every request; false when any failed.
bool closeDisplay(Display *display) {
    // Without XSync, errors from still-queued requests could arrive after the count is read.
    XSync(display, False);
    XCloseDisplay(display);
    return g_xErrors == 0;
}

} // namespace

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ChildProcess launch(const Launch &what) {
    ChildProcess child;
    char output[] = "/tmp/viewer_output_XXXXXX";
    char errors[] = "/tmp/viewer_errors_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so the arrays hold the real paths afterwards.
    const int outputFd = mkstemp(output);
    const int errorFd = mkstemp(errors);
    child.outputPath = output;
    child.errorPath = errors;
    child.pid = fork();
    if (child.pid == 0) {
        execChild(what, outputFd, errorFd);
    }
    // The parent closes its copies; the child keeps its own.
    close(outputFd);
    close(errorFd);
    return child;
}

int waitForExit(ChildProcess *process, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    // Polls every 20 ms with WNOHANG so the wait can time out; 1 second gives about 50 polls. Once
    // reaped, pid becomes -1 so later calls skip it.
    while (process->pid > 0 && secondsSince(start) < seconds) {
        int status = 0;
        const pid_t done = waitpid(process->pid, &status, WNOHANG);
        if (done == process->pid) {
            process->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        sleepSeconds(0.02);
    }
    return -1;
}

bool isRunning(const ChildProcess &process) {
    // waitpid returns 0 while the child runs; a child that has ended is reaped here, and later
    // calls then get -1.
    return process.pid > 0 && waitpid(process.pid, nullptr, WNOHANG) == 0;
}

void stopProcess(ChildProcess *process) {
    if (process->pid > 0) {
        // The blocking waitpid after SIGKILL reaps the child so no zombie remains.
        kill(process->pid, SIGKILL);
        waitpid(process->pid, nullptr, 0);
        process->pid = -1;
    }
    // The output files are removed even when the process was already reaped.
    for (const std::string &path : {process->outputPath, process->errorPath}) {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
}

bool startXServer(ChildProcess *server, const char *screen) {
    int ready[2];
    if (pipe(ready) != 0) {
        return false;
    }
    Launch xvfb;
    // With -displayfd Xvfb picks a free display and writes its number and a newline to that
    // descriptor.
    xvfb.argv = {"Xvfb",     "-displayfd", std::to_string(ready[1]),
                 "-screen",  "0",          screen,
                 "-noreset", "-nolisten",  "tcp"};
    *server = launch(xvfb);
    // With the parent's write end closed, read sees end-of-file if Xvfb dies without writing, so
    // the loop cannot block forever.
    close(ready[1]);
    std::string display;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        display += c;
    }
    close(ready[0]);
    if (display.empty()) {
        return false;
    }
    // "99\n" read from the pipe gives DISPLAY=:99.
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
}

bool runCommand(const std::string &command) {
    return system(command.c_str()) == 0;
}

// A window with the title can be made and replaced while the program sets up
// its video mode (the classic SDL 1.2 does so). The one it draws in is on
// screen and stays: take a window only once it has been viewable for a while.
unsigned long findWindow(const std::string &title, double seconds) {
    Display *display = openDisplay();
    if (display == nullptr) {
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    Window candidate = 0;
    int sightings = 0;
    const int kSightings = 6; // 0.3 s
    while (sightings < kSightings && secondsSince(start) < seconds) {
        // Reset so only this pass's errors count.
        g_xErrors = 0;
        const Window found = findViewableWindow(display, DefaultRootWindow(display), title.c_str());
        XSync(display, False);
        // An error means something changed under the search: look again.
        sightings = found != 0 && found == candidate && g_xErrors == 0 ? sightings + 1 : 0;
        candidate = found;
        sleepSeconds(0.05);
    }
    closeDisplay(display);
    return sightings >= kSightings ? candidate : 0;
}

bool screenshot(unsigned long window, Picture *picture) {
    const std::string command =
        "xwd -silent -id " + std::to_string(window) + " 2>/dev/null | convert xwd:- ppm:-";
    FILE *in = popen(command.c_str(), "r");
    if (in == nullptr) {
        return false;
    }
    const bool ok = readPpm(in, false, &picture->width, &picture->height, &picture->rgb);
    if (ok) {
        g_lastScreenshot = *picture;
    }
    // pclose gives the shell's status, which for a pipeline is convert's.
    return pclose(in) == 0 && ok;
}

void forgetLastScreenshot() {
    g_lastScreenshot = Picture{};
}

std::vector<unsigned char> lastScreenshotPpm() {
    const Picture &last = g_lastScreenshot;
    if (last.rgb.empty()) {
        return {};
    }
    const std::string header =
        "P6 " + std::to_string(last.width) + " " + std::to_string(last.height) + " 255\n";
    std::vector<unsigned char> ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), last.rgb.begin(), last.rgb.end());
    return ppm;
}

bool readPixel(unsigned long window, int x, int y, unsigned char rgb[3]) {
    Display *display = openDisplay();
    if (display == nullptr) {
        return false;
    }
    // A 1 x 1 image at (x, y) in window coordinates.
    XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image != nullptr) {
        const unsigned long pixel = XGetPixel(image, 0, 0);
        const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
        for (int i = 0; i < 3; ++i) {
            unsigned long mask = masks[i];
            unsigned long value = pixel & mask;
            // Shift mask and value together until the mask's low bit is set: red_mask 0xff0000 and
            // pixel 0x12ab34 give 0x120000, shifted 16 to 0x12.
            while (mask != 0 && (mask & 1) == 0) {
                mask >>= 1;
                value >>= 1;
            }
            rgb[i] = static_cast<unsigned char>(value);
        }
        XDestroyImage(image);
    }
    return closeDisplay(display) && image != nullptr;
}

Picture waitForPicture(unsigned long window, const std::function<bool(const Picture &)> &done,
                       double seconds) {
    const auto start = std::chrono::steady_clock::now();
    Picture picture;
    // do-while takes at least one screenshot even for zero seconds; on timeout the last picture
    // comes back unaccepted, so callers check it again.
    do {
        if (screenshot(window, &picture) && done(picture)) {
            break;
        }
        sleepSeconds(0.05);
    } while (secondsSince(start) < seconds);
    return picture;
}

bool sendCloseRequest(unsigned long window) {
    Display *display = openDisplay();
    if (display == nullptr) {
        return false;
    }
    // Zero-filling leaves the unused data words 0.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    return closeDisplay(display) && sent != 0;
}

bool sendInput(unsigned long window, const std::vector<InputStep> &steps) {
    Display *display = openDisplay();
    if (display == nullptr) {
        return false;
    }
    int left = 0;
    int top = 0;
    Window child = 0;
    // The window's origin in root coordinates, since XTest motion takes screen positions.
    bool ok = XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top,
                                    &child) != 0;
    for (const InputStep &step : steps) {
        switch (step.kind) {
        case InputStep::Move:
            // Screen -1 means the current screen; window coordinates are shifted by the origin.
            XTestFakeMotionEvent(display, -1, left + step.x, top + step.y, CurrentTime);
            break;
        case InputStep::Press:
        case InputStep::Release:
            XTestFakeButtonEvent(display, step.button, step.kind == InputStep::Press, CurrentTime);
            break;
        case InputStep::KeyDown:
        case InputStep::KeyUp: {
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(step.key));
            // An unknown keysym name yields code 0, which makes the result false.
            ok = ok && code != 0;
            XTestFakeKeyEvent(display, code, step.kind == InputStep::KeyDown, CurrentTime);
            break;
        }
        }
    }
    return closeDisplay(display) && ok;
}

void stopCountingFrames(FrameCounter *counter) {
    auto *display = static_cast<Display *>(counter->display);
    // A second call finds display null and does nothing.
    if (display != nullptr) {
        if (counter->damage != 0) {
            XDamageDestroy(display, counter->damage);
        }
        closeDisplay(display);
        counter->display = nullptr;
    }
}

bool startCountingFrames(unsigned long window, FrameCounter *counter) {
    *counter = FrameCounter{};
    Display *display = openDisplay();
    if (display == nullptr) {
        return false;
    }
    counter->display = display;
    int errorBase = 0;
    // damageEvent receives the extension's event base, which countFrames needs to recognise its
    // events.
    if (XDamageQueryExtension(display, &counter->damageEvent, &errorBase)) {
        counter->damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    }
    // XSync makes an error from XDamageCreate on a vanished window show in g_xErrors.
    XSync(display, False);
    if (counter->damage == 0 || g_xErrors != 0) { // no extension, or the window is gone
        stopCountingFrames(counter);
        return false;
    }
    return true;
}

long countFrames(FrameCounter *counter) {
    auto *display = static_cast<Display *>(counter->display);
    // Drains only events already queued, never blocking; each call adds to the running total.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // One swap can report several raw rectangles; counting only the notification whose `more`
        // is false counts one frame per batch, so flags true, true, false count once.
        if (event.type == counter->damageEvent + XDamageNotify &&
            !reinterpret_cast<XDamageNotifyEvent &>(event).more) {
            ++counter->frames;
        }
    }
    return counter->frames;
}
