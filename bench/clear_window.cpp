// The least an SDL + OpenGL program can do before its first frame: open the
// same window and clear it. Its start-up time is the floor for the viewer's.

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>

int main(int, char *[]) {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        printf("SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_WM_SetCaption("SDL + OpenGL", nullptr);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (SDL_SetVideoMode(800, 600, 0, SDL_OPENGL) == nullptr) {
        printf("SDL_SetVideoMode failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f); // anything but black, so that it shows
    bool running = true;
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            running = event.type != SDL_QUIT;
        }
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapBuffers();
    }
    SDL_Quit();
    return 0;
}
