#include "scene.h"

#include "picture.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Vertex {
    float tu, tv;
    float x, y, z;
};
static_assert(sizeof(Vertex) == 5 * sizeof(float), "GL_T2F_V3F expects packed vertices");

const int kPlaceholderSize = 8; // checkerboard cells per side
const double kPi = 3.14159265358979323846;
const double kFieldOfView = 45.0; // degrees, vertical
const float kDistance = 5.0f;     // from the eye to the square's centre, as it starts
const double kHalfSide = 1.0;     // of the square
const double kZoomStep = 1.2;     // nearer or farther by this much a step

float g_fSpinX = 0.0f;     // horizontal drag in degrees, sign reversed
float g_fSpinY = 0.0f;     // vertical drag in degrees, sign reversed
GLuint g_textureID = 0;    // the texture shown; 0 while there is none
int32_t g_viewWidth = 800; // pixels: the viewport is the whole window
int32_t g_viewHeight = 600;
double g_distance = kDistance;      // from the eye to the picture's centre
bool g_ownShape = false;            // the picture's proportions, not the square's
PictureSize g_pictureSize = {0, 0}; // of the picture shown; 0 x 0: none (a square)

// The information line over the bottom of the window; 0: none.
GLuint g_overlay = 0;
int32_t g_overlayWidth = 0;
int32_t g_overlayHeight = 0;

// The half width and half height of the face: the square's, or with its
// own shape the picture's proportions with its longer side the square's.
void halfSides(double *x, double *y) {
    *x = kHalfSide;
    *y = kHalfSide;
    if (g_ownShape && g_pictureSize.width > 0 && g_pictureSize.height > 0) {
        const double ratio = static_cast<double>(g_pictureSize.width) / g_pictureSize.height;
        *(ratio >= 1 ? y : x) *= ratio >= 1 ? 1 / ratio : ratio;
    }
}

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
    return g_viewHeight / 2.0 / std::tan(kFieldOfView / 2 * kPi / 180);
}

// The nearest the picture comes: its face then fills the window, one way
// or the other.
double nearestDistance() {
    double x = 0;
    double y = 0;
    halfSides(&x, &y);
    return 2 * pixelsPerUnit() * std::max(x / g_viewWidth, y / g_viewHeight);
}

} // namespace

// The most window pixels that a side of the square can ever span as it
// starts, and so the most texels a side of the texture can show: more
// would only ever be squeezed together. The square's corners lie sqrt(2)
// from its centre, which is 5 units from the eye, so however it turns no
// point of it comes nearer than 5 - sqrt(2) = 3.586. At distance d one
// unit spans 300 / tan(22.5 degrees) / d pixels (half the 600-pixel
// viewport over the tangent of half the field of view): 724.3 / 3.586 =
// 202 there, which makes the 2-unit side at most 404 pixels long (face on,
// at 5, it is 290). Fullscreen, the viewport's height counts instead.
int32_t largestShownSide() {
    const double nearest = kDistance - std::sqrt(2.0) * kHalfSide;
    return static_cast<int32_t>(std::ceil(2 * kHalfSide * pixelsPerUnit() / nearest));
}

int32_t faceOnSide() {
    return static_cast<int32_t>(std::ceil(2 * kHalfSide * pixelsPerUnit() / kDistance));
}

// Brought nearer, the longer side spans up to the window's width or height
// face on (its face fills the window): the texture then holds that many
// texels, read once for the whole way in.
int32_t sharpSide() {
    if (g_distance >= kDistance) {
        return largestShownSide();
    }
    const double nearest = 2 * kHalfSide * pixelsPerUnit() / nearestDistance();
    return std::max(largestShownSide(), static_cast<int32_t>(std::ceil(nearest)));
}

namespace {

// The picture as the texture's level 0 and every smaller level down to
// 1 x 1, each averaged from the one above, so that the square turned away
// (covering fewer pixels than the texture has) shows means, not a pattern
// of single texels. Frees the picture.
void uploadWithMipmaps(Picture *image) {
    // The edges smoothed with the picture's own edge texels, not with the
    // opposite edge's (a line of the sky along a photo's foot, brought near).
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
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

// The face in the z = 0 plane, counter-clockwise from the bottom left;
// t = 0 (the first, bottom row of the image) runs along its bottom edge.
void drawFace(double halfX, double halfY) {
    const auto x = static_cast<float>(halfX);
    const auto y = static_cast<float>(halfY);
    const Vertex vertices[4] = {
        {0.0f, 0.0f, -x, -y, 0.0f},
        {1.0f, 0.0f, x, -y, 0.0f},
        {1.0f, 1.0f, x, y, 0.0f},
        {0.0f, 1.0f, -x, y, 0.0f},
    };
    glInterleavedArrays(GL_T2F_V3F, 0, vertices);
    glDrawArrays(GL_QUADS, 0, 4);
}

// The information line, pixel for pixel along the window's bottom, over
// what is drawn (its colours come multiplied by its opacity).
void drawOverlay() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, g_viewWidth, 0, g_viewHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, g_overlay);
    const auto w = static_cast<float>(g_overlayWidth);
    const auto h = static_cast<float>(g_overlayHeight);
    const Vertex vertices[4] = {
        {0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, // its top row comes first
        {1.0f, 1.0f, w, 0.0f, 0.0f},
        {1.0f, 0.0f, w, h, 0.0f},
        {0.0f, 0.0f, 0.0f, h, 0.0f},
    };
    glInterleavedArrays(GL_T2F_V3F, 0, vertices);
    glDrawArrays(GL_QUADS, 0, 4);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}

// The face, turned and as near as asked.
void drawPicture() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -static_cast<float>(g_distance));
    glRotatef(-g_fSpinY, 1.0f, 0.0f, 0.0f);
    glRotatef(-g_fSpinX, 0.0f, 1.0f, 0.0f);
    glBindTexture(GL_TEXTURE_2D, g_textureID);
    double x = 0;
    double y = 0;
    halfSides(&x, &y);
    drawFace(x, y);
}

// Within the nearest and the start's distance.
void keepDistance() {
    g_distance = std::min(static_cast<double>(kDistance), std::max(nearestDistance(), g_distance));
}

// Every texture made and not deleted, so that they can be made again in a
// new GL context.
std::vector<GLuint> g_textures;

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
    g_textures.push_back(texture);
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
    g_textures.erase(std::remove(g_textures.begin(), g_textures.end(), texture), g_textures.end());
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
    setViewport(g_viewWidth, g_viewHeight);
}

void setViewport(int32_t width, int32_t height) {
    g_viewWidth = std::max(1, width);
    g_viewHeight = std::max(1, height);
    glViewport(0, 0, g_viewWidth, g_viewHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(kFieldOfView, static_cast<double>(g_viewWidth) / g_viewHeight, 0.1f, 100.0);
    keepDistance();
}

void warmUp() {
    // Black, and not a power of two on either side, as pictures are.
    Picture tiny = {3, 5, static_cast<unsigned char *>(calloc(3 * 5, 3))};
    if (tiny.data == nullptr) {
        return;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    fillTexture(texture, &tiny);
    const GLuint shown = g_textureID;
    g_textureID = texture;
    drawPicture();
    g_textureID = shown;
    glFinish();
    glDeleteTextures(1, &texture);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void setPictureSize(PictureSize size) {
    g_pictureSize = size;
    keepDistance();
}

void toggleOwnShape() {
    g_ownShape = !g_ownShape;
    keepDistance();
}

void zoom(int steps) {
    g_distance /= std::pow(kZoomStep, steps);
    keepDistance();
}

void resetView() {
    g_fSpinX = 0.0f;
    g_fSpinY = 0.0f;
    g_distance = kDistance;
    g_ownShape = false;
}

void showOverlay(const uint32_t *pixels, int32_t width, int32_t height) {
    if (g_overlay == 0) {
        glGenTextures(1, &g_overlay);
    }
    glBindTexture(GL_TEXTURE_2D, g_overlay);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    g_overlayWidth = width;
    g_overlayHeight = height;
}

void hideOverlay() {
    if (g_overlay != 0) {
        glDeleteTextures(1, &g_overlay);
    }
    g_overlay = 0;
}

std::vector<SavedTexture> saveTextures() {
    std::vector<SavedTexture> saved;
    for (const GLuint texture : g_textures) {
        SavedTexture each = {texture, Picture{0, 0, nullptr}};
        glBindTexture(GL_TEXTURE_2D, texture);
        GLint minFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        if (minFilter != GL_NEAREST) { // else the placeholder, made again as it is
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &each.picture.width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &each.picture.height);
            each.picture.data = static_cast<unsigned char *>(
                malloc(static_cast<size_t>(each.picture.width) * each.picture.height * 3));
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            if (each.picture.data != nullptr) {
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, each.picture.data);
            }
        }
        saved.push_back(each);
    }
    return saved;
}

void restoreTextures(std::vector<SavedTexture> *saved) {
    const bool contextIsNew = !saved->empty() && glIsTexture(saved->front().texture) == GL_FALSE;
    for (SavedTexture &each : *saved) {
        if (contextIsNew) {
            fillTexture(each.texture, &each.picture); // binding an unused name makes it
        } else {
            free(each.picture.data);
        }
    }
    saved->clear();
}

void render() {
    if (g_bMousing) {
        applyDrag();
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (g_textureID != 0) {
        drawPicture();
    }
    if (g_overlay != 0) {
        drawOverlay();
    }
    SDL_GL_SwapBuffers();
}
