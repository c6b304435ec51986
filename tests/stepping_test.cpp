// Stepping through a list without a window: which pictures are read ahead
// and in what order, which readings are stopped when stepped past, which
// textures are made, shown and deleted, the ends of the list, and which
// frames of a moving picture are put on the square as its clock goes on.

#include "reply.h"
#include "stepping.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// What the fake readings and textures did, one word pair each: "read b",
// "stop b" (a reading stopped before it ended), "texture b", "show b",
// "delete b"; "none" for the placeholder; "frames B" (its every frame
// asked), "frame B2" (the third put on its texture); "b+" where it is read
// larger, as shown nearer.
std::string g_log;
std::set<std::string> g_finished; // readings that have ended
std::set<uint32_t> g_textures;    // made and not deleted
int64_t g_nowMs;
int32_t g_wantedSide; // the size pictures are read at

// Pictures are named by one letter; a reading's picture is 1 x 1 of it,
// though the picture itself is 20 x 20, read at 10 (or, nearer, at 30).
// A capital letter's picture moves: three frames of 100 ms, played twice.
const int32_t kFakeFrames = 3;
const int32_t kSide = 10;
const int32_t kNearerSide = 30;
std::string letterOf(uint32_t texture) {
    return texture == 1
               ? "none"
               : std::string(1, static_cast<char>(texture & 255)) + (texture > 255 ? "+" : "");
}

void note(const char *what, const std::string &name) {
    g_log += (g_log.empty() ? "" : ", ") + std::string(what) + " " + name;
}

bool startFake(const char *path, PictureReading *reading, std::string *, ChildWork, bool frames) {
    reading->child = 1000 + path[0];
    reading->name = path;
    reading->cpuSeconds = frames ? 1 : 0; // (the fake's own mark)
    reading->largestSide = g_wantedSide;
    note(frames ? "frames" : "read", path + std::string(g_wantedSide > kSide ? "+" : ""));
    return true;
}

// A moving picture's frames, laid out as a child leaves them: frame i's
// pixel is i.
void fakeFrames(PictureReading *reading) {
    reading->sharedSize = kPixelsOffset + kFakeFrames * 3;
    reading->shared = static_cast<unsigned char *>(calloc(reading->sharedSize, 1));
    for (int32_t i = 0; i < kFakeFrames; ++i) {
        reading->shared[kPixelsOffset + i * 3] = static_cast<unsigned char>(i);
        const uint32_t delay = 100;
        memcpy(reading->shared + kDelaysOffset + i * sizeof delay, &delay, sizeof delay);
    }
    reading->frameCount = kFakeFrames;
    reading->plays = 2;
}

bool endedFake(PictureReading *reading, Picture *picture, std::string *) {
    if (g_finished.count(reading->name) == 0) {
        return false;
    }
    reading->child = 0;
    reading->moving = isupper(reading->name[0]) != 0;
    reading->frameSize = PictureSize{1, 1};
    reading->upright = PictureSize{20, 20};
    if (reading->moving && reading->cpuSeconds == 1) {
        fakeFrames(reading);
    }
    auto *pixel = static_cast<unsigned char *>(malloc(3));
    pixel[0] = static_cast<unsigned char>(reading->name[0]);
    pixel[1] = reading->largestSide > kSide ? 1 : 0;
    *picture = Picture{1, 1, pixel};
    return true;
}

void killFake(const PictureReading &) {}

void stopFake(PictureReading *reading) {
    if (reading->child != 0) {
        note("stop", reading->name);
    }
    reading->child = 0;
    free(reading->shared);
    reading->shared = nullptr;
}

uint32_t loadFake(Picture *picture) {
    const uint32_t texture =
        picture->data != nullptr ? picture->data[0] + 256 * picture->data[1] : 1;
    free(picture->data);
    *picture = Picture{};
    EXPECT_EQ(g_textures.count(texture), 0u) << letterOf(texture) << " made twice";
    g_textures.insert(texture);
    note("texture", letterOf(texture));
    return texture;
}

void showFake(uint32_t texture) {
    EXPECT_EQ(g_textures.count(texture), 1u) << letterOf(texture) << " shown but not made";
    note("show", letterOf(texture));
}

void deleteFake(uint32_t texture) {
    EXPECT_EQ(g_textures.erase(texture), 1u) << letterOf(texture) << " deleted but not made";
    note("delete", letterOf(texture));
}

void replaceFake(uint32_t texture, const Picture &frame) {
    EXPECT_EQ(g_textures.count(texture), 1u) << letterOf(texture) << " replaced but not made";
    note("frame", letterOf(texture) + std::to_string(frame.data[0]));
}

int64_t nowFake() {
    return g_nowMs;
}

int32_t wantedSideFake() {
    return g_wantedSide;
}

struct SteppingCase {
    const char *name;
    const char *pictures; // one letter each
    size_t shown;         // the first shown
    // '.' a frame, 'd' the reading in flight ends, 'n' 'p' 'f' 'l' a step
    // to the next, the previous, the first, the last picture, 't' 100 ms
    // pass, 'z' the picture is brought nearer.
    const char *script;
    const char *log;  // what the readings and textures did
    bool stillComing; // the picture stepped to is being read at the end
};

class SteppingThrough : public ::testing::TestWithParam<SteppingCase> {};

TEST_P(SteppingThrough, ReadsAheadStopsWhatIsSteppedPastAndHoldsFiveTextures) {
    g_log.clear();
    g_finished.clear();
    g_textures.clear();
    g_nowMs = 0;
    g_wantedSide = kSide;
    Stepping stepping =
        makeStepping(SteppingActions{startFake, endedFake, killFake, stopFake, loadFake, showFake,
                                     deleteFake, replaceFake, nowFake, wantedSideFake});
    std::vector<std::string> paths;
    for (const char *letter = GetParam().pictures; *letter != '\0'; ++letter) {
        paths.emplace_back(1, *letter);
    }
    setPictures(&stepping, paths, GetParam().shown);
    const Step steps[] = {kNextPicture, kPreviousPicture, kFirstPicture, kLastPicture};
    for (const char *action = GetParam().script; *action != '\0'; ++action) {
        if (*action == '.') {
            keepPicturesComing(&stepping);
            EXPECT_LE(g_textures.size(), static_cast<size_t>(kHeldPictures))
                << "textures held at " << action - GetParam().script;
        } else if (*action == 't') {
            g_nowMs += 100;
        } else if (*action == 'z') {
            g_wantedSide = kNearerSide;
        } else if (*action == 'd') {
            for (const HeldPicture &held : stepping.held) {
                g_finished.insert(held.path);
            }
        } else {
            stepPictures(&stepping, steps[std::string("npfl").find(*action)]);
        }
    }
    EXPECT_EQ(g_log, GetParam().log);
    EXPECT_EQ(isPictureComing(stepping), GetParam().stillComing);
    stopPictures(&stepping);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SteppingThrough,
    ::testing::Values(
        // The picture first, then the next, the one before, the first and
        // the last: one at a time.
        SteppingCase{"ReadsTheNeighboursThenTheEndsAhead", "abcdef", 2, ".d..d.d.d.d.",
                     "read c, texture c, show c, read d, texture d, read b, texture b, read a, "
                     "texture a, read f, texture f",
                     false},
        // A jump to either end shows a picture read ahead at once.
        SteppingCase{"JumpsToAnEndReadAhead", "abcdef", 2, ".d..d.d.d.d.f.l.",
                     "read c, texture c, show c, read d, texture d, read b, texture b, read a, "
                     "texture a, read f, texture f, delete d, show a, delete c, delete b, show f",
                     false},
        // A neighbour being read when the step goes further gives way.
        SteppingCase{"StopsAReadingSteppedPast", "abcde", 0, ".d..nn.d.",
                     "read a, texture a, show a, read b, stop b, read c, texture c, show c", false},
        // The picture before stays shown until the one stepped to comes.
        SteppingCase{"ShowsThePictureBeforeMeanwhile", "abc", 0, ".d..n.",
                     "read a, texture a, show a, read b", true},
        // Stepping on through read-ahead pictures: the one left two behind
        // goes, unless it is the first, never more than five textures.
        SteppingCase{"HoldsAtMostFiveTextures", "abcdef", 0, ".d..d.d.n..d.n..d.n..d.",
                     "read a, texture a, show a, read b, texture b, read f, texture f, show b, "
                     "read c, texture c, show c, read d, texture d, delete b, show d, read e, "
                     "texture e",
                     false},
        // Past either end nothing changes.
        SteppingCase{"StaysAtTheEnds", "ab", 1, ".d..d.nn.p.pp.",
                     "read b, texture b, show b, read a, texture a, show a", false},
        SteppingCase{"JumpsToTheLast", "abcde", 0, ".d..l.d.",
                     "read a, texture a, show a, read b, stop b, read e, texture e, show e", false},
        SteppingCase{"ShowsThePlaceholderForAnEmptyList", "", 0, "..n.", "texture none, show none",
                     false},
        // Brought nearer, the picture shown is read again larger; its
        // texture replaces the smaller, which stays until it comes. The
        // picture stepped to next is read larger too.
        SteppingCase{"ReadsThePictureShownAgainNearer", "abc", 0, ".d..d.z.d..n.d..",
                     "read a, texture a, show a, read b, texture b, read c, stop c, read a+, "
                     "texture a+, show a+, delete a, read c+, show b, texture c+, read b+, "
                     "texture b+, show b+, delete b",
                     false},
        // A picture being read ahead gives way, and is read again after.
        SteppingCase{"ReadsTheNearerPictureBeforeAnyAhead", "abc", 0, ".d..z.d..",
                     "read a, texture a, show a, read b, stop b, read a+, texture a+, show a+, "
                     "delete a, read b+",
                     false},
        // A moving picture keeps its frames' size.
        SteppingCase{"KeepsAMovingPicturesSize", "A", 0, ".d..z.d.",
                     "read A, texture A, show A, frames A, frame A0", false},
        // A moving picture: its first frame, then its frames read before
        // anything ahead, played each for its delay, twice, the last staying.
        SteppingCase{"PlaysAMovingPictureAsManyTimesAsItSays", "A", 0, ".d..d.t.t.t.t.t.t.t.t.",
                     "read A, texture A, show A, frames A, frame A0, frame A1, frame A2, "
                     "frame A0, frame A1, frame A2",
                     false},
        // Nothing changes before a frame is due.
        SteppingCase{"WaitsForAFrameToBeDue", "A", 0, ".d..d...t..",
                     "read A, texture A, show A, "
                     "frames A, frame A0, frame A1",
                     false},
        // A step away stops it at its first frame and lets its frames go;
        // stepped to again, it reads them again and starts from the first.
        SteppingCase{"StartsAgainWhenSteppedBackTo", "Ab", 0, ".d..d.t.d.n.p..d.t.",
                     "read A, texture A, show A, frames A, frame A0, read b, frame A1, "
                     "texture b, frame A0, show b, show A, frames A, frame A0, frame A1",
                     false}),
    [](const ::testing::TestParamInfo<SteppingCase> &info) { return info.param.name; });

} // namespace
