// SVG (and gzipped SVG) through librsvg and cairo: drawn straight at the
// size shown, its longest side the largest shown (or, with no limit, at its
// own size), keeping its own aspect. Its own size comes from its width and
// height, else from its viewBox. Nothing outside the file is fetched: it
// has no base to resolve references against, and the confined decoder may
// open no file. The usual fonts are loaded before then, and kept.

#include "format.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace {

const int32_t kCairoLargestSide = 32767;

#define LIBRSVG_FUNCTIONS(F)                                                                       \
    F(rsvg_handle_new_from_data)                                                                   \
    F(rsvg_handle_get_intrinsic_size_in_pixels)                                                    \
    F(rsvg_handle_get_intrinsic_dimensions)                                                        \
    F(rsvg_handle_render_document)                                                                 \
    F(cairo_image_surface_create)                                                                  \
    F(cairo_image_surface_get_data)                                                                \
    F(cairo_image_surface_get_stride)                                                              \
    F(cairo_surface_flush)                                                                         \
    F(cairo_surface_status)                                                                        \
    F(cairo_surface_destroy)                                                                       \
    F(cairo_create)                                                                                \
    F(cairo_destroy)                                                                               \
    F(g_object_unref)                                                                              \
    F(g_error_free)                                                                                \
    F(pango_cairo_font_map_get_default)                                                            \
    F(pango_cairo_font_get_scaled_font)                                                            \
    F(pango_font_map_create_context)                                                               \
    F(pango_font_description_from_string)                                                          \
    F(pango_font_description_free)                                                                 \
    F(pango_font_map_load_font)                                                                    \
    F(pango_font_get_hb_font)
// librsvg, which holds cairo, GLib and pango among its own libraries:
// their functions are looked up in it.
LIBRARY(Librsvg, librsvg, RSVG_LIBRARY, LIBRSVG_FUNCTIONS)

// The picture's own size in pixels: its width and height, else its viewBox.
bool ownSize(const Librsvg &api, RsvgHandle *handle, double *width, double *height) {
    if (api.rsvg_handle_get_intrinsic_size_in_pixels(handle, width, height) && *width > 0 &&
        *height > 0) {
        return true;
    }
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength w = {};
    RsvgLength h = {};
    RsvgRectangle box = {};
    api.rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox,
                                             &box);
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
    cairo_surface_t *surface =
        api.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    if (api.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to draw it at %dx%d", size.width,
                    size.height);
        api.cairo_surface_destroy(surface);
        return;
    }
    cairo_t *context = api.cairo_create(surface);
    const RsvgRectangle viewport = {0, 0, static_cast<double>(size.width),
                                    static_cast<double>(size.height)};
    GError *error = nullptr;
    if (!api.rsvg_handle_render_document(handle, context, &viewport, &error)) {
        noteProblem(out, Problem::kDamaged, "%s",
                    error != nullptr ? error->message : "it could not be drawn");
    }
    if (error != nullptr) {
        api.g_error_free(error);
    }
    api.cairo_destroy(context);
    api.cairo_surface_flush(surface);
    const unsigned char *pixels = api.cairo_image_surface_get_data(surface);
    const int stride = api.cairo_image_surface_get_stride(surface);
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
    api.cairo_surface_destroy(surface);
}

// Loads the usual families' fonts and keeps them, so that their font files
// stay open: text drawn later, at any size, needs no file opened.
void keepFonts(const Librsvg &api) {
    // Six: cairo keeps ten font files open at most. Kept for the process's life.
    const char *const kFamilies[] = {"sans-serif",      "serif",      "monospace",
                                     "sans-serif bold", "serif bold", "sans-serif italic"};
    static PangoFont *s_fonts[6];
    static PangoContext *s_context =
        api.pango_font_map_create_context(api.pango_cairo_font_map_get_default());
    for (size_t i = 0; i < 6; ++i) {
        PangoFontDescription *description = api.pango_font_description_from_string(kFamilies[i]);
        s_fonts[i] = api.pango_font_map_load_font(api.pango_cairo_font_map_get_default(), s_context,
                                                  description);
        api.pango_font_description_free(description);
        if (s_fonts[i] != nullptr) {
            api.pango_cairo_font_get_scaled_font(
                reinterpret_cast<PangoCairoFont *>(s_fonts[i])); // opens its file
            api.pango_font_get_hb_font(s_fonts[i]); // and reads it for the font map's text shaping
        }
    }
}

// Past the markup at `at` that may come before a document's root element
// (an XML declaration, a processing instruction, a comment, a document
// type with its own declarations) and white space: where the root element
// starts, or `size` when the head ends first.
size_t pastProlog(const unsigned char *head, size_t size, size_t at) {
    const auto find = [&](size_t from, const char *text) { // past it; past `size` when missing
        return findText(head, size, from, text) + strlen(text);
    };
    while (at < size) {
        if (strchr(" \t\r\n", head[at]) != nullptr && head[at] != '\0') {
            ++at;
        } else if (startsWith(head, size, "<?", at)) {
            at = find(at, "?>");
        } else if (startsWith(head, size, "<!--", at)) {
            at = find(at + 4, "-->");
        } else if (startsWith(head, size, "<!DOCTYPE", at)) {
            const size_t close = find(at, ">");
            const size_t subset = find(at, "[");
            at = subset < close ? find(find(subset, "]"), ">") : close;
        } else {
            return at;
        }
    }
    return size;
}

// Text that starts with markup (after a byte order mark and white space)
// whose root element is <svg>, or whose first bytes hold an <svg element,
// or whose declarations and comments run past the first bytes (librsvg
// then tells).
bool isSvgText(const unsigned char *head, size_t size) {
    size_t at = startsWith(head, size, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < size && strchr(" \t\r\n", head[at]) != nullptr && head[at] != '\0') {
        ++at;
    }
    if (at >= size || head[at] != '<') {
        return false;
    }
    const size_t root = pastProlog(head, size, at);
    return root == size || startsWith(head, size, "<svg", root) ||
           contains(head + at, size - at, "<svg");
}

// SVG text, or gzip whose first bytes inflate to SVG text.
bool isSvg(const unsigned char *head, size_t size) {
    if (!startsWith(head, size, "\x1F\x8B")) {
        return isSvgText(head, size);
    }
    unsigned char text[4096];
    z_stream stream = {};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<unsigned char *>(head);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = text;
    stream.avail_out = sizeof text;
    inflate(&stream, Z_SYNC_FLUSH);
    const size_t inflated = sizeof text - stream.avail_out;
    inflateEnd(&stream);
    return isSvgText(text, inflated);
}

const Library *openSvg() {
    static const bool kept = librsvg().library.ready() && (keepFonts(librsvg()), true);
    static_cast<void>(kept);
    return &librsvg().library;
}

void decodeSvg(const EncodedFile &file, DecodedPicture *out) {
    const Librsvg &api = librsvg();
    GError *error = nullptr;
    RsvgHandle *handle = api.rsvg_handle_new_from_data(file.bytes, file.size, &error);
    if (handle == nullptr) {
        noteProblem(out, Problem::kDamaged, "%s",
                    error != nullptr ? error->message : "it is not an SVG picture");
        if (error != nullptr) {
            api.g_error_free(error);
        }
        return;
    }
    double width = 0;
    double height = 0;
    if (!ownSize(api, handle, &width, &height)) {
        width = height = 512; // no size of its own: square, as large as shown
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
    api.g_object_unref(handle);
}

const FormatFacts kFacts = {"SVG, SVGZ", ".svg.svgz.", "image/svg+xml;image/svg+xml-compressed;",
                            RSVG_LIBRARY, true};

} // namespace

extern const PictureFormat svgFormat = {kFacts, isSvg, openSvg, decodeSvg};
