// The child confines itself before it reads a byte of the file: no new
// privileges, bounded memory and processor time, then a system call filter
// that lets it only read the file it was given, manage its own memory and
// threads, and end. Everything it may need from the file system (the
// format libraries) is loaded before.

#include "confinement.h"

#include "reply.h"

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Under valgrind, which runs the child's code itself, the filter would stop
// valgrind's own calls (it writes code to run as it goes): the child is
// then checked for memory errors, not confined.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define UNDER_VALGRIND() RUNNING_ON_VALGRIND
#else
#define UNDER_VALGRIND() 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define CONFINED_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CONFINED_UNDER_ASAN 1
#endif
#endif

namespace {

ReplyHeader *g_reply; // where the handlers below note why the child ends

// A call the filter refuses: noted for the viewer, then the child dies of
// it. The handler is gone once it has run (SA_RESETHAND), and SIGSYS is
// blocked inside it, so the next refused call (kill is never allowed)
// kills the child with SIGSYS.
void noteRefusedCall(int, siginfo_t *info, void *) {
    g_reply->refusedCall = info->si_syscall;
    syscall(SYS_kill, 0, 0);
    _exit(kExitRefusedCall);
}

// operator new failing: libraries in C++ would otherwise abort with no reason given.
void noteOutOfMemory() {
    g_reply->outOfMemory = 1;
    _exit(kExitOutOfMemory);
}

const int kFileDescriptor = 3; // where the child keeps the file

// Only the file, as kFileDescriptor, and standard error (the pipe the
// viewer reads, as `errorOutput`) stay open: the viewer's other
// descriptors (its display connection, say) are not the child's. Returns
// the file's descriptor, -1 when there is none.
int keepOnlyTheFile(int file, int errorOutput) {
    if (errorOutput >= 0 && dup2(errorOutput, STDERR_FILENO) < 0) {
        _exit(kExitNotConfined);
    }
    if (file >= 0 && file != kFileDescriptor && dup2(file, kFileDescriptor) < 0) {
        _exit(kExitNotConfined);
    }
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    if (file < 0) {
        close(kFileDescriptor);
    }
    if (close_range(kFileDescriptor + 1, ~0U, 0) != 0) {
        _exit(kExitNotConfined);
    }
    return file >= 0 ? kFileDescriptor : -1;
}

#ifndef CONFINED_UNDER_ASAN
// The address space the child has mapped now, in bytes.
int64_t mappedBytes() {
    FILE *statm = fopen("/proc/self/statm", "r");
    long pages = 0;
    if (statm != nullptr) {
        if (fscanf(statm, "%ld", &pages) != 1) {
            pages = 0;
        }
        fclose(statm);
    }
    return static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
}
#endif

// The threads the machine runs now, all users' (from /proc/loadavg's
// "running/all"): more than the child's user runs. 0 when unknown.
rlim_t threadsRunning() {
    FILE *load = fopen("/proc/loadavg", "r");
    unsigned long threads = 0;
    if (load != nullptr) {
        if (fscanf(load, "%*s %*s %*s %*u/%lu", &threads) != 1) {
            threads = 0;
        }
        fclose(load);
    }
    return threads;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit value = {soft, hard};
    return setrlimit(resource, &value) == 0;
}

// No core files of hostile data; processor time, then SIGXCPU and a second
// later SIGKILL; threads (the kernel counts all of the user's, and at most
// those the machine runs now are; this bound is the child's); files
// written (it has none, and its standard error is a pipe, which the viewer
// caps); and the address space. (AddressSanitizer reserves terabytes of
// address space for itself, so that build goes without the last.)
bool limitResources(int cpuSeconds) {
    const rlim_t seconds = static_cast<rlim_t>(cpuSeconds);
    const rlim_t threads = threadsRunning() + kReadingThreads;
    bool limited = limit(RLIMIT_CORE, 0, 0) && limit(RLIMIT_CPU, seconds, seconds + 1) &&
                   limit(RLIMIT_NPROC, threads, threads) &&
                   limit(RLIMIT_FSIZE, kErrorOutputBytes, kErrorOutputBytes);
#ifndef CONFINED_UNDER_ASAN
    const rlim_t space = static_cast<rlim_t>(mappedBytes() + kReadingMemoryBytes);
    limited = limited && (UNDER_VALGRIND() || limit(RLIMIT_AS, space, space));
#endif
    return limited;
}

// Argument `index` of a call compared with `value`; for SCMP_CMP_MASKED_EQ,
// `value` is the mask and `masked` what the bits under it must be.
scmp_arg_cmp argument(unsigned index, scmp_compare compare, scmp_datum_t value,
                      scmp_datum_t masked = 0) {
    return scmp_arg_cmp{index, compare, value, masked};
}

int allow(scmp_filter_ctx filter, int call) {
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
}

int allowIf(scmp_filter_ctx filter, int call, scmp_arg_cmp comparison) {
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, comparison);
}

// A decoder that looks for files as it draws (fonts, for text) is told
// there is no access, so that it draws without them: every look, by name.
int refuseLooksForFiles(scmp_filter_ctx filter) {
    int failed = 0;
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(stat), SCMP_SYS(lstat),
                           SCMP_SYS(statx), SCMP_SYS(readlink), SCMP_SYS(readlinkat)}) {
        failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
    }
    // Cairo asks whether a font's file may be read before it uses the font
    // it already has open: yes, for every file, which says nothing of any.
    for (const int call : {SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2)}) {
        failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(0), call, 0);
    }
    // GLib asks whether standard error is the journal's socket, or a
    // terminal, before it warns.
    failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOTSOCK), SCMP_SYS(getpeername), 0);
    failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0);
    return failed | seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), 1,
                                     argument(3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
}

// Memory: never executable, so no code can be written and then run; mapped
// anew or from the file, nothing else; moved, released and advised about
// only in the ways the C library and the sanitizers use.
int allowMemory(scmp_filter_ctx filter, int file) {
    const scmp_arg_cmp notExecutable = argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    int failed = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 2, notExecutable,
                                  argument(3, SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS));
    if (file >= 0) {
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 2, notExecutable,
                                   argument(4, SCMP_CMP_EQ, static_cast<scmp_datum_t>(file)));
    }
    failed |= allowIf(filter, SCMP_SYS(mprotect), notExecutable);
    // Moved where the kernel finds room, never onto memory of the child's choosing.
    failed |= allowIf(filter, SCMP_SYS(mremap),
                      argument(3, SCMP_CMP_MASKED_EQ, MREMAP_FIXED | MREMAP_DONTUNMAP, 0));
    for (const int advice :
         {MADV_NORMAL, MADV_RANDOM, MADV_SEQUENTIAL, MADV_WILLNEED, MADV_DONTNEED, MADV_FREE,
          MADV_HUGEPAGE, MADV_NOHUGEPAGE, MADV_DONTDUMP}) {
        failed |= allowIf(filter, SCMP_SYS(madvise),
                          argument(2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice)));
    }
    for (const int call : {SCMP_SYS(munmap), SCMP_SYS(brk)}) {
        failed |= allow(filter, call);
    }
    return failed;
}

// Waiting on and waking other threads; not the priority-inheriting kinds,
// whose code in the kernel has been the way in for attacks before.
int allowFutexes(scmp_filter_ctx filter) {
    const scmp_datum_t command =
        ~static_cast<scmp_datum_t>(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME) & 0xFFFFFFFF;
    int failed = 0;
    for (const int operation : {FUTEX_WAIT, FUTEX_WAKE, FUTEX_REQUEUE, FUTEX_CMP_REQUEUE,
                                FUTEX_WAKE_OP, FUTEX_WAIT_BITSET, FUTEX_WAKE_BITSET}) {
        failed |=
            allowIf(filter, SCMP_SYS(futex),
                    argument(1, SCMP_CMP_MASKED_EQ, command, static_cast<scmp_datum_t>(operation)));
    }
    return failed;
}

// Every call not allowed here traps into noteRefusedCall.
bool installFilter(int file, bool looksForFiles) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (filter == nullptr) {
        return false;
    }
    const scmp_datum_t fd = static_cast<scmp_datum_t>(file);
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    int failed = 0;
    // The file: read, and its size and position (stdio asks both).
    for (const int call :
         {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(lseek), SCMP_SYS(fstat)}) {
        failed |= allowIf(filter, call, argument(0, SCMP_CMP_EQ, fd));
    }
    failed |=
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 2,
                         argument(0, SCMP_CMP_EQ, fd), argument(3, SCMP_CMP_EQ, AT_EMPTY_PATH));
    // Standard error, for what a library or the C library says as it fails.
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev)}) {
        failed |= allowIf(filter, call, argument(0, SCMP_CMP_EQ, STDERR_FILENO));
    }
    failed |= allowMemory(filter, file);
    // Threads (the HEIF and AVIF decoders start some): new threads of this
    // process only, never a new process. Without clone3, the C library
    // falls back on clone, whose flags the filter can see.
    failed |= allowIf(filter, SCMP_SYS(clone),
                      argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    failed |= allowFutexes(filter);
    for (const int call : {SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(rt_sigprocmask),
                           SCMP_SYS(rt_sigreturn), SCMP_SYS(sched_getaffinity),
                           SCMP_SYS(sched_yield), SCMP_SYS(getpid), SCMP_SYS(gettid),
                           SCMP_SYS(getrandom), SCMP_SYS(sysinfo), SCMP_SYS(sigaltstack)}) {
        failed |= allow(filter, call);
    }
    // (sysinfo: the C library's qsort asks how much memory the machine has;
    // sigaltstack: AddressSanitizer's threads.) Threads may name themselves.
    failed |= allowIf(filter, SCMP_SYS(prctl), argument(0, SCMP_CMP_EQ, PR_SET_NAME));
    // abort() signals its own thread, and nothing else.
    failed |= allowIf(filter, SCMP_SYS(tgkill), argument(0, SCMP_CMP_EQ, self));
    // Clocks, and waiting.
    for (const int call : {SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
                           SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep)}) {
        failed |= allow(filter, call);
    }
    for (const int call : {SCMP_SYS(exit), SCMP_SYS(exit_group)}) {
        failed |= allow(filter, call);
    }
    if (looksForFiles) {
        failed |= refuseLooksForFiles(filter);
    }
    const bool loaded = failed == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

void *doNothing(void *) {
    return nullptr;
}

// A child of root goes on as nobody: the kernel counts no threads of
// root's against a limit, and a decoder needs no privileges. Its /proc
// files stay its own (as any user's are), and it still dies with the
// viewer, which a change of user would forget. Where nobody does not exist
// (a user namespace that maps root alone), it stays root there: outside,
// it is no root whose threads go uncounted.
bool leaveRoot(pid_t viewer) {
    const uid_t kNobody = 65534;
    if (geteuid() != 0) {
        return true;
    }
    if (setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
        setresuid(kNobody, kNobody, kNobody) == 0 && prctl(PR_SET_DUMPABLE, 1) != 0) {
        return false;
    }
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == viewer;
}

// Everything that needs the file system or new privileges, then the limits
// and the filter, in that order. False when the child could not confine itself.
bool confine(int file, const ChildTask &task, pid_t viewer) {
    // Its format's library only (each costs the child milliseconds), or
    // every one for a file whose first bytes cannot be read ahead (a pipe).
    const bool looksForFiles = prepareToRead(file);
    std::set_new_handler(noteOutOfMemory);
    // Every thread allocates from the one arena: each further arena reserves
    // 64 MiB of address space, and the C library reads a file in /proc the
    // first time it gives such an arena's memory back.
    mallopt(M_ARENA_MAX, 1);
    // The C library sets up its signal handlers for threads with the first
    // one, which the HEIF decoders start later: here, where it still may.
    pthread_t thread;
    if (pthread_create(&thread, nullptr, doNothing, nullptr) != 0 ||
        pthread_join(thread, nullptr) != 0) {
        return false;
    }
    struct sigaction refused = {};
    refused.sa_sigaction = noteRefusedCall;
    refused.sa_flags = SA_SIGINFO | SA_RESETHAND;
    signal(SIGPIPE, SIG_DFL); // the viewer may close the pipe of standard error
    return leaveRoot(viewer) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           limitResources(task.cpuSeconds) && sigaction(SIGSYS, &refused, nullptr) == 0 &&
           (UNDER_VALGRIND() || installFilter(file, looksForFiles));
}

// The picture and messages into the shared memory; the picture is cut
// away if it does not fit (the viewer would refuse it anyway).
void writeReply(const Picture &picture, const PictureSize &upright, const std::string &messages,
                const PictureFrames &frames, const ChildTask &task) {
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height * 3;
    const bool fits = picture.data != nullptr && pixels <= task.sharedSize - kPixelsOffset;
    if (fits) {
        memcpy(task.shared + kPixelsOffset, picture.data, pixels); // the first frame is there
    }
    const bool framesFit = fits && frames.count > 1 && frames.room == task.shared + kPixelsOffset &&
                           pixels * static_cast<size_t>(frames.count) <= frames.roomBytes;
    g_reply->frameCount = framesFit ? frames.count : 0;
    g_reply->plays = frames.plays;
    g_reply->moving = frames.moving ? 1 : 0;
    g_reply->width = fits ? picture.width : 0;
    g_reply->height = fits ? picture.height : 0;
    g_reply->uprightWidth = upright.width;
    g_reply->uprightHeight = upright.height;
    g_reply->format = formatRead();
    const size_t bytes = std::min(messages.size(), kMessageCapacity);
    memcpy(g_reply->messages, messages.data(), bytes);
    g_reply->messageBytes = static_cast<uint32_t>(bytes);
    g_reply->state = kReplyWritten;
}

} // namespace

void runChild(const ChildTask &given) {
    const pid_t viewer = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL); // the child never outlives the viewer
    if (getppid() != viewer) {
        _exit(kExitNotConfined);
    }
    g_reply = reinterpret_cast<ReplyHeader *>(given.shared);
    g_reply->refusedCall = -1;
    ChildTask task = given;
    if (task.openError == 0) { // a named pipe waits here for its writer
        task.file = open(task.name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        task.openError = task.file < 0 ? errno : 0;
    }
    const int fd = keepOnlyTheFile(task.file, task.errorOutput);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    // Frames decoded up to most of the processor time a reading has, so
    // that a long animation shows as many as it can rather than none. (Set
    // before confining: a format may open a library of its own for them.)
    PictureFrames frames = {};
    if (task.framesDownTo > 0) {
        frames.room = task.shared + kPixelsOffset;
        frames.roomBytes = task.sharedSize - kPixelsOffset;
        frames.delaysMs = reinterpret_cast<uint32_t *>(task.shared + kDelaysOffset);
        frames.smallestSide = task.framesDownTo;
        frames.seconds = task.cpuSeconds * 0.8;
    }
    setFrameRoom(&frames);
    if (!confine(fd, task, viewer)) {
        _exit(kExitNotConfined);
    }
    Picture picture = {};
    PictureSize upright = {};
    std::string messages;
    errno = task.openError;
    task.work(file, task.name, task.largestSide, &picture, &upright, &messages);
    writeReply(picture, upright, messages, frames, task);
    _exit(0);
}
