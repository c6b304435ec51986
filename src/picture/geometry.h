#ifndef PICTURE_GEOMETRY_H
#define PICTURE_GEOMETRY_H

// What the picture reader does to a decoded picture (RGB, bottom row first)
// before it is shown: averaging it down as its rows come, and turning it upright.

#include "picture.h"

// The size the picture is shown at once turned as EXIF orientation
// `orientation` (1 to 8) says: 5 to 8 turn it a quarter, swapping its sides.
PictureSize turnedSize(PictureSize stored, int orientation);

// Turns the picture as the orientation says, in one pass: mirrored in place,
// turned a quarter into a new buffer. False when there is no memory for that;
// the picture then stays as it is.
bool turnUpright(int orientation, Picture *image);

// The size a picture is shown at when no side may be longer than
// `largestSide` (0: no limit): each longer side comes down to it. The square
// stretches the picture whatever its shape, so a side keeps every pixel the
// square can show along it.
PictureSize fittedSize(PictureSize size, int32_t largestSide);

// Rows averaged down to a smaller picture as they come, so that only one row
// of the stored picture is ever held. Each shown pixel is the mean of the
// stored pixels it covers: stored columns [left[X], left[X + 1]) make shown
// column X, and likewise the rows.
struct Shrinker {
    int32_t width; // stored
    int32_t height;
    int32_t shownWidth;
    int32_t shownHeight;
    bool topFirst;      // rows come top row first
    int32_t *left;      // shownWidth + 1
    uint32_t *columns;  // each stored channel's sum over the rows not yet folded in
    uint64_t *sums;     // each shown channel's sum over the current shown row
    int64_t rows;       // stored rows taken
    int64_t unfolded;   // of these, rows in `columns`
    int32_t shownRow;   // shown rows finished, in the order rows come
    unsigned char *rgb; // the shown picture, bottom row first, zeroed
};

// Sets up shrinking a `stored` picture to `shown` (no larger on either side);
// false when there is no memory for it. Either way finishShrinking ends it.
bool startShrinking(Shrinker *shrinker, PictureSize stored, PictureSize shown, bool topFirst);
// Takes the next stored row, `width` RGB pixels.
void shrinkRow(Shrinker *shrinker, const unsigned char *rgb);
// The shown picture, to free(); rows that never came count as black.
unsigned char *finishShrinking(Shrinker *shrinker);

// Pixels averaged down in whatever order they come (an interlaced
// picture's passes): each goes straight into the sums of the shown pixel
// it falls in, as Shrinker would put it, so that the sums of the shown
// picture are all that is held.
struct ScatteredShrinker {
    PictureSize stored;
    PictureSize shown;
    int32_t *left;  // as Shrinker's
    uint64_t *sums; // each shown channel's, bottom row first
};

// False when there is no memory for it; finishScattered ends it either way.
bool startScattered(ScatteredShrinker *shrinker, PictureSize stored, PictureSize shown);
// Adds `count` RGB pixels of stored row `row` (from the top), in columns
// first, first + step, ...
void scatterRow(ScatteredShrinker *shrinker, int64_t row, int64_t first, int64_t step,
                const unsigned char *rgb, int64_t count);
// The shown picture, bottom row first, to free(); null without memory.
// Pixels that never came count as black.
unsigned char *finishScattered(ScatteredShrinker *shrinker);

#endif
