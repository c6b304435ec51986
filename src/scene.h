#ifndef SCENE_H
#define SCENE_H

#include "picture.h"

#include <cstdint>
#include <vector>

// Drag state: the shell starts and ends a drag, render() consumes its movement.
extern bool g_bMousing;            // a left-button drag is in progress
extern int32_t g_nLastMousePositX; // pointer x the next frame measures from
extern int32_t g_nLastMousePositY; // pointer y the next frame measures from (down is +)

// The most texels a side of the picture can show as it starts: a larger
// picture is read averaged down to this.
int32_t largestShownSide();
// The texels a side of the picture spans face on, as the square starts.
int32_t faceOnSide();
// The texels a side of the picture can show now: more once it is brought
// nearer (as many as it spans when its face fills the window).
int32_t sharpSide();
// Rendering state and projection; once, after the window exists. Until
// a texture is shown, frames show the background alone.
void init();
// The window's size in pixels, which the view fills; the perspective
// takes its proportions.
void setViewport(int32_t width, int32_t height);
// Draws a picture off screen once, so that the GL driver has made ready
// what drawing a picture needs before the first one comes.
void warmUp();
// The size of the picture shown (0 x 0: none), for its own shape.
void setPictureSize(PictureSize size);
// The face takes the picture's proportions, its longer side the square's
// side; or the square's again.
void toggleOwnShape();
// Brings the picture nearer (steps > 0) or farther, from the start's
// distance to where its face fills the window.
void zoom(int steps);
// The turn, the nearness and the shape as they start.
void resetView();
// An image drawn over the bottom of the window, pixel for pixel:
// premultiplied B, G, R, A in each 32-bit pixel, its top row first.
void showOverlay(const uint32_t *pixels, int32_t width, int32_t height);
void hideOverlay();
// Every texture's picture, read back before the window is made again
// (which may make a new GL context), and put back under the same names
// where the context is new (else only freed).
struct SavedTexture {
    uint32_t texture;
    Picture picture; // no data: the placeholder
};
std::vector<SavedTexture> saveTextures();
void restoreTextures(std::vector<SavedTexture> *saved);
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
