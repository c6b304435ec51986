#include "scene.h"

#include "picture.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct Vertex {
    float tu, tv;
    float x, y, z;
};
static_assert(sizeof(Vertex) == 5 * sizeof(float), "GL_T2F_V3F expects packed vertices");

const int kPlaceholderSize = 8; // checkerboard cells per side
const double kPi = 3.14159265358979323846;
const double kFieldOfView = 45.0;   // degrees, vertical
const double kWindowHeight = 600.0; // pixels: the viewport is the whole window
const float kDistance = 5.0f;       // from the eye to the square's centre
const double kHalfSide = 1.0;       // of the square

float g_fSpinX = 0.0f;  // horizontal drag in degrees, sign reversed
float g_fSpinY = 0.0f;  // vertical drag in degrees, sign reversed
GLuint g_textureID = 0; // the texture shown; 0 while there is none

// A 2 x 2 square in the z = 0 plane, counter-clockwise from the bottom left;
// t = 0 (the first, bottom row of the image) runs along its bottom edge.
const Vertex g_quadVertices[4] = {
    {0.0f, 0.0f, -1.0f, -1.0f, 0.0f},
    {1.0f, 0.0f, 1.0f, -1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
    {0.0f, 1.0f, -1.0f, 1.0f, 0.0f},
};

// Magenta and black squares: what the square shows when there is no picture to show.
void uploadPlaceholder() {
    unsigned char texels[kPlaceholderSize][kPlaceholderSize][3];
    for (int y = 0; y < kPlaceholderSize; ++y) {
        for (int x = 0; x < kPlaceholderSize; ++x) {
            const unsigned char level = (x + y) % 2 == 0 ? 255 : 0;
            texels[y][x][0] = level;
            texels[y][x][1] = 0;
            texels[y][x][2] = level;
        }
    }
    // Sharp squares: smoothed, so few texels would blur into a pattern of dots.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, kPlaceholderSize, kPlaceholderSize, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, texels);
}

// The window pixels one unit spans at distance 1.
double pixelsPerUnit() {
    return kWindowHeight / 2 / std::tan(kFieldOfView / 2 * kPi / 180);
}

} // namespace

// The most window pixels that a side of the square can ever span, and so
// the most texels a side of the texture can show: more would only ever be
// squeezed together. The square's corners lie sqrt(2) from its centre,
// which is 5 units from the eye, so however it turns no point of it comes
// nearer than 5 - sqrt(2) = 3.586. At distance d one unit spans
// 300 / tan(22.5 degrees) / d pixels (half the 600-pixel viewport over the
// tangent of half the field of view): 724.3 / 3.586 = 202 there, which
// makes the 2-unit side at most 404 pixels long (face on, at 5, it is 290).
int32_t largestShownSide() {
    const double nearest = kDistance - std::sqrt(2.0) * kHalfSide;
    return static_cast<int32_t>(std::ceil(2 * kHalfSide * pixelsPerUnit() / nearest));
}

int32_t faceOnSide() {
    return static_cast<int32_t>(std::ceil(2 * kHalfSide * pixelsPerUnit() / kDistance));
}

namespace {

// The picture as the texture's level 0 and every smaller level down to
// 1 x 1, each averaged from the one above, so that the square turned away
// (covering fewer pixels than the texture has) shows means, not a pattern
// of single texels. Frees the picture.
void uploadWithMipmaps(Picture *image) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    for (GLint level = 0;; ++level) {
        glTexImage2D(GL_TEXTURE_2D, level, 3, image->width, image->height, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, image->data);
        if (image->width == 1 && image->height == 1) {
            break;
        }
        if (!shrinkTo({std::max(1, image->width / 2), std::max(1, image->height / 2)}, image)) {
            // Without memory for the next level, the levels so far make the texture.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
            break;
        }
    }
    free(image->data);
}

// The picture (or the placeholder, when it has no data) as the texture's
// every level, whatever the texture held before; frees the picture.
void fillTexture(GLuint texture, Picture *picture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // The reader packs rows without padding; let GL read them the same way.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (picture->data != nullptr) {
        uploadWithMipmaps(picture); // GL keeps its own copy
    } else {
        uploadPlaceholder();
    }
    *picture = Picture{0, 0, nullptr};
}

// Turns the pointer travel to (x, y) into spin, one degree a pixel.
void dragTo(int32_t x, int32_t y) {
    g_fSpinX -= static_cast<float>(x - g_nLastMousePositX);
    g_fSpinY -= static_cast<float>(y - g_nLastMousePositY);
    g_nLastMousePositX = x;
    g_nLastMousePositY = y;
}

// The travel since the last frame, to where the pointer is now.
void applyDrag() {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    dragTo(x, y);
}

} // namespace

bool g_bMousing = false;
int32_t g_nLastMousePositX = 0;
int32_t g_nLastMousePositY = 0;

uint32_t loadTexture(Picture *picture) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // (No GL in use today is this small, but the picture must fit.)
    if (picture->data != nullptr && (picture->width > maxSize || picture->height > maxSize) &&
        !shrinkTo({std::min(picture->width, maxSize), std::min(picture->height, maxSize)},
                  picture)) {
        free(picture->data);
        *picture = Picture{0, 0, nullptr};
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    fillTexture(texture, picture);
    return texture;
}

void replaceTexture(uint32_t texture, const Picture &frame) {
    const size_t bytes = static_cast<size_t>(frame.width) * frame.height * 3;
    Picture copy = {frame.width, frame.height, static_cast<unsigned char *>(malloc(bytes))};
    if (copy.data == nullptr) {
        return; // the frame before stays
    }
    memcpy(copy.data, frame.data, bytes);
    fillTexture(texture, &copy);
}

void showTexture(uint32_t texture) {
    g_textureID = texture;
}

void deleteTexture(uint32_t texture) {
    if (texture == g_textureID) {
        g_textureID = 0;
    }
    const GLuint name = texture;
    glDeleteTextures(1, &name);
}

void endDrag(int32_t x, int32_t y) {
    if (g_bMousing) {
        dragTo(x, y);
    }
    g_bMousing = false;
}

void init() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(kFieldOfView, 800.0f / 600.0f, 0.1f, 100.0);
}

void render() {
    if (g_bMousing) {
        applyDrag();
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -kDistance);
    glRotatef(-g_fSpinY, 1.0f, 0.0f, 0.0f);
    glRotatef(-g_fSpinX, 0.0f, 1.0f, 0.0f);
    if (g_textureID != 0) {
        glBindTexture(GL_TEXTURE_2D, g_textureID);
        glInterleavedArrays(GL_T2F_V3F, 0, g_quadVertices);
        glDrawArrays(GL_QUADS, 0, 4);
    }
    SDL_GL_SwapBuffers();
}
