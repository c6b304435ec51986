#ifndef CONFINED_READER_H
#define CONFINED_READER_H

// Reading a picture in a child process that confines itself before it
// reads a byte of the file: it may then only read the file it was given,
// use memory up to a bound, compute for a bounded time, and send back one
// shown-size picture and its messages through memory shared with the
// viewer. A decoder that crashes, runs wild or is taken over ends there;
// the viewer gets one message and goes on. The viewer checks everything
// the child sends before using it.

#include "picture.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

// How long a child may take: its processor time (less when the environment
// asks, in SDL_OPENGL_SIMPLE_DECODE_SECONDS: never more), and, for one that
// waits (on a pipe that never ends, say), its time from start.
extern const int kReadingCpuSeconds;
// A moving picture's every frame may take longer: it is read while its
// first frame is shown, and ends when it is no longer.
extern const int kFramesCpuSeconds;
extern const int kReadingWallSeconds;
// How much memory a child may map beyond what it starts with.
extern const int64_t kReadingMemoryBytes;
// How much a child may write to its standard error (a pipe the viewer
// reads): past it, the child is stopped.
extern const size_t kErrorOutputBytes;
// How many threads a child may start, at least; at most, this many more
// than the machine ran when it started (the kernel counts a user's).
extern const int kReadingThreads;

// The work a child does on the file it is given (null: it could not be
// opened, and errno says why; the child opens it, so that a named pipe
// with no writer, or a file system that hangs, keeps only the child waiting): readPicture,
// readDefaultPicture, or in tests something else.
using ChildWork = void (*)(FILE *file, const char *name, int32_t largestSide, Picture *picture,
                           PictureSize *upright, std::string *messages);

// One picture being read.
struct PictureReading {
    pid_t child;           // 0 once it has ended and been reaped
    unsigned char *shared; // the reply, mapped shared with the child
    size_t sharedSize;
    int32_t largestSide;
    std::string name;   // the file as messages name it
    int64_t startedMs;  // on the monotonic clock
    int cpuSeconds;     // the child's processor time limit
    bool overtime;      // the viewer ended it for taking too long
    int errorPipe = -1; // the child's standard error, read here; -1 once closed
    // What the child wrote there (the libraries' own lines): as it came
    // while it reads, made safe for a terminal once it has ended.
    std::string errorOutput;
    bool flooded; // it wrote more than kErrorOutputBytes there
    // Once it has ended: the picture's size before any shrinking (0 x 0
    // when none came), and the most memory the child had resident.
    PictureSize upright;
    int64_t peakKiB;
    // Once it has ended, for a moving picture: its frames, when they were
    // asked for (frameCount of them, the first included, each the
    // picture's size, left in `shared`; 0: a still picture, or only the
    // first frame was asked), how many times they play (0: for ever), and
    // whether the picture moves at all.
    int32_t frameCount;
    uint32_t plays;
    bool moving;
    PictureSize frameSize;
    const char *format; // as people know it (FormatFacts::name); null: none was told
};

// What a reply says of a moving picture's frames, and of its format.
struct ReplyFrames {
    int32_t count;
    uint32_t plays;
    bool moving;
    const char *format; // FormatFacts::name; null: none
};

// How much memory a moving picture's frames may fill, all together.
extern const size_t kFrameRoomBytes;

// From now on children are started by a small process forked here, not by
// this process itself: call it while this process is small and has one
// thread (before it makes its window). A child forked from a process that
// holds a GL driver's memory would share it copy-on-write, and the process
// would pay for copying each page it writes next (50 ms of a frame here).
// False when the starter could not be made; children are then forked here.
bool startChildStarter();

// Starts a child that opens the file at `path` and reads it at `largestSide`
// (0: no limit) with `work`: of a moving picture, every frame, made as
// small as `framesDownTo` so that they fit kFrameRoomBytes (0: the first
// frame alone). False, with nothing started, when the child or its shared
// memory cannot be had; `*problem` then gets the one message line that
// says why.
bool startReading(const char *path, int32_t largestSide, PictureReading *reading,
                  std::string *problem, ChildWork work = readPicture, int32_t framesDownTo = 0);

// Whether the child has ended, without waiting. When it has, `picture`
// gets what it sent, once checked (the caller frees `data`), or nothing,
// and `messages` its messages, or the one line saying how it failed.
bool readingEnded(PictureReading *reading, Picture *picture, std::string *messages);

// Waits for the child to end, then as readingEnded.
void finishReading(PictureReading *reading, Picture *picture, std::string *messages);

// Ends the child if it still runs, and frees what the reading holds.
void stopReading(PictureReading *reading);

// Ends the child if it still runs, without waiting for it: for ending
// several at once, each then stopped with stopReading.
void killReading(const PictureReading &reading);

// Frame `index` (below frameCount) of a reading that has ended: its
// pixels, in the reading's memory; and how long it shows, in
// milliseconds (at least 10, at most an hour, whatever the child said).
Picture readingFrame(const PictureReading &reading, int32_t index);
uint32_t readingFrameDelay(const PictureReading &reading, int32_t index);

// Gives back the memory of every frame but the first: the reading then
// holds a still picture, still known to move.
void dropFrames(PictureReading *reading);

// What a reply in `shared` (`size` bytes) says, checked: the picture (its
// data pointing into `shared`), its upright size, the messages, and its
// frames. False when anything in it is out of bounds or inconsistent.
bool acceptReply(const unsigned char *shared, size_t size, int32_t largestSide, Picture *picture,
                 PictureSize *upright, std::string *messages, ReplyFrames *frames = nullptr);

#endif
