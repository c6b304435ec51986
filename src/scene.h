#ifndef SCENE_H
#define SCENE_H

#include <cstdint>

// Drag state: the shell starts and ends a drag, render() consumes its movement.
extern bool g_bMousing;            // a left-button drag is in progress
extern int32_t g_nLastMousePositX; // pointer x the next frame measures from
extern int32_t g_nLastMousePositY; // pointer y the next frame measures from (down is +)

// Rendering state, projection and the picture's texture; once, after the window exists.
void init(const char *picturePath);
// Makes the picture the texture, or a placeholder when it can't be shown.
void loadTexture(const char *picturePath);
void render(); // one frame: drag -> spin, draw the square, swap buffers
// Ends a drag where the button came up: the travel to there counts, even
// when no frame has seen it yet.
void endDrag(int32_t x, int32_t y);

#endif
