#ifndef PICTURE_GEOMETRY_H
#define PICTURE_GEOMETRY_H

// What the picture reader does to a decoded picture (RGB, bottom row first)
// before it is shown: turning it upright and shrinking it to fit.

#include "picture.h"

// The size the picture is shown at once turned as EXIF orientation
// `orientation` (1 to 8) says: 5 to 8 turn it a quarter, swapping its sides.
PictureSize turnedSize(PictureSize stored, int orientation);

// Turns the picture as the orientation says, in one pass: mirrored in place,
// turned a quarter into a new buffer. False when there is no memory for that;
// the picture then stays as it is.
bool turnUpright(int orientation, BMPImage *image);

// The size a picture is shown at when no side may be longer than
// `largestSide` (0: no limit): shrunk, keeping its proportions, when it is larger.
PictureSize fittedSize(PictureSize size, int32_t largestSide);

// Averages the picture down to `size` (no larger on either side), each new
// pixel the mean of the pixels it covers. False when there is no memory for
// it; the picture then stays as it is.
bool shrinkTo(PictureSize size, BMPImage *image);

#endif
