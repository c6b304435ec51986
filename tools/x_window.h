#ifndef X_WINDOW_H
#define X_WINDOW_H

// Finding the viewer's window by its title, for the end-to-end tests and the
// start-up benchmark. Windows may come and go during the search; what an
// error then means is for the caller's X error handler to decide.

#include <X11/Xlib.h>

#include <cstring>

// The first window below `parent` with this title that is on screen, or 0.
inline Window findViewableWindow(Display *display, Window parent, const char *title) {
    Window root = 0;
    Window parentOfParent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        char *name = nullptr;
        const bool titled = XFetchName(display, children[i], &name) != 0 && name != nullptr &&
                            strcmp(name, title) == 0;
        XFree(name);
        found = titled ? children[i] : findViewableWindow(display, children[i], title);
    }
    XFree(children);
    return found;
}

#endif
