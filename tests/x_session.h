#ifndef X_SESSION_H
#define X_SESSION_H

// A private X server for end-to-end tests: Xvfb, the program under test in
// it, input through XTEST and pictures read back with xwd.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // rows top to bottom

    const unsigned char *at(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
};

struct ChildProcess {
    pid_t pid = -1;
    std::string outputPath; // its standard output
    std::string errorPath;  // its standard error: where sanitizers report
};

struct Launch {
    std::vector<std::string> argv;
    std::string directory;
    std::vector<std::string> setEnv;   // NAME=VALUE
    std::vector<std::string> unsetEnv; // NAME
};

// Starts Xvfb on a free display with -noreset, its screen `screen`
// ("WIDTHxHEIGHTxDEPTH"), and makes it this process's DISPLAY; returns
// false when it cannot start.
bool startXServer(ChildProcess *server, const char *screen = "1024x768x24");
void stopProcess(ChildProcess *process);

ChildProcess launch(const Launch &what);
// Waits for the process to end; its exit status, or -1 when it did not end
// in time or ended by a signal.
int waitForExit(ChildProcess *process, double seconds);
bool isRunning(const ChildProcess &process);

// Runs a shell command; true when it exits with status 0.
bool runCommand(const std::string &command);
// The window on screen with this exact title, once it has stayed the same for
// a moment; 0 when none does in time.
unsigned long findWindow(const std::string &title, double seconds);
bool screenshot(unsigned long window, Picture *picture);
// The last screenshot taken, as a PPM file's bytes (empty: none yet), for
// a failing test to keep.
std::vector<unsigned char> lastScreenshotPpm();
void forgetLastScreenshot();
// One pixel of the window, read straight from the server (far quicker than
// a screenshot); false when the window is gone.
bool readPixel(unsigned long window, int x, int y, unsigned char rgb[3]);
// Takes screenshots until `done` accepts one or the time is up; returns the last.
Picture waitForPicture(unsigned long window, const std::function<bool(const Picture &)> &done,
                       double seconds);
// One step of synthesized input; positions are in window coordinates.
struct InputStep {
    enum Kind { Move, Press, Release, KeyDown, KeyUp } kind;
    int x = 0;            // Move
    int y = 0;            // Move
    int button = 0;       // Press, Release
    const char *key = ""; // KeyDown, KeyUp: a keysym name such as "space"
};

// Hands all the steps to the X server through XTEST in one go, so that they
// queue up at the program faster than it takes them. False when the server
// refused any of it (the window gone, say).
bool sendInput(unsigned long window, const std::vector<InputStep> &steps);
// Counts the frames a window shows: each swap of its buffers damages the
// window once, which the X server's DAMAGE extension reports.
struct FrameCounter {
    void *display = nullptr; // a connection of its own
    unsigned long damage = 0;
    int damageEvent = 0; // the extension's first event code
    long frames = 0;
};

// False when the server cannot report damage, or the window is gone.
bool startCountingFrames(unsigned long window, FrameCounter *counter);
// The frames shown since counting started.
long countFrames(FrameCounter *counter);
void stopCountingFrames(FrameCounter *counter);

// Asks the window to close the way a desktop does: WM_DELETE_WINDOW.
bool sendCloseRequest(unsigned long window);
void sleepSeconds(double seconds);

#endif
