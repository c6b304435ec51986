// The viewer's side: opens the file, shares memory with a new child, and
// takes back what the child sends only once it has ended and every size in
// it has been checked against the memory.

#include "confined_reader.h"

#include "confinement.h"
#include "reply.h"

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Wall and processor time limits, memory and thread allowances, and frame room for one reading;
// frame readings get the longer processor limit, and the memory and thread figures are added to
// what the child already has when it limits itself.
const int kReadingCpuSeconds = 10;
const int kFramesCpuSeconds = 30;
const int kReadingWallSeconds = 60;
const int64_t kReadingMemoryBytes = int64_t{768} << 20;
const size_t kErrorOutputBytes = 64 * 1024;
const int kReadingThreads = 64;
const size_t kFrameRoomBytes = size_t{256} << 20;

namespace {

// The processor time limit, or the lower one the environment asks for.
int cpuSeconds(int limit) {
    // The environment can only lower the limit: with a limit of 10, "5" gives 5, while "20", "0"
    // or text that is not a number all give 10.
    const char *asked = getenv("SDL_OPENGL_SIMPLE_DECODE_SECONDS");
    const long seconds = asked != nullptr ? strtol(asked, nullptr, 10) : 0;
    return seconds > 0 && seconds < limit ? static_cast<int>(seconds) : limit;
}

// A monotonic clock, so the wall-time limit in readingEnded is not moved by changes to the
// system's time.
int64_t nowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The room a reply needs: the header, and the largest picture the child
// may send back, or its frames. (Only the pages written take memory.)
size_t sharedSizeFor(int32_t largestSide, bool frames) {
    // Three bytes a pixel: a largest side of 1000 asks for 3,000,000 bytes; without a largest
    // side, kLargestPictureBytes is used instead.
    size_t pixels = largestSide > 0 ? static_cast<size_t>(largestSide) * largestSide * 3
                                    : static_cast<size_t>(kLargestPictureBytes);
    // Frames are laid end to end after the first picture, so a frame reading gets at least
    // kFrameRoomBytes.
    pixels = frames ? std::max(pixels, kFrameRoomBytes) : pixels;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, a total of 5000 bytes becomes 8192.
    return (kPixelsOffset + pixels + page - 1) / page * page;
}

// Memory shared with the child to come: a memfd, mapped; `*fd` is to be
// closed once the child has it.
unsigned char *shareMemory(size_t size, int *fd) {
    *fd = memfd_create("picture reply", MFD_CLOEXEC);
    // errno is left as memfd_create set it, for startReading to report.
    if (*fd < 0) {
        return nullptr;
    }
    void *memory = ftruncate(*fd, static_cast<off_t>(size)) == 0
                       ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0)
                       : MAP_FAILED;
    if (memory == MAP_FAILED) {
        close(*fd);
        return nullptr;
    }
    return static_cast<unsigned char *>(memory);
}

// Takes what the child has written to its standard error, without
// waiting; past kErrorOutputBytes the pipe is closed, and the child's next
// write there ends it (SIGPIPE).
void takeErrorOutput(PictureReading *reading) {
    // Called both while the child runs and after it has ended, so the pipe never fills and stalls
    // the child's writes.
    char buffer[4096];
    while (reading->errorPipe >= 0) {
        const ssize_t got = read(reading->errorPipe, buffer, sizeof buffer);
        // EAGAIN means the pipe is empty for now but the child may still write; only end of file,
        // an error or too much text closes it.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return;
        }
        // A read that would pass the cap is dropped whole: with 60 KiB kept, 8 KiB more makes 68
        // KiB, over 64, so the pipe is closed and marked flooded.
        const bool fits = got > 0 && reading->errorOutput.size() + got <= kErrorOutputBytes;
        if (fits) {
            reading->errorOutput.append(buffer, static_cast<size_t>(got));
            continue;
        }
        // End of file or a read error closes the pipe without marking it flooded, so failure does
        // not blame a SIGPIPE on it.
        reading->flooded = got > 0;
        close(reading->errorPipe); // at its end, or flooded
        reading->errorPipe = -1;
    }
}

// A pipe for the child's standard error: the read end, which never waits,
// is the reading's; `*writeEnd` is to be closed once the child has it.
bool pipeErrorOutput(PictureReading *reading, int *writeEnd) {
    int ends[2];
    // Both ends close on exec; the write end reaches the child's standard error by dup2, which
    // leaves the new descriptor open across exec.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    // Without this, takeErrorOutput would block the viewer whenever the child has nothing to say.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    reading->errorPipe = ends[0];
    *writeEnd = ends[1];
    return true;
}

// Message text from the child, made safe for the user's terminal, in lines.
std::string harmless(const char *text, size_t size) {
    std::string safe = safeForTerminal(text, size);
    // Each piece ends with a newline so pieces appended to one message stay on lines of their own;
    // empty text stays empty.
    if (!safe.empty() && safe.back() != '\n') {
        safe += '\n';
    }
    return safe;
}

// The viewer's one line about the picture `name`.
std::string readingLine(const std::string &name, const std::string &reason) {
    const std::string line = messageLine("readPicture", name, reason);
    return harmless(line.data(), line.size());
}

std::string signalName(int signal) {
    // sigabbrev_np gives the name without its prefix, such as "SEGV", which becomes "SIGSEGV"; an
    // unknown number becomes "signal 99".
    const char *name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

std::string callName(int call) {
    // libseccomp returns an allocated name, freed here; free does nothing with a null pointer.
    char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call);
    const std::string text = name != nullptr ? name : "system call " + std::to_string(call);
    free(name);
    return text;
}

// These signals come from the child's own faults; any other signal is reported as the child being
// killed.
bool isCrash(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT || signal == SIGILL ||
           signal == SIGFPE || signal == SIGTRAP;
}

// Why the child ended without a reply, as the end of a message line.
std::string failure(const PictureReading &reading, int status, const rusage &usage) {
    // Copied out of shared memory so the checks below read one fixed set of values.
    ReplyHeader header;
    memcpy(&header, reading.shared, sizeof header);
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Checked first, since the viewer's own SIGKILL would otherwise be reported as a kill or as
    // processor time.
    if (reading.overtime) {
        return "the decoder took longer than " + std::to_string(kReadingWallSeconds) +
               " s and was stopped";
    }
    // What a library said as it ended, before the way it ended: Rust's and
    // GLib's allocators abort when memory runs out, and a panic's report
    // may need calls the filter refuses.
    const std::string &said = reading.errorOutput;
    const bool saidOutOfMemory = said.find("memory allocation of ") != std::string::npos ||
                                 said.find("failed to allocate ") != std::string::npos;
    const std::string outOfMemory = "the decoder ran out of the " +
                                    std::to_string(kReadingMemoryBytes >> 20) + " MiB it may use";
    if (saidOutOfMemory) {
        return outOfMemory;
    }
    if (said.find("panicked at") != std::string::npos) {
        return "the decoder crashed (a panic in its library)";
    }
    // refusedCall starts at -1 and is set only by the handler for a refused call, which then exits
    // with kExitRefusedCall, or the child dies of SIGSYS on a second refused call.
    if (header.refusedCall >= 0 && (signal == SIGSYS || WEXITSTATUS(status) == kExitRefusedCall)) {
        return "the decoder was stopped for a system call it may not make: " +
               callName(header.refusedCall);
    }
    if (header.outOfMemory == 1 || (!signal && WEXITSTATUS(status) == kExitOutOfMemory)) {
        return outOfMemory;
    }
    // Whole seconds of user and system time; the hard limit sits one second above the soft one, so
    // a SIGKILL after 10 or more seconds with a limit of 10 counts as processor time.
    const int64_t used = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    if (signal == SIGXCPU || (signal == SIGKILL && used >= reading.cpuSeconds)) {
        return "the decoder took more than " + std::to_string(reading.cpuSeconds) +
               " s of processor time and was stopped";
    }
    // A SIGPIPE counts as too much output only when the viewer closed the pipe for that reason.
    if (signal == SIGPIPE && reading.flooded) {
        return "the decoder wrote more than " + std::to_string(kErrorOutputBytes >> 10) +
               " KiB to standard error and was stopped";
    }
    if (signal != 0) {
        return std::string(isCrash(signal) ? "the decoder crashed (" : "the decoder was killed (") +
               signalName(signal) + ")";
    }
    if (WEXITSTATUS(status) == kExitNotConfined) {
        return "the decoder could not confine itself, so it did not read the file";
    }
    return "the decoder ended with status " + std::to_string(WEXITSTATUS(status));
}

// The child has ended with `status`: its reply or the failure.
void takeReply(PictureReading *reading, int status, const rusage &usage, Picture *picture,
               std::string *messages) {
    *picture = Picture{0, 0, nullptr};
    messages->clear();
    // Zero marks the child as reaped, so stopReading will neither signal nor wait for this pid
    // again.
    reading->child = 0;
    reading->peakKiB = usage.ru_maxrss;
    // The child has ended and the viewer closed its copy of the write end, so this read runs to
    // end of file.
    takeErrorOutput(reading); // all of it is in the pipe now
    reading->errorOutput = harmless(reading->errorOutput.data(), reading->errorOutput.size());
    Picture sent = {};
    ReplyFrames frames = {};
    // Only a clean exit with status 0 is taken as a reply; anything else is explained by failure.
    const bool replied = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (replied && acceptReply(reading->shared, reading->sharedSize, reading->largestSide, &sent,
                               &reading->upright, messages, &frames)) {
        reading->frameCount = frames.count;
        reading->plays = frames.plays;
        reading->moving = frames.moving;
        reading->format = frames.format;
        reading->frameSize = PictureSize{sent.width, sent.height};
        // The first picture is copied out so it outlives stopReading's unmapping; further frames
        // stay in shared memory for readingFrame.
        const size_t bytes = static_cast<size_t>(sent.width) * sent.height * 3;
        // A 0×0 reply gives no picture and no message about memory.
        picture->data = bytes > 0 ? static_cast<unsigned char *>(malloc(bytes)) : nullptr;
        if (picture->data != nullptr) {
            memcpy(picture->data, sent.data, bytes);
            picture->width = sent.width;
            picture->height = sent.height;
        } else if (bytes > 0) {
            *messages += readingLine(reading->name, "not enough memory to show it");
        }
        return;
    }
    *messages = readingLine(reading->name,
                            replied ? "the decoder sent back a reply that does not hold together"
                                    : failure(*reading, status, usage));
}

} // namespace

bool startReading(const char *path, int32_t largestSide, PictureReading *reading,
                  std::string *problem, ChildWork work, int32_t framesDownTo) {
    *reading = PictureReading{};
    reading->largestSide = largestSide;
    reading->name = path;
    reading->startedMs = nowMs();
    reading->cpuSeconds = cpuSeconds(framesDownTo > 0 ? kFramesCpuSeconds : kReadingCpuSeconds);
    reading->errorPipe = -1;
    reading->sharedSize = sharedSizeFor(largestSide, framesDownTo > 0);
    int sharedFd = -1;
    int errorOutput = -1;
    reading->shared = shareMemory(reading->sharedSize, &sharedFd);
    if (reading->shared == nullptr || !pipeErrorOutput(reading, &errorOutput)) {
        // Saved before closing and unmapping can change errno.
        const int error = errno;
        if (sharedFd >= 0) {
            close(sharedFd);
        }
        stopReading(reading);
        *problem =
            readingLine(path, std::string("no memory to share with a decoder: ") + strerror(error));
        return false;
    }
    ChildTask task = {};
    task.file = -1;
    // The child opens the file: its name goes to it whole, or not at all.
    task.openError = strlen(path) < PATH_MAX ? 0 : ENAMETOOLONG;
    task.errorOutput = errorOutput;
    // Points into reading->name.
    task.name = reading->name.c_str();
    task.largestSide = largestSide;
    task.framesDownTo = std::max(framesDownTo, 0);
    task.cpuSeconds = reading->cpuSeconds;
    task.shared = reading->shared;
    task.sharedSize = reading->sharedSize;
    task.work = work;
    const pid_t child = startChild(task, sharedFd);
    // Read at once, before the closes below can change errno.
    const int forkError = errno;
    // The viewer's copies go once the child has its own, so the pipe reaches end of file when the
    // child ends and the memfd lives only in the mappings.
    close(errorOutput);
    close(sharedFd);
    if (child < 0) {
        stopReading(reading);
        *problem =
            readingLine(path, std::string("no decoder could be started: ") + strerror(forkError));
        return false;
    }
    reading->child = child;
    return true;
}

bool readingEnded(PictureReading *reading, Picture *picture, std::string *messages) {
    if (reading->child == 0) {
        return false;
    }
    takeErrorOutput(reading);
    int status = 0;
    rusage usage = {};
    pid_t ended = wait4(reading->child, &status, WNOHANG, &usage);
    // After 60,000 ms of wall time the child is killed, then waited for without WNOHANG, since a
    // killed child ends promptly.
    if (ended == 0 && nowMs() - reading->startedMs > kReadingWallSeconds * 1000) {
        kill(reading->child, SIGKILL);
        reading->overtime = true;
        ended = wait4(reading->child, &status, 0, &usage);
    }
    // Still running, or the wait failed: no result yet.
    if (ended != reading->child) {
        return false;
    }
    takeReply(reading, status, usage, picture, messages);
    return true;
}

void finishReading(PictureReading *reading, Picture *picture, std::string *messages) {
    // Polls once a millisecond until the child has ended and its reply is taken.
    while (!readingEnded(reading, picture, messages)) {
        // No child: nothing was started or its result was already taken; the picture is cleared
        // and messages are left as they are.
        if (reading->child == 0) {
            *picture = Picture{0, 0, nullptr};
            return;
        }
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void killReading(const PictureReading &reading) {
    // Only signals; the child is reaped later by readingEnded, whose status then shows the
    // SIGKILL, or by stopReading.
    if (reading.child != 0) {
        kill(reading.child, SIGKILL);
    }
}

void stopReading(PictureReading *reading) {
    if (reading->child != 0) {
        kill(reading->child, SIGKILL);
        // Waited for so no zombie is left and the pid is not signalled again.
        waitpid(reading->child, nullptr, 0);
        reading->child = 0;
    }
    if (reading->errorPipe >= 0) {
        close(reading->errorPipe);
        reading->errorPipe = -1;
    }
    if (reading->shared != nullptr) {
        munmap(reading->shared, reading->sharedSize);
        reading->shared = nullptr;
    }
}

Picture readingFrame(const PictureReading &reading, int32_t index) {
    // Frames lie end to end from kPixelsOffset, frame 0 being the picture: at 100×50, each is
    // 15,000 bytes and frame 2 starts 30,000 bytes in; index is to be below frameCount.
    const size_t bytes =
        static_cast<size_t>(reading.frameSize.width) * reading.frameSize.height * 3;
    return Picture{reading.frameSize.width, reading.frameSize.height,
                   reading.shared + kPixelsOffset + bytes * static_cast<size_t>(index)};
}

uint32_t readingFrameDelay(const PictureReading &reading, int32_t index) {
    uint32_t delay = 0;
    // One uint32_t per frame from kDelaysOffset, copied out byte by byte.
    memcpy(&delay, reading.shared + kDelaysOffset + sizeof delay * static_cast<size_t>(index),
           sizeof delay);
    // Kept between 10 ms and an hour, so a delay of 0 plays as 10 ms.
    return std::clamp<uint32_t>(delay, 10, 3600 * 1000);
}

void dropFrames(PictureReading *reading) {
    if (reading->frameCount == 0) {
        return;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes =
        static_cast<size_t>(reading->frameSize.width) * reading->frameSize.height * 3;
    // Keeps the pages of the first frame: with 4096-byte pages and 10,000 bytes up to its end,
    // 12,288 bytes stay.
    const size_t kept = (kPixelsOffset + bytes + page - 1) / page * page;
    if (kept < reading->sharedSize) {
        // MADV_REMOVE frees the memfd's pages behind the rest, so memory is given back while the
        // first picture remains readable.
        madvise(reading->shared + kept, reading->sharedSize - kept, MADV_REMOVE);
    }
    // With no frames left, a second call returns at once.
    reading->frameCount = 0;
}

bool acceptReply(const unsigned char *shared, size_t size, int32_t largestSide, Picture *picture,
                 PictureSize *upright, std::string *messages, ReplyFrames *frames) {
    // Makes the later subtractions of kPixelsOffset from size non-negative.
    if (size < kPixelsOffset) {
        return false;
    }
    ReplyHeader header;
    memcpy(&header, shared, sizeof header);
    // No largest side allows any side up to INT32_MAX.
    const int64_t side = largestSide > 0 ? largestSide : INT32_MAX;
    // 0×0 is accepted as no picture at all; any other size needs both sides positive and within
    // the largest side.
    const bool none = header.width == 0 && header.height == 0;
    const bool sized =
        header.width > 0 && header.height > 0 && header.width <= side && header.height <= side;
    // The child writes state last, so a header without kReplyWritten was never finished.
    if (header.state != kReplyWritten || header.messageBytes > kMessageCapacity ||
        !(none || sized) || header.uprightWidth < 0 || header.uprightHeight < 0) {
        return false;
    }
    // In 64 bits, three times the square of the largest int32 side cannot overflow.
    const uint64_t pixels = static_cast<uint64_t>(header.width) * header.height * 3;
    const bool still = header.frameCount == 0;
    // A frame count of 1 is refused; a still picture has 0, and frames need at least two that all
    // fit after the header.
    const bool frameCountFits = header.frameCount > 1 && header.frameCount <= kMostFrames &&
                                pixels > 0 && pixels * header.frameCount <= size - kPixelsOffset;
    size_t formats = 0;
    const FormatFacts *facts = pictureFormats(&formats);
    // The format is -1 for none or an index into the table pictureFormats returns; moving must be
    // 0 or 1.
    if (pixels > size - kPixelsOffset || !(still || frameCountFits) || header.moving > 1 ||
        header.format < -1 || header.format >= static_cast<int64_t>(formats)) {
        return false;
    }
    if (frames != nullptr) {
        *frames = ReplyFrames{header.frameCount, header.plays, header.moving == 1,
                              header.format >= 0 ? facts[header.format].name : nullptr};
    }
    *picture =
        Picture{header.width, header.height, const_cast<unsigned char *>(shared) + kPixelsOffset};
    *upright = PictureSize{header.uprightWidth, header.uprightHeight};
    *messages = harmless(header.messages, header.messageBytes);
    return true;
}
