#ifndef CONFINED_CONFINEMENT_H
#define CONFINED_CONFINEMENT_H

// The child's side: confine itself, read, reply, end.

#include "confined_reader.h"

#include <climits>

struct ChildTask {
    int file;        // set in the child, which opens `name`: -1 when it could not
    int openError;   // then errno from opening it; set ahead: not to be opened
    int errorOutput; // where the child's standard error goes
    const char *name;
    int32_t largestSide;
    int32_t framesDownTo; // every frame of a moving picture, as small as this to fit; 0: the first
    int cpuSeconds;
    unsigned char *shared; // the reply, kPixelsOffset + room for the pixels
    size_t sharedSize;
    ChildWork work;
};

// A task as it goes down the starter's socket: the child's own name
// stands in place of the sender's pointer, and its reply and standard
// error come as descriptors beside it.
struct StartRequest {
    ChildTask task; // `work` holds here: the starter is a copy of the viewer
    char name[PATH_MAX];
};

// The task in a request that came with `count` descriptors, checked: false
// when any field is out of bounds. Its name then points into the request.
bool acceptRequest(StartRequest *request, int count, ChildTask *task);

// Runs in the new child: never returns.
[[noreturn]] void runChild(const ChildTask &task);

// Starts a child for `task`, whose reply memory `sharedFd` holds (already
// mapped at task.shared here): through the starter when there is one, else
// forked from here. Its pid, or -1 with errno set.
pid_t startChild(const ChildTask &task, int sharedFd);

#endif
