#include "stepping.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

HeldPicture *findHeld(Stepping *stepping, const std::string &path) {
    for (HeldPicture &held : stepping->held) {
        if (!held.path.empty() && held.path == path) {
            return &held;
        }
    }
    return nullptr;
}

// Starts reading `path` in a free place.
HeldPicture *startHolding(Stepping *stepping, const std::string &path) {
    HeldPicture *held = nullptr;
    for (HeldPicture &each : stepping->held) {
        if (each.path.empty()) {
            held = &each;
            break;
        }
    }
    if (held == nullptr) {
        return nullptr;
    }
    *held = HeldPicture{};
    held->path = path;
    if (!stepping->actions.startReading(path.c_str(), &held->reading, &held->messages,
                                        stepping->work, false)) {
        held->read = true; // nothing to show but the message
    }
    return held;
}

void release(Stepping *stepping, HeldPicture *held) {
    stepping->actions.stopReading(&held->reading);
    stepping->actions.stopReading(&held->frames);
    stepping->actions.stopReading(&held->sharper);
    free(held->picture.data);
    if (held->texture != 0 && held->texture == stepping->shownTexture) {
        stepping->lingeringTexture = held->texture; // until another is shown
    } else if (held->texture != 0) {
        stepping->actions.deleteTexture(held->texture);
    }
    *held = HeldPicture{};
}

void show(Stepping *stepping, uint32_t texture) {
    stepping->actions.showTexture(texture);
    stepping->shownTexture = texture;
    if (stepping->lingeringTexture != 0 && stepping->lingeringTexture != texture) {
        stepping->actions.deleteTexture(stepping->lingeringTexture);
        stepping->lingeringTexture = 0;
    }
}

// The places read ahead, in the order they are: after the picture stepped
// to (first in the list), the next, the one before, the first, the last.
std::vector<size_t> wantedPlaces(const Stepping *stepping) {
    const size_t count = stepping->paths.size();
    std::vector<size_t> places;
    for (const size_t index :
         {stepping->current, stepping->current + 1, stepping->current - 1, size_t{0}, count - 1}) {
        if (index < count && std::find(places.begin(), places.end(), index) == places.end()) {
            places.push_back(index);
        }
    }
    return places;
}

bool isWanted(const Stepping *stepping, const std::vector<size_t> &places,
              const std::string &path) {
    for (const size_t index : places) {
        if (stepping->paths[index] == path) {
            return true;
        }
    }
    return false;
}

// The picture being read, if any. One child reads at a time: the memory a
// child may use (and what the viewer holds) is then all the readings ever
// use together, whatever a folder holds.
HeldPicture *readingInFlight(Stepping *stepping) {
    for (HeldPicture &held : stepping->held) {
        if (!held.path.empty() &&
            (!held.read || held.frames.child != 0 || held.sharper.child != 0)) {
            return &held;
        }
    }
    return nullptr;
}

// Prints the message lines not printed for this picture before.
void printNew(HeldPicture *held, const std::string &messages) {
    for (size_t at = 0; at < messages.size();) {
        const size_t end = std::min(messages.find('\n', at), messages.size() - 1) + 1;
        const std::string line = messages.substr(at, end - at);
        if (held->printed.find(line) == std::string::npos) {
            fputs(line.c_str(), stdout);
            held->printed += line;
        }
        at = end;
    }
    fflush(stdout);
}

// Puts frame `index` of the held picture on its texture.
void showFrame(Stepping *stepping, HeldPicture *held, int32_t index) {
    held->frame = index;
    stepping->actions.replaceTexture(held->texture, readingFrame(held->reading, index));
    ++stepping->frameChanges;
}

// The frames have come: they play from the first (which may be smaller
// than the first frame read alone, so that more of them fit).
void takeFrames(Stepping *stepping, HeldPicture *held) {
    Picture first = {};
    std::string messages;
    if (!stepping->actions.readingEnded(&held->frames, &first, &messages)) {
        return;
    }
    free(first.data); // the frames' first, which stays in their memory
    printNew(held, messages);
    fputs(held->frames.errorOutput.c_str(), stderr);
    if (held->frames.frameCount < 2) {
        stepping->actions.stopReading(&held->frames);
        return;
    }
    stepping->actions.stopReading(&held->reading);
    held->reading = held->frames;
    held->frames = PictureReading{};
    held->played = 0;
    held->finished = false;
    showFrame(stepping, held, 0);
    held->dueMs = stepping->actions.nowMs() + readingFrameDelay(held->reading, 0);
}

// A picture no longer stepped to stops moving: its first frame, and no
// more memory for the others; its frames are read again when it is.
void stopMoving(Stepping *stepping, HeldPicture *held) {
    stepping->actions.stopReading(&held->frames);
    held->framesAsked = false;
    if (held->reading.frameCount > 0) {
        if (held->frame != 0) {
            showFrame(stepping, held, 0);
        }
        dropFrames(&held->reading);
    }
}

// The next frame of the picture on the square, when it is due.
void play(Stepping *stepping, HeldPicture *held) {
    if (held->reading.frameCount == 0 || held->finished ||
        held->texture != stepping->shownTexture) {
        return;
    }
    const int64_t now = stepping->actions.nowMs();
    if (now >= held->dueMs) {
        int32_t next = held->frame + 1;
        if (next == held->reading.frameCount) {
            ++held->played;
            held->finished = held->reading.plays != 0 && held->played >= held->reading.plays;
            next = 0;
        }
        if (held->finished) {
            return; // the last frame stays
        }
        showFrame(stepping, held, next);
        const int64_t delay = readingFrameDelay(held->reading, next);
        // From when it was due, so that late frames do not slow the whole;
        // far behind (the machine was busy), from now.
        held->dueMs = held->dueMs + delay > now ? held->dueMs + delay : now + delay;
    }
    stepping->nextFrameMs = held->dueMs;
}

// The picture read again larger has come: its texture takes the place of
// the one before (on the square too, if it is shown there).
void takeSharper(Stepping *stepping, HeldPicture *held) {
    Picture picture = {};
    std::string messages;
    if (!stepping->actions.readingEnded(&held->sharper, &picture, &messages)) {
        return;
    }
    printNew(held, messages);
    if (picture.data == nullptr) { // the smaller stays, and is not read again at this size
        held->reading.largestSide = held->sharper.largestSide;
        stepping->actions.stopReading(&held->sharper);
        held->sharper = PictureReading{};
        return;
    }
    const uint32_t before = held->texture;
    held->texture = stepping->actions.loadTexture(&picture);
    if (stepping->shownTexture == before) {
        show(stepping, held->texture);
    }
    stepping->actions.deleteTexture(before);
    stepping->actions.stopReading(&held->reading);
    held->reading = held->sharper;
    held->sharper = PictureReading{};
}

// Whether the still picture shown would show more read at the size it is
// shown now: it was read smaller than that, and is larger itself.
bool wantsSharper(Stepping *stepping, const HeldPicture &held) {
    const PictureReading &reading = held.reading;
    const int32_t side = stepping->actions.wantedSide();
    return held.texture != 0 && reading.child == 0 && held.sharper.child == 0 && !reading.moving &&
           side > reading.largestSide &&
           std::max(reading.upright.width, reading.upright.height) > reading.largestSide;
}

// Takes what the children that have ended sent, and makes it textures.
void takeWhatCame(Stepping *stepping) {
    for (HeldPicture &held : stepping->held) {
        if (!held.path.empty() && !held.read) {
            held.read =
                stepping->actions.readingEnded(&held.reading, &held.picture, &held.messages);
        }
        if (held.frames.child != 0 && held.texture != 0) {
            takeFrames(stepping, &held);
        }
        if (held.sharper.child != 0 && held.texture != 0) {
            takeSharper(stepping, &held);
        }
        if (held.read && held.texture == 0) {
            held.texture = stepping->actions.loadTexture(&held.picture);
        }
    }
}

// Shows the current picture; false when it was shown already.
bool showCurrent(Stepping *stepping, HeldPicture *current) {
    if (current->texture == stepping->shownTexture) {
        return false;
    }
    show(stepping, current->texture);
    printNew(current, current->messages);
    fputs(current->reading.errorOutput.c_str(), stderr); // the libraries' own lines
    current->reading.errorOutput.clear();
    current->messages.clear();
    return true;
}

} // namespace

Stepping makeStepping(const SteppingActions &actions) {
    Stepping stepping = {};
    stepping.actions = actions;
    stepping.work = readPicture;
    return stepping;
}

void setPictures(Stepping *stepping, std::vector<std::string> paths, size_t shown,
                 bool unknownAsBitmap) {
    stepping->work = unknownAsBitmap ? readDefaultPicture : static_cast<ChildWork>(readPicture);
    stepping->paths = std::move(paths);
    stepping->current = shown;
    if (stepping->current < stepping->paths.size() &&
        findHeld(stepping, stepping->paths[stepping->current]) == nullptr) {
        startHolding(stepping,
                     stepping->paths[stepping->current]); // else once a frame has let go of others
    }
}

void stepPictures(Stepping *stepping, Step step) {
    if (stepping->paths.empty()) {
        return;
    }
    switch (step) {
    case kNextPicture:
        stepping->current += stepping->current + 1 < stepping->paths.size() ? 1 : 0;
        break;
    case kPreviousPicture:
        stepping->current -= stepping->current > 0 ? 1 : 0;
        break;
    case kFirstPicture:
        stepping->current = 0;
        break;
    case kLastPicture:
        stepping->current = stepping->paths.size() - 1;
        break;
    }
}

void keepPicturesComing(Stepping *stepping) {
    if (stepping->paths.empty()) {
        if (stepping->shownTexture == 0) {
            Picture none = {};
            show(stepping, stepping->actions.loadTexture(&none)); // the placeholder
        }
        return;
    }
    stepping->nextFrameMs = -1;
    const std::string &currentPath = stepping->paths[stepping->current];
    const std::vector<size_t> places = wantedPlaces(stepping);
    for (HeldPicture &held : stepping->held) {
        if (!held.path.empty() && !isWanted(stepping, places, held.path)) {
            release(stepping, &held); // stepped past: no longer wanted
        } else if (!held.path.empty() && held.path != currentPath) {
            stopMoving(stepping, &held);
        }
    }
    takeWhatCame(stepping);
    HeldPicture *current = findHeld(stepping, currentPath);
    if (current == nullptr) {
        // The picture stepped to goes first: a neighbour being read ahead
        // gives way, and is read again once it is wanted.
        for (HeldPicture *other = readingInFlight(stepping); other != nullptr;
             other = readingInFlight(stepping)) {
            release(stepping, other);
        }
        current = startHolding(stepping, stepping->paths[stepping->current]);
    }
    if (current == nullptr || !current->read) {
        return; // the picture before stays on the square meanwhile
    }
    if (showCurrent(stepping, current)) {
        return; // the frame that shows it first: starting a child would delay it
    }
    play(stepping, current);
    // Shown larger than read: read again at once, before anything read
    // ahead, which gives way (it is what the user looks at).
    if (wantsSharper(stepping, *current)) {
        for (HeldPicture *other = readingInFlight(stepping); other != nullptr && other != current;
             other = readingInFlight(stepping)) {
            release(stepping, other);
        }
        std::string problem;
        if (readingInFlight(stepping) == nullptr &&
            !stepping->actions.startReading(current->path.c_str(), &current->sharper, &problem,
                                            stepping->work, false)) {
            printNew(current, problem);
            current->reading.largestSide = stepping->actions.wantedSide();
        }
    }
    // A moving picture's frames before any reading ahead: it is what the
    // user looks at.
    if (current->reading.moving && current->reading.frameCount == 0 && !current->framesAsked &&
        readingInFlight(stepping) == nullptr) {
        current->framesAsked = true;
        std::string problem;
        if (!stepping->actions.startReading(current->path.c_str(), &current->frames, &problem,
                                            stepping->work, true)) {
            printNew(current, problem);
        }
    }
    // Read ahead only once the current picture is in, so that it has the
    // processor to itself while the user waits for it; the next one first.
    for (const size_t index : places) {
        if (readingInFlight(stepping) == nullptr &&
            findHeld(stepping, stepping->paths[index]) == nullptr) {
            startHolding(stepping, stepping->paths[index]);
        }
    }
}

const HeldPicture *steppedTo(const Stepping &stepping) {
    for (const HeldPicture &held : stepping.held) {
        if (stepping.current < stepping.paths.size() && !held.path.empty() &&
            held.path == stepping.paths[stepping.current]) {
            return &held;
        }
    }
    return nullptr;
}

bool isPictureComing(const Stepping &stepping) {
    const HeldPicture *held = steppedTo(stepping);
    return held != nullptr && !held->read;
}

void stopPictures(Stepping *stepping) {
    for (const HeldPicture &held : stepping->held) {
        stepping->actions.killReading(held.reading); // all at once, then each waited for
        stepping->actions.killReading(held.frames);
        stepping->actions.killReading(held.sharper);
    }
    for (HeldPicture &held : stepping->held) {
        stepping->actions.stopReading(&held.reading);
        stepping->actions.stopReading(&held.frames);
        stepping->actions.stopReading(&held.sharper);
    }
}
