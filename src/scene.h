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
// Rendering state and projection; once, after the window exists. Until
// loadTexture has run, frames show the background alone.
void init();
// Makes the picture the texture (and frees it), or a placeholder when
// there is none to show (data null).
void loadTexture(Picture *picture);
void render(); // one frame: drag -> spin, draw the square, swap buffers
// Ends a drag where the button came up: the travel to there counts, even
// when no frame has seen it yet.
void endDrag(int32_t x, int32_t y);

#endif
