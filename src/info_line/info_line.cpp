/*
 * Turns what is known of the shown picture into the info line's texts, then draws them into a
 * pixel buffer. describePicture builds the three texts from InfoFacts, passing the name and
 * message through safeForTerminal. drawInfoLine gets libpangocairo through pangocairo(), measures
 * the font's line height once, and makes an ARGB32 surface one or two lines tall. drawTexts then
 * paints a translucent bar over that surface and places each text with layOut and show. The
 * surface's rows are copied out into InfoImage without cairo's stride padding.
 */
#include "info_line.h"

#include "library.h"
#include "picture.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

namespace {

// Each function called through `pc` needs an F line here. A name that pango's or cairo's headers
// do not declare fails to compile.
#define PANGOCAIRO_FUNCTIONS(F)                                                                    \
    F(cairo_image_surface_create)                                                                  \
    F(cairo_image_surface_get_data)                                                                \
    F(cairo_image_surface_get_stride)                                                              \
    F(cairo_surface_status)                                                                        \
    F(cairo_surface_flush)                                                                         \
    F(cairo_surface_destroy)                                                                       \
    F(cairo_create)                                                                                \
    F(cairo_destroy)                                                                               \
    F(cairo_set_source_rgba)                                                                       \
    F(cairo_paint)                                                                                 \
    F(cairo_move_to)                                                                               \
    F(pango_cairo_create_layout)                                                                   \
    F(pango_cairo_show_layout)                                                                     \
    F(pango_font_description_from_string)                                                          \
    F(pango_font_description_free)                                                                 \
    F(pango_layout_set_font_description)                                                           \
    F(pango_layout_set_text)                                                                       \
    F(pango_layout_set_width)                                                                      \
    F(pango_layout_set_ellipsize)                                                                  \
    F(pango_layout_set_single_paragraph_mode)                                                      \
    F(pango_layout_get_pixel_size)                                                                 \
    F(g_object_unref)
// libpangocairo, which holds pango, cairo and GObject among its own
// libraries: all are looked up in it.
LIBRARY(Pangocairo, pangocairo, PANGOCAIRO_LIBRARY, PANGOCAIRO_FUNCTIONS)

const char kFont[] = "Sans 11";
const int kMargin = 10;                     // pixels left and right of the texts
const int kPadding = 5;                     // above and below each line
const int kGap = 24;                        // between the name and the facts
const double kBar[] = {0.0, 0.0, 0.0, 0.7}; // under the text, so that it reads on any picture
// Text colours as red, green and blue. show always draws them with alpha 1, so only the bar is
// translucent.
const double kText[] = {1.0, 1.0, 1.0};
const double kMessageText[] = {1.0, 0.75, 0.45};

// The header promises texts with no control characters. The name and message get that from here,
// while the facts are built only from numbers and the format name.
std::string safe(const std::string &text) {
    return safeForTerminal(text.data(), text.size());
}

// One text, on one line, `width` pixels at most (0: as wide as it is),
// shortened with "…" where it does not fit.
PangoLayout *layOut(const Pangocairo &pc, cairo_t *cairo, const std::string &text, int width,
                    PangoEllipsizeMode ellipsize) {
    // The caller owns the layout and must g_object_unref it. The font description is freed at once
    // because the layout keeps its own copy. Single paragraph mode keeps a newline in a name from
    // starting a second line.
    PangoLayout *layout = pc.pango_cairo_create_layout(cairo);
    PangoFontDescription *font = pc.pango_font_description_from_string(kFont);
    pc.pango_layout_set_font_description(layout, font);
    pc.pango_font_description_free(font);
    pc.pango_layout_set_single_paragraph_mode(layout, TRUE);
    pc.pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // With width 0 no width is set, so the layout is as wide as its text; drawTexts relies on this
    // to measure the facts. Pango widths are in Pango units, hence the PANGO_SCALE.
    if (width > 0) {
        pc.pango_layout_set_width(layout, width * PANGO_SCALE);
        pc.pango_layout_set_ellipsize(layout, ellipsize);
    }
    return layout;
}

void show(const Pangocairo &pc, cairo_t *cairo, PangoLayout *layout, int x, int y,
          const double *colour) {
    pc.cairo_set_source_rgba(cairo, colour[0], colour[1], colour[2], 1.0);
    // The layout is drawn with its top left corner at this point.
    pc.cairo_move_to(cairo, x, y);
    pc.pango_cairo_show_layout(cairo, layout);
}

// The texts on `surface`, which is as high as they need.
void drawTexts(const Pangocairo &pc, cairo_t *cairo, const InfoTexts &texts, int width,
               int lineHeight) {
    // Paint fills the whole fresh surface, so every pixel becomes black at alpha 0.7 before any
    // text is drawn.
    pc.cairo_set_source_rgba(cairo, kBar[0], kBar[1], kBar[2], kBar[3]);
    pc.cairo_paint(cairo);
    PangoLayout *facts = layOut(pc, cairo, texts.facts, 0, PANGO_ELLIPSIZE_NONE);
    int factsWidth = 0;
    int ignored = 0;
    pc.pango_layout_get_pixel_size(facts, &factsWidth, &ignored);
    // The facts are measured at full width, then capped to the room inside the margins. The name
    // gets what is left after the gap, and at least 1, because 0 would mean no limit in layOut.
    // For example, with width 800 and facts 200 wide, the name gets 800 - 20 - 200 - 24 = 556. The
    // facts then start at x = 800 - 10 - 200 = 590.
    factsWidth = std::min(factsWidth, width - 2 * kMargin);
    const int nameWidth = std::max(1, width - 2 * kMargin - factsWidth - kGap);
    // A middle ellipsis keeps both the start of the name and its end, where the extension is.
    PangoLayout *name = layOut(pc, cairo, texts.name, nameWidth, PANGO_ELLIPSIZE_MIDDLE);
    show(pc, cairo, name, kMargin, kPadding, kText);
    show(pc, cairo, facts, width - kMargin - factsWidth, kPadding, kText);
    pc.g_object_unref(name);
    pc.g_object_unref(facts);
    if (!texts.message.empty()) {
        PangoLayout *message =
            layOut(pc, cairo, texts.message, width - 2 * kMargin, PANGO_ELLIPSIZE_END);
        // The second line starts one line height and one padding below the first. This matches the
        // height drawInfoLine gives a surface with a message.
        show(pc, cairo, message, kMargin, kPadding + lineHeight + kPadding, kMessageText);
        pc.g_object_unref(message);
    }
}

// The height of a line of text in the font.
int lineHeightOf(const Pangocairo &pc) {
    // The 1 x 1 surface only provides a context to lay text out in. The sample has a capital with
    // an accent and a letter with a descender.
    cairo_surface_t *surface = pc.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t *cairo = pc.cairo_create(surface);
    PangoLayout *layout = layOut(pc, cairo, "Ág", 0, PANGO_ELLIPSIZE_NONE);
    int width = 0;
    int height = 0;
    pc.pango_layout_get_pixel_size(layout, &width, &height);
    pc.g_object_unref(layout);
    pc.cairo_destroy(cairo);
    pc.cairo_surface_destroy(surface);
    return height;
}

} // namespace

InfoTexts describePicture(const InfoFacts &facts) {
    InfoTexts texts;
    const size_t slash = facts.name.rfind('/');
    // Only what follows the last slash is kept, so "/a/b.png" gives "b.png". A name ending in a
    // slash gives an empty name.
    texts.name = safe(slash == std::string::npos ? facts.name : facts.name.substr(slash + 1));
    texts.facts = std::to_string(facts.place) + " / " + std::to_string(facts.count);
    // The size is shown only when both sides are known, that is, greater than 0.
    if (facts.width > 0 && facts.height > 0) {
        texts.facts += "   " + std::to_string(facts.width) + " × " + std::to_string(facts.height);
    }
    if (facts.format != nullptr) {
        texts.facts += "   " + std::string(facts.format);
    }
    const size_t end = facts.messages.find('\n');
    texts.message = safe(facts.messages.substr(0, end));
    // " …" is added only when text follows the first newline. For example, "x\n" has end 1 and
    // size 2, so no ellipsis is added, while "x\ny" gets one.
    if (end != std::string::npos && end + 1 < facts.messages.size()) {
        texts.message += " …";
    }
    return texts;
}

bool drawInfoLine(const InfoTexts &texts, int32_t width, InfoImage *image, std::string *problem) {
    // The library is opened and bound only once, so a failure gives the same problem on every
    // call.
    const Pangocairo &pc = pangocairo();
    if (!pc.library.ready()) {
        *problem = pc.library.problem;
        return false;
    }
    // The height is measured once per process, at the first line drawn, since the font never
    // changes.
    static const int lineHeight = lineHeightOf(pc);
    const int lines = texts.message.empty() ? 1 : 2;
    // One line is lineHeight + 10 pixels tall, and two lines are 2 * lineHeight + 15. For example,
    // with a line height of 17 these are 27 and 49.
    const int height = lines * (lineHeight + kPadding) + kPadding;
    cairo_surface_t *surface = pc.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo returns an error surface rather than null when it cannot make one, so the status is
    // what shows a failure.
    if (pc.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        pc.cairo_surface_destroy(surface);
        *problem = "no memory for it";
        return false;
    }
    cairo_t *cairo = pc.cairo_create(surface);
    drawTexts(pc, cairo, texts, width, lineHeight);
    pc.cairo_destroy(cairo);
    // The surface is flushed so that all the drawing is in its memory before it is read.
    pc.cairo_surface_flush(surface);
    const unsigned char *data = pc.cairo_image_surface_get_data(surface);
    const int stride = pc.cairo_image_surface_get_stride(surface);
    image->width = width;
    image->height = height;
    // Cairo's stride may be wider than width * 4, so the rows are copied one at a time, leaving
    // out the padding.
    image->pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        memcpy(&image->pixels[static_cast<size_t>(y) * width],
               data + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
    }
    pc.cairo_surface_destroy(surface);
    return true;
}
