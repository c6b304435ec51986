// The viewer as a user meets it: a real window under a private X server,
// real pointer and key events, and what the window shows read back.

#include "bmp_model.h"
#include "bmp_writer.h"
#include "info_line.h"
#include "other_tools.h"
#include "test_support.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

const char *const kTitle = "SDL + OpenGL";
const int kWidth = 800;
const int kHeight = 600;
const double kPi = 3.14159265358979323846;

// Test pictures: one colour per quadrant, none of them dark, so that every
// lit pixel belongs to the square.
const Rgb kBottomLeft = {220, 40, 40};
const Rgb kBottomRight = {40, 200, 60};
const Rgb kTopLeft = {50, 70, 230};
const Rgb kTopRight = {235, 215, 40};
const Rgb kMagenta = {255, 0, 255};
const Rgb kBlack = {0, 0, 0};

std::array<unsigned char, 3> quadrantPixel(int x, int y, int width, int height) {
    const Rgb &c = y < height / 2 ? (x < width / 2 ? kBottomLeft : kBottomRight)
                                  : (x < width / 2 ? kTopLeft : kTopRight);
    return {static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
            static_cast<unsigned char>(c[2])};
}

std::vector<unsigned char> quadrantBmp(int width, int height, bool topDown) {
    const BmpHeader header = {width, topDown ? -height : height};
    return encodeBmp(header, encodePixels(width, height, topDown, [&](int x, int y) {
                         return quadrantPixel(x, y, width, height);
                     }));
}

// Where a point of the square (its own coordinates, -1..1) lands in the
// window, for the spins the viewer keeps: turned by -spinX about y, then by
// -spinY about x, moved 5 units away, seen through a 45 degree, 4:3 frustum.
struct Point {
    double x, y;
};

Point project(double x, double y, double spinX, double spinY) {
    const double ay = -spinX * kPi / 180.0;
    const double ax = -spinY * kPi / 180.0;
    const double x1 = x * std::cos(ay);
    const double z1 = -x * std::sin(ay);
    const double y2 = y * std::cos(ax) - z1 * std::sin(ax);
    const double z2 = y * std::sin(ax) + z1 * std::cos(ax) - 5.0;
    const double f = 1.0 / std::tan(22.5 * kPi / 180.0);
    const double ndcX = f / (4.0 / 3.0) * x1 / -z2;
    const double ndcY = f * y2 / -z2;
    return {(ndcX + 1.0) * kWidth / 2.0, (1.0 - ndcY) * kHeight / 2.0};
}

// Signed distance of p from the edge a->b (positive on the left).
double edgeDistance(Point a, Point b, Point p) {
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return cross / std::hypot(b.x - a.x, b.y - a.y);
}

bool isLit(const Picture &picture, int x, int y) {
    const unsigned char *p = picture.at(x, y);
    return p[0] > 12 || p[1] > 12 || p[2] > 12;
}

// Pixels, away from the outline, where the window disagrees with the square
// as it should stand for these spins.
int outlineMismatches(const Picture &picture, double spinX, double spinY) {
    if (picture.width != kWidth || picture.height != kHeight) {
        return kWidth * kHeight;
    }
    const Point corners[4] = {project(-1, -1, spinX, spinY), project(1, -1, spinX, spinY),
                              project(1, 1, spinX, spinY), project(-1, 1, spinX, spinY)};
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Point p = {x + 0.5, y + 0.5};
            double nearest = 1e9;
            int positive = 0;
            for (int i = 0; i < 4; ++i) {
                const double d = edgeDistance(corners[i], corners[(i + 1) % 4], p);
                nearest = std::min(nearest, std::fabs(d));
                positive += d > 0;
            }
            const bool inside = positive == 4 || positive == 0;
            if (nearest > 1.5 && inside != isLit(picture, x, y)) {
                ++mismatches;
            }
        }
    }
    return mismatches;
}

bool showsSquare(const Picture &picture, double spinX, double spinY) {
    return outlineMismatches(picture, spinX, spinY) <= 20;
}

bool near(const unsigned char *pixel, const Rgb &colour) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - colour[i]) > 24) {
            return false;
        }
    }
    return true;
}

// The window pixel showing texture coordinate (s, t) of the unturned square.
const unsigned char *texel(const Picture &picture, double s, double t) {
    const Point p = project(s * 2 - 1, t * 2 - 1, 0, 0);
    return picture.at(static_cast<int>(p.x), static_cast<int>(p.y));
}

bool showsQuadrants(const Picture &picture, const std::array<Rgb, 4> &colours) {
    return picture.width == kWidth && near(texel(picture, 0.15, 0.15), colours[0]) &&
           near(texel(picture, 0.85, 0.15), colours[1]) &&
           near(texel(picture, 0.15, 0.85), colours[2]) &&
           near(texel(picture, 0.85, 0.85), colours[3]);
}

bool showsPlaceholder(const Picture &picture) {
    if (picture.width != kWidth) {
        return false;
    }
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const Rgb &expected = (row + column) % 2 == 0 ? kMagenta : kBlack;
            if (!near(texel(picture, (column + 0.5) / 8, (row + 0.5) / 8), expected)) {
                return false;
            }
        }
    }
    return true;
}

std::string pictureFailure(const Picture &picture, double spinX, double spinY) {
    return "window differs from the square at spin (" + std::to_string(spinX) + ", " +
           std::to_string(spinY) + ") in " +
           std::to_string(outlineMismatches(picture, spinX, spinY)) + " pixels";
}

InputStep pointerTo(int x, int y) {
    return {InputStep::Move, x, y};
}
InputStep press(int button) {
    return {InputStep::Press, 0, 0, button};
}
InputStep release(int button) {
    return {InputStep::Release, 0, 0, button};
}
void tap(std::vector<InputStep> *steps, const char *key) {
    steps->insert(steps->end(),
                  {{InputStep::KeyDown, 0, 0, 0, key}, {InputStep::KeyUp, 0, 0, 0, key}});
}

// Keys pressed and released in turn; they go to the window under the
// pointer (there is no window manager).
std::vector<InputStep> keys(const std::vector<const char *> &names) {
    std::vector<InputStep> steps = {pointerTo(10, 10)};
    for (const char *key : names) {
        tap(&steps, key);
    }
    return steps;
}

class Viewer : public ::testing::Test {
  public:
    bool pressKeys(const std::vector<const char *> &names) {
        return sendInput(window, keys(names));
    }

  protected:
    void SetUp() override {
        char pattern[] = "/tmp/viewer_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        ASSERT_TRUE(startXServer(&xServer, screen)) << "Xvfb did not start";
        forgetLastScreenshot();
    }

    // A failing test keeps its folder: the pictures the viewer was given,
    // and the last screenshot taken as screen.ppm.
    void TearDown() override {
        if (HasFailure()) {
            // Sanitizer reports, if any, say what went wrong inside.
            std::cerr << "viewer's standard error:\n" << readFile(viewer.errorPath);
        }
        stopProcess(&viewer);
        stopProcess(&xServer);
        if (!HasFailure()) {
            runCommand("rm -rf '" + directory + "'");
            return;
        }
        const std::vector<unsigned char> screen = lastScreenshotPpm();
        if (!screen.empty() && !writeFile((directory + "/screen.ppm").c_str(), screen)) {
            std::cerr << "(the last screenshot could not be written)\n";
        }
        std::cerr << "The pictures given and the last screenshot (screen.ppm) are kept in "
                  << directory << "\n";
    }

    void writePicture(const std::vector<unsigned char> &bytes) {
        ASSERT_TRUE(writeFile((directory + "/test.bmp").c_str(), bytes));
    }

    void start(const std::vector<std::string> &setEnv = {},
               const std::vector<std::string> &unsetEnv = {},
               const std::vector<std::string> &arguments = {}) {
        Launch what = {{VIEWER_PATH}, directory, setEnv, unsetEnv};
        what.argv.insert(what.argv.end(), arguments.begin(), arguments.end());
        what.unsetEnv.push_back("WAYLAND_DISPLAY");
        what.unsetEnv.push_back("SDL_VIDEODRIVER");
        viewer = launch(what);
    }

    void startAndFindWindow(const std::vector<std::string> &arguments = {}) {
        start({}, {}, arguments);
        window = findWindow(kTitle, 10);
        ASSERT_NE(window, 0u) << "no window titled \"SDL + OpenGL\" appeared";
    }

    // The viewer on a four-colour picture, once the square faces us squarely.
    void startFacingTheSquare() {
        writePicture(quadrantBmp(64, 64, false));
        startAndFindWindow();
        const Picture picture = waitForPicture(
            window, [](const Picture &p) { return showsSquare(p, 0, 0); }, 5);
        ASSERT_TRUE(showsSquare(picture, 0, 0)) << pictureFailure(picture, 0, 0);
    }

    // A drag with `button`, in small steps as a hand would make it.
    bool drag(int button, int x, int y, int dx, int dy) {
        std::vector<InputStep> steps = {pointerTo(x, y), press(button)};
        for (int step = 1; step <= 5; ++step) {
            steps.push_back(pointerTo(x + dx * step / 5, y + dy * step / 5));
        }
        steps.push_back(release(button));
        return sendInput(window, steps);
    }

    int quitWithEscape() {
        EXPECT_TRUE(pressKeys({"Escape"})) << "Escape could not be sent";
        return waitForExit(&viewer, 10);
    }

    std::string output() const {
        return readFile(viewer.outputPath);
    }

    std::string directory;
    const char *screen = "1024x768x24"; // the X server's
    ChildProcess xServer;
    ChildProcess viewer;
    unsigned long window = 0;
};

// --- The picture comes out upright, in its own colours -----------------------

struct PictureCase {
    const char *name;
    std::vector<unsigned char> (*make)(const std::string &directory);
    std::array<Rgb, 4> quadrants; // bottom left, bottom right, top left, top right
    std::string output = "";
};

const std::array<Rgb, 4> kQuadrants = {kBottomLeft, kBottomRight, kTopLeft, kTopRight};

template <int width, int height, bool topDown>
std::vector<unsigned char> quadrants(const std::string &) {
    return quadrantBmp(width, height, topDown);
}

// The four-colour picture as ImageMagick writes it with these options.
template <const char *options>
std::vector<unsigned char> byImageMagick(const std::string &directory) {
    std::vector<unsigned char> bytes;
    convertPicture(
        directory + "/made", 250, 200, [](int x, int y) { return quadrantPixel(x, y, 250, 200); },
        options, &bytes);
    return bytes;
}

// The four-colour picture in quad.ppm, made into another format by `command`
// as the file `made`.
template <const char *command> std::vector<unsigned char> madeBy(const std::string &directory) {
    writeFile((directory + "/quad.ppm").c_str(),
              ppmOf(250, 200, [](int x, int y) { return quadrantPixel(x, y, 250, 200); }));
    runCommand("cd '" + directory + "' && " + command);
    return readBytes(directory + "/made");
}

// Stored turned a quarter to the left, with the EXIF orientation that turns it back.
const char kTurnedJpeg[] =
    "/usr/bin/python3 " TESTS_DIR "/picture_tools.py turned jpeg 6 quad.ppm made";
// The right half half transparent: over black, half as bright.
const char kHalfTransparentPng[] = "convert quad.ppm -alpha set -region 125x200+125+0 -channel A "
                                   "-evaluate set 50% +region png32:made";
const std::array<Rgb, 4> kRightHalfDimmed = {kBottomLeft, Rgb{20, 100, 30}, kTopLeft,
                                             Rgb{118, 108, 20}};

// 12 megapixels, one colour a quadrant.
const char kPhotoSized[] =
    "convert -size 2000x1500 xc:'rgb(50,70,230)' xc:'rgb(235,215,40)' +append \\( -size 2000x1500 "
    "xc:'rgb(220,40,40)' xc:'rgb(40,200,60)' +append \\) -append png24:made";

const char kTrueColor[] = "-type TrueColor BMP3:";
const char kRle8[] = "-type Palette -compress RLE BMP3:"; // an 8-bit colour table
const char kRgb565[] = "-define bmp:subtype=RGB565 BMP:";

class Pictures : public Viewer, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Pictures, ShowUprightWithTheirColoursOnTheSquare) {
    writePicture(GetParam().make(directory));
    startAndFindWindow();
    const Picture picture = waitForPicture(
        window, [](const Picture &p) { return showsQuadrants(p, GetParam().quadrants); }, 5);
    EXPECT_TRUE(showsQuadrants(picture, GetParam().quadrants)) << "colours or orientation wrong";
    EXPECT_TRUE(showsSquare(picture, 0, 0)) << pictureFailure(picture, 0, 0);
    EXPECT_EQ(quitWithEscape(), 0);
    EXPECT_TRUE(std::regex_match(output(), std::regex(GetParam().output))) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, Pictures,
    ::testing::Values(
        PictureCase{"BottomUp", quadrants<256, 256, false>, kQuadrants},
        PictureCase{"TopDown", quadrants<256, 256, true>, kQuadrants},
        PictureCase{"PaddedRows", quadrants<250, 200, false>, kQuadrants},
        PictureCase{"MadeByImageMagick", byImageMagick<kTrueColor>, kQuadrants},
        PictureCase{"Rle8ByImageMagick", byImageMagick<kRle8>, kQuadrants,
                    "ERROR: getBitmapImageData - BPP from test.bmp is not 24: 8\n"},
        PictureCase{"SixteenBitsByImageMagick", byImageMagick<kRgb565>, kQuadrants,
                    "ERROR: getBitmapImageData - BPP from test.bmp is not 24: 16\n"},
        PictureCase{"JpegTurnedByExif", madeBy<kTurnedJpeg>, kQuadrants},
        PictureCase{"PngWithTransparency", madeBy<kHalfTransparentPng>, kRightHalfDimmed},
        // One row (of the top quadrants' colours), wider than any texture:
        // averaged down to what the square can show, without a word.
        PictureCase{"WiderThanAnyTexture",
                    quadrants<65536, 1, false>,
                    {kTopLeft, kTopRight, kTopLeft, kTopRight}},
        PictureCase{"PhotoSized", madeBy<kPhotoSized>, kQuadrants},
        PictureCase{"DefaultPicture",
                    [](const std::string &) { return readBytes(DEFAULT_PICTURE); },
                    {Rgb{210, 40, 40}, Rgb{40, 170, 60}, Rgb{40, 80, 215}, Rgb{235, 205, 40}}}),
    caseName);

// --- Fine detail averages to its mean, never to a pattern, at any turn --------

struct DetailCase {
    const char *name;
    int side;                    // of a picture of 1-pixel black and white checks
    std::array<int, 2> dragging; // pointer travel before the look
};

class FineDetail : public Viewer, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(FineDetail, ShowsEvenGrey) {
    const std::string side = std::to_string(GetParam().side);
    ASSERT_TRUE(runCommand("cd '" + directory + "' && convert -size " + side + "x" + side +
                           " pattern:gray50 -type TrueColor png24:test.bmp"));
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow());
    // Up close the small one shows its checks: any lit pixel means it is up.
    const auto shown = [](const Picture &p) {
        return p.width == kWidth && (isLit(p, 400, 300) || isLit(p, 401, 300));
    };
    ASSERT_TRUE(shown(waitForPicture(window, shown, 10)));
    const double spinX = -GetParam().dragging[0];
    const double spinY = -GetParam().dragging[1];
    ASSERT_TRUE(drag(1, 400, 300, GetParam().dragging[0], GetParam().dragging[1]));
    const Picture picture = waitForPicture(
        window, [&](const Picture &p) { return showsSquare(p, spinX, spinY); }, 5);
    ASSERT_TRUE(showsSquare(picture, spinX, spinY)) << pictureFailure(picture, spinX, spinY);
    for (double s = 0.2; s < 0.85; s += 0.05) {
        for (double t = 0.2; t < 0.85; t += 0.05) {
            const Point p = project(s * 2 - 1, t * 2 - 1, spinX, spinY);
            const unsigned char *pixel = picture.at(static_cast<int>(p.x), static_cast<int>(p.y));
            EXPECT_TRUE(near(pixel, Rgb{128, 128, 128}))
                << "at (" << s << ", " << t << "): " << int{pixel[0]} << ", " << int{pixel[1]}
                << ", " << int{pixel[2]};
        }
    }
    EXPECT_EQ(quitWithEscape(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, FineDetail,
    ::testing::Values(DetailCase{"LargePictureFacing", 4000, {0, 0}},
                      DetailCase{"LargePictureTurned", 4000, {50, 35}},
                      // Shown as it is: seen nearly edge on, only mipmaps average it.
                      DetailCase{"SmallPictureEdgeOn", 256, {80, 0}}),
    caseName);

// --- Left-button drags turn the square, one degree a pixel --------------------

struct DragCase {
    const char *name;
    std::vector<std::array<int, 2>> drags; // pointer travel of each drag
};

class Drags : public Viewer, public ::testing::WithParamInterface<DragCase> {};

TEST_P(Drags, TurnTheSquareByThePointerTravelAndStopOnRelease) {
    ASSERT_NO_FATAL_FAILURE(startFacingTheSquare());

    // Each drag is checked once it has shown, before the next begins.
    double spinX = 0;
    double spinY = 0;
    Picture turned;
    for (const auto &travel : GetParam().drags) {
        ASSERT_TRUE(drag(1, 400, 300, travel[0], travel[1]));
        spinX -= travel[0];
        spinY -= travel[1];
        turned = waitForPicture(
            window, [&](const Picture &p) { return showsSquare(p, spinX, spinY); }, 5);
        EXPECT_TRUE(showsSquare(turned, spinX, spinY)) << pictureFailure(turned, spinX, spinY);
    }

    // Released: moving the pointer no longer turns anything.
    ASSERT_TRUE(sendInput(window, {pointerTo(100, 500), pointerTo(700, 80)}));
    sleepSeconds(0.3);
    Picture still;
    ASSERT_TRUE(screenshot(window, &still));
    EXPECT_EQ(still.rgb, turned.rgb) << "the square moved after the button was released";
    EXPECT_EQ(quitWithEscape(), 0);
}

INSTANTIATE_TEST_SUITE_P(Viewer, Drags,
                         ::testing::Values(DragCase{"Right", {{30, 0}}},
                                           DragCase{"Left", {{-45, 0}}},
                                           DragCase{"Down", {{0, 30}}}, DragCase{"Up", {{0, -40}}},
                                           DragCase{"Diagonal", {{25, 35}}},
                                           DragCase{"PastEdgeOn", {{150, 0}}},
                                           DragCase{"SecondDragContinues", {{20, 0}, {15, -25}}}),
                         caseName);

// --- Other buttons neither start nor end a drag -------------------------------

// A button, and the one that undoes what it does (0: it does nothing): the
// wheel turned up brings the square nearer, turned down takes it back.
struct OtherButton {
    int button;
    int undo;
};

class OtherButtons : public Viewer, public ::testing::WithParamInterface<OtherButton> {};

TEST_P(OtherButtons, NeitherStartNorEndADrag) {
    const int button = GetParam().button;
    const int undo = GetParam().undo;
    const std::vector<InputStep> undone =
        undo != 0 ? std::vector<InputStep>{press(undo), release(undo)} : std::vector<InputStep>{};
    // Only once the first frame is up can a still square mean the drag did nothing.
    ASSERT_NO_FATAL_FAILURE(startFacingTheSquare());
    ASSERT_TRUE(drag(button, 400, 300, 60, 40));
    ASSERT_TRUE(sendInput(window, undone));
    sleepSeconds(0.3);
    Picture picture;
    ASSERT_TRUE(screenshot(window, &picture));
    EXPECT_TRUE(showsSquare(picture, 0, 0)) << pictureFailure(picture, 0, 0);

    // A press and release of this button in the middle of a left drag.
    std::vector<InputStep> steps = {pointerTo(400, 300), press(1), pointerTo(410, 300),
                                    press(button), release(button)};
    steps.insert(steps.end(), undone.begin(), undone.end());
    steps.insert(steps.end(), {pointerTo(430, 300), release(1)});
    ASSERT_TRUE(sendInput(window, steps));
    picture = waitForPicture(
        window, [](const Picture &p) { return showsSquare(p, -30, 0); }, 5);
    EXPECT_TRUE(showsSquare(picture, -30, 0)) << pictureFailure(picture, -30, 0);
    EXPECT_EQ(quitWithEscape(), 0);
}

INSTANTIATE_TEST_SUITE_P(Viewer, OtherButtons,
                         ::testing::Values(OtherButton{2, 0}, OtherButton{3, 0}, OtherButton{4, 5},
                                           OtherButton{5, 0}),
                         [](const auto &info) {
                             return "Button" + std::to_string(info.param.button);
                         });

// --- Ways to quit -------------------------------------------------------------

struct QuitCase {
    const char *name;
    bool (*quit)(Viewer &viewer, const ChildProcess &process, unsigned long window);
};

class Quitting : public Viewer, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(Quitting, EndsWithStatusZeroAndOtherKeysDoNot) {
    ASSERT_NO_FATAL_FAILURE(startFacingTheSquare()); // keys reach a running loop
    ASSERT_TRUE(pressKeys({"a", "space", "Return", "q"}));
    ASSERT_TRUE(sendInput(window, {{InputStep::KeyUp, 0, 0, 0, "Escape"}}));
    sleepSeconds(0.5);
    ASSERT_TRUE(isRunning(viewer)) << "a key other than Escape ended the program";

    ASSERT_TRUE(GetParam().quit(*this, viewer, window));
    EXPECT_EQ(waitForExit(&viewer, 10), 0);
    EXPECT_EQ(output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, Quitting,
    ::testing::Values(
        QuitCase{"Escape", [](Viewer &v, const ChildProcess &,
                              unsigned long) { return v.pressKeys({"Escape"}); }},
        QuitCase{"CloseRequest", [](Viewer &, const ChildProcess &,
                                    unsigned long w) { return sendCloseRequest(w); }},
        QuitCase{"Terminate", [](Viewer &, const ChildProcess &p,
                                 unsigned long) { return kill(p.pid, SIGTERM) == 0; }},
        QuitCase{"Interrupt", [](Viewer &, const ChildProcess &p,
                                 unsigned long) { return kill(p.pid, SIGINT) == 0; }}),
    caseName);

// --- No video system: one message and status 1 --------------------------------

struct StartupCase {
    const char *name;
    std::vector<std::string> setEnv;
    std::vector<std::string> unsetEnv;
    const char *output; // a regular expression for all of standard output
};

class StartupFailures : public Viewer, public ::testing::WithParamInterface<StartupCase> {};

// No test.bmp: had the viewer gone on to read it, the output would say so.
TEST_P(StartupFailures, PrintSdlsReasonAndExitWithOne) {
    start(GetParam().setEnv, GetParam().unsetEnv);
    EXPECT_EQ(waitForExit(&viewer, 10), 1);
    EXPECT_TRUE(std::regex_match(output(), std::regex(GetParam().output))) << output();
}

#define NO_VIDEO_INFO "SDL_GetVideoInfo\\(\\) failed\\. SDL Error: "
#define NO_VIDEO_MODE "Call to SDL_SetVideoMode\\(\\) failed! - SDL_Error: "

INSTANTIATE_TEST_SUITE_P(
    Viewer, StartupFailures,
    ::testing::Values(
        StartupCase{"DummyDriver", {"SDL_VIDEODRIVER=dummy"}, {}, NO_VIDEO_MODE ".+\n"},
        StartupCase{"UnknownDriver", {"SDL_VIDEODRIVER=no_such_driver"}, {}, NO_VIDEO_INFO ".+\n"},
        // Which step fails depends on the SDL build: the classic library falls
        // back to a text-mode driver (which may write to the terminal) and
        // fails at the video mode.
        StartupCase{"NoDisplay",
                    {},
                    {"DISPLAY"},
                    "[\\s\\S]*(" NO_VIDEO_INFO "|" NO_VIDEO_MODE ").+\n[\\s\\S]*"}),
    caseName);

// --- The picture named on the command line ----------------------------------

struct ArgumentCase {
    const char *name;
    const char *argument; // relative to the viewer's folder
    bool shown;           // false: the placeholder
    const char *output;
};

class PictureArgument : public Viewer, public ::testing::WithParamInterface<ArgumentCase> {};

// The folder's own test.bmp is a different picture: it must not be the one shown.
TEST_P(PictureArgument, IsReadInsteadOfTestBmp) {
    writePicture(quadrantBmp(8, 8, true));
    ASSERT_EQ(mkdir((directory + "/my pictures").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile((directory + "/my pictures/-1.bmp").c_str(), quadrantBmp(64, 64, false)));
    ASSERT_TRUE(runCommand("cd '" + directory + "/my pictures' && echo 'Dear diary,' > notes.txt" +
                           " && convert -- -1.bmp -1.pam"));
    if (strcmp(GetParam().argument, "pipe") == 0) { // written as it is read, opened once
        ASSERT_EQ(mkfifo((directory + "/pipe").c_str(), 0600), 0);
        ASSERT_TRUE(runCommand("cd '" + directory + "' && (cat 'my pictures/-1.bmp' > pipe &)"));
    }
    startAndFindWindow({"--", GetParam().argument});
    const auto shows = [](const Picture &p) {
        return GetParam().shown ? showsQuadrants(p, kQuadrants) : showsPlaceholder(p);
    };
    const Picture picture = waitForPicture(window, shows, 5);
    EXPECT_TRUE(shows(picture)) << "not the picture named on the command line";
    EXPECT_EQ(quitWithEscape(), 0);
    EXPECT_TRUE(std::regex_match(output(), std::regex(GetParam().output))) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, PictureArgument,
    ::testing::Values(
        ArgumentCase{"InAnotherFolder", "my pictures/-1.bmp", true, ""},
        ArgumentCase{"ThroughAPipe", "pipe", true, ""},
        ArgumentCase{"InAFormatReadWithoutALibrary", "my pictures/-1.pam", true, ""},
        ArgumentCase{"NotAPicture", "my pictures/notes.txt", false,
                     "ERROR: readPicture - my pictures/notes\\.txt: not a picture this viewer "
                     "reads: it is a text file\n"},
        ArgumentCase{"Missing", "my pictures/none.bmp", false,
                     "ERROR: readPicture - my pictures/none.bmp: No such file or directory\n"},
        // A name that would clear the terminal, as an 8-bit and a UTF-8 CSI, and reverse the line.
        ArgumentCase{
            "MissingWithControlsInItsName",
            "a\x1b[2J\x9b\xc2\x9b\xe2\x80\xae"
            "b.png",
            false,
            "ERROR: readPicture - a\\?\\[2J\\\\x9B\\?\\?b\\.png: No such file or directory\n"}),
    caseName);

struct UsageCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    bool onStandardOutput;       // else standard error
    const char *shown = nullptr; // a regular expression; null: the usage
};

class CommandLine : public Viewer, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLine, PrintsTheUsageAndExits) {
    start({}, {}, GetParam().arguments);
    EXPECT_EQ(waitForExit(&viewer, 10), GetParam().status);
    const std::string usage =
        GetParam().shown != nullptr
            ? GetParam().shown
            : "^Usage: sdl_opengl_simple \\[--info\\] \\[PICTURE\\.\\.\\. \\| FOLDER\\]\n"
              "[\\s\\S]+\n  i +the information line[\\s\\S]+";
    const std::string shown = GetParam().onStandardOutput ? output() : readFile(viewer.errorPath);
    const std::string other = GetParam().onStandardOutput ? readFile(viewer.errorPath) : output();
    EXPECT_TRUE(std::regex_match(shown, std::regex(usage))) << shown;
    EXPECT_EQ(other, "");
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, CommandLine,
    ::testing::Values(
        UsageCase{"ShortHelp", {"-h"}, 0, true}, UsageCase{"LongHelp", {"--help"}, 0, true},
        UsageCase{"OptionAfterAName", {"a.bmp", "-x"}, 2, false},
        UsageCase{"UnknownOption", {"-x"}, 2, false}, UsageCase{"EmptyName", {""}, 2, false},
        UsageCase{"Version", {"--version"}, 0, true, "^sdl_opengl_simple [0-9]+\\.[0-9]+\n$"},
        UsageCase{"HelpAfterAnOption", {"--info", "--help"}, 0, true}),
    caseName);

// --- Stepping through a folder or a list --------------------------------------

// Each picture one colour, its name given so that only natural order
// (numbers by value, case aside) puts them as listed here.
struct Coloured {
    const char *name;
    const char *format; // ImageMagick's
    Rgb colour;
};
const Coloured kSteppedPictures[] = {{"photo1.png", "png24", kBottomLeft},
                                     {"photo2.bmp", "bmp3", kBottomRight},
                                     {"Photo10.jpg", "jpg", kTopLeft},
                                     {"photo20.gif", "gif", kTopRight}};

// A key, and the colour the square shows once it is taken ("" for the key:
// the first picture; kMagenta: the placeholder).
struct KeyStep {
    const char *key;
    Rgb colour;
    bool held = false; // for two seconds, repeating
};

struct SteppingCase {
    const char *name;
    std::vector<std::string> arguments;
    std::vector<KeyStep> steps;
    const char *output = "";
};

class Stepping : public Viewer, public ::testing::WithParamInterface<SteppingCase> {};

bool showsColour(const Picture &picture, const Rgb &colour) {
    return colour == kMagenta ? showsPlaceholder(picture)
                              : picture.width == kWidth && near(texel(picture, 0.5, 0.5), colour);
}

// A step past either end does nothing: the key after it tells, since a
// wrap would have moved the square to the other end.
TEST_P(Stepping, ShowsThePicturesInOrderAndStopsAtTheEnds) {
    std::string make = "cd '" + directory + "' && echo hello > notes.txt && mkdir -- -empty && " +
                       "convert -size 64x64 xc:white .hidden.png";
    for (const Coloured &each : kSteppedPictures) {
        make += " && convert -size 64x64 'xc:rgb(" + std::to_string(each.colour[0]) + "," +
                std::to_string(each.colour[1]) + "," + std::to_string(each.colour[2]) + ")' " +
                each.format + ":" + each.name;
    }
    ASSERT_TRUE(runCommand(make));
    startAndFindWindow(GetParam().arguments);
    for (const KeyStep &step : GetParam().steps) {
        if (step.held) {
            ASSERT_TRUE(
                sendInput(window, {pointerTo(10, 10), {InputStep::KeyDown, 0, 0, 0, step.key}}));
            sleepSeconds(2);
            ASSERT_TRUE(sendInput(window, {{InputStep::KeyUp, 0, 0, 0, step.key}}));
        } else if (*step.key != '\0') {
            ASSERT_TRUE(pressKeys({step.key}));
        }
        const auto shows = [&](const Picture &p) { return showsColour(p, step.colour); };
        const Picture picture = waitForPicture(window, shows, 5);
        ASSERT_TRUE(shows(picture)) << "not the picture expected after " << step.key;
    }
    EXPECT_EQ(quitWithEscape(), 0);
    EXPECT_EQ(output(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, Stepping,
    ::testing::Values(
        SteppingCase{"EveryKeyThroughAFolder",
                     {"."},
                     {{"", kBottomLeft},
                      {"Left", kBottomLeft},
                      {"Right", kBottomRight},
                      {"Down", kTopLeft},
                      {"space", kTopRight},
                      {"Next", kTopRight},
                      {"n", kTopRight},
                      {"Left", kTopLeft},
                      {"Up", kBottomRight},
                      {"BackSpace", kBottomLeft},
                      {"Next", kBottomRight},
                      {"Prior", kBottomLeft},
                      {"n", kBottomRight},
                      {"p", kBottomLeft},
                      {"End", kTopRight},
                      {"Home", kBottomLeft}}},
        SteppingCase{
            "OnePictureStepsThroughItsFolder",
            {"photo2.bmp"},
            {{"", kBottomRight}, {"Right", kTopLeft}, {"Home", kBottomLeft}, {"End", kTopRight}}},
        SteppingCase{"AListInItsOrderWithAMissingOne",
                     {"photo20.gif", "missing.png", "photo1.png"},
                     {{"", kTopRight},
                      {"Right", kMagenta},
                      {"Right", kBottomLeft},
                      {"Left", kMagenta},
                      {"Left", kTopRight}},
                     "ERROR: readPicture - missing.png: No such file or directory\n"},
        SteppingCase{"HeldKeyLandsOnTheLast",
                     {"photo1.png"},
                     {{"", kBottomLeft}, {"Right", kTopRight, true}, {"Left", kTopLeft}}},
        SteppingCase{"AFolderWithoutPictures",
                     {"--", "-empty"},
                     {{"", kMagenta}, {"Right", kMagenta}},
                     "ERROR: listPictures - -empty: holds no pictures this viewer reads\n"}),
    caseName);

// --- Pictures that cannot be shown: a message, a placeholder, and on it runs ---

struct BadPictureCase {
    const char *name;
    std::vector<unsigned char> file; // empty: no test.bmp at all
    const char *output;              // a regular expression for all of standard output
};

class BadPictures : public Viewer, public ::testing::WithParamInterface<BadPictureCase> {};

TEST_P(BadPictures, ShowThePlaceholderAndKeepRunning) {
    if (!GetParam().file.empty()) {
        writePicture(GetParam().file);
    }
    startAndFindWindow();
    const Picture picture = waitForPicture(window, showsPlaceholder, 5);
    EXPECT_TRUE(showsPlaceholder(picture)) << "no magenta checkerboard on the square";
    // Standard output is a file here: the messages must be there while the
    // viewer still runs, not only once it exits.
    const std::string early = output();
    EXPECT_TRUE(std::regex_match(early, std::regex(GetParam().output))) << early;
    EXPECT_EQ(quitWithEscape(), 0);
    EXPECT_EQ(output(), early);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, BadPictures,
    ::testing::Values(
        BadPictureCase{"Missing", {}, "ERROR: getBitmapImageData - test\\.bmp not found\n"},
        BadPictureCase{"NotABitmap",
                       {'h', 'e', 'l', 'l', 'o', '\n'},
                       "ERROR: getBitmapImageData - Couldn't read width from test\\.bmp\\.\n"
                       "ERROR: getBitmapImageData - Couldn't read height from test\\.bmp\\.\n"
                       "ERROR: getBitmapImageData - Couldn't read plane count from test\\.bmp\\.\n"
                       "ERROR: getBitmapImageData - Plane count from test\\.bmp is not 1: 0\n"
                       "ERROR: getBitmapImageData - Couldn't read BPP from test\\.bmp\\.\n"
                       "ERROR: getBitmapImageData - BPP from test\\.bmp is not 24: 0\n"
                       "ERROR: getBitmapImageData - Couldn't read image data from test\\.bmp\\.\n"},
        BadPictureCase{
            "HugeDimensions", headerOnly(3000000, 2000000),
            "ERROR: getBitmapImageData - Couldn't read image data from test\\.bmp\\.\n"}),
    caseName);

// --- Malformed files: the reader's messages, and on it runs -------------------

struct MalformedCase {
    std::string name;
    // Puts test.bmp into the folder; false when the case cannot run here.
    std::function<bool(const std::string &directory, std::vector<unsigned char> *file)> make;
    std::string output = ""; // a regular expression; empty: what the model says of `file`
};

std::string escapeForRegex(const std::string &text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// All of standard output: the model's messages, then, for a picture larger
// than the driver takes, the texture message.
std::string expectedOutput(const std::vector<unsigned char> &file) {
    const ModelRead model = modelRead(file, "test.bmp", false);
    if (!model.known) {
        return "a file the model does not describe";
    }
    std::string pattern = escapeForRegex(bmpMessages(model.messages, "test.bmp"));
    if (model.hasPixels) {
        pattern += "(ERROR: loadTexture - test\\.bmp is " + std::to_string(model.width) + "x" +
                   std::to_string(model.height) +
                   ", larger than the largest texture size [0-9]+; shown at [0-9]+x[0-9]+\n)?";
    }
    return pattern;
}

class MalformedFiles : public Viewer, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedFiles, PrintTheReadersMessagesAndRunOn) {
    std::vector<unsigned char> file;
    if (!GetParam().make(directory, &file)) {
        GTEST_SKIP() << "cannot be set up on this machine";
    }
    const std::regex expected(GetParam().output.empty() ? expectedOutput(file) : GetParam().output);
    startAndFindWindow();
    // A header that asks for 2 GiB takes the reader seconds to clear it.
    for (int i = 0; i < 400 && !std::regex_match(output(), expected); ++i) {
        sleepSeconds(0.05);
    }
    ASSERT_TRUE(std::regex_match(output(), expected)) << output();
    sleepSeconds(0.2); // some frames with whatever texture came of it
    ASSERT_TRUE(isRunning(viewer));
    const std::string early = output();
    EXPECT_EQ(quitWithEscape(), 0);
    EXPECT_EQ(output(), early);
}

MalformedCase withBytes(const std::string &name, const std::vector<unsigned char> &bytes) {
    return {name, [bytes](const std::string &directory, std::vector<unsigned char> *file) {
                *file = bytes;
                return writeFile((directory + "/test.bmp").c_str(), bytes);
            }};
}

// Pictures written by ImageMagick, when it is there.
MalformedCase byConvert(const std::string &name, const std::string &options,
                        const std::string &output = "") {
    return {name,
            [options](const std::string &directory, std::vector<unsigned char> *file) {
                return haveImageMagick() &&
                       convertPicture(
                           directory + "/made", 3, 2,
                           [](int x, int y) { return quadrantPixel(x, y, 3, 2); }, options, file) &&
                       writeFile((directory + "/test.bmp").c_str(), *file);
            },
            output};
}

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    // Every length of a 2 x 2 picture, whose rows are padded.
    const std::vector<unsigned char> whole = quadrantBmp(2, 2, false);
    for (size_t size = 0; size <= whole.size(); ++size) {
        cases.push_back(withBytes("CutTo" + std::to_string(size),
                                  std::vector<unsigned char>(whole.begin(), whole.begin() + size)));
    }
    const std::pair<int32_t, std::string> extremes[] = {
        {0, "0"}, {1, "1"}, {-1, "Minus1"}, {INT32_MIN, "Int32Min"}, {INT32_MAX, "Int32Max"}};
    for (const auto &[width, widthName] : extremes) {
        for (const auto &[height, heightName] : extremes) {
            cases.push_back(
                withBytes("Width" + widthName + "Height" + heightName, headerOnly(width, height)));
        }
    }
    // 196608-byte rows: 10922 of them fit in 2^31 - 1 bytes, 10923 do not.
    cases.push_back(withBytes("AreaJustBelowTheLimit", headerOnly(65536, 10922)));
    cases.push_back(withBytes("AreaJustAboveTheLimit", headerOnly(65536, 10923)));
    for (const uint16_t count : {0, 65535}) {
        const std::string value = std::to_string(count);
        cases.push_back(withBytes("Planes" + value, encodeBmp(BmpHeader{2, 2, count, 24},
                                                              {whole.begin() + 54, whole.end()})));
        cases.push_back(
            withBytes("BitCount" + value,
                      encodeBmp(BmpHeader{2, 2, 1, count}, {whole.begin() + 54, whole.end()})));
    }
    cases.push_back({"Directory", [](const std::string &directory, std::vector<unsigned char> *) {
                         return mkdir((directory + "/test.bmp").c_str(), 0700) == 0;
                     }});
    cases.push_back({"Unreadable",
                     [](const std::string &directory, std::vector<unsigned char> *) {
                         const std::string path = directory + "/test.bmp";
                         // root reads it anyway
                         return geteuid() != 0 && writeFile(path.c_str(), {'B', 'M'}) &&
                                chmod(path.c_str(), 0) == 0;
                     },
                     "ERROR: getBitmapImageData - test\\.bmp not found\n"});
    cases.push_back(byConvert("ImageMagickBmp3With24Bits", "-type TrueColor BMP3:"));
    cases.push_back(byConvert("ImageMagickBmp3With32Bits", "-type TrueColorAlpha BMP3:"));
    cases.push_back(byConvert("ImageMagickLargeHeaderWith24Bits", "-type TrueColor BMP:"));
    cases.push_back(byConvert("ImageMagickLargeHeaderWith32Bits", "-type TrueColorAlpha BMP:",
                              "ERROR: getBitmapImageData - BPP from test\\.bmp is not 24: 32\n"));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Viewer, MalformedFiles, ::testing::ValuesIn(malformedCases()), caseName);

// --- Long sessions -----------------------------------------------------------

// The i-th of `count` points on a circle of radius 80 around the middle of
// the window: the pointer's path while it drags.
InputStep onCircle(int i, int count) {
    const double angle = 2 * kPi * i / count;
    return pointerTo(400 + static_cast<int>(std::lround(80 * std::sin(angle))),
                     300 + static_cast<int>(std::lround(80 * (1 - std::cos(angle)))));
}

// Resident memory over a long drag is judged per frame drawn, so that the
// frame rate (hundreds a second on an idle machine, a third of that with
// both cores busy) does not decide whether a leak shows. The heap has about
// a megabyte of freed memory after start-up, which a leak takes up before
// resident memory grows: the drag warms up over enough frames to use it.
const long kWarmUpFrames = 1000;
const long kMeasuredFrames = 2000;
const double kLongestDrag = 60; // seconds, for a machine too busy to draw that many
const int kMovesPerTurn = 500;
const long kLargestGrowthPerFrame = 128; // bytes; a leak of 1 KiB a frame shows as about 1000

// AddressSanitizer holds freed memory back for a while to catch late uses, so
// under it resident memory grows with any allocation at all.
#if defined(__SANITIZE_ADDRESS__)
const bool kMemoryIsHeldBack = true;
#elif defined(__has_feature)
const bool kMemoryIsHeldBack = __has_feature(address_sanitizer);
#else
const bool kMemoryIsHeldBack = false;
#endif

// Growth that goes on all through a run of samples: what the steps between
// neighbouring samples add up to, less the largest few. A leak adds to
// nearly every step; a one-time allocation (the GL driver makes some of its
// own at moments that depend on timing) is one step, or two, and is left out.
long steadyGrowth(const std::vector<long> &samples) {
    const size_t kOneTimeSteps = 3;
    std::vector<long> steps;
    for (size_t i = 1; i < samples.size(); ++i) {
        steps.push_back(samples[i] - samples[i - 1]);
    }
    std::sort(steps.begin(), steps.end());
    long growth = 0;
    for (size_t i = 0; i + kOneTimeSteps < steps.size(); ++i) {
        growth += steps[i];
    }
    return growth;
}

TEST_F(Viewer, LongDragKeepsMemoryFlat) {
    ASSERT_NO_FATAL_FAILURE(startFacingTheSquare());
    FrameCounter counter;
    ASSERT_TRUE(startCountingFrames(window, &counter)) << "the X server reports no damage";
    long moved = 0; // moves made round the circle
    const auto moveOn = [&](long moves) {
        std::vector<InputStep> steps;
        for (long i = 0; i < moves; ++i) {
            steps.push_back(onCircle(static_cast<int>(++moved), kMovesPerTurn));
        }
        return sendInput(window, steps);
    };
    // Moves the pointer on, 25 moves at a time, until `frames` more frames
    // are drawn or the time is up; with `samples`, resident memory is
    // sampled every fourth batch (about 0.3 s).
    const auto dragFor = [&](long frames, std::vector<long> *samples) {
        const long until = countFrames(&counter) + frames;
        const auto start = std::chrono::steady_clock::now();
        bool sent = true;
        for (int batch = 1;
             sent && countFrames(&counter) < until &&
             std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kLongestDrag);
             ++batch) {
            sent = moveOn(25);
            sleepSeconds(0.075);
            if (samples != nullptr && batch % 4 == 0) {
                samples->push_back(memoryKiB(std::to_string(viewer.pid), "VmRSS:"));
            }
        }
        return sent;
    };

    ASSERT_TRUE(sendInput(window, {pointerTo(400, 300), press(1)}));
    // What is allocated once is allocated before the samples start.
    ASSERT_TRUE(dragFor(kWarmUpFrames, nullptr));
    const long framesBefore = countFrames(&counter);
    std::vector<long> residentKiB = {memoryKiB(std::to_string(viewer.pid), "VmRSS:")};
    ASSERT_TRUE(dragFor(kMeasuredFrames, &residentKiB));
    const long frames = countFrames(&counter) - framesBefore;
    stopCountingFrames(&counter);
    // Round to the start of the circle, and let go there.
    ASSERT_TRUE(moveOn((kMovesPerTurn - moved % kMovesPerTurn) % kMovesPerTurn));
    ASSERT_TRUE(sendInput(window, {pointerTo(400, 300), release(1)}));

    ASSERT_GT(*std::min_element(residentKiB.begin(), residentKiB.end()), 0);
    ASSERT_GT(frames, 0);
    const long growth = steadyGrowth(residentKiB);
    RecordProperty("frames", static_cast<int>(frames));
    RecordProperty("rss_growth_kib", static_cast<int>(growth));
    EXPECT_TRUE(kMemoryIsHeldBack || growth * 1024 / frames <= kLargestGrowthPerFrame)
        << "resident memory grew steadily during the drag, by about " << growth << " KiB over "
        << frames << " frames; samples from " << residentKiB.front() << " KiB to "
        << residentKiB.back() << " KiB";
    // Back where it started: the square faces the viewer again.
    const Picture picture = waitForPicture(
        window, [](const Picture &p) { return showsSquare(p, 0, 0); }, 5);
    EXPECT_TRUE(showsSquare(picture, 0, 0)) << pictureFailure(picture, 0, 0);
    EXPECT_EQ(quitWithEscape(), 0);
}

// 200 steps back and forth through 20 pictures of 400 x 400 (so that a
// texture or a reading left behind is hundreds of KiB), each step awaited
// on screen: what the viewer holds stays at three pictures.
TEST_F(Viewer, SteppingBackAndForthKeepsMemoryFlat) {
    const int kPictures = 20;
    const int kWarmUpSteps = 40;
    const int kMeasuredSteps = 200;
    const long kLargestGrowthPerStep = 16; // KiB; a lost texture is 600
    const auto red = [](int picture) { return 20 + 10 * picture; };
    for (int i = 0; i < kPictures; ++i) {
        const std::string name = directory + "/p" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(writeBmpFile(name.c_str(), 400, 400, [&](int, int) {
            return std::array<unsigned char, 3>{static_cast<unsigned char>(red(i)), 90, 140};
        }));
    }
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow({"p0.bmp"}));
    int at = 0;
    int direction = 1;
    const auto step = [&]() {
        if (at + direction < 0 || at + direction >= kPictures) {
            direction = -direction;
        }
        at += direction;
        EXPECT_TRUE(pressKeys({direction > 0 ? "Right" : "Left"}));
        const auto start = std::chrono::steady_clock::now();
        unsigned char centre[3] = {};
        while (readPixel(window, kWidth / 2, kHeight / 2, centre) &&
               std::abs(centre[0] - red(at)) > 4 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            sleepSeconds(0.002);
        }
        return std::abs(centre[0] - red(at)) <= 4;
    };
    for (int i = 0; i < kWarmUpSteps; ++i) {
        ASSERT_TRUE(step()) << "picture " << at << " not shown";
    }
    std::vector<long> residentKiB = {memoryKiB(std::to_string(viewer.pid), "VmRSS:")};
    for (int i = 1; i <= kMeasuredSteps; ++i) {
        ASSERT_TRUE(step()) << "picture " << at << " not shown";
        if (i % 10 == 0) {
            residentKiB.push_back(memoryKiB(std::to_string(viewer.pid), "VmRSS:"));
        }
    }
    const long growth = steadyGrowth(residentKiB);
    RecordProperty("rss_growth_kib", static_cast<int>(growth));
    EXPECT_TRUE(kMemoryIsHeldBack || growth <= kLargestGrowthPerStep * kMeasuredSteps / 10)
        << "resident memory grew steadily while stepping, by about " << growth << " KiB over "
        << kMeasuredSteps << " steps; samples from " << residentKiB.front() << " KiB to "
        << residentKiB.back() << " KiB";
    EXPECT_EQ(quitWithEscape(), 0);
}

// Thousands of events queued at once: a long drag with clicks of every
// other button and keys in it, a second drag, then clicks and keys with the
// pointer still. The drags travel (40, -25) and (-20, 20) and nothing else
// may turn the square. Then Escape, queued behind thousands of moves, must
// still end the program. (SDL 1.2 queues at most 128 events; the clicks and keys stay
// under that, the motion is what floods it.)
TEST_F(Viewer, BurstOfEventsIsTakenInFull) {
    ASSERT_NO_FATAL_FAILURE(startFacingTheSquare());
    const char *const keys[] = {"a", "space", "Return", "q", "Left", "F1", "Shift_L", "BackSpace"};
    std::vector<InputStep> burst = {pointerTo(400, 300), press(1)};
    for (int i = 1; i <= 4000; ++i) {
        burst.push_back(onCircle(i, 400));
        if (i % 125 == 0) {
            const int button = 2 + i / 125 % 4;
            burst.push_back(press(button));
            burst.push_back(release(button));
        }
        if (i % 200 == 0) {
            tap(&burst, keys[i / 200 % 8]);
        }
    }
    burst.push_back(pointerTo(440, 275));
    burst.push_back(release(1));
    // A second drag, 20 px left and 20 px down, with the pointer going round on the way.
    burst.push_back(pointerTo(350, 320));
    burst.push_back(press(1));
    for (int i = 1; i <= 500; ++i) {
        burst.push_back(onCircle(i, 250));
    }
    burst.push_back(pointerTo(330, 340));
    burst.push_back(release(1));
    for (int i = 0; i < 10; ++i) {
        const int button = 1 + i % 5; // left clicks too: without moving they turn nothing
        burst.push_back(press(button));
        burst.push_back(release(button));
        tap(&burst, keys[i % 8]);
    }
    ASSERT_GT(burst.size(), 4000u);
    ASSERT_TRUE(sendInput(window, burst));
    const Picture picture = waitForPicture(
        window, [](const Picture &p) { return showsSquare(p, -20, 5); }, 60);
    EXPECT_TRUE(showsSquare(picture, -20, 5)) << pictureFailure(picture, -20, 5);

    // Once more without waiting, Escape last: it must not be crowded out.
    std::vector<InputStep> flood;
    for (int i = 1; i <= 4000; ++i) {
        flood.push_back(onCircle(i, 400));
    }
    flood.push_back(pointerTo(440, 275));
    tap(&flood, "Escape");
    ASSERT_TRUE(sendInput(window, flood));
    EXPECT_EQ(waitForExit(&viewer, 60), 0) << "Escape behind the burst did not end the program";
    EXPECT_EQ(output(), "");
}

// --- A picture whose decoding fails or never ends: the window answers --------

// A progressive JPEG claiming 15000 x 15000 pixels, its last scan 480 times
// over, each a pass over them all: about 10 s of decoding here.
const char kSlowJpeg[] = "T() { /usr/bin/python3 " TESTS_DIR "/picture_tools.py \"$@\"; } && "
                         "T sources && cjpeg -grayscale -progressive src.ppm > a && "
                         "T claims 15000 15000 a b && T manyscans b slow 480";

// The processes the viewer has started: the one that starts the decoders,
// the decoders, and one waiting to decode.
std::vector<pid_t> childrenOf(pid_t viewer) {
    const std::string task = std::to_string(viewer);
    std::ifstream children("/proc/" + task + "/task/" + task + "/children");
    std::vector<pid_t> pids;
    for (pid_t child = 0; children >> child;) {
        pids.push_back(child);
    }
    return pids;
}

// Running, or able to: neither gone nor a zombie.
bool isAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField;
    std::string name;
    char state = 'Z';
    stat >> pidField >> name >> state; // (names with spaces do not occur here)
    return stat.good() && state != 'Z';
}

// Every process the viewer started has ended with it: each is sent SIGKILL
// as the viewer ends, and ends once the kernel has freed its memory (a
// moment, or longer on a busy machine).
void expectEnded(const std::vector<pid_t> &children) {
    const auto alive = [&] { return std::any_of(children.begin(), children.end(), isAlive); };
    for (int wait = 0; wait < 100 && alive(); ++wait) {
        sleepSeconds(0.05);
    }
    for (const pid_t child : children) {
        EXPECT_FALSE(isAlive(child)) << "process " << child << " outlived the viewer";
    }
}

// The one decoding: the child confined by its system call filter.
pid_t decoderOf(pid_t viewer) {
    for (const pid_t child : childrenOf(viewer)) {
        const std::string status = readFile("/proc/" + std::to_string(child) + "/status");
        if (status.find("Seccomp:\t2") != std::string::npos) {
            return child;
        }
    }
    return 0;
}

// Processor time a process has used, in clock ticks: its own threads'
// (user and system) and its children's once they have ended.
long processorTicks(pid_t pid) {
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 17 && stat >> field; ++i) {
        if (i >= 14) {
            ticks += std::atol(field.c_str()); // utime, stime, cutime, cstime
        }
    }
    return ticks;
}

// A picture shown and nothing happening: the viewer draws no frame and
// uses next to no processor time (the two decoders of a folder's
// neighbours included), yet answers the next event with a frame at once.
TEST_F(Viewer, RestsWhileNothingChanges) {
    ASSERT_NO_FATAL_FAILURE(startFacingTheSquare());
    sleepSeconds(0.5); // past the last frame drawn as the picture came
    FrameCounter counter;
    ASSERT_TRUE(startCountingFrames(window, &counter)) << "the X server reports no damage";
    const auto ticksNow = [this] {
        long ticks = processorTicks(viewer.pid);
        for (pid_t child : childrenOf(viewer.pid)) {
            ticks += processorTicks(child);
        }
        return ticks;
    };
    const long framesBefore = countFrames(&counter); // the damage made says the window is new
    const long ticksBefore = ticksNow();
    sleepSeconds(2);
    const long ticks = ticksNow() - ticksBefore;
    const long framesAtRest = countFrames(&counter) - framesBefore;
    EXPECT_EQ(framesAtRest, 0) << "frames drawn with nothing changing";
    EXPECT_LE(ticks * 1000 / sysconf(_SC_CLK_TCK), 40) << "ms of processor time in 2 s at rest";

    ASSERT_TRUE(pressKeys({"x"})); // a key that does nothing still draws a frame
    const auto start = std::chrono::steady_clock::now();
    while (countFrames(&counter) == framesBefore + framesAtRest &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        sleepSeconds(0.01);
    }
    EXPECT_GT(countFrames(&counter), framesBefore + framesAtRest) << "no frame drawn after a key";
    stopCountingFrames(&counter);
    EXPECT_EQ(quitWithEscape(), 0);
}

// --- A moving picture plays ---------------------------------------------------

struct MotionCase {
    const char *name;
    const char *make;         // writes `moving`: red, green, blue, 300 ms each
    const char *sequence;     // the colours shown, R, G or B, each change once
    bool stops;               // it then stays on its last frame (else it plays on, turned or not)
    const char *message = ""; // in the one line a damaged file gives
};

class MovingPictures : public Viewer, public ::testing::WithParamInterface<MotionCase> {};

// The colours at the square's centre as they change, each with when it was
// first seen (ms from the first), until `seconds` have passed.
struct ColourChange {
    char colour;
    double ms;
};

char colourLetter(const unsigned char rgb[3]) {
    const Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
        if (near(rgb, colours[i])) {
            return "RGB"[i];
        }
    }
    return '?';
}

std::vector<ColourChange> watchColours(unsigned long window, double seconds) {
    std::vector<ColourChange> changes;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > std::chrono::duration<double>(seconds)) {
            return changes;
        }
        unsigned char rgb[3];
        if (!readPixel(window, 400, 300, rgb)) {
            return changes;
        }
        const char letter = colourLetter(rgb);
        if (letter != '?' && (changes.empty() || changes.back().colour != letter)) {
            first = changes.empty() ? now : first;
            changes.push_back(
                {letter, std::chrono::duration<double, std::milli>(now - first).count()});
        }
        sleepSeconds(0.002);
    }
}

// Each frame in order, none before its time (300 ms after the one before
// was due, counted from the first change seen: the first frame shows from
// before the window is found, and until the frames are read), as many
// times as the file says; then the last stays, and the window rests.
TEST_P(MovingPictures, ShowEachFrameForItsDelayAsManyTimesAsTheySay) {
    const std::string make = std::string("cd '") + directory + "' && T() { /usr/bin/python3 " +
                             TESTS_DIR + "/picture_tools.py \"$@\"; } && " + GetParam().make;
    ASSERT_TRUE(runCommand(make)) << make;
    startAndFindWindow({"moving"});
    const std::string expected = GetParam().sequence;
    const std::vector<ColourChange> changes = watchColours(window, 0.3 * expected.size() + 3);
    std::string sequence;
    for (const ColourChange &change : changes) {
        sequence += change.colour;
    }
    EXPECT_EQ(sequence.substr(0, expected.size()), expected);
    if (GetParam().stops) {
        EXPECT_EQ(sequence, expected) << "frames after the last play";
    }
    for (size_t i = 2; i < changes.size(); ++i) {
        EXPECT_GE(changes[i].ms - changes[1].ms, 300.0 * static_cast<double>(i - 1) - 30)
            << "change " << i << " early";
    }
    if (GetParam().stops) {
        FrameCounter counter;
        ASSERT_TRUE(startCountingFrames(window, &counter)) << "the X server reports no damage";
        const long framesBefore = countFrames(&counter);
        sleepSeconds(1);
        EXPECT_EQ(countFrames(&counter) - framesBefore, 0) << "frames drawn once it stopped";
        stopCountingFrames(&counter);
    } else {
        ASSERT_TRUE(drag(1, 400, 300, 30, 0)); // turned a little: the centre stays on it
        EXPECT_GE(watchColours(window, 1.5).size(), 3u) << "it stopped once turned";
    }
    const std::string message = GetParam().message;
    const std::string said = output();
    EXPECT_TRUE(message.empty() ? said.empty()
                                : said.find(message) != std::string::npos &&
                                      std::count(said.begin(), said.end(), '\n') == 1)
        << said;
    EXPECT_EQ(quitWithEscape(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, MovingPictures,
    ::testing::Values(
        // (A GIF's loop count of 1 is one more play after the first.)
        MotionCase{"Gif", "T colourframes gif moving", "RGBRGB", true},
        MotionCase{"Apng", "T colourframes png moving", "RGBRGB", true},
        MotionCase{"Webp", "T colourframes webp moving", "RGBRGB", true},
        // Cut in its last frame: the frames before play, with one message.
        MotionCase{"GifCutShort", "T colourframes gif a && head -c -5 a > moving", "RGRG", true,
                   "ends before"},
        // (cjxl keeps no loop count, nor libavif: they play on.)
        MotionCase{"JpegXl", "T colourframes png a.png && cjxl -d 0 a.png moving", "RGBRGBRGB",
                   false},
        MotionCase{"AvifSequence",
                   "for c in red lime blue; do convert -size 64x64 xc:$c $c.png; done && avifenc "
                   "-l --timescale 10 --duration 3 red.png lime.png blue.png -o m.avif && "
                   "mv m.avif moving",
                   "RGBRGBRGB", false}),
    [](const ::testing::TestParamInfo<MotionCase> &info) { return info.param.name; });

bool isBlack(const Picture &picture) {
    return std::all_of(picture.rgb.begin(), picture.rgb.end(),
                       [](unsigned char c) { return c == 0; });
}

struct FailureCase {
    const char *name;
    const char *make;       // writes the file `slow`
    int signal;             // sent to the decoder; 0: its limits end it
    const char *reason;     // after "ERROR: readPicture - slow: "
    const char *limit = ""; // the processor time limit asked for, if any
};

class DecoderFailures : public Viewer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DecoderFailures, GiveOneMessageAndThePlaceholder) {
#ifdef UNDER_ASAN
    if (GetParam().make != kSlowJpeg) {
        GTEST_SKIP() << "no memory limit under AddressSanitizer";
    }
#endif
    ASSERT_TRUE(runCommand("cd '" + directory + "' && { " + GetParam().make + "; } >/dev/null"));
    start({std::string("SDL_OPENGL_SIMPLE_DECODE_SECONDS=") + GetParam().limit}, {}, {"slow"});
    window = findWindow(kTitle, 10);
    ASSERT_NE(window, 0u) << "no window";
    if (GetParam().signal != 0) {
        Picture meanwhile;
        ASSERT_TRUE(screenshot(window, &meanwhile));
        EXPECT_TRUE(isBlack(meanwhile)) << "the window is not black while the picture decodes";
        const pid_t decoder = decoderOf(viewer.pid);
        ASSERT_GT(decoder, 0) << "no decoder";
        ASSERT_EQ(kill(decoder, GetParam().signal), 0);
    }
    const Picture picture = waitForPicture(window, showsPlaceholder, 70);
    EXPECT_TRUE(showsPlaceholder(picture)) << "no magenta checkerboard on the square";
    EXPECT_EQ(output(), std::string("ERROR: readPicture - slow: ") + GetParam().reason + "\n");
    EXPECT_EQ(quitWithEscape(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, DecoderFailures,
    ::testing::Values(
        FailureCase{"Crash", kSlowJpeg, SIGSEGV, "the decoder crashed (SIGSEGV)"},
        FailureCase{"Killed", kSlowJpeg, SIGKILL, "the decoder was killed (SIGKILL)"},
        // (About 10 s of decoding here: the lower limit keeps the test short and sure.)
        FailureCase{"OverTheTimeLimit", kSlowJpeg, 0,
                    "the decoder took more than 2 s of processor time and was stopped", "2"},
        // 16383 x 16383 lossless: libwebp would need 1 GiB for its pixels.
        FailureCase{"OverTheMemoryLimit",
                    "/usr/bin/python3 " TESTS_DIR "/picture_tools.py hostile webpflat slow", 0,
                    "not enough memory to decode it"}),
    caseName);

struct QuitWhileCase {
    const char *name;
    bool (*quit)(Viewer &viewer, unsigned long window);
};

class QuitWhileDecoding : public Viewer, public ::testing::WithParamInterface<QuitWhileCase> {};

// Within a moment, with status 0, and the decoder (and every other process
// the viewer started) ended with the viewer.
TEST_P(QuitWhileDecoding, EndsAtOnceAndLeavesNoDecoder) {
    ASSERT_TRUE(runCommand("cd '" + directory + "' && { " + kSlowJpeg + "; } >/dev/null"));
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow({"slow"}));
    const std::vector<pid_t> children = childrenOf(viewer.pid);
    ASSERT_GT(decoderOf(viewer.pid), 0) << "no decoder";
    ASSERT_TRUE(GetParam().quit(*this, window));
    // At once: 0.05 s here, idle or busy. The bound is for a machine whose
    // cores are taken by others, which may keep a killed decoder's memory
    // from being freed for a while; a viewer that waited for the decoder
    // would take its 10 s.
    EXPECT_EQ(waitForExit(&viewer, 5), 0);
    expectEnded(children); // the others as the viewer does
    EXPECT_EQ(output(), "");
}

INSTANTIATE_TEST_SUITE_P(Viewer, QuitWhileDecoding,
                         ::testing::Values(QuitWhileCase{"Escape",
                                                         [](Viewer &v, unsigned long) {
                                                             return v.pressKeys({"Escape"});
                                                         }},
                                           QuitWhileCase{"CloseRequest",
                                                         [](Viewer &, unsigned long w) {
                                                             return sendCloseRequest(w);
                                                         }}),
                         caseName);

// --- Named pipes: the window answers whatever they do -----------------------

struct PipeCase {
    const char *name;
    const char *make;                    // a shell command in the viewer's folder
    std::vector<std::string> arguments;  // `pipe` is the named pipe
    Rgb shown;                           // what the square shows first (kBlack: nothing yet)
    std::vector<const char *> keys = {}; // then, each once what is shown has come
    const char *swap = "";               // a command run after the first picture has come
};

class Pipes : public Viewer, public ::testing::WithParamInterface<PipeCase> {};

// Escape, within a moment, however the pipe was met; the decoder waiting
// on it ends with the viewer.
TEST_P(Pipes, NeverKeepTheWindowFromAnswering) {
    ASSERT_TRUE(runCommand("cd '" + directory + "' && " + GetParam().make));
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow(GetParam().arguments));
    const auto shows = [](const Picture &p) {
        return GetParam().shown == kBlack ? p.width == kWidth : showsColour(p, GetParam().shown);
    };
    ASSERT_TRUE(shows(waitForPicture(window, shows, 10))) << "not the first picture";
    ASSERT_TRUE(runCommand("cd '" + directory + "' && " + GetParam().swap + ":"));
    for (const char *key : GetParam().keys) {
        ASSERT_TRUE(pressKeys({key}));
        sleepSeconds(0.5); // the pipe's reading on its way
    }
    const std::vector<pid_t> children = childrenOf(viewer.pid);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(quitWithEscape(), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // (0.1 s on an idle machine; the bound holds on a busy one.)
    EXPECT_LT(seconds, 3) << "Escape took " << seconds << " s";
    expectEnded(children);
}

const char kColouredPictures[] = "convert -size 64x64 xc:'rgb(220,40,40)' a.bmp && "
                                 "convert -size 64x64 xc:'rgb(40,200,60)' b.bmp && "
                                 "convert -size 64x64 xc:'rgb(50,70,230)' c.bmp";
const char kColouredPicturesAndAPipe[] = "convert -size 64x64 xc:'rgb(220,40,40)' a.bmp && "
                                         "convert -size 64x64 xc:'rgb(40,200,60)' b.bmp && "
                                         "mkfifo pipe";

INSTANTIATE_TEST_SUITE_P(
    Viewer, Pipes,
    ::testing::Values(
        PipeCase{"NamedAloneWithNoWriter", "mkfifo pipe", {"pipe"}, kBlack},
        PipeCase{"NamedAloneWithASilentWriter",
                 "mkfifo pipe && (timeout 30 sleep 30 > pipe 2>/dev/null &)",
                 {"pipe"},
                 kBlack},
        PipeCase{"ReadAheadInAList", kColouredPicturesAndAPipe, {"a.bmp", "pipe"}, kBottomLeft},
        PipeCase{"SteppedToInAList",
                 kColouredPicturesAndAPipe,
                 {"a.bmp", "pipe", "b.bmp"},
                 kBottomLeft,
                 {"Right", "Right"}},
        // The folder was listed with three pictures; the last is a pipe
        // by the time it is read ahead, and stepped to.
        PipeCase{"SwappedInAfterListing",
                 kColouredPictures,
                 {"."},
                 kBottomLeft,
                 {"Right", "Right"},
                 "rm c.bmp && mkfifo c.bmp && "}),
    caseName);

// Three small files claiming 15000 x 15000 pixels each, which their
// decoder fills: the viewer and its children together stay within the
// memory one reading may use (and the viewer's own), however many
// neighbours are read ahead.
TEST_F(Viewer, ReadingsAheadShareOneMemoryBound) {
    const unsigned char qoi[] = {'q', 'o',  'i', 'f', 0,  0, 0x3A, 0x98, 0, 0, 0x3A, 0x98, 3,
                                 0,   0xFE, 200, 40,  40, 0, 0,    0,    0, 0, 0,    0,    1};
    for (const char *name : {"/a.qoi", "/b.qoi", "/c.qoi"}) {
        ASSERT_TRUE(writeFile((directory + name).c_str(),
                              std::vector<unsigned char>(std::begin(qoi), std::end(qoi))));
    }
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow({"b.qoi"})); // both neighbours to read ahead
    long peakKiB = 0;                                       // of the children together
    std::string peak;                                       // each child's then
    size_t mostDecoding = 0;                                // at one time
    std::vector<pid_t> seen;                                // the decoders
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (double quiet = 0; quiet < 1 && seconds() < 60; sleepSeconds(0.01)) {
        long totalKiB = 0;
        std::string each;
        size_t decoding = 0;
        for (const pid_t child : childrenOf(viewer.pid)) {
            const long kiB = std::max(0L, memoryKiB(std::to_string(child), "VmRSS:"));
            const bool decoder =
                readFile("/proc/" + std::to_string(child) + "/status").find("Seccomp:\t2") !=
                std::string::npos;
            if (decoder && std::find(seen.begin(), seen.end(), child) == seen.end()) {
                seen.push_back(child);
            }
            decoding += decoder ? 1 : 0;
            totalKiB += kiB;
            each += " " + std::to_string(kiB >> 10) + (decoder ? " MiB decoding" : " MiB");
        }
        if (totalKiB > peakKiB) {
            peakKiB = totalKiB;
            peak = each;
        }
        mostDecoding = std::max(mostDecoding, decoding);
        quiet = decoding == 0 && seen.size() >= 3 ? quiet + 0.01 : 0;
    }
    printf("the children at most %ld MiB:%s\n", peakKiB >> 10, peak.c_str());
    EXPECT_GE(seen.size(), 3u) << "not every picture was read";
    EXPECT_EQ(mostDecoding, 1u) << "pictures read at the same time";
#ifdef UNDER_ASAN
    const long boundKiB = (1L << 20) + (256L << 10); // no memory limit, and the shadow of an eighth
#else
    const long boundKiB = 1L << 20;
#endif
    EXPECT_LE(peakKiB, boundKiB) << "the children at " << (peakKiB >> 10) << " MiB:" << peak;
    EXPECT_EQ(quitWithEscape(), 0);
}

} // namespace

// --- What the view keys show ----------------------------------------------------

int litInRow(const Picture &picture, int y) {
    int lit = 0;
    for (int x = 0; x < picture.width; ++x) {
        lit += isLit(picture, x, y) ? 1 : 0;
    }
    return lit;
}

// Of four columns, the most (a column of vertical stripes may be dark).
int litInColumn(const Picture &picture, int x) {
    int most = 0;
    for (int column = x; column < x + 4; ++column) {
        int lit = 0;
        for (int y = 0; y < picture.height; ++y) {
            lit += isLit(picture, column, y) ? 1 : 0;
        }
        most = std::max(most, lit);
    }
    return most;
}

// How much neighbouring pixels of the middle row differ across the middle
// half: near 0 where fine stripes are averaged to grey, large where they
// are shown texel for pixel.
double rowContrast(const Picture &picture) {
    double sum = 0;
    for (int x = picture.width / 4; x < picture.width * 3 / 4; ++x) {
        sum += std::abs(picture.at(x, picture.height / 2)[1] -
                        picture.at(x + 1, picture.height / 2)[1]);
    }
    return sum / (picture.width / 2);
}

// 2-pixel black and white stripes, `side` pixels square, as test.bmp (a
// PNG): averaged down to `side / 2` texels or fewer they are even grey.
std::string stripes(int side) {
    const std::string n = std::to_string(side);
    return "/usr/bin/python3 -c \"from PIL import Image; row = bytes(255 * (x // 2 % 2) for x in "
           "range(" +
           n + ")); Image.frombytes('L', (" + n + ", " + n + "), row * " + n +
           ").convert('RGB').save('test.bmp', 'PNG')\"";
}

const char kTwoToOne[] = "convert -size 800x400 xc:white png24:test.bmp";

std::vector<InputStep> wheelUp(int turns) {
    std::vector<InputStep> steps = {pointerTo(400, 300)};
    for (int i = 0; i < turns; ++i) {
        steps.insert(steps.end(), {press(4), release(4)});
    }
    return steps;
}

// Face on, the longer side spans 289.7 pixels (2 / 5 of the distance that
// fills the 600-pixel height at 45 degrees); wide / high is `ratio`.
bool isInProportion(const Picture &picture, double ratio) {
    const double wide = litInRow(picture, 300);
    const double high = litInColumn(picture, 400);
    return std::abs(std::max(wide, high) - 289.5) <= 1.5 &&
           std::fabs(wide / high / ratio - 1) <= 0.01;
}

struct ViewCase {
    const char *name;
    std::string make;             // a command making test.bmp in the folder
    std::vector<InputStep> input; // once the picture is shown
    std::function<bool(const Picture &)> shows;
    const char *screen = "1024x768x24";
};

class ViewKeys : public Viewer, public ::testing::WithParamInterface<ViewCase> {
  protected:
    void SetUp() override {
        screen = GetParam().screen;
        Viewer::SetUp();
    }
};

TEST_P(ViewKeys, ShowThePictureAsAsked) {
    ASSERT_TRUE(runCommand("cd '" + directory + "' && " + GetParam().make));
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow());
    const auto up = [](const Picture &p) { return p.width == kWidth && isLit(p, 400, 300); };
    ASSERT_TRUE(up(waitForPicture(window, up, 10)));
    // One step at a time: a key pressed again at the same moment would be
    // taken for its repeat, which SDL drops.
    for (const InputStep &step : GetParam().input) {
        ASSERT_TRUE(sendInput(window, {step}));
        sleepSeconds(0.03);
    }
    const Picture picture = waitForPicture(window, GetParam().shows, 10);
    EXPECT_TRUE(GetParam().shows(picture))
        << litInColumn(picture, 400) << " rows and " << litInRow(picture, 300)
        << " columns lit, contrast " << rowContrast(picture);
    EXPECT_EQ(quitWithEscape(), 0);
}

std::vector<InputStep> fullscreenNearer() {
    std::vector<InputStep> steps = keys({"f"});
    const std::vector<InputStep> wheel = wheelUp(8);
    steps.insert(steps.end(), wheel.begin(), wheel.end());
    return steps;
}

std::vector<InputStep> shapeZoomDragAndBack() {
    std::vector<InputStep> steps = keys({"a", "plus", "plus"});
    steps.insert(steps.end(), {pointerTo(400, 300), press(1), pointerTo(430, 320), release(1)});
    tap(&steps, "0");
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, ViewKeys,
    ::testing::Values(ViewCase{"OwnShape", kTwoToOne, keys({"a"}),
                               [](const Picture &p) { return isInProportion(p, 2.0); }},
                      // Nearest, the face fills the window's height, read again at that
                      // size: 2-pixel stripes, grey at the start, show texel for pixel.
                      ViewCase{"WheelBringsItNearerAndFiner", stripes(1200), wheelUp(6),
                               [](const Picture &p) {
                                   return litInColumn(p, 400) == 600 && rowContrast(p) > 100;
                               }},
                      // The screen's size; nearest, the face fills its height and its
                      // texture holds as many texels.
                      ViewCase{"FullscreenNearest", stripes(2160), fullscreenNearer(),
                               [](const Picture &p) {
                                   return p.width == 1920 && p.height == 1080 &&
                                          litInColumn(p, 960) == 1080 && rowContrast(p) > 100;
                               },
                               "1920x1080x24"},
                      ViewCase{"ZeroUndoesShapeZoomAndDrag", kTwoToOne, shapeZoomDragAndBack(),
                               [](const Picture &p) {
                                   return isInProportion(p, 1.0) && showsSquare(p, 0, 0);
                               }}),
    caseName);

// --- The information line ----------------------------------------------------------

// The line as the viewer should draw it for what is known of the picture,
// over black.
Picture expectedLine(const InfoFacts &facts) {
    InfoImage image = {};
    std::string problem;
    EXPECT_TRUE(drawInfoLine(describePicture(facts), kWidth, &image, &problem)) << problem;
    Picture line;
    line.width = image.width;
    line.height = image.height;
    for (const uint32_t pixel : image.pixels) { // premultiplied: over black, as it is
        line.rgb.insert(line.rgb.end(), {static_cast<unsigned char>(pixel >> 16),
                                         static_cast<unsigned char>(pixel >> 8),
                                         static_cast<unsigned char>(pixel)});
    }
    return line;
}

// The window's bottom rows are the line, within 1 a channel.
bool showsLine(const Picture &window, const Picture &line) {
    if (window.width != line.width || line.height == 0 || line.height > window.height) {
        return false;
    }
    for (int y = 0; y < line.height; ++y) {
        for (int x = 0; x < line.width; ++x) {
            const unsigned char *shown = window.at(x, window.height - line.height + y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(shown[c] - line.at(x, y)[c]) > 1) {
                    return false;
                }
            }
        }
    }
    return true;
}

struct InfoCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<const char *> keys; // that show the line
};

class InfoLine : public Viewer, public ::testing::WithParamInterface<InfoCase> {};

// Each step shows its picture's line; a damaged file's names its problem;
// `i` takes it away.
TEST_P(InfoLine, NamesThePictureAndItsProblem) {
    ASSERT_TRUE(writeFile((directory + "/a.bmp").c_str(), quadrantBmp(64, 48, false)));
    const unsigned char damaged[] = {'G', 'I', 'F', '8', '9', 'a', 4, 0};
    ASSERT_TRUE(writeFile((directory + "/b.gif").c_str(),
                          std::vector<unsigned char>(std::begin(damaged), std::end(damaged))));
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"a.bmp", "b.gif"});
    ASSERT_NO_FATAL_FAILURE(startAndFindWindow(arguments));
    ASSERT_TRUE(pressKeys(GetParam().keys));
    const Picture first = expectedLine({"a.bmp", 1, 2, 64, 48, "BMP", ""});
    Picture shown = waitForPicture(
        window, [&](const Picture &p) { return showsLine(p, first); }, 10);
    EXPECT_TRUE(showsLine(shown, first)) << "the first picture's line";

    ASSERT_TRUE(pressKeys({"Right"}));
    const auto said = [&] { return output().find("b.gif") != std::string::npos; };
    for (int wait = 0; wait < 100 && !said(); ++wait) {
        sleepSeconds(0.05);
    }
    const Picture second = expectedLine({"b.gif", 2, 2, 0, 0, "GIF", output()});
    shown = waitForPicture(
        window, [&](const Picture &p) { return showsLine(p, second); }, 10);
    EXPECT_TRUE(showsLine(shown, second)) << "the damaged picture's line, with: " << output();

    ASSERT_TRUE(pressKeys({"i"}));
    const auto gone = [](const Picture &p) { return litInRow(p, p.height - 8) == 0; };
    EXPECT_TRUE(gone(waitForPicture(window, gone, 5))) << "the line stayed";
    EXPECT_EQ(quitWithEscape(), 0);
}

INSTANTIATE_TEST_SUITE_P(Viewer, InfoLine,
                         ::testing::Values(InfoCase{"ShownByItsKey", {}, {"i"}},
                                           InfoCase{"ShownFromTheStart", {"--info"}, {}}),
                         caseName);
