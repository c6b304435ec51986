#ifndef PICTURE_LIBRARY_H
#define PICTURE_LIBRARY_H

// A format's library, opened when a file of that format first comes (or
// when the confined child opens it ahead), so that starting the viewer
// costs nothing for formats it is not shown. Its functions are bound under
// their own names and types: a list of them, one line each,
//
//     #define LIBPNG_FUNCTIONS(F) F(png_create_read_struct) F(png_read_info) ...
//     LIBRARY(Libpng, libpng, PNG_LIBRARY, LIBPNG_FUNCTIONS)
//
// makes a struct Libpng whose field `png_read_info` has the type of
// ::png_read_info (a misspelt name does not compile) and is looked up in
// the library by that name, so that the library's own documentation reads
// for the code; libpng() opens and binds it the first time it is called.

#include <cstddef>

struct Library {
    void *handle;      // null when it could not be opened
    char problem[160]; // why it, or one of its functions, is missing

    // Opened, with every function of its list found.
    bool ready() const {
        return handle != nullptr && problem[0] == '\0';
    }
};

// Opens `soname` (as CMake found it). A library whose dependencies hold
// some of its list's functions finds them there too (librsvg's cairo).
Library openLibrary(const char *soname);
// From now on openLibrary opens nothing: it says the library was not
// opened in time (the confined child may open no file once it decodes).
void stopOpeningLibraries();
// `name` from the library; null, with the problem noted, when it is missing.
void *lookUp(Library *library, const char *name);

template <typename Function> void bindFunction(Library *library, const char *name, Function *to) {
    *to = reinterpret_cast<Function>(lookUp(library, name));
}

#define LIBRARY_FIELD(name) decltype(&::name) name;
#define LIBRARY_LOOKUP(name) bindFunction(&library, #name, &name);
// The fields of a struct for the functions LIST names, and bind(soname).
#define LIBRARY_FUNCTIONS(LIST)                                                                    \
    Library library;                                                                               \
    LIST(LIBRARY_FIELD)                                                                            \
    void bind(const char *soname) {                                                                \
        library = openLibrary(soname);                                                             \
        LIST(LIBRARY_LOOKUP)                                                                       \
    }

// The library's functions, opened and bound the first time they are asked for.
template <typename Functions> const Functions &boundLibrary(const char *soname) {
    static const Functions functions = [soname] {
        Functions bound = {};
        bound.bind(soname);
        return bound;
    }();
    return functions;
}

// The struct `Type` of LIST's functions, and `accessor()`, which gives
// them bound from `soname`.
#define LIBRARY(Type, accessor, soname, LIST)                                                      \
    struct Type {                                                                                  \
        LIBRARY_FUNCTIONS(LIST)                                                                    \
    };                                                                                             \
    const Type &accessor() {                                                                       \
        return boundLibrary<Type>(soname);                                                         \
    }

#endif
