#ifndef VIEWER_PROCESS_H
#define VIEWER_PROCESS_H

// What the benchmarks that run the viewer share: the display they look at
// it on, starting it in a folder, and reading a process's memory from /proc.

#include <X11/Xlib.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// The display, where a window that goes away while it is looked at is no
// reason to stop (its errors are ignored); null, said on standard error
// for `program`, when it cannot be opened.
inline Display *openDisplay(const char *program) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fprintf(stderr, "%s: cannot open the display\n", program);
        return nullptr;
    }
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    return display;
}

// Starts `program` in `folder` with one argument (null: none), its
// standard output thrown away.
inline pid_t startInFolder(const char *folder, const char *program, const char *argument) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        if (chdir(folder) != 0) {
            _exit(127);
        }
        execl(program, program, argument, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// A "Vm...:" field of /proc/PROCESS/status ("self" for this one), in MiB.
inline double memoryMiB(const std::string &process, const char *field) {
    std::ifstream in("/proc/" + process + "/status");
    std::string name;
    double kib = 0;
    while (in >> name) {
        if (name == field) {
            in >> kib;
            break;
        }
        std::getline(in, name);
    }
    return kib / 1024;
}

#endif
