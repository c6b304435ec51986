// The child that reads a picture: what its confinement stops, how each way
// of failing is reported, and that a picture still comes back exact.

#include "bmp_image.h"
#include "confined_reader.h"
#include "reply.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/sched.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kPicture = DEFAULT_PICTURE; // 256 x 256

// What a child does in place of decoding. (Each its own function: a child
// from the starter sees none of what the test set after it started.)
#define WORK(...)                                                                                  \
    [](FILE *, const char *, int32_t, Picture *, PictureSize *, std::string *) { __VA_ARGS__; }

char *volatile g_allocated; // what a child allocated, kept from the optimiser
pid_t g_viewer = getpid();  // the test, in the viewer's place
// With CONFINED_TEST_STARTER set, the children come from a starter, as the
// viewer's do; it is started here, while the test is small and has one thread.
const bool g_throughStarter = getenv("CONFINED_TEST_STARTER") != nullptr && startChildStarter();

// A picture larger than the 4 x 4 the viewer asks for.
void sendTooLarge(FILE *, const char *, int32_t, Picture *picture, PictureSize *, std::string *) {
    *picture = Picture{5, 5, static_cast<unsigned char *>(calloc(75, 1))};
}

// What a child doing `work` (null: reading the picture) at `largestSide` gives.
struct Reply {
    Picture picture;
    std::string messages;
    PictureSize upright;
    std::string errorOutput;
};

// Threads with small stacks, each waiting for ever, until no more come:
// how many, in the messages.
void startThreads(FILE *, const char *, int32_t, Picture *, PictureSize *, std::string *messages) {
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, PTHREAD_STACK_MIN);
    int started = 0;
    for (pthread_t thread; started < 30000; ++started) {
        const auto wait = [](void *) -> void * {
            for (;;) {
                sleep(1000);
            }
        };
        if (pthread_create(&thread, &small, wait, nullptr) != 0) {
            break;
        }
    }
    *messages = std::to_string(started);
}

// What the children below read into, write from and ask about.
alignas(4) char g_bytes[64];
iovec g_piece = {g_bytes, 1};
struct stat g_status;
const int kPrivate = MAP_PRIVATE | MAP_ANONYMOUS;

// A fresh page of memory, in a child.
void *page() {
    return mmap(nullptr, 4096, PROT_READ, kPrivate, -1, 0);
}

// A new process through clone3 crashes the child where it fails as missing.
void startProcessTheNewWay() {
    clone_args args = {};
    args.exit_signal = SIGCHLD;
    if (syscall(SYS_clone3, &args, sizeof args) < 0 && errno == ENOSYS) {
        raise(SIGSEGV);
    }
}

void writeTooMuch() {
    for (int i = 0; i < 4096; ++i) {
        (void)!write(STDERR_FILENO, g_bytes, sizeof g_bytes);
    }
}

Reply readInChild(int32_t largestSide, ChildWork work = nullptr) {
    PictureReading reading = {};
    std::string problem;
    Reply reply = {};
    EXPECT_TRUE(work != nullptr ? startReading(kPicture, largestSide, &reading, &problem, work)
                                : startReading(kPicture, largestSide, &reading, &problem))
        << problem;
    finishReading(&reading, &reply.picture, &reply.messages);
    reply.upright = reading.upright;
    reply.errorOutput = reading.errorOutput;
    stopReading(&reading);
    return reply;
}

const std::string kFailure = std::string("ERROR: readPicture - ") + kPicture + ": ";

struct ChildCase {
    const char *name;
    ChildWork work;
    const char *reason; // after "ERROR: readPicture - PATH: "; a call's name alone: stopped for it
};

class ConfinedChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ConfinedChild, IsStoppedAndReported) {
    ASSERT_EQ(g_throughStarter, getenv("CONFINED_TEST_STARTER") != nullptr);
    setenv("SDL_OPENGL_SIMPLE_DECODE_SECONDS", "1", 1); // for the one that runs for ever
    const Reply reply = readInChild(404, GetParam().work);
    const std::string reason = GetParam().reason;
    const std::string refused = "the decoder was stopped for a system call it may not make: ";
    EXPECT_EQ(reply.messages,
              kFailure + (reason.find(' ') == std::string::npos ? refused : "") + reason + "\n");
    EXPECT_EQ(reply.picture.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Child, ConfinedChild,
    ::testing::Values(
        ChildCase{"OpensAFile", WORK(open("/etc/passwd", O_RDONLY)), "openat"},
        ChildCase{"OpensASocket", WORK(socket(AF_INET, SOCK_STREAM, 0)), "socket"},
        ChildCase{"RunsAProgram", WORK(execl("/bin/true", "true", nullptr)), "execve"},
        ChildCase{"WritesToStandardOutput", WORK((void)!write(STDOUT_FILENO, "x", 1)), "write"},
        ChildCase{"SignalsTheViewer", WORK(kill(g_viewer, 0)), "kill"},
        ChildCase{"StartsAProcess", WORK((void)!fork()), "clone"},
        // Calls allowed only in part, each made in the way that is not.
        ChildCase{"ReadsStandardError", WORK(read(STDERR_FILENO, g_bytes, 1)), "read"},
        ChildCase{"ReadsStandardErrorInPieces", WORK(readv(STDERR_FILENO, &g_piece, 1)), "readv"},
        ChildCase{"ReadsStandardErrorAtAPlace", WORK(pread(STDERR_FILENO, g_bytes, 1, 0)),
                  "pread64"},
        ChildCase{"SeeksInStandardError", WORK(lseek(STDERR_FILENO, 0, SEEK_SET)), "lseek"},
        ChildCase{"AsksAboutStandardError", WORK(syscall(SYS_fstat, STDERR_FILENO, &g_status)),
                  "fstat"},
        ChildCase{"AsksAboutAPath", WORK(stat("/etc/passwd", &g_status)), "newfstatat"},
        ChildCase{"WritesToTheFile", WORK(writev(3, &g_piece, 1)), "writev"},
        ChildCase{"MapsCodeToRun", WORK(mmap(nullptr, 4096, PROT_EXEC, kPrivate, -1, 0)), "mmap"},
        ChildCase{"MapsStandardError", WORK(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, 2, 0)),
                  "mmap"},
        ChildCase{"MakesMemoryRunnable", WORK(mprotect(page(), 4096, PROT_EXEC)), "mprotect"},
        ChildCase{"MovesMemoryOntoOther",
                  WORK(mremap(page(), 4096, 4096, MREMAP_MAYMOVE | MREMAP_FIXED, page())),
                  "mremap"},
        ChildCase{"SharesMemoryWithOthers", WORK(madvise(page(), 4096, MADV_MERGEABLE)), "madvise"},
        ChildCase{"TakesAPriorityLock",
                  WORK(syscall(SYS_futex, g_bytes, FUTEX_LOCK_PI_PRIVATE, 0, 0, 0, 0)), "futex"},
        ChildCase{"ChangesWhatItMayDo", WORK(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)), "prctl"},
        ChildCase{"SignalsTheViewersThread", WORK(syscall(SYS_tgkill, g_viewer, g_viewer, 0)),
                  "tgkill"},
        // clone3 fails as missing, so that the C library falls back on clone.
        ChildCase{"StartsAProcessTheNewWay", WORK(startProcessTheNewWay()),
                  "the decoder crashed (SIGSEGV)"},
        ChildCase{"WritesTooMuch", WORK(writeTooMuch()),
                  "the decoder wrote more than 64 KiB to standard error and was stopped"},
        // Libraries in Rust say why they end on standard error first.
        ChildCase{"LibraryRunsOutOfMemory",
                  WORK(fputs("memory allocation of 4000000000 bytes failed\n", stderr), abort()),
                  "the decoder ran out of the 768 MiB it may use"},
        ChildCase{"LibraryPanics",
                  WORK(fputs("thread 'main' panicked at 'index out of bounds'\n", stderr),
                       syscall(SYS_getcwd, g_bytes, sizeof g_bytes)),
                  "the decoder crashed (a panic in its library)"},
        ChildCase{"Crashes", WORK(raise(SIGSEGV)), "the decoder crashed (SIGSEGV)"},
        ChildCase{"Aborts", WORK(abort()), "the decoder crashed (SIGABRT)"},
        ChildCase {
            "RunsForever", WORK(for (volatile unsigned spin = 0;; spin = spin + 1){}),
                "the decoder took more than 1 s of processor time and was stopped"
        }),
    caseName);

// (AddressSanitizer's build has no bound on the child's address space.)
TEST(ConfinedChild, RunsOutOfMemory) {
#ifdef UNDER_ASAN
    GTEST_SKIP() << "no memory limit under AddressSanitizer";
#endif
    // More than the bound by more than the heap a child may have made
    // ready and freed before it was measured.
    EXPECT_EQ(
        readInChild(404, WORK(g_allocated = new char[kReadingMemoryBytes + (64 << 20)])).messages,
        kFailure + "the decoder ran out of the 768 MiB it may use\n");
}

TEST(ConfinedChild, SendingMoreThanAskedIsRefused) {
    const Reply reply = readInChild(4, sendTooLarge);
    EXPECT_EQ(reply.messages,
              kFailure + "the decoder sent back a reply that does not hold together\n");
    EXPECT_EQ(reply.picture.data, nullptr);
}

// However many threads the machine runs, a child starts no more than that
// and 64 (threads of this test running as root are counted as nobody's),
// and no fewer than the libraries may want.
// A moving picture's frames as a child (or one taken over) may claim them:
// only a count that its memory holds, of two frames or more, is taken; and
// a format among those read.
struct FramesCase {
    const char *name;
    int32_t count;
    uint32_t moving;
    size_t pixelBytes; // the memory after the header, for 2 x 1 frames
    bool accepted;
    int32_t format = 0; // its place in pictureFormats()
};

int32_t pictureFormatCount() {
    size_t count = 0;
    pictureFormats(&count);
    return static_cast<int32_t>(count);
}

class ReplyFramesCheck : public ::testing::TestWithParam<FramesCase> {};

TEST_P(ReplyFramesCheck, TakesOnlyFramesTheMemoryHolds) {
    std::vector<unsigned char> shared(kPixelsOffset + GetParam().pixelBytes, 0);
    ReplyHeader header = {};
    header.state = kReplyWritten;
    header.width = 2;
    header.height = 1;
    header.frameCount = GetParam().count;
    header.plays = 3;
    header.moving = GetParam().moving;
    header.format = GetParam().format;
    memcpy(shared.data(), &header, sizeof header);
    Picture picture = {};
    PictureSize upright = {};
    std::string messages;
    ReplyFrames frames = {};
    EXPECT_EQ(acceptReply(shared.data(), shared.size(), 0, &picture, &upright, &messages, &frames),
              GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(frames.count, GetParam().count);
        EXPECT_EQ(frames.plays, 3u);
        size_t count = 0;
        EXPECT_EQ(frames.format, GetParam().format >= 0
                                     ? pictureFormats(&count)[GetParam().format].name
                                     : nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConfinedChild, ReplyFramesCheck,
    ::testing::Values(FramesCase{"Still", 0, 0, 6, true}, FramesCase{"ThreeFrames", 3, 1, 18, true},
                      FramesCase{"OneFrame", 1, 1, 18, false},
                      FramesCase{"MoreThanTheMemoryHolds", 4, 1, 18, false},
                      FramesCase{"NegativeCount", -3, 1, 18, false},
                      FramesCase{"MoreThanAreKept", kMostFrames + 1, 1,
                                 6 * (static_cast<size_t>(kMostFrames) + 1), false},
                      FramesCase{"MovingNeitherYesNorNo", 0, 2, 6, false},
                      FramesCase{"LastFormat", 0, 0, 6, true, pictureFormatCount() - 1},
                      FramesCase{"NoFormat", 0, 0, 6, true, -1},
                      FramesCase{"FormatPastTheList", 0, 0, 6, false, pictureFormatCount()},
                      FramesCase{"FormatBelowNone", 0, 0, 6, false, -2}),
    [](const ::testing::TestParamInfo<FramesCase> &info) { return info.param.name; });

TEST(ConfinedChild, StartsABoundedNumberOfThreads) {
    const Reply reply = readInChild(404, startThreads);
    const long started = strtol(reply.messages.c_str(), nullptr, 10);
    printf("a child started %ld threads\n", started);
    EXPECT_GE(started, 64) << reply.messages;
    EXPECT_LT(started, 5000) << reply.messages;
}

// What a library writes to standard error comes to the viewer, made safe.
TEST(ConfinedChild, StandardErrorIsTakenAndMadeSafe) {
    const Reply reply =
        readInChild(404, WORK((void)!write(STDERR_FILENO, "\x1b]0;t\a\xc2\x9b", 8)));
    EXPECT_EQ(reply.errorOutput, "?]0;t??\n");
}

// Each kind of byte a terminal acts on, in names and texts alike.
TEST(ConfinedChild, MessagesAreSafeForATerminal) {
    const struct {
        std::string text;
        const char *safe;
    } cases[] = {
        {"plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac\n", "plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac\n"},
        {"\x1b[2J\tbell\a\x7f\r", "?[2J?bell???"},           // C0 and DEL
        {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "???\xc2\xa0"}, // C1 as UTF-8; not NBSP
        {"\x9b"
         "31m",
         "\\x9B31m"}, // C1 as a byte
        {"a\xe2\x80\xae"
         "b\xe2\x81\xa6"
         "c\xe2\x81\xa9\xe2\x80\xaa",
         "a?b?c??"},                                              // direction
        {"\xe2\x80\xa9\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x81\xaa"}, // their neighbours stay
        {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80", "\\xC0\\xAF\\xE0\\x80\\xAF\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80\xf0\x9f\x98\x80", "\\xF4\\x90\\x80\\x80\xf0\x9f\x98\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {std::string("nul\0", 4), "nul?"},
    };
    for (const auto &each : cases) {
        EXPECT_EQ(safeForTerminal(each.text.data(), each.text.size()), each.safe) << each.text;
    }
}

// Read in the child, the picture is what the BMP reader gives here.
TEST(ConfinedChild, ReadsThePictureExactly) {
    const Reply reply = readInChild(404);
    BMPImage expected = {};
    getBitmapImageData(kPicture, &expected);
    ASSERT_NE(reply.picture.data, nullptr) << reply.messages;
    EXPECT_EQ(reply.messages, "");
    ASSERT_EQ(reply.picture.width, expected.width);
    ASSERT_EQ(reply.picture.height, expected.height);
    EXPECT_EQ(memcmp(reply.picture.data, expected.data, size_t{256} * 256 * 3), 0);
    EXPECT_EQ(reply.upright.width, 256);
    free(reply.picture.data);
    free(expected.data);
}

} // namespace
