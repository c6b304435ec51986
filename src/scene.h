#ifndef SCENE_H
#define SCENE_H

#include "pixel_buffer.h"

#include <cstdint>

// Drag state: the shell starts and ends a drag, render() consumes its movement.
extern bool g_bMousing;            // a left-button drag is in progress
extern int32_t g_nLastMousePositX; // pointer x the next frame measures from
extern int32_t g_nLastMousePositY; // pointer y the next frame measures from (down is +)

// The most texels a side of the picture can show: a larger picture is
// read averaged down to this.
int32_t largestShownSide();
// The texels a side of the picture spans face on, as the square starts.
int32_t faceOnSide();
// Rendering state and projection; once, after the window exists. Until
// a texture is shown, frames show the background alone.
void init();
// Makes a texture of the picture (and frees it), or of a placeholder when
// there is none to show (data null); returns its name, never 0.
uint32_t loadTexture(Picture *picture);
// The texture the square shows from the next frame on (0: none).
void showTexture(uint32_t texture);
void deleteTexture(uint32_t texture); // if shown, the square shows none
// Puts another picture in the texture, of its size or not (the next frame
// of a moving picture); the picture stays the caller's.
void replaceTexture(uint32_t texture, const Picture &frame);
void render(); // one frame: drag -> spin, draw the square, swap buffers
// Ends a drag where the button came up: the travel to there counts, even
// when no frame has seen it yet.
void endDrag(int32_t x, int32_t y);

#endif
