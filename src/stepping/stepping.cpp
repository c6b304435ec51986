#include "stepping.h"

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
                                        stepping->work)) {
        held->read = true; // nothing to show but the message
    }
    return held;
}

void release(Stepping *stepping, HeldPicture *held) {
    stepping->actions.stopReading(&held->reading);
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

bool isWanted(const Stepping *stepping, const std::string &path) {
    for (long offset = -1; offset <= 1; ++offset) {
        const size_t index = stepping->current + offset;
        if (index < stepping->paths.size() && stepping->paths[index] == path) {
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
        if (!held.path.empty() && !held.read) {
            return &held;
        }
    }
    return nullptr;
}

// Takes what the children that have ended sent, and makes it textures.
void takeWhatCame(Stepping *stepping) {
    for (HeldPicture &held : stepping->held) {
        if (!held.path.empty() && !held.read) {
            held.read =
                stepping->actions.readingEnded(&held.reading, &held.picture, &held.messages);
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
    fputs(current->messages.c_str(), stdout);
    fflush(stdout);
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
    for (HeldPicture &held : stepping->held) {
        if (!held.path.empty() && !isWanted(stepping, held.path)) {
            release(stepping, &held); // stepped past: no longer wanted
        }
    }
    takeWhatCame(stepping);
    HeldPicture *current = findHeld(stepping, stepping->paths[stepping->current]);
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
    // Read ahead only once the current picture is in, so that it has the
    // processor to itself while the user waits for it; the next one first.
    for (const size_t index : {stepping->current + 1, stepping->current - 1}) {
        if (readingInFlight(stepping) == nullptr && index < stepping->paths.size() &&
            findHeld(stepping, stepping->paths[index]) == nullptr) {
            startHolding(stepping, stepping->paths[index]);
        }
    }
}

bool isPictureComing(const Stepping &stepping) {
    for (const HeldPicture &held : stepping.held) {
        if (stepping.current < stepping.paths.size() && !held.path.empty() &&
            held.path == stepping.paths[stepping.current]) {
            return !held.read;
        }
    }
    return false;
}

void stopPictures(Stepping *stepping) {
    for (const HeldPicture &held : stepping->held) {
        stepping->actions.killReading(held.reading); // all at once, then each waited for
    }
    for (HeldPicture &held : stepping->held) {
        stepping->actions.stopReading(&held.reading);
    }
}
