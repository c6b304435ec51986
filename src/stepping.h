#ifndef STEPPING_H
#define STEPPING_H

// Which picture of a list the square shows. The pictures next to it are
// read ahead, each in its confined child, so that a step to them shows at
// once; a picture stepped past is not waited for.

#include <cstddef>
#include <string>
#include <vector>

enum Step { kNextPicture, kPreviousPicture, kFirstPicture, kLastPicture };

// The pictures to step through, `shown` first; its reading starts at once
// (before the window exists, so the two overlap). What is already read or
// being read for a picture of this list is kept. `unknownAsBitmap`: a file
// in no format known, or missing, goes to the BMP reader, with its messages
// (the picture read when none is named).
void setPictures(std::vector<std::string> paths, size_t shown, bool unknownAsBitmap = false);
// Moves to another picture of the list; at either end nothing changes.
void stepPictures(Step step);
// Once a frame, with GL ready: makes textures of what children have sent,
// shows the picture stepped to once it is there (the one before stays
// until then), stops readings no longer wanted and starts the next ones.
void keepPicturesComing();
// Whether the picture stepped to is still being read, so that the square
// shows the one before (or nothing) until it comes.
bool isPictureComing();
// Ends every reading still going.
void stopPictures();

#endif
