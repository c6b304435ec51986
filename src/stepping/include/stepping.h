#ifndef STEPPING_H
#define STEPPING_H

// Which picture of a list the square shows. The pictures next to it, and
// the first and the last, are read ahead, each in its confined child, so
// that a step or a jump to them shows at once; a picture stepped past is
// not waited for. The picture shown is read again, larger, when it is
// shown larger than its texture holds. Reading and textures are
// handed in (SteppingActions), so that stepping runs without a window.

#include "confined_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum Step { kNextPicture, kPreviousPicture, kFirstPicture, kLastPicture };

// What stepping asks of the viewer: the confined readings and the textures.
struct SteppingActions {
    // As startReading, at the size the square shows now (wantedSide); of
    // a moving picture every frame (`frames`), or the first alone.
    bool (*startReading)(const char *path, PictureReading *reading, std::string *problem,
                         ChildWork work, bool frames);
    bool (*readingEnded)(PictureReading *reading, Picture *picture, std::string *messages);
    void (*killReading)(const PictureReading &reading);
    void (*stopReading)(PictureReading *reading);
    // Makes a texture of the picture (and frees it), or of the placeholder
    // when there is none (data null); never 0.
    uint32_t (*loadTexture)(Picture *picture);
    void (*showTexture)(uint32_t texture); // on the square from the next frame on
    void (*deleteTexture)(uint32_t texture);
    // Puts another picture in a texture, of its size or not (a moving
    // picture's next frame); the picture stays the caller's.
    void (*replaceTexture)(uint32_t texture, const Picture &frame);
    int64_t (*nowMs)();      // a clock that only goes forward, in milliseconds
    int32_t (*wantedSide)(); // the most texels a side of the picture can show now
};

// The picture shown, the ones either side of it, the first and the last.
const int kHeldPictures = 5;

// A picture read, or being read, and its texture once made.
struct HeldPicture {
    std::string path;       // empty: this place is free
    PictureReading reading; // its child, while it reads
    bool read;              // `picture` and `messages` have come
    Picture picture;        // until it is made a texture
    std::string messages;   // printed when it is first shown
    std::string printed;    // what was printed of them
    uint32_t texture;       // 0 until made
    // A moving picture, once shown: its every frame being read, then
    // played (`reading` then holds them); the frame shown, when the next
    // is due, how many times they have played, and whether that is all.
    PictureReading frames;
    bool framesAsked;
    int32_t frame;
    int64_t dueMs;
    uint32_t played;
    bool finished;
    // The picture read again at a larger size, while it is; its texture
    // then replaces the one shown.
    PictureReading sharper;
};

struct Stepping {
    SteppingActions actions;
    std::vector<std::string> paths; // the pictures to step through
    size_t current;                 // the one stepped to
    ChildWork work;                 // what their children do
    HeldPicture held[kHeldPictures];
    uint32_t shownTexture;     // on the square: the one before, until the current one is read
    uint32_t lingeringTexture; // shown, though its picture is no longer held
    uint64_t frameChanges;     // counts each frame of a moving picture put on the square
    int64_t nextFrameMs;       // when the next is due (nowMs's clock); -1: none is
};

// Stepping that nothing has been asked of yet.
Stepping makeStepping(const SteppingActions &actions);

// The pictures to step through, `shown` first; its reading starts at once
// (before the window exists, so the two overlap). What is already read or
// being read for a picture of this list is kept. `unknownAsBitmap`: a file
// in no format known, or missing, goes to the BMP reader, with its messages
// (the picture read when none is named).
void setPictures(Stepping *stepping, std::vector<std::string> paths, size_t shown,
                 bool unknownAsBitmap = false);
// Moves to another picture of the list; at either end nothing changes.
void stepPictures(Stepping *stepping, Step step);
// Once a frame, with GL ready: makes textures of what children have sent,
// shows the picture stepped to once it is there (the one before stays
// until then), stops readings no longer wanted and starts the next ones.
// A moving picture stepped to shows its first frame, has its frames read,
// then plays them, each for its delay, as many times as it says, its last
// frame staying; a step away stops it, and it starts again from the first
// when it is stepped to again.
void keepPicturesComing(Stepping *stepping);
// Whether the picture stepped to is still being read, so that the square
// shows the one before (or nothing) until it comes.
bool isPictureComing(const Stepping &stepping);
// The picture stepped to, once its reading has started (null before).
const HeldPicture *steppedTo(const Stepping &stepping);
// Ends every reading still going.
void stopPictures(Stepping *stepping);

#endif
