#ifndef CONFINED_REPLY_H
#define CONFINED_REPLY_H

// What a child writes into the memory it shares with the viewer: this
// header, then the picture's pixels at kPixelsOffset.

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
    uint32_t messageBytes;
    char messages[kMessageCapacity]; // lines, not terminated
};

const size_t kPixelsOffset = (sizeof(ReplyHeader) + 63) / 64 * 64;

// How a child ends, besides 0 (the reply is written) and signals.
const int kExitOutOfMemory = 100;
const int kExitRefusedCall = 101;
const int kExitNotConfined = 102;

#endif
