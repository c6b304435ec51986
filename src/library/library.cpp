/*
 * Opens libraries with dlopen and looks up their functions with dlsym, recording the first problem
 * in the Library. Once stopOpeningLibraries has been called, openLibrary opens nothing and returns
 * a Library with a problem instead.
 */
#include "library.h"

#include <cstdio>
#include <dlfcn.h>

namespace {
bool g_openingStopped = false; // no library may be opened any more
} // namespace

void stopOpeningLibraries() {
    g_openingStopped = true;
}

Library openLibrary(const char *soname) {
    if (g_openingStopped) {
        Library none = {nullptr, ""};
        snprintf(none.problem, sizeof none.problem, "%s was not opened before decoding began",
                 soname);
        return none;
    }
    // RTLD_NOW resolves every symbol at open time, so a missing dependency fails here rather than
    // at a later call.
    Library library = {dlopen(soname, RTLD_NOW | RTLD_LOCAL), ""};
    if (library.handle == nullptr) {
        const char *reason = dlerror();
        snprintf(library.problem, sizeof library.problem, "%s",
                 reason != nullptr ? reason : soname);
    }
    return library;
}

void *lookUp(Library *library, const char *name) {
    void *function = library->handle != nullptr ? dlsym(library->handle, name) : nullptr;
    // Only the first problem is kept. After a failed open, each lookup returns null and the
    // dlerror text stays.
    if (function == nullptr && library->problem[0] == '\0') {
        snprintf(library->problem, sizeof library->problem, "%s is missing from the library", name);
    }
    return function;
}
