#ifndef PICTURE_H
#define PICTURE_H

// Reads a picture in any format the viewer knows (pictureFormats),
// recognised from its first bytes.
// The picture comes out upright, as the file says it is to be turned, with
// transparent parts over black; pictures of light (EXR, HDR, PFM) as their
// linear values clipped to 0..1 and put in sRGB.

#include "pixel_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A picture's size in pixels.
struct PictureSize {
    int32_t width;
    int32_t height;
};

// Where a moving picture's frames go (setFrameRoom), and what the reading
// put there. Every frame, the first included, composed as the file says
// over black, at one size no larger than the reading's largest side: RGB,
// bottom row first, one after another from `room`.
struct PictureFrames {
    unsigned char *room; // null: the first frame alone is wanted
    size_t roomBytes;
    uint32_t *delaysMs;   // room for kMostFrames: how long each frame shows
    int32_t smallestSide; // frames may be averaged down this far so that more fit
    double seconds; // the process's processor time beyond which no more frames are made; 0: none
    int32_t count;  // frames put: 0 for a still picture, or when none were wanted
    uint32_t plays; // how many times they play; 0: for ever
    bool moving;    // the picture has more than one frame
};

// The most frames a moving picture keeps.
const int32_t kMostFrames = 65536;

// Moving pictures read from now on in this process put their frames in
// `frames` (null: none; a moving picture is then read as its first frame).
// The picture read is then the first frame, at the frames' size.
void setFrameRoom(PictureFrames *frames);

// Reads the picture in `file`, open for reading at its start (null: it
// could not be opened, and errno says why), into `picture`: empty (data null, 0 x 0) when
// there is nothing to show. A side longer than `largestSide` (0: no limit)
// comes out averaged down to it, each side on its own (the square
// stretches any picture to fill it), and the stored picture is averaged as
// it is decoded, never held whole where its format allows; `*upright` gets
// the size before that. Problems are added to `messages`, one line each,
// naming the file `name`; a file in none of the formats gets one that
// says so (and what the file is, where its first bytes tell). The caller
// frees `data` with free().
void readPicture(FILE *file, const char *name, int32_t largestSide, Picture *picture,
                 PictureSize *upright, std::string *messages);

// The same, except that a file in none of the formats, or one that cannot
// be opened, goes to the BMP reader, with its messages: for the picture
// read when none is named.
void readDefaultPicture(FILE *file, const char *name, int32_t largestSide, Picture *picture,
                        PictureSize *upright, std::string *messages);

// The same, opening the file at `path` itself.
void readPicture(const char *path, int32_t largestSide, Picture *picture, PictureSize *upright,
                 std::string *messages);

// The format the last picture read in this process was read as: its place
// in pictureFormats(); -1 when it was in none.
int32_t formatRead();
// How many of a file's first bytes tell its format (an SVG's text, a raw
// file's first TIFF directory).
const size_t kPictureHeadSize = 1024;

// A format read here, as people know it.
struct FormatFacts {
    const char *name; // as the README's table names it: "HEIC, AVIF"
    const char
        *extensions; // its files' usual name endings, each after a dot: ".heic.heif.hif.avif."
    const char *mimeTypes; // as a desktop entry lists them: "image/heic;image/heif;image/avif;"
    const char *library;   // the soname of the library that reads it; null: read here
    // Its decoder goes on looking for files once its library is open (SVG
    // text, for its fonts): a process that may not open files tells it
    // there are none to have, rather than end it.
    bool looksForFiles;
};

// Every format read here, in the order a file's first bytes are tried.
const FormatFacts *pictureFormats(size_t *count);

// The format of a file whose first bytes are `head` (`size` of them, at
// most kPictureHeadSize); null when none takes it.
const FormatFacts *recognisePicture(const unsigned char *head, size_t size);

// Gets the file open as `fd` ready to be read by a process that bounds
// itself next, which must not open files once it has: reads its first
// bytes and tells its format, which the reading of `fd` then takes as they
// are; opens that format's library (every format's when the file is not a
// regular one, whose bytes cannot be read twice), then no library more;
// and maps a large regular file (64 MiB up to the 4 GiB read at most), so
// that its bytes are the page cache's, not copied into memory (the mapping
// is counted before the bound). Whether the file's decoder may look for
// files (FormatFacts::looksForFiles; for a file not yet told, yes).
bool prepareToRead(int fd);

// Opens the JPEG library (most pictures people keep are photos) ahead, for
// a process that waits to read a picture of a format it does not know yet:
// prepareToRead then costs it nothing for a JPEG.
void preloadPictureLibraries();

// Whether a file so named is, by its name's ending, one of the formats read
// here (any case: "IMG_0001.JPG"). What it holds may still differ.
bool hasPictureExtension(const char *name);

// The line that says what went wrong with `name`, as `function` reports
// it: "ERROR: function - name: reason\n".
std::string messageLine(const char *function, const std::string &name, const std::string &reason);

// `size` bytes of text made safe to print on a terminal: control characters
// (C0 but the line end, DEL, C1 also as UTF-8) and the marks that reorder
// text (U+202A-U+202E, U+2066-U+2069) become '?'; bytes that are no valid
// UTF-8 are shown as \xNN.
std::string safeForTerminal(const char *text, size_t size);

// Averages the picture down to `size` (no larger on either side), each new
// pixel the mean of the pixels it covers. False when there is no memory for
// it; the picture then stays as it is.
bool shrinkTo(PictureSize size, Picture *picture);

#endif
