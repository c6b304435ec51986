#ifndef CONFINED_REPLY_H
#define CONFINED_REPLY_H

// What a child writes into the memory it shares with the viewer: this
// header, a moving picture's frame delays at kDelaysOffset, then the
// picture's pixels at kPixelsOffset (for a moving picture, every frame
// there one after another, the first included).

#include "picture.h"

#include <cstddef>
#include <cstdint>

const uint32_t kReplyWritten = 0x52504943; // the child wrote the whole reply
const size_t kMessageCapacity = 16 * 1024;

struct ReplyHeader {
    uint32_t state;       // kReplyWritten once everything below is in place
    int32_t refusedCall;  // the system call the filter stopped the child at; -1: none
    uint32_t outOfMemory; // 1: an allocation failed where nothing could say so
    int32_t width;        // the picture, 0 x 0 when there is none
    int32_t height;
    int32_t uprightWidth; // its size before shrinking
    int32_t uprightHeight;
    int32_t frameCount; // frames at kPixelsOffset, each width x height; 0: a still picture
    uint32_t plays;     // how many times they play; 0: for ever
    uint32_t moving;    // 1: the picture has more than one frame, whether sent or not
    int32_t format;     // its place in pictureFormats(); -1: none
    uint32_t messageBytes;
    char messages[kMessageCapacity]; // lines, not terminated
};

const size_t kDelaysOffset = (sizeof(ReplyHeader) + 63) / 64 * 64;
const size_t kPixelsOffset = (kDelaysOffset + kMostFrames * sizeof(uint32_t) + 63) / 64 * 64;

// How a child ends, besides 0 (the reply is written) and signals.
const int kExitOutOfMemory = 100;
const int kExitRefusedCall = 101;
const int kExitNotConfined = 102;

#endif
