#include "stepping.h"

#include "confined_reader.h"
#include "scene.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The picture shown and the ones either side of it, at most.
const int kHeldPictures = 3;

// A picture read, or being read, and its texture once made.
struct Held {
    std::string path;       // empty: this place is free
    PictureReading reading; // its child, while it reads
    bool read;              // `picture` and `messages` have come
    Picture picture;        // until it is made a texture
    std::string messages;   // printed when it is first shown
    uint32_t texture;       // 0 until made
};

std::vector<std::string> g_paths; // the pictures to step through
size_t g_nCurrent = 0;            // the one stepped to
ChildWork g_work = readPicture;   // what its children do
Held g_held[kHeldPictures];
uint32_t g_shownTexture = 0;     // on the square: the one before, until the current one is read
uint32_t g_lingeringTexture = 0; // shown, though its picture is no longer held

Held *findHeld(const std::string &path) {
    for (Held &held : g_held) {
        if (!held.path.empty() && held.path == path) {
            return &held;
        }
    }
    return nullptr;
}

// Starts reading `path` in a free place.
Held *startHolding(const std::string &path) {
    Held *held = nullptr;
    for (Held &each : g_held) {
        if (each.path.empty()) {
            held = &each;
            break;
        }
    }
    if (held == nullptr) {
        return nullptr;
    }
    *held = Held{};
    held->path = path;
    if (!startReading(path.c_str(), largestShownSide(), &held->reading, &held->messages, g_work)) {
        held->read = true; // nothing to show but the message
    }
    return held;
}

void release(Held *held) {
    stopReading(&held->reading);
    free(held->picture.data);
    if (held->texture != 0 && held->texture == g_shownTexture) {
        g_lingeringTexture = held->texture; // until another is shown
    } else if (held->texture != 0) {
        deleteTexture(held->texture);
    }
    *held = Held{};
}

void show(uint32_t texture) {
    showTexture(texture);
    g_shownTexture = texture;
    if (g_lingeringTexture != 0 && g_lingeringTexture != texture) {
        deleteTexture(g_lingeringTexture);
        g_lingeringTexture = 0;
    }
}

bool isWanted(const std::string &path) {
    for (long offset = -1; offset <= 1; ++offset) {
        const size_t index = g_nCurrent + offset;
        if (index < g_paths.size() && g_paths[index] == path) {
            return true;
        }
    }
    return false;
}

// The picture being read, if any. One child reads at a time: the memory a
// child may use (and what the viewer holds) is then all the readings ever
// use together, whatever a folder holds.
Held *readingInFlight() {
    for (Held &held : g_held) {
        if (!held.path.empty() && !held.read) {
            return &held;
        }
    }
    return nullptr;
}

// Takes what the children that have ended sent, and makes it textures.
void takeWhatCame() {
    for (Held &held : g_held) {
        if (!held.path.empty() && !held.read) {
            held.read = readingEnded(&held.reading, &held.picture, &held.messages);
        }
        if (held.read && held.texture == 0) {
            held.texture = loadTexture(&held.picture);
        }
    }
}

// Shows the current picture; false when it was shown already.
bool showCurrent(Held *current) {
    if (current->texture == g_shownTexture) {
        return false;
    }
    show(current->texture);
    fputs(current->messages.c_str(), stdout);
    fflush(stdout);
    fputs(current->reading.errorOutput.c_str(), stderr); // the libraries' own lines
    current->reading.errorOutput.clear();
    current->messages.clear();
    return true;
}

} // namespace

void setPictures(std::vector<std::string> paths, size_t shown, bool unknownAsBitmap) {
    g_work = unknownAsBitmap ? readDefaultPicture : static_cast<ChildWork>(readPicture);
    g_paths = std::move(paths);
    g_nCurrent = shown;
    if (g_nCurrent < g_paths.size() && findHeld(g_paths[g_nCurrent]) == nullptr) {
        startHolding(g_paths[g_nCurrent]); // else once a frame has let go of others
    }
}

void stepPictures(Step step) {
    if (g_paths.empty()) {
        return;
    }
    switch (step) {
    case kNextPicture:
        g_nCurrent += g_nCurrent + 1 < g_paths.size() ? 1 : 0;
        break;
    case kPreviousPicture:
        g_nCurrent -= g_nCurrent > 0 ? 1 : 0;
        break;
    case kFirstPicture:
        g_nCurrent = 0;
        break;
    case kLastPicture:
        g_nCurrent = g_paths.size() - 1;
        break;
    }
}

void keepPicturesComing() {
    if (g_paths.empty()) {
        if (g_shownTexture == 0) {
            Picture none = {};
            show(loadTexture(&none)); // the placeholder
        }
        return;
    }
    for (Held &held : g_held) {
        if (!held.path.empty() && !isWanted(held.path)) {
            release(&held); // stepped past: no longer wanted
        }
    }
    takeWhatCame();
    Held *current = findHeld(g_paths[g_nCurrent]);
    if (current == nullptr) {
        // The picture stepped to goes first: a neighbour being read ahead
        // gives way, and is read again once it is wanted.
        for (Held *other = readingInFlight(); other != nullptr; other = readingInFlight()) {
            release(other);
        }
        current = startHolding(g_paths[g_nCurrent]);
    }
    if (current == nullptr || !current->read) {
        return; // the picture before stays on the square meanwhile
    }
    if (showCurrent(current)) {
        return; // the frame that shows it first: starting a child would delay it
    }
    // Read ahead only once the current picture is in, so that it has the
    // processor to itself while the user waits for it; the next one first.
    for (const size_t index : {g_nCurrent + 1, g_nCurrent - 1}) {
        if (readingInFlight() == nullptr && index < g_paths.size() &&
            findHeld(g_paths[index]) == nullptr) {
            startHolding(g_paths[index]);
        }
    }
}

bool isPictureComing() {
    const Held *current = g_nCurrent < g_paths.size() ? findHeld(g_paths[g_nCurrent]) : nullptr;
    return current != nullptr && !current->read;
}

void stopPictures() {
    for (const Held &held : g_held) {
        killReading(held.reading); // all at once, then each waited for
    }
    for (Held &held : g_held) {
        stopReading(&held.reading);
    }
}
