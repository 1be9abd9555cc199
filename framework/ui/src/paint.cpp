/*
 * Small drawing helpers over cairo for colours, rounded boxes and single lines of text.
 * rounded_rect() only builds a path, leaving the caller to fill or stroke it, while text() selects
 * its font, places the line and draws it. Measuring and drawing select the font the same way, so
 * their widths agree.
 */
#include "qelt_ui/paint.hpp"

#include <cmath>
#include <numbers>
#include <string>

namespace qelt_ui {

void set_colour(cairo_t* cr, const Colour& c) noexcept {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void rounded_rect(cairo_t* cr, const Rect& r, double radius) noexcept {
    // The radius is held to half the shorter side: 8 on a box 10 high becomes 5.
    const double rad = std::fmin(radius, std::fmin(r.w, r.h) / 2.0);
    constexpr double quarter = std::numbers::pi / 2.0;
    // Without a new sub-path, cairo would join any current point to the first arc with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.w - rad, r.y + rad, rad, -quarter, 0.0);
    cairo_arc(cr, r.x + r.w - rad, r.y + r.h - rad, rad, 0.0, quarter);
    cairo_arc(cr, r.x + rad, r.y + r.h - rad, rad, quarter, 2.0 * quarter);
    cairo_arc(cr, r.x + rad, r.y + rad, rad, 2.0 * quarter, 3.0 * quarter);
    cairo_close_path(cr);
}

namespace {

void select(cairo_t* cr, const Theme& theme, double size, bool bold) noexcept {
    cairo_select_font_face(cr, theme.font, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

} // namespace

double text_width(cairo_t* cr, const Theme& theme, std::string_view s, double size, bool bold) {
    select(cr, theme, size, bold);
    // Cairo needs a terminating null, which a string_view does not promise.
    const std::string copy(s);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, copy.c_str(), &extents);
    return extents.x_advance;
}

void text(cairo_t* cr, const Theme& theme, std::string_view s, double x, double y, double size,
          Align align, const Colour& colour, bool bold) {
    select(cr, theme, size, bold);
    const std::string copy(s);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, copy.c_str(), &extents);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double left = x;
    if (align == Align::Centre) left = x - extents.x_advance / 2.0;
    if (align == Align::Right) left = x - extents.x_advance;
    // Centred on the font's cap region, so that a row of labels lines up whatever letters
    // they hold.
    const double baseline = y + (font.ascent - font.descent) / 2.0 - size * 0.04;
    set_colour(cr, colour);
    cairo_move_to(cr, left, baseline);
    cairo_show_text(cr, copy.c_str());
}

} // namespace qelt_ui
