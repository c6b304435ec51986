#include "confined_reader.h"
#include "info_line.h"
#include "picture_list.h"
#include "scene.h"
#include "stepping.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char *const kDefaultPicture = "test.bmp"; // in the folder the viewer starts in
const int kWindowWidth = 800;
const int kWindowHeight = 600;
const int kBitsPerPixel = 32;

// Each picture read in a confined child at the size it can be shown now;
// a moving picture's frames as large as it shows as it starts, or as small
// as it shows face on, where that lets more of them be kept.
bool startShownReading(const char *path, PictureReading *reading, std::string *problem,
                       ChildWork work, bool frames) {
    return startReading(path, frames ? largestShownSide() : sharpSide(), reading, problem, work,
                        frames ? faceOnSide() : 0);
}

int64_t nowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Stepping g_stepping = makeStepping(
    SteppingActions{startShownReading, readingEnded, killReading, stopReading, loadTexture,
                    showTexture, deleteTexture, replaceTexture, nowMs, sharpSide});

// What the user has asked for beyond the start's view.
struct Viewing {
    Uint32 videoFlags; // the window's, as it starts
    int screenWidth;   // the screen's size, for fullscreen
    int screenHeight;
    bool fullscreen;
    bool info;             // the information line is shown
    std::string infoShown; // what it shows, as drawn last
    bool infoFailed;       // its libraries could not be had: said once
};
Viewing g_viewing = {};

// Prints a start-up failure with SDL's reason and shuts SDL down; returns the exit status.
int failStartup(const char *message) {
    stopPictures(&g_stepping);
    printf("%s%s\n", message, SDL_GetError());
    fflush(stdout);
    SDL_Quit();
    return 1;
}

// Starts reading the first picture; before the window is made, so that
// decoding and the window's creation overlap. With `listLater`, the one
// picture named is read alone until its folder is listed, once the window
// is up.
void startPictures(const std::vector<std::string> &names, bool listLater) {
    if (names.empty()) {
        setPictures(&g_stepping, {kDefaultPicture}, 0, true); // alone: its folder is not looked at
    } else if (listLater) {
        setPictures(&g_stepping, {names[0]}, 0);
    } else {
        std::string messages;
        PictureList list = listFromArguments(names, &messages);
        fputs(messages.c_str(), stdout);
        fflush(stdout);
        setPictures(&g_stepping, std::move(list.paths), list.shown);
    }
}

// With no display, SDL 2 based builds of SDL 1.2 fall back to an off-screen
// driver: the program would run on with no window to see or close. Treat that
// as having no video device.
bool hasVisibleDisplay() {
    char driver[32];
    if (SDL_VideoDriverName(driver, sizeof driver) != nullptr && strcmp(driver, "offscreen") == 0) {
        SDL_SetError("No available video device");
        return false;
    }
    return true;
}

// The loop takes one event a frame, and SDL's queue holds 128: a moving
// mouse (hundreds of motion events a second) would fill it, and the clicks
// and keys behind would be lost, a button release or Escape among them.
// Nothing here acts on motion or key releases (a drag reads the pointer
// itself, and its end takes the release's position), so SDL need not queue
// them.
void ignoreUnusedEvents() {
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_EventState(SDL_KEYUP, SDL_IGNORE);
}

// The X server's connection, whose bytes bring every input and window
// event; -1 when SDL does not say (the loop then looks again every few
// milliseconds).
int displayConnection() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) {
        return -1;
    }
    return ConnectionNumber(info.info.x11.display);
}

// The keys that step through the pictures, and where to.
struct SteppingKey {
    SDLKey key;
    Step step;
};
const SteppingKey kSteppingKeys[] = {
    {SDLK_RIGHT, kNextPicture},      {SDLK_DOWN, kNextPicture},
    {SDLK_SPACE, kNextPicture},      {SDLK_PAGEDOWN, kNextPicture},
    {SDLK_n, kNextPicture},          {SDLK_LEFT, kPreviousPicture},
    {SDLK_UP, kPreviousPicture},     {SDLK_BACKSPACE, kPreviousPicture},
    {SDLK_PAGEUP, kPreviousPicture}, {SDLK_p, kPreviousPicture},
    {SDLK_HOME, kFirstPicture},      {SDLK_END, kLastPicture},
};

// Whether a key that steps is held down: its repeats are made by SDL as
// time passes, not sent by the X server.
bool isSteppingKeyHeld() {
    const Uint8 *keys = SDL_GetKeyState(nullptr);
    for (const SteppingKey &stepping : kSteppingKeys) {
        if (keys[stepping.key] != 0) {
            return true;
        }
    }
    return false;
}

// Waits, without drawing, until something may change what the window
// shows: a byte from the X server, a child's error output or its end
// (its pipe closes), or a moving picture's next frame. A child whose pipe
// is gone, and the held keys' repeats, are looked at every few
// milliseconds; a reading's time limit every second, which also bounds
// the wait should an event have come in unseen.
void waitForChange(int display, const Stepping &stepping) {
    pollfd watched[1 + 3 * kHeldPictures];
    nfds_t count = 0;
    int timeoutMs = 1000;
    if (display >= 0) {
        watched[count++] = pollfd{display, POLLIN, 0};
    } else {
        timeoutMs = 5;
    }
    for (const HeldPicture &held : stepping.held) {
        for (const PictureReading *reading : {&held.reading, &held.frames, &held.sharper}) {
            if (reading->child == 0) {
                continue;
            }
            if (reading->errorPipe >= 0) {
                watched[count++] = pollfd{reading->errorPipe, POLLIN, 0};
            } else {
                timeoutMs = 2;
            }
        }
    }
    if (isSteppingKeyHeld()) {
        timeoutMs = std::min(timeoutMs, 5);
    }
    if (stepping.nextFrameMs >= 0) {
        const int64_t untilFrame = std::max<int64_t>(stepping.nextFrameMs - nowMs(), 0);
        timeoutMs = static_cast<int>(std::min<int64_t>(timeoutMs, untilFrame));
    }
    poll(watched, count, timeoutMs);
}

// The size of the picture on the square (the one before, while the one
// stepped to is read); 0 x 0 for none.
PictureSize shownPictureSize(const Stepping &stepping) {
    for (const HeldPicture &held : stepping.held) {
        if (!held.path.empty() && held.texture != 0 && held.texture == stepping.shownTexture) {
            return held.reading.upright;
        }
    }
    return PictureSize{0, 0};
}

// The information line for the picture stepped to, drawn again when what
// it says, or the window's width, has changed; true when it has.
bool updateInfoLine() {
    if (!g_viewing.info || g_viewing.infoFailed) {
        return false;
    }
    InfoFacts facts = {}; // an empty list: "0 / 0"
    if (!g_stepping.paths.empty()) {
        facts.name = g_stepping.paths[g_stepping.current];
        facts.place = g_stepping.current + 1;
        facts.count = g_stepping.paths.size();
    }
    if (const HeldPicture *held = steppedTo(g_stepping)) {
        facts.width = held->reading.upright.width;
        facts.height = held->reading.upright.height;
        facts.format = held->reading.format;
        facts.messages = held->printed;
    }
    const int width = SDL_GetVideoSurface()->w;
    const InfoTexts texts = describePicture(facts);
    const std::string shown =
        texts.name + '\n' + texts.facts + '\n' + texts.message + '\n' + std::to_string(width);
    if (shown == g_viewing.infoShown) {
        return false;
    }
    g_viewing.infoShown = shown;
    InfoImage image = {};
    std::string problem;
    if (!drawInfoLine(texts, width, &image, &problem)) {
        printf("The information line cannot be shown: %s\n", problem.c_str());
        fflush(stdout);
        g_viewing.infoFailed = true;
        return false;
    }
    showOverlay(image.pixels.data(), image.width, image.height);
    return true;
}

void toggleInfoLine() {
    g_viewing.info = !g_viewing.info;
    g_viewing.infoShown.clear();
    if (!g_viewing.info) {
        hideOverlay();
    }
}

// The window at `width` x `height`, fullscreen or not; the textures go
// with it (made again if its GL context is new). False, with the window as
// it starts, when SDL cannot.
bool setVideoMode(int width, int height, bool fullscreen) {
    std::vector<SavedTexture> saved = saveTextures();
    SDL_Surface *surface = SDL_SetVideoMode(
        width, height, kBitsPerPixel, g_viewing.videoFlags | (fullscreen ? SDL_FULLSCREEN : 0));
    if (surface == nullptr) {
        surface =
            SDL_SetVideoMode(kWindowWidth, kWindowHeight, kBitsPerPixel, g_viewing.videoFlags);
    }
    restoreTextures(&saved);
    init();
    if (surface != nullptr) {
        setViewport(surface->w, surface->h);
    }
    g_viewing.infoShown.clear(); // drawn again at the new width
    return surface != nullptr && ((surface->flags & SDL_FULLSCREEN) != 0) == fullscreen;
}

// The window at the screen's top left corner, where a window manager puts
// a fullscreen window; without one, it would stay where it was, partly off
// the screen.
void moveToCorner() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) == 1 && info.subsystem == SDL_SYSWM_X11 &&
        (info.info.x11.wmwindow != 0 || info.info.x11.window != 0)) {
        const Window window =
            info.info.x11.wmwindow != 0 ? info.info.x11.wmwindow : info.info.x11.window;
        info.info.x11.lock_func();
        XMoveWindow(info.info.x11.display, window, 0, 0);
        XFlush(info.info.x11.display);
        info.info.x11.unlock_func();
    }
}

void toggleFullscreen() {
    const bool fullscreen = !g_viewing.fullscreen;
    if (setVideoMode(fullscreen ? g_viewing.screenWidth : kWindowWidth,
                     fullscreen ? g_viewing.screenHeight : kWindowHeight, fullscreen)) {
        g_viewing.fullscreen = fullscreen;
        if (fullscreen) {
            moveToCorner();
        }
    } else {
        printf("Fullscreen cannot be had: %s\n", SDL_GetError());
        fflush(stdout);
        g_viewing.fullscreen = false;
    }
}

// Reacts to a key; returns true when it asks the program to end.
bool handleKey(SDLKey key) {
    switch (key) {
    case SDLK_ESCAPE:
        return true;
    case SDLK_i:
        toggleInfoLine();
        break;
    case SDLK_a:
        toggleOwnShape();
        break;
    case SDLK_f:
    case SDLK_F11:
        toggleFullscreen();
        break;
    case SDLK_PLUS:
    case SDLK_EQUALS: // + without Shift
    case SDLK_KP_PLUS:
        zoom(1);
        break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        zoom(-1);
        break;
    case SDLK_0:
    case SDLK_KP0:
    case SDLK_r:
        resetView();
        break;
    default:
        break;
    }
    for (const SteppingKey &stepping : kSteppingKeys) {
        if (stepping.key == key) {
            stepPictures(&g_stepping, stepping.step);
        }
    }
    return false;
}

// Reacts to one event; returns true when it asks the program to end.
bool handleEvent(const SDL_Event &event) {
    switch (event.type) {
    case SDL_QUIT:
        return true;
    case SDL_KEYDOWN:
        return handleKey(event.key.keysym.sym);
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_WHEELUP ||
            event.button.button == SDL_BUTTON_WHEELDOWN) {
            zoom(event.button.button == SDL_BUTTON_WHEELUP ? 1 : -1);
        }
        if (event.button.button == SDL_BUTTON_LEFT) {
            g_nLastMousePositX = event.button.x;
            g_nLastMousePositY = event.button.y;
            g_bMousing = true;
        }
        return false;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT) {
            endDrag(event.button.x, event.button.y);
        }
        return false;
    default:
        return false;
    }
}

// The formats read, as people know them, in lines of at most 78 characters:
// "Formats, told by their first bytes: BMP; JPEG; PNG; ...".
std::string formatNames() {
    size_t count = 0;
    const FormatFacts *formats = pictureFormats(&count);
    std::string text = "Formats, told by their first bytes:";
    size_t lineStart = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = std::string(formats[i].name) + (i + 1 < count ? ";" : ".");
        if (text.size() - lineStart + 1 + name.size() > 78) {
            text += "\n";
            lineStart = text.size();
        } else {
            text += " ";
        }
        text += name;
    }
    return text + "\n";
}

void printUsage(FILE *to, const char *program) {
    const char *slash = strrchr(program, '/');
    fprintf(to,
            "Usage: %s [--info] [PICTURE... | FOLDER]\n"
            "Shows PICTURE (test.bmp in the current folder if none is given) on a square.\n"
            "Several pictures are shown one at a time in the order given; a FOLDER's\n"
            "pictures, or with one PICTURE the pictures of its folder, in the order of\n"
            "their names.\n"
            "  --info     show the information line from the start\n"
            "  --help     show this and exit\n"
            "  --version  show the version and exit\n"
            "Keys: Right, Down, Space, Page Down or n for the next picture; Left, Up,\n"
            "BackSpace, Page Up or p for the one before; Home and End for the first and\n"
            "the last. Drag with the left mouse button to turn the square.\n"
            "  i             the information line: name, place, size, format, message\n"
            "  a             the picture's own shape, or the square again\n"
            "  f or F11      fullscreen, or the window again\n"
            "  + - or wheel  nearer, farther\n"
            "  0 or r        the turn, nearness and shape as they start\n"
            "  Escape        quit\n"
            "%s",
            slash != nullptr ? slash + 1 : program, formatNames().c_str());
}

// The names on the command line, in `*names`, and the options; false when
// there is nothing to show and the program should exit with `*status`. A
// name may start with '-' only after "--".
bool namesFromArguments(int argc, char *argv[], std::vector<std::string> *names, int *status) {
    const char *program = argc > 0 ? argv[0] : "sdl_opengl_simple";
    bool options = true; // until "--"
    for (int i = 1; i < argc; ++i) {
        if (options && (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)) {
            printUsage(stdout, program);
            *status = 0;
            return false;
        }
        if (options && strcmp(argv[i], "--version") == 0) {
            printf("sdl_opengl_simple %s\n", VIEWER_VERSION);
            *status = 0;
            return false;
        }
        if (options && strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (options && strcmp(argv[i], "--info") == 0) {
            g_viewing.info = true;
        } else if (argv[i][0] == '\0' || (options && argv[i][0] == '-')) {
            printUsage(stderr, program);
            *status = 2;
            return false;
        } else {
            names->push_back(argv[i]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    int status = 0;
    std::vector<std::string> names;
    if (!namesFromArguments(argc, argv, &names, &status)) {
        return status;
    }
    const bool listLater = names.size() == 1 && isPictureInAFolder(names[0]);
    startPictures(names, listLater); // its child forked from here, at once
    startChildStarter();             // the others' from now on, forked while this process is small
    SDL_Init(SDL_INIT_VIDEO);        // a failure here shows up as missing video information
    SDL_WM_SetCaption("SDL + OpenGL", nullptr);

    const SDL_VideoInfo *videoInfo = SDL_GetVideoInfo();
    if (videoInfo == nullptr || !hasVisibleDisplay()) {
        return failStartup("SDL_GetVideoInfo() failed. SDL Error: ");
    }
    Uint32 flags = SDL_HWPALETTE | SDL_ASYNCBLIT | SDL_OPENGL | SDL_HWSURFACE;
    if (videoInfo->blit_hw) {
        flags |= SDL_HWACCEL;
    }
    g_viewing.videoFlags = flags;
    g_viewing.screenWidth = videoInfo->current_w > 0 ? videoInfo->current_w : kWindowWidth;
    g_viewing.screenHeight = videoInfo->current_h > 0 ? videoInfo->current_h : kWindowHeight;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (SDL_SetVideoMode(kWindowWidth, kWindowHeight, kBitsPerPixel, flags) == nullptr) {
        return failStartup("Call to SDL_SetVideoMode() failed! - SDL_Error: ");
    }
    ignoreUnusedEvents();
    SDL_EnableKeyRepeat(SDL_DEFAULT_REPEAT_DELAY,
                        SDL_DEFAULT_REPEAT_INTERVAL); // a held key steps on

    init();
    if (listLater) {
        startPictures(names, false); // the one being read stays
    }

    // A frame is drawn when something may have changed it: an event came, a
    // drag is on, or another picture, a moving picture's next frame, or
    // another information line, is shown. Otherwise the loop waits rather
    // than draw the same frame again. (The X server's connection stays the
    // same when the window is made again, fullscreen or back.)
    const int display = displayConnection();
    bool bDone = false;
    bool bDrawn = false; // a first frame, black until the picture comes
    SDL_Event event;
    while (!bDone) {
        const bool polled = SDL_PollEvent(&event) != 0;
        if (polled) {
            bDone = handleEvent(event);
        }
        const uint32_t shownBefore = g_stepping.shownTexture;
        const uint64_t framesBefore = g_stepping.frameChanges;
        keepPicturesComing(&g_stepping);
        setPictureSize(shownPictureSize(g_stepping));
        const bool infoChanged = updateInfoLine();
        if (bDrawn && !polled && !g_bMousing && !infoChanged &&
            g_stepping.shownTexture == shownBefore && g_stepping.frameChanges == framesBefore) {
            waitForChange(display, g_stepping);
            continue;
        }
        render(); // also on the pass that ends the loop
        if (!bDrawn) {
            warmUp(); // while the first picture is read
        }
        bDrawn = true;
    }

    stopPictures(&g_stepping); // pictures still being read are no longer wanted
    SDL_Quit();
    return 0;
}
