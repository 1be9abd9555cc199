// The look of each control style. Every size is taken from the widget's bounds, so a widget
// reads at any zoom.
#include "qelt_ui/face.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qelt_ui {

using qelt_core::ParamKind;

namespace {

// The label strip at the top and the value strip at the bottom are taken off every body: a cell
// 104 high leaves 104 - 18 - 18 = 68 for the control.
constexpr double label_height = 18.0;
constexpr double value_height = 18.0;
constexpr double label_size = 11.0;
constexpr double value_size = 11.5;

// A knob's arc: from 7:30 round to 4:30, as on hardware.
constexpr double arc_start = 0.75 * std::numbers::pi;
// Cairo angles grow clockwise on screen from three o'clock. Position 0.5 gives 0.75 pi + 0.75 pi =
// 1.5 pi, straight up.
constexpr double arc_sweep = 1.5 * std::numbers::pi;

// The part between label and value. Its height stops at zero when the bounds are too low for both
// strips.
Rect body(const Widget& w) noexcept {
    return {w.bounds.x, w.bounds.y + label_height, w.bounds.w,
            std::max(0.0, w.bounds.h - label_height - value_height)};
}

void draw_label(cairo_t* cr, const Theme& t, const Widget& w) {
    text(cr, t, w.control.label(), w.bounds.x + w.bounds.w / 2.0, w.bounds.y + label_height / 2.0,
         label_size, Align::Centre, t.dim_text);
}

void draw_value(cairo_t* cr, const Theme& t, const Widget& w, bool hot) {
    const Rect r = w.value_area();
    if (hot && !w.control.read_only()) {
        // The text is a field: show it can be clicked.
        rounded_rect(cr, {r.x + 4.0, r.y + 1.0, r.w - 8.0, r.h - 2.0}, 4.0);
        set_colour(cr, t.field);
        cairo_fill(cr);
    }
    text(cr, t, w.control.text(), r.x + r.w / 2.0, r.y + r.h / 2.0, value_size, Align::Centre,
         t.text);
}

void draw_knob(cairo_t* cr, const Theme& t, const Widget& w, bool hot, bool active) {
    const Rect b = body(w);
    // The 3 units taken off leave room for the stroke. A body 78 by 68 gives a radius of 31 and a
    // stroke 4.96 wide, of which 2.48 lies outside the radius.
    const double radius = std::max(4.0, std::min(b.w, b.h) / 2.0 - 3.0);
    const Point c = b.centre();
    const double position = w.control.position();
    const double width = std::max(2.0, radius * 0.16);

    // The cap.
    cairo_arc(cr, c.x, c.y, radius * 0.72, 0.0, 2.0 * std::numbers::pi);
    cairo_pattern_t* cap = cairo_pattern_create_linear(c.x, c.y - radius, c.x, c.y + radius);
    cairo_pattern_add_color_stop_rgb(cap, 0.0, 0.27, 0.28, 0.35);
    cairo_pattern_add_color_stop_rgb(cap, 1.0, 0.15, 0.155, 0.20);
    cairo_set_source(cr, cap);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this gives up only the one made here.
    cairo_pattern_destroy(cap);

    // The track and the value along it, from the bottom of the range (or from the centre for
    // a range that spans zero, so that a cut and a boost read as such).
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, width);
    set_colour(cr, t.groove);
    cairo_arc(cr, c.x, c.y, radius, arc_start, arc_start + arc_sweep);
    cairo_stroke(cr);
    const auto& info = w.control.info();
    const double from = info.min < 0.0f && info.max > 0.0f ? w.control.position_of(0.0f) : 0.0;
    // The lower end must come first: cairo_arc adds full turns to an end angle below its start,
    // which would draw the long way round. With zero at 0.5 and the value at 0.3, the arc runs
    // from 0.3 to 0.5.
    const double a0 = arc_start + arc_sweep * std::min(from, position);
    const double a1 = arc_start + arc_sweep * std::max(from, position);
    set_colour(cr, (hot || active) ? t.accent : Colour{t.accent.r, t.accent.g, t.accent.b, 0.85});
    // With round caps even an arc of almost no length would leave a dot, so a value at its origin
    // draws none.
    if (a1 - a0 > 1e-3) {
        cairo_arc(cr, c.x, c.y, radius, a0, a1);
        cairo_stroke(cr);
    }
    // The pointer.
    const double angle = arc_start + arc_sweep * position;
    cairo_set_line_width(cr, std::max(1.5, width * 0.8));
    set_colour(cr, t.text);
    // The pointer runs from 0.25 to 0.66 of the radius, so it stays on the cap, which reaches
    // 0.72.
    cairo_move_to(cr, c.x + std::cos(angle) * radius * 0.25, c.y + std::sin(angle) * radius * 0.25);
    cairo_line_to(cr, c.x + std::cos(angle) * radius * 0.66, c.y + std::sin(angle) * radius * 0.66);
    cairo_stroke(cr);
}

void draw_segments(cairo_t* cr, const Theme& t, const Widget& w, bool hot) {
    const auto& choices = w.control.info().choices;
    // A negative float cannot be converted to an unsigned type, so it is raised to 0 first. A
    // value past the last choice highlights no segment.
    const auto chosen = static_cast<std::size_t>(std::max(0.0f, w.control.value()));
    const Rect all = w.segment(0);
    // All segments are equally wide, so the first one times their number gives the whole frame.
    const Rect frame{all.x, all.y, all.w * static_cast<double>(choices.size()), all.h};
    rounded_rect(cr, frame, 5.0);
    set_colour(cr, t.field);
    cairo_fill_preserve(cr);
    set_colour(cr, hot ? t.grid_strong : t.panel_edge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const Rect s = w.segment(i);
        if (i == chosen) {
            rounded_rect(cr, {s.x + 2.0, s.y + 2.0, s.w - 4.0, s.h - 4.0}, 4.0);
            set_colour(cr, t.accent);
            cairo_fill(cr);
        }
        text(cr, t, choices[i], s.x + s.w / 2.0, s.y + s.h / 2.0, value_size, Align::Centre,
             i == chosen ? t.background : t.dim_text, i == chosen);
    }
}

// The chosen text stands inside the box, which is why draw_widget() adds no value line below a
// menu.
void draw_menu(cairo_t* cr, const Theme& t, const Widget& w, bool hot) {
    const Rect b = body(w);
    const Rect box{b.x + 4.0, b.centre().y - 12.0, b.w - 8.0, 24.0};
    rounded_rect(cr, box, 5.0);
    set_colour(cr, t.field);
    cairo_fill_preserve(cr);
    set_colour(cr, hot ? t.grid_strong : t.panel_edge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    text(cr, t, w.control.text(), box.x + 8.0, box.centre().y, value_size, Align::Left, t.text);
    // The opener.
    const double x = box.x + box.w - 12.0;
    const double y = box.centre().y;
    cairo_move_to(cr, x - 4.0, y - 2.0);
    cairo_line_to(cr, x + 4.0, y - 2.0);
    cairo_line_to(cr, x, y + 3.0);
    cairo_close_path(cr);
    set_colour(cr, t.accent);
    cairo_fill(cr);
}

void draw_switch(cairo_t* cr, const Theme& t, const Widget& w, bool hot) {
    const Rect b = body(w);
    const bool on = w.control.value() >= 0.5f;
    const double h = std::min(22.0, b.h);
    // The pill is twice as wide as it is high. At 22 high it is 44 wide, and the knob, of radius
    // 8, is centred 11 from the left end when off and 33 when on.
    const Rect pill{b.centre().x - h, b.centre().y - h / 2.0, 2.0 * h, h};
    rounded_rect(cr, pill, h / 2.0);
    set_colour(cr, on ? t.accent : t.field);
    cairo_fill_preserve(cr);
    set_colour(cr, hot ? t.grid_strong : t.panel_edge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    const double knob_x = on ? pill.x + pill.w - h / 2.0 : pill.x + h / 2.0;
    cairo_arc(cr, knob_x, pill.centre().y, h / 2.0 - 3.0, 0.0, 2.0 * std::numbers::pi);
    set_colour(cr, t.text);
    cairo_fill(cr);
}

void draw_meter(cairo_t* cr, const Theme& t, const Widget& w) {
    const Rect b = body(w);
    const Rect bar{b.x + 6.0, b.centre().y - 5.0, b.w - 12.0, 10.0};
    rounded_rect(cr, bar, 3.0);
    set_colour(cr, t.field);
    cairo_fill(cr);
    const double fill = w.control.position();
    if (fill > 0.0) {
        // The gradient spans the whole bar, not just the filled part, so a given level has the
        // same colour whatever the reading.
        cairo_pattern_t* p = cairo_pattern_create_linear(bar.x, 0.0, bar.x + bar.w, 0.0);
        cairo_pattern_add_color_stop_rgb(p, 0.0, t.meter_low.r, t.meter_low.g, t.meter_low.b);
        cairo_pattern_add_color_stop_rgb(p, 1.0, t.meter_high.r, t.meter_high.g, t.meter_high.b);
        // A small reading is widened to 6, room for both rounded ends of radius 3. On a bar 108
        // wide, 0.02 would otherwise be 2.16. A reading of zero draws nothing.
        rounded_rect(cr, {bar.x, bar.y, std::max(bar.h * 0.6, bar.w * fill), bar.h}, 3.0);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    }
}

} // namespace

Style style_for(const qelt_core::ParamInfo& info) noexcept {
    switch (info.kind) {
    case ParamKind::Choice:
        // Up to four choices are shown side by side; five or more become a menu.
        return info.choices.size() <= 4 ? Style::Segments : Style::Menu;
    case ParamKind::Toggle:
        return Style::Switch;
    case ParamKind::Meter:
        return Style::Meter;
    case ParamKind::Continuous:
        break;
    }
    return Style::Knob;
}

// The bottom strip that body() leaves free. draw_value() places both the text and its field here.
Rect Widget::value_area() const noexcept {
    return {bounds.x, bounds.y + bounds.h - value_height, bounds.w, value_height};
}

Rect Widget::segment(std::size_t i) const noexcept {
    // Counting at least one choice keeps the division below from being by zero.
    const std::size_t n = std::max<std::size_t>(1, control.info().choices.size());
    const Rect b = body(*this);
    const double h = std::min(26.0, b.h);
    // A margin of 4 is left at each side. In a body 208 wide, four choices are 50 each and start
    // at 4, 54, 104 and 154 from its left edge. The index is not checked against the number of
    // choices.
    const double w = (b.w - 8.0) / static_cast<double>(n);
    return {b.x + 4.0 + w * static_cast<double>(i), b.centre().y - h / 2.0, w, h};
}

void draw_widget(cairo_t* cr, const Theme& theme, const Widget& w, bool hot, bool active) {
    if (w.hidden) return;
    draw_label(cr, theme, w);
    switch (w.style) {
    case Style::Knob:
        draw_knob(cr, theme, w, hot, active);
        draw_value(cr, theme, w, hot);
        break;
    case Style::Segments:
        draw_segments(cr, theme, w, hot);
        break;
    case Style::Menu:
        draw_menu(cr, theme, w, hot);
        break;
    case Style::Switch:
        draw_switch(cr, theme, w, hot);
        // Hot is passed as false here and for meters, so the text does not get the field
        // background that marks a knob's value as clickable. Segments and menus show their value
        // themselves.
        draw_value(cr, theme, w, false);
        break;
    case Style::Meter:
        draw_meter(cr, theme, w);
        draw_value(cr, theme, w, false);
        break;
    }
}

} // namespace qelt_ui
