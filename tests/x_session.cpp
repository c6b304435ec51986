#include "x_session.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void execChild(const Launch &what, int outputFd, int errorFd) {
    if (!what.directory.empty() && chdir(what.directory.c_str()) != 0) {
        _exit(127);
    }
    for (const std::string &name : what.unsetEnv) {
        unsetenv(name.c_str());
    }
    for (const std::string &setting : what.setEnv) {
        putenv(strdup(setting.c_str()));
    }
    dup2(outputFd, STDOUT_FILENO);
    dup2(errorFd, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &arg : what.argv) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Token of a PPM header, skipping white space and comments.
bool readPpmNumber(FILE *in, int *value) {
    int c = fgetc(in);
    while (c == '#' || isspace(c)) {
        if (c == '#') {
            while (c != '\n' && c != EOF) {
                c = fgetc(in);
            }
        }
        c = fgetc(in);
    }
    ungetc(c, in);
    return fscanf(in, "%d", value) == 1;
}

bool readPpm(FILE *in, Picture *picture) {
    int maxValue = 0;
    if (fgetc(in) != 'P' || fgetc(in) != '6' || !readPpmNumber(in, &picture->width) ||
        !readPpmNumber(in, &picture->height) || !readPpmNumber(in, &maxValue) || maxValue != 255) {
        return false;
    }
    fgetc(in); // the one white-space byte before the pixels
    picture->rgb.resize(static_cast<size_t>(picture->width) * picture->height * 3);
    return fread(picture->rgb.data(), 1, picture->rgb.size(), in) == picture->rgb.size();
}

} // namespace

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ChildProcess launch(const Launch &what) {
    ChildProcess child;
    char output[] = "/tmp/viewer_output_XXXXXX";
    char errors[] = "/tmp/viewer_errors_XXXXXX";
    const int outputFd = mkstemp(output);
    const int errorFd = mkstemp(errors);
    child.outputPath = output;
    child.errorPath = errors;
    child.pid = fork();
    if (child.pid == 0) {
        execChild(what, outputFd, errorFd);
    }
    close(outputFd);
    close(errorFd);
    return child;
}

int waitForExit(ChildProcess *process, double seconds) {
    const auto start = std::chrono::steady_clock::now();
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
    return process.pid > 0 && waitpid(process.pid, nullptr, WNOHANG) == 0;
}

void stopProcess(ChildProcess *process) {
    if (process->pid > 0) {
        kill(process->pid, SIGKILL);
        waitpid(process->pid, nullptr, 0);
        process->pid = -1;
    }
    for (const std::string &path : {process->outputPath, process->errorPath}) {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool startXServer(ChildProcess *server) {
    int ready[2];
    if (pipe(ready) != 0) {
        return false;
    }
    Launch xvfb;
    xvfb.argv = {"Xvfb",     "-displayfd", std::to_string(ready[1]),
                 "-screen",  "0",          "1024x768x24",
                 "-noreset", "-nolisten",  "tcp"};
    *server = launch(xvfb);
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
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
}

bool runCommand(const std::string &command) {
    return system(command.c_str()) == 0;
}

unsigned long findWindow(const std::string &title, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "xdotool search --name '^" + title + "$' 2>/dev/null";
    while (secondsSince(start) < seconds) {
        FILE *in = popen(command.c_str(), "r");
        unsigned long window = 0;
        const bool found = in != nullptr && fscanf(in, "%lu", &window) == 1;
        if (in != nullptr) {
            pclose(in);
        }
        if (found) {
            return window;
        }
        sleepSeconds(0.05);
    }
    return 0;
}

bool screenshot(unsigned long window, Picture *picture) {
    const std::string command =
        "xwd -silent -id " + std::to_string(window) + " 2>/dev/null | convert xwd:- ppm:-";
    FILE *in = popen(command.c_str(), "r");
    if (in == nullptr) {
        return false;
    }
    const bool ok = readPpm(in, picture);
    return pclose(in) == 0 && ok;
}

Picture waitForPicture(unsigned long window, const std::function<bool(const Picture &)> &done,
                       double seconds) {
    const auto start = std::chrono::steady_clock::now();
    Picture picture;
    do {
        if (screenshot(window, &picture) && done(picture)) {
            break;
        }
        sleepSeconds(0.05);
    } while (secondsSince(start) < seconds);
    return picture;
}

bool sendCloseRequest(unsigned long window) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return sent != 0;
}

bool sendInput(unsigned long window, const std::vector<InputStep> &steps) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    int left = 0;
    int top = 0;
    Window child = 0;
    bool ok = XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top,
                                    &child) != 0;
    for (const InputStep &step : steps) {
        switch (step.kind) {
        case InputStep::Move:
            XTestFakeMotionEvent(display, -1, left + step.x, top + step.y, CurrentTime);
            break;
        case InputStep::Press:
        case InputStep::Release:
            XTestFakeButtonEvent(display, step.button, step.kind == InputStep::Press, CurrentTime);
            break;
        case InputStep::KeyDown:
        case InputStep::KeyUp: {
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(step.key));
            ok = ok && code != 0;
            XTestFakeKeyEvent(display, code, step.kind == InputStep::KeyDown, CurrentTime);
            break;
        }
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    return ok;
}

long memoryKiB(pid_t pid, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    long value = -1;
    while (in >> name) {
        if (name == field) {
            in >> value;
            break;
        }
        std::getline(in, name);
    }
    return value;
}
