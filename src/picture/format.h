#ifndef PICTURE_FORMAT_H
#define PICTURE_FORMAT_H

// What a format's file (formats/) gives the front: one record that says
// how its files are told and named, which library reads them, and how they
// are decoded; and what a decoder is given and gives back. A decoder
// writes the rows straight into the picture's buffer, bottom row first,
// with any alpha over black, or, when the picture is larger than shown,
// averages them down as they come (rows.h); what it cannot decode stays black.

#include "colour.h"
#include "library.h"
#include "picture.h"
#include "pixels.h"
#include "rows.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct EncodedFile {
    const unsigned char *bytes; // the whole file; for a format that streams, its first bytes
    size_t size;
    int32_t largestSide; // no side is shown longer (fittedSize); 0: none
    FILE *rest;          // for a format that streams: the file, past those bytes (null: none)
    const char *name;    // the file, as its messages name it
    // Where a moving picture's frames go (frames.h); its `room` null when
    // the first frame alone is wanted. Null: not even whether it moves.
    PictureFrames *frames;
};

// What went wrong, so that the front need not read it from the text.
// (kColour: the colours could not be converted, and are shown as stored.)
enum class Problem {
    kNone,
    kDamaged,
    kUnsupported,
    kOutOfMemory,
    kLibraryMissing,
    kLimit,
    kColour
};

// The picture decoded, at the size it is shown or larger, as it is stored.
struct DecodedPicture : Picture {
    int32_t fullWidth; // the size the file gives, before any shrinking while decoding
    int32_t fullHeight;
    int orientation;      // how the stored picture is to be turned: EXIF's 1 to 8
    int64_t rowsCame;     // stored rows decoded from the file, rather than left black
    Problem kind;         // of the first thing that went wrong
    char problem[200];    // what it was; empty when nothing went wrong
    std::string ownLines; // a reader that writes its own message lines (BMP's)
    // The conversion of its 8-bit RGB into sRGB (colour.h), until the
    // rows or the front take it: null when none is needed.
    const ColourTransform *colour;
};

struct PictureFormat {
    FormatFacts facts;
    // Whether a file whose first `size` bytes (at most kPictureHeadSize)
    // are `head` is in this format.
    bool (*recognises)(const unsigned char *head, size_t size);
    // Opens its library, and what else it needs ahead of any file; the
    // library, which the front checks before it decodes (null: none).
    const Library *(*open)();
    void (*decode)(const EncodedFile &file, DecodedPicture *out);
    // The same test with the file open as `fd`, for a format whose mark may
    // lie past the first bytes (a DNG's directory). It reads with pread(),
    // leaving the file's position as it was.
    bool (*recognisesFile)(int fd, const unsigned char *head, size_t size) = nullptr;
    bool streams = false; // it reads the file itself, past its first bytes: EncodedFile::rest
};

// A file in memory as a library reads it, through its own callbacks.
struct FileCursor {
    const unsigned char *bytes;
    size_t size;
    size_t at; // may lie past the end, where a library seeks
};
// Copies up to `size` bytes from where the cursor stands and moves it on;
// how many it could.
size_t readAtCursor(FileCursor *cursor, void *to, size_t size);

// Opens a format's library: `accessor` is the one LIBRARY defines.
template <auto accessor> const Library *openLibraryOf() {
    return &accessor().library;
}

// Whether every frame of a moving picture is wanted (there is a room for
// them), rather than the first alone.
inline bool wantsEveryFrame(const PictureFrames *frames) {
    return frames != nullptr && frames->room != nullptr;
}
// The same for the readings of this process (setFrameRoom), for a format
// that opens a library for them ahead of any file.
bool framesWanted();

// Notes what went wrong, unless something already has: one message a
// picture (a problem with its colours alone gives way to any other).
void noteProblem(DecodedPicture *out, Problem kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Whether the library is there with every function its decoder uses; when
// not, the problem (the loader's reason) is noted.
bool libraryReady(const Library &library, DecodedPicture *out);

// Checks a width x height picture against the limit of one RGB buffer;
// false, with the problem noted, when it is larger.
bool checkPictureLimit(DecodedPicture *out, int64_t width, int64_t height);

// Checks a width x height picture against the limit of one RGB buffer and
// allocates it zeroed, `bytesPerPixel` a pixel (more than 3 for a decoder
// that turns wider pixels into RGB in place); false, with the problem
// noted, when it can't be had.
bool allocatePicture(DecodedPicture *out, int64_t width, int64_t height, int bytesPerPixel = 3);

// Frees the picture's buffer: there is nothing to show.
void discardPicture(DecodedPicture *out);

// Whether `head` has `magic` at `at`; where `text` first is from `from`
// on (`size`: nowhere); whether it holds `text` anywhere.
bool startsWith(const unsigned char *head, size_t size, const char *magic, size_t at = 0);
size_t findText(const unsigned char *head, size_t size, size_t from, const char *text);
bool contains(const unsigned char *head, size_t size, const char *text);

#endif
