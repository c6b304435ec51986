// libFuzzer target for what a child forked ahead accepts from the starter's
// socket: the input is the request's bytes, then how many descriptors came
// with it. What is accepted must be safe to act on: room for the reply's
// header, a name that ends inside the request, limits within their bounds
// (a moving picture's frames may have the longer processor time).

#include "confinement.h"
#include "reply.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "accepted with %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static StartRequest request;
    memset(&request, 0, sizeof request);
    memcpy(&request, data, size < sizeof request ? size : sizeof request);
    const int count = size > sizeof request ? data[sizeof request] : 2;
    ChildTask task = {};
    if (!acceptRequest(&request, count, &task)) {
        return 0;
    }
    check(task.sharedSize >= kPixelsOffset, "no room for the reply");
    check(task.name >= request.name && task.name + strlen(task.name) < request.name + PATH_MAX,
          "a name past the request");
    const int limit = task.framesDownTo > 0 ? kFramesCpuSeconds : kReadingCpuSeconds;
    check(task.cpuSeconds >= 1 && task.cpuSeconds <= limit, "a time limit out of bounds");
    check(task.largestSide >= 0 && task.framesDownTo >= 0 && task.openError >= 0,
          "a negative size or error");
    check(task.file == -1 && task.shared == nullptr, "the sender's descriptors or memory");
    return 0;
}
