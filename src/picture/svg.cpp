// SVG (and gzipped SVG) through librsvg and cairo: drawn straight at the
// size shown, its longest side the largest shown (or, with no limit, at its
// own size), keeping its own aspect. Its own size comes from its width and
// height, else from its viewBox. Nothing outside the file is fetched: it
// has no base to resolve references against, and the confined decoder may
// open no file. The usual fonts are loaded before then, and kept.

#include "decoder.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

#ifndef RSVG_LIBRARY
#define RSVG_LIBRARY "librsvg-2.so.2"
#endif
#ifndef CAIRO_LIBRARY
#define CAIRO_LIBRARY "libcairo.so.2"
#endif
#ifndef GOBJECT_LIBRARY
#define GOBJECT_LIBRARY "libgobject-2.0.so.0"
#endif
#ifndef PANGOCAIRO_LIBRARY
#define PANGOCAIRO_LIBRARY "libpangocairo-1.0.so.0"
#endif
#ifndef PANGO_LIBRARY
#define PANGO_LIBRARY "libpango-1.0.so.0"
#endif
#ifndef GLIB_LIBRARY
#define GLIB_LIBRARY "libglib-2.0.so.0"
#endif

namespace {

const int32_t kCairoLargestSide = 32767;

struct Librsvg {
    Library library;
    Library cairoLibrary;
    Library gobjectLibrary;
    Library glibLibrary;
    bool ready;
    decltype(&rsvg_handle_new_from_data) load;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) sizeInPixels;
    decltype(&rsvg_handle_get_intrinsic_dimensions) dimensions;
    decltype(&rsvg_handle_render_document) render;
    decltype(&cairo_image_surface_create) createSurface;
    decltype(&cairo_image_surface_get_data) surfaceData;
    decltype(&cairo_image_surface_get_stride) surfaceStride;
    decltype(&cairo_surface_flush) flushSurface;
    decltype(&cairo_surface_status) surfaceStatus;
    decltype(&cairo_surface_destroy) destroySurface;
    decltype(&cairo_create) createContext;
    decltype(&cairo_destroy) destroyContext;
    decltype(&g_object_unref) unref;
    decltype(&g_error_free) freeError;
};

Librsvg loadLibrsvg() {
    Librsvg api = {};
    api.library = openLibrary(RSVG_LIBRARY);
    api.cairoLibrary = openLibrary(CAIRO_LIBRARY);
    api.gobjectLibrary = openLibrary(GOBJECT_LIBRARY);
    api.glibLibrary = openLibrary(GLIB_LIBRARY);
    Library *r = &api.library;
    Library *c = &api.cairoLibrary;
    api.ready = bind(r, "rsvg_handle_new_from_data", &api.load) &&
                bind(r, "rsvg_handle_get_intrinsic_size_in_pixels", &api.sizeInPixels) &&
                bind(r, "rsvg_handle_get_intrinsic_dimensions", &api.dimensions) &&
                bind(r, "rsvg_handle_render_document", &api.render) &&
                bind(c, "cairo_image_surface_create", &api.createSurface) &&
                bind(c, "cairo_image_surface_get_data", &api.surfaceData) &&
                bind(c, "cairo_image_surface_get_stride", &api.surfaceStride) &&
                bind(c, "cairo_surface_flush", &api.flushSurface) &&
                bind(c, "cairo_surface_status", &api.surfaceStatus) &&
                bind(c, "cairo_surface_destroy", &api.destroySurface) &&
                bind(c, "cairo_create", &api.createContext) &&
                bind(c, "cairo_destroy", &api.destroyContext) &&
                bind(&api.gobjectLibrary, "g_object_unref", &api.unref) &&
                bind(&api.glibLibrary, "g_error_free", &api.freeError);
    return api;
}

const Librsvg &librsvg() {
    static const Librsvg api = loadLibrsvg();
    return api;
}

const char *problemOf(const Librsvg &api) {
    for (const Library *l :
         {&api.library, &api.cairoLibrary, &api.gobjectLibrary, &api.glibLibrary}) {
        if (l->problem[0] != '\0') {
            return l->problem;
        }
    }
    return "librsvg is missing";
}

// The picture's own size in pixels: its width and height, else its viewBox.
bool ownSize(const Librsvg &api, RsvgHandle *handle, double *width, double *height) {
    if (api.sizeInPixels(handle, width, height) && *width > 0 && *height > 0) {
        return true;
    }
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength w = {};
    RsvgLength h = {};
    RsvgRectangle box = {};
    api.dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &box);
    if (hasViewBox && box.width > 0 && box.height > 0) {
        *width = box.width;
        *height = box.height;
        return true;
    }
    return false;
}

// The size it is drawn at: its longest side `largestSide`, or its own size
// when there is no limit (within cairo's).
PictureSize drawnSize(double width, double height, int32_t largestSide) {
    const double longest = width > height ? width : height;
    const double side = largestSide > 0               ? largestSide
                        : longest > kCairoLargestSide ? kCairoLargestSide
                                                      : longest;
    const double scale = side / longest;
    const auto round = [](double v) { return static_cast<int32_t>(v < 1 ? 1 : lround(v)); };
    return PictureSize{round(width * scale), round(height * scale)};
}

// Draws the picture on a transparent surface; its premultiplied colours
// are the picture over black.
void draw(const Librsvg &api, RsvgHandle *handle, PictureSize size, DecodedPicture *out) {
    cairo_surface_t *surface = api.createSurface(CAIRO_FORMAT_ARGB32, size.width, size.height);
    if (api.surfaceStatus(surface) != CAIRO_STATUS_SUCCESS) {
        noteProblem(out, "not enough memory to draw it at %dx%d", size.width, size.height);
        api.destroySurface(surface);
        return;
    }
    cairo_t *context = api.createContext(surface);
    const RsvgRectangle viewport = {0, 0, static_cast<double>(size.width),
                                    static_cast<double>(size.height)};
    GError *error = nullptr;
    if (!api.render(handle, context, &viewport, &error)) {
        noteProblem(out, "%s", error != nullptr ? error->message : "it could not be drawn");
    }
    if (error != nullptr) {
        api.freeError(error);
    }
    api.destroyContext(context);
    api.flushSurface(surface);
    const unsigned char *pixels = api.surfaceData(surface);
    const int stride = api.surfaceStride(surface);
    PictureRows rows = {};
    if (pixels != nullptr && startRows(&rows, out, size.width, size.height, true, 0)) {
        unsigned char *row = nullptr;
        for (int y = 0; (row = nextRow(&rows)) != nullptr; ++y) {
            const auto *argb = reinterpret_cast<const uint32_t *>(pixels + y * stride);
            for (int x = 0; x < size.width; ++x) {
                row[x * 3] = static_cast<unsigned char>(argb[x] >> 16);
                row[x * 3 + 1] = static_cast<unsigned char>(argb[x] >> 8);
                row[x * 3 + 2] = static_cast<unsigned char>(argb[x]);
            }
            putRow(&rows);
        }
    }
    finishRows(&rows);
    api.destroySurface(surface);
}

// Loads the usual families' fonts and keeps them, so that their font files
// stay open: text drawn later, at any size, needs no file opened.
void keepFonts() {
    Library pangocairo = openLibrary(PANGOCAIRO_LIBRARY);
    Library pango = openLibrary(PANGO_LIBRARY);
    decltype(&pango_cairo_font_map_get_default) fontMap = nullptr;
    decltype(&pango_cairo_font_get_scaled_font) scaledFont = nullptr;
    decltype(&pango_font_map_create_context) createContext = nullptr;
    decltype(&pango_font_description_from_string) describe = nullptr;
    decltype(&pango_font_description_free) freeDescription = nullptr;
    decltype(&pango_font_map_load_font) loadFont = nullptr;
    decltype(&pango_font_get_hb_font) shaping = nullptr;
    if (!bind(&pangocairo, "pango_cairo_font_map_get_default", &fontMap) ||
        !bind(&pangocairo, "pango_cairo_font_get_scaled_font", &scaledFont) ||
        !bind(&pango, "pango_font_map_create_context", &createContext) ||
        !bind(&pango, "pango_font_description_from_string", &describe) ||
        !bind(&pango, "pango_font_description_free", &freeDescription) ||
        !bind(&pango, "pango_font_map_load_font", &loadFont) ||
        !bind(&pango, "pango_font_get_hb_font", &shaping)) {
        return;
    }
    // Six: cairo keeps ten font files open at most. Kept for the process's life.
    const char *const kFamilies[] = {"sans-serif",      "serif",      "monospace",
                                     "sans-serif bold", "serif bold", "sans-serif italic"};
    static PangoFont *s_fonts[6];
    static PangoContext *s_context = createContext(fontMap());
    for (size_t i = 0; i < 6; ++i) {
        PangoFontDescription *description = describe(kFamilies[i]);
        s_fonts[i] = loadFont(fontMap(), s_context, description);
        freeDescription(description);
        if (s_fonts[i] != nullptr) {
            scaledFont(reinterpret_cast<PangoCairoFont *>(s_fonts[i])); // opens its file
            shaping(s_fonts[i]); // and reads it for the font map's text shaping
        }
    }
}

} // namespace

void openSvg() {
    if (librsvg().ready) {
        keepFonts();
    }
}

void decodeSvg(const EncodedFile &file, DecodedPicture *out) {
    const Librsvg &api = librsvg();
    if (!api.ready) {
        noteProblem(out, "%s", problemOf(api));
        return;
    }
    GError *error = nullptr;
    RsvgHandle *handle = api.load(file.bytes, file.size, &error);
    if (handle == nullptr) {
        noteProblem(out, "%s", error != nullptr ? error->message : "it is not an SVG picture");
        if (error != nullptr) {
            api.freeError(error);
        }
        return;
    }
    double width = 0;
    double height = 0;
    if (!ownSize(api, handle, &width, &height)) {
        width = height = file.largestSide > 0 ? file.largestSide : 512; // no size of its own
    }
    const PictureSize drawn = drawnSize(width, height, file.largestSide);
    draw(api, handle, drawn, out);
    // Its own size may be far past what an int holds (a vector picture
    // 3e9 wide is drawn as well as any): said as the largest there is.
    const auto side = [](double v) {
        return static_cast<int32_t>(v < 1 ? 1 : v < INT32_MAX ? lround(v) : INT32_MAX);
    };
    out->fullWidth = side(width);
    out->fullHeight = side(height);
    api.unref(handle);
}
