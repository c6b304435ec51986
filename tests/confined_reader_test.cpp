// The child that reads a picture: what its confinement stops, how each way
// of failing is reported, and that a picture still comes back exact.

#include "bmp_image.h"
#include "confined_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const kPicture = DEFAULT_PICTURE; // 256 x 256

// What a child does in place of decoding. (Each its own function: a child
// from the starter sees none of what the test set after it started.)
#define WORK(body)                                                                                 \
    [](FILE *, const char *, int32_t, Picture *, PictureSize *, std::string *) { body; }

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
};

Reply readInChild(int32_t largestSide, ChildWork work = nullptr) {
    PictureReading reading = {};
    std::string problem;
    Reply reply = {};
    EXPECT_TRUE(work != nullptr ? startReading(kPicture, largestSide, &reading, &problem, work)
                                : startReading(kPicture, largestSide, &reading, &problem))
        << problem;
    finishReading(&reading, &reply.picture, &reply.messages);
    reply.upright = reading.upright;
    stopReading(&reading);
    return reply;
}

const std::string kFailure = std::string("ERROR: readPicture - ") + kPicture + ": ";

struct ChildCase {
    const char *name;
    ChildWork work;
    const char *reason; // after "ERROR: readPicture - PATH: "
};

class ConfinedChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ConfinedChild, IsStoppedAndReported) {
    ASSERT_EQ(g_throughStarter, getenv("CONFINED_TEST_STARTER") != nullptr);
    setenv("SDL_OPENGL_SIMPLE_DECODE_SECONDS", "1", 1); // for the one that runs for ever
    const Reply reply = readInChild(404, GetParam().work);
    EXPECT_EQ(reply.messages, kFailure + GetParam().reason + "\n");
    EXPECT_EQ(reply.picture.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Child, ConfinedChild,
    ::testing::Values(
        ChildCase{"OpensAFile", WORK(open("/etc/passwd", O_RDONLY)),
                  "the decoder was stopped for a system call it may not make: openat"},
        ChildCase{"OpensASocket", WORK(socket(AF_INET, SOCK_STREAM, 0)),
                  "the decoder was stopped for a system call it may not make: socket"},
        ChildCase{"RunsAProgram", WORK(execl("/bin/true", "true", nullptr)),
                  "the decoder was stopped for a system call it may not make: execve"},
        ChildCase{"WritesToStandardOutput", WORK((void)!write(STDOUT_FILENO, "x", 1)),
                  "the decoder was stopped for a system call it may not make: write"},
        ChildCase{"SignalsTheViewer", WORK(kill(g_viewer, 0)),
                  "the decoder was stopped for a system call it may not make: kill"},
        ChildCase{"StartsAProcess", WORK((void)!fork()),
                  "the decoder was stopped for a system call it may not make: clone"},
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
    EXPECT_EQ(readInChild(404, WORK(g_allocated = new char[kReadingMemoryBytes])).messages,
              kFailure + "the decoder ran out of the 768 MiB it may use\n");
}

TEST(ConfinedChild, SendingMoreThanAskedIsRefused) {
    const Reply reply = readInChild(4, sendTooLarge);
    EXPECT_EQ(reply.messages,
              kFailure + "the decoder sent back a reply that does not hold together\n");
    EXPECT_EQ(reply.picture.data, nullptr);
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
