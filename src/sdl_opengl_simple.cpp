#include "confined_reader.h"
#include "scene.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *const kDefaultPicture = "test.bmp"; // in the folder the viewer starts in
const int kWindowWidth = 800;
const int kWindowHeight = 600;
const int kBitsPerPixel = 32;

PictureReading g_reading = {}; // the picture, being read in a confined child

// Prints a start-up failure with SDL's reason and shuts SDL down; returns the exit status.
int failStartup(const char *message) {
    stopReading(&g_reading);
    printf("%s%s\n", message, SDL_GetError());
    fflush(stdout);
    SDL_Quit();
    return 1;
}

// Starts reading the picture in a child before the window is made, so
// that decoding and the window's creation overlap. False when no child
// could be started; the problem is then printed.
bool startPicture(const char *path) {
    std::string problem;
    if (startReading(path, largestShownSide(), &g_reading, &problem)) {
        return true;
    }
    fputs(problem.c_str(), stdout);
    fflush(stdout);
    return false;
}

// Once the child has ended: its messages, and its picture (or the
// placeholder) on the square.
void takePictureWhenRead() {
    Picture picture = {};
    std::string messages;
    if (readingEnded(&g_reading, &picture, &messages)) {
        fputs(messages.c_str(), stdout);
        fflush(stdout);
        loadTexture(&picture);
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

// Reacts to one event; returns true when it asks the program to end.
bool handleEvent(const SDL_Event &event) {
    switch (event.type) {
    case SDL_QUIT:
        return true;
    case SDL_KEYDOWN:
        return event.key.keysym.sym == SDLK_ESCAPE;
    case SDL_MOUSEBUTTONDOWN:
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

void printUsage(FILE *to, const char *program) {
    const char *slash = strrchr(program, '/');
    fprintf(to,
            "Usage: %s [PICTURE]\n"
            "Shows PICTURE (test.bmp in the current folder if none is given) on a square:\n"
            "a JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF or BMP file. Drag with the left mouse\n"
            "button to turn it; Escape quits.\n",
            slash != nullptr ? slash + 1 : program);
}

// The picture named on the command line; null when there is nothing to show
// and the program should exit with `*status`.
const char *pictureFromArguments(int argc, char *argv[], int *status) {
    const char *program = argc > 0 ? argv[0] : "sdl_opengl_simple";
    int first = 1;
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        printUsage(stdout, program);
        *status = 0;
        return nullptr;
    }
    if (argc > 1 && strcmp(argv[1], "--") == 0) {
        first = 2; // what follows is a file name, even if it starts with '-'
    }
    if (argc <= first) {
        return kDefaultPicture;
    }
    const char *path = argv[first];
    if (argc == first + 1 && path[0] != '\0' && (first == 2 || path[0] != '-')) {
        return path;
    }
    printUsage(stderr, program);
    *status = 2;
    return nullptr;
}

} // namespace

int main(int argc, char *argv[]) {
    int status = 0;
    const char *picture = pictureFromArguments(argc, argv, &status);
    if (picture == nullptr) {
        return status;
    }
    const bool reading = startPicture(picture);
    SDL_Init(SDL_INIT_VIDEO); // a failure here shows up as missing video information
    SDL_WM_SetCaption("SDL + OpenGL", nullptr);

    const SDL_VideoInfo *videoInfo = SDL_GetVideoInfo();
    if (videoInfo == nullptr || !hasVisibleDisplay()) {
        return failStartup("SDL_GetVideoInfo() failed. SDL Error: ");
    }
    Uint32 flags = SDL_HWPALETTE | SDL_ASYNCBLIT | SDL_OPENGL | SDL_HWSURFACE;
    if (videoInfo->blit_hw) {
        flags |= SDL_HWACCEL;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (SDL_SetVideoMode(kWindowWidth, kWindowHeight, kBitsPerPixel, flags) == nullptr) {
        return failStartup("Call to SDL_SetVideoMode() failed! - SDL_Error: ");
    }
    ignoreUnusedEvents();

    init();
    if (!reading) {
        Picture none = {};
        loadTexture(&none);
    }

    bool bDone = false;
    SDL_Event event;
    while (!bDone) {
        if (SDL_PollEvent(&event)) {
            bDone = handleEvent(event);
        }
        takePictureWhenRead();
        render(); // also on the pass that ends the loop
    }

    stopReading(&g_reading); // a picture still being read is no longer wanted
    SDL_Quit();
    return 0;
}
