// Starting the children from a small process of their own. Forked from the
// viewer once its window is up, a child would share the GL driver's memory
// copy-on-write, and the viewer's next frame would pay for copying every
// page it writes (50 ms here). The starter is forked while the viewer is
// small; each child it forks is handed to the viewer (a subreaper) by an
// intermediate process that ends at once, so the viewer waits for it, and
// reads how it ended, as for a child of its own. The starter keeps one
// child forked ahead, waiting for its task with its heap made ready, so
// that a request costs the viewer only the messages to and fro.

#include "confinement.h"
#include "reply.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_starter = -1; // the viewer's end of the socket to the starter; -1: none

// Sends `request` with its descriptors (the shared memory, then the pipe
// for its standard error).
bool sendRequest(int socket, const StartRequest &request, const int *fds, int count) {
    iovec data = {const_cast<StartRequest *>(&request), sizeof request};
    char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
}

// A request and its descriptors; false when the other end has gone (or,
// with `wait` false, when none has come yet).
bool receiveRequest(int socket, StartRequest *request, int fds[2], int *count, bool wait = true) {
    iovec data = {request, sizeof *request};
    char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const int flags = MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT);
    if (recvmsg(socket, &message, flags) != static_cast<ssize_t>(sizeof *request)) {
        return false;
    }
    const cmsghdr *header = CMSG_FIRSTHDR(&message);
    *count = 0;
    if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
        *count = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        memcpy(fds, CMSG_DATA(header), *count * sizeof(int));
    }
    return true;
}

// Touches heap memory for the decoder while there is nothing else to do,
// so that decoding does not pay for a fault at its first touch of each
// page (dear in a virtual machine: 5 ms of a 12-megapixel JPEG's 17 here).
// Blocks up to 32 MiB come from the heap, and freed memory stays there.
void prepareHeap() {
    const size_t kReady = 16 << 20;
    const size_t kPage = 4096;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    auto *volatile block = static_cast<char *>(malloc(kReady));
    for (size_t at = 0; block != nullptr && at < kReady; at += kPage) {
        block[at] = 0;
    }
    free(block);
}

// In a child forked ahead: once the intermediate has ended it is the
// viewer's; it makes its heap ready, opens the JPEG library and starts a
// first thread while it waits for its task, then maps the reply and
// becomes a reading child.
[[noreturn]] void waitForTask(int socket, pid_t viewer, pid_t intermediate) {
    while (getppid() == intermediate) {
        sched_yield();
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL); // it never outlives the viewer
    if (getppid() != viewer) {
        _exit(kExitNotConfined); // the viewer has gone meanwhile
    }
    StartRequest request;
    int fds[2] = {-1, -1};
    int count = 0;
    if (!receiveRequest(socket, &request, fds, &count, false)) {
        prepareHeap();
        preloadPictureLibraries();
        // The C library sets up threads with the first one it starts: the
        // child's confinement starts one, which then costs it little.
        pthread_t thread;
        if (pthread_create(
                &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0) {
            pthread_join(thread, nullptr);
        }
        if (!receiveRequest(socket, &request, fds, &count)) {
            _exit(kExitNotConfined); // the starter has gone
        }
    }
    ChildTask task = {};
    void *shared =
        acceptRequest(&request, count, &task)
            ? mmap(nullptr, task.sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0)
            : MAP_FAILED;
    if (shared == MAP_FAILED) {
        _exit(kExitNotConfined);
    }
    task.errorOutput = fds[1];
    task.shared = static_cast<unsigned char *>(shared);
    runChild(task);
}

// A child forked ahead of its task, and the socket its task goes down.
struct Waiting {
    pid_t child; // 0: none
    int socket;
};

// Forks a child that waits for its task, through an intermediate that
// ends at once, so that the child becomes the viewer's. False when it
// could not be had.
bool forkAhead(pid_t viewer, Waiting *waiting) {
    int pair[2];
    int pidPipe[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    if (pipe2(pidPipe, O_CLOEXEC) != 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        const pid_t self = getpid();
        const pid_t child = fork();
        if (child == 0) {
            close(pair[0]);
            waitForTask(pair[1], viewer, self);
        }
        _exit(write(pidPipe[1], &child, sizeof child) == sizeof child ? 0 : 1);
    }
    close(pair[1]);
    close(pidPipe[1]);
    pid_t child = -1;
    if (intermediate > 0) {
        if (read(pidPipe[0], &child, sizeof child) != sizeof child) {
            child = -1;
        }
        waitpid(intermediate, nullptr, 0); // then the child is the viewer's
    }
    close(pidPipe[0]);
    if (child <= 0) {
        close(pair[0]);
        return false;
    }
    *waiting = Waiting{child, pair[0]};
    return true;
}

// Hands the request to the child waiting for one (forked now if there is
// none); its pid, or -errno.
pid_t handOver(const StartRequest &request, const int fds[2], int count, pid_t viewer,
               Waiting *waiting) {
    if (waiting->child == 0 && !forkAhead(viewer, waiting)) {
        return -EAGAIN;
    }
    const pid_t child =
        sendRequest(waiting->socket, request, fds, count) ? waiting->child : -EAGAIN;
    close(waiting->socket); // a child that got nothing ends at this
    *waiting = Waiting{0, -1};
    return child;
}

[[noreturn]] void serve(int socket, pid_t viewer) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != viewer) {
        _exit(0);
    }
    // None of the viewer's descriptors but the standard ones (a named
    // stdin is opened by the children): an end of a child's pipe kept here
    // would keep the child from learning that the viewer closed its own.
    close_range(3, static_cast<unsigned>(socket) - 1, 0);
    close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
    Waiting waiting = {0, -1};
    StartRequest request;
    int fds[2] = {-1, -1};
    int count = 0;
    // Not ahead of the second request: the first is the picture the viewer
    // starts with, often the only one, and a child made ready beside it
    // would take the processor from the window being made.
    for (bool first = true; receiveRequest(socket, &request, fds, &count); first = false) {
        const bool complete = count == 2;
        const pid_t child = complete ? handOver(request, fds, count, viewer, &waiting) : -EINVAL;
        for (int i = 0; i < count; ++i) {
            close(fds[i]);
        }
        if (send(socket, &child, sizeof child, MSG_NOSIGNAL) != sizeof child) {
            break;
        }
        if (!first) {
            forkAhead(viewer, &waiting); // for the next request, off its path
        }
    }
    _exit(0);
}

} // namespace

bool acceptRequest(StartRequest *request, int count, ChildTask *task) {
    *task = request->task;
    request->name[sizeof request->name - 1] = '\0';
    task->name = request->name;
    task->file = -1;
    task->errorOutput = -1;
    task->shared = nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return count == 2 && task->sharedSize >= kPixelsOffset && task->sharedSize % page == 0 &&
           task->largestSide >= 0 && task->framesDownTo >= 0 && task->cpuSeconds >= 1 &&
           task->cpuSeconds <= (task->framesDownTo > 0 ? kFramesCpuSeconds : kReadingCpuSeconds) &&
           task->openError >= 0 && task->openError < 4096 && task->work != nullptr;
}

bool startChildStarter() {
    int sockets[2];
    if (g_starter >= 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        return g_starter >= 0;
    }
    const pid_t viewer = getpid();
    const pid_t starter = fork();
    if (starter == 0) {
        close(sockets[0]);
        serve(sockets[1], viewer);
    }
    close(sockets[1]);
    if (starter < 0) {
        close(sockets[0]);
        return false;
    }
    g_starter = sockets[0];
    return true;
}

pid_t startChild(const ChildTask &task, int sharedFd) {
    if (g_starter >= 0) {
        StartRequest request = {task, {}};
        strncpy(request.name, task.name, sizeof request.name - 1);
        const int fds[2] = {sharedFd, task.errorOutput};
        pid_t child = 0;
        if (sendRequest(g_starter, request, fds, 2) &&
            recv(g_starter, &child, sizeof child, 0) == sizeof child) {
            if (child < 0) {
                errno = -child;
                return -1;
            }
            return child;
        }
        close(g_starter); // gone: the viewer forks its children itself from now on
        g_starter = -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        runChild(task);
    }
    return child;
}
