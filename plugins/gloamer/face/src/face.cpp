/*
 * Draws the filter's response and the envelope's history, and lets the pointer edit the sweep
 * range and resonance. Painting and hit tests rebuild a Sweep from the controls' current values
 * through now(), so no filter state is cached that could go stale. Both also share the rectangles
 * that layout() sets, which must exist before the axis mappings are used. Ticks sample the
 * envelope into a fixed-length history, and a handle drag runs from press through motion to
 * release with one gesture open throughout.
 */
#include "gloamer/face.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>

namespace gloamer {

using qelt_ui::Align;
using qelt_ui::Point;
using qelt_ui::Rect;
using qelt_ui::Size;
using qelt_ui::Widget;

namespace {

constexpr double margin = 12.0;
constexpr double title_height = 30.0;
constexpr double controls_height = 150.0; // a row of group panels
constexpr double trace_height = 58.0;
constexpr double gap = 10.0;
constexpr double axis_left = 34.0;   // room for the dB labels
constexpr double axis_bottom = 16.0; // room for the frequency labels
constexpr double handle_reach = 7.0; // how near the pointer must be to a handle's line

// "350 Hz", "2.5 kHz": the graph's own compact text; the controls show the full value text.
std::string short_hz(double f) {
    char buffer[32];
    // From 9950 Hz one decimal would round up to "10.0", so the decimal is dropped: 9949 gives
    // "9.9 kHz" and 9950 gives "10 kHz".
    if (f >= 1000.0)
        std::snprintf(buffer, sizeof buffer, f >= 9950.0 ? "%.0f kHz" : "%.1f kHz", f / 1000.0);
    else
        std::snprintf(buffer, sizeof buffer, "%.0f Hz", f);
    return buffer;
}

} // namespace

// Takes its numbers from dsp::coefficients rather than from the raw controls, so the picture
// follows the effect's own limits. The centre moves geometrically: with min_freq 250 and a ratio
// of 12.4, t = 0 gives 250 Hz, t = 0.5 about 880 Hz and t = 1 gives 3100 Hz, before f_limit is
// applied.
Sweep sweep(const dsp::Controls& controls, double envelope, double sample_rate) {
    const float fs = static_cast<float>(sample_rate);
    const dsp::Coefficients co = dsp::coefficients(controls, fs);
    const double top = std::min(static_cast<double>(co.min_freq) * static_cast<double>(co.ratio),
                                static_cast<double>(co.f_limit));
    // The follower's level through the sensitivity, limited to 0..1, as each frame takes it.
    const double u = std::clamp(static_cast<double>(co.gain) * envelope, 0.0, 1.0);
    // Downwards, silence rests at the high end and a full envelope reaches min_freq.
    const double t = co.down ? 1.0 - u : u;
    const double fc =
        std::min(static_cast<double>(co.min_freq) * std::pow(static_cast<double>(co.ratio), t),
                 static_cast<double>(co.f_limit));
    return {.low = std::min(static_cast<double>(co.min_freq), static_cast<double>(co.f_limit)),
            .high = top,
            .centre = fc,
            .k = static_cast<double>(co.k),
            .mix = static_cast<double>(co.mix),
            .down = co.down,
            .gain = static_cast<double>(co.gain)};
}

double response_db(const Sweep& s, double fc, double f, double sample_rate) {
    // The trapezoidal filter is the analogue band-pass through the bilinear transform with
    // its centre prewarped: at f the analogue frequency, relative to the centre, is
    // tan(pi f / fs) / tan(pi fc / fs).
    const double g = std::tan(std::numbers::pi * fc / sample_rate);
    // Holding f just under half the sample rate keeps tan short of its pole, where it would jump
    // to negative values. The axis runs to 20 kHz, so at a rate of 32000 the curve stays flat from
    // 15996.8 Hz on.
    const double w =
        std::tan(std::numbers::pi * std::min(f, 0.4999 * sample_rate) / sample_rate) / g;
    const std::complex<double> jw(0.0, w);
    // At the centre w is 1, the real part of the divisor vanishes and bp is exactly 1, whatever k
    // is. With k = 0.5 and w = 2 it is j / (-3 + j), a level of about 0.316 or -10 dB.
    const std::complex<double> bp = s.k * jw / (1.0 - w * w + s.k * jw);
    // Dry and wet are added as complex numbers before the magnitude is taken, because their phases
    // differ away from the centre.
    const double level = std::abs((1.0 - s.mix) + s.mix * bp);
    // The floor of 1e-9, or -180 dB, keeps log10 away from zero.
    return 20.0 * std::log10(std::max(level, 1e-9));
}

Face::Face(std::span<const qelt_core::ParamInfo> params, std::span<const qelt_ui::Port> ports,
           qelt_ui::Controller& controller)
    : qelt_ui::Face(params, ports, controller) {
    // The envelope has its trace: no bar of its own among the controls.
    if (Widget* meter = find(Gloamer::env)) meter->hidden = true;
    panels_ = qelt_ui::group_panels(widgets_);
}

// The rate bends the response curve and feeds the effect's coefficients, so the graph must be
// redrawn. It must be above zero, as response_db divides by it.
void Face::set_sample_rate(double rate) {
    rate_ = rate;
    mark_dirty();
}

// Falls back to the table's default when the face has no widget for the parameter, so now() can
// still build a full set of controls.
float Face::value(Gloamer::Index i) const {
    const Widget* w = widget_for(i);
    return w != nullptr ? w->control.value() : Gloamer::table[i].default_value;
}

// Reads the envelope straight from its control, while the number beside the trace uses envelope_,
// the level at the last tick.
Sweep Face::now() const {
    const dsp::Controls controls =
        Gloamer::controls_of([this](Gloamer::Index i) { return value(i); });
    return sweep(controls, static_cast<double>(value(Gloamer::env)), rate_);
}

// Works from the bottom up: controls first, the trace above them, and the plot gets what is left.
// At the natural 780 by 470 the controls start at 308, the trace at 240, and the plot is 718 wide
// and 168 high.
void Face::layout(Size room) {
    title_y_ = margin + title_height / 2.0;
    const double controls_top = room.h - margin - controls_height;
    trace_ = {margin, controls_top - gap - trace_height, room.w - 2.0 * margin, trace_height};
    const double graph_top = margin + title_height;
    // A short window would leave the plot no height or a negative one; it keeps at least 40 and
    // then overlaps what lies below.
    plot_ = {margin + axis_left, graph_top + 4.0, room.w - 2.0 * margin - axis_left - 4.0,
             std::max(40.0, trace_.y - gap - graph_top - axis_bottom - 4.0)};
    qelt_ui::flow(panels_, widgets_, {margin, controls_top, room.w - 2.0 * margin, controls_height},
                  room.w - 2.0 * margin);
}

// Equal ratios take equal widths: 200 Hz, one of the axis's three decades up from 20 Hz, lies a
// third of the way across. f must be above zero. Values off the axis land outside the plot and are
// not clamped.
double Face::x_of(double f) const noexcept {
    return plot_.x + plot_.w * std::log(f / f_low) / std::log(f_high / f_low);
}

// Inverse of x_of, also unclamped: a pointer past the plot's edge gives a frequency past the axis,
// which own_motion passes through sanitize.
double Face::f_of(double x) const noexcept {
    return f_low * std::pow(f_high / f_low, (x - plot_.x) / plot_.w);
}

// Screen y grows downwards, so db_high maps to the top edge. 0 dB lies 9/51 of the height below
// it.
double Face::y_of(double db) const noexcept {
    return plot_.y + plot_.h * (db_high - db) / (db_high - db_low);
}

void Face::changed(const Widget&) {
    mark_dirty();
}

void Face::on_tick(double now) {
    envelope_ = value(Gloamer::env);
    if (trace_clock_ < 0.0 || now < trace_clock_ || now - trace_clock_ > trace_seconds) {
        // First tick, a clock that went back, or a long pause: the trace starts over.
        trace_clock_ = now;
        trace_levels_.fill(envelope_);
        mark_dirty();
        return;
    }
    bool moved = false;
    // The clock advances in whole steps instead of jumping to now, so the remainder carries over:
    // 0.05 s after the last step adds one level and leaves about 0.017 s. The restart above bounds
    // the number of rounds after a pause.
    while (now - trace_clock_ >= 1.0 / trace_rate) {
        trace_clock_ += 1.0 / trace_rate;
        // Moves the oldest level to the back, where the new one overwrites it, so the order stays
        // oldest to newest without allocating.
        std::rotate(trace_levels_.begin(), trace_levels_.begin() + 1, trace_levels_.end());
        moved = moved || trace_levels_.back() != envelope_ || trace_levels_.front() != envelope_;
        trace_levels_.back() = envelope_;
    }
    if (moved) mark_dirty();
}

// Gives the widget behind the line near the pointer, or null when it is above or below the plot or
// beyond handle_reach from both lines. The high line is measured at s.high, where it is drawn,
// which the effect's limit can hold below max_freq. A tie goes to min_freq.
Widget* Face::handle_at(Point at) {
    if (at.y < plot_.y || at.y > plot_.y + plot_.h) return nullptr;
    const Sweep s = now();
    // The nearer of the two lines, within reach.
    const double to_low = std::abs(at.x - x_of(static_cast<double>(value(Gloamer::min_freq))));
    const double to_high = std::abs(at.x - x_of(s.high));
    if (std::min(to_low, to_high) > handle_reach) return nullptr;
    return find(to_low <= to_high ? Gloamer::min_freq : Gloamer::max_freq);
}

bool Face::own_press(Point at, const qelt_ui::Press& press) {
    Widget* w = handle_at(at);
    if (w == nullptr) return false;
    // A double click restores the default and returns before a drag or gesture begins.
    if (press.clicks >= 2) {
        set_value(*w, w->control.default_value());
        return false;
    }
    dragging_handle_ = w;
    // Keeps the line from jumping to the pointer: a press 3 units to its right stays 3 units off.
    // It is measured from the control's value rather than the drawn line, because own_motion works
    // from that value and the two differ when the effect's limit applies.
    handle_grab_ = at.x - x_of(static_cast<double>(w->control.value()));
    begin_gesture(*w);
    return true;
}

void Face::own_motion(Point at, unsigned mods) {
    if (dragging_handle_ == nullptr) return;
    // Shift: a tenth of the pointer's travel, about where it was grabbed.
    const double x = at.x - handle_grab_;
    const double from = x_of(static_cast<double>(dragging_handle_->control.value()));
    // With Shift or Control held, a line at 200 and a pointer target of 220 give 202.
    const double target =
        (mods & (qelt_ui::shift | qelt_ui::control)) != 0u ? from + (x - from) * 0.1 : x;
    write(*dragging_handle_,
          dragging_handle_->control.info().sanitize(static_cast<float>(f_of(target))));
    // Fine motion anchors the grab again after each write. Otherwise the next event would count
    // the same travel a second time, and letting go of the key would make the handle jump.
    if ((mods & (qelt_ui::shift | qelt_ui::control)) != 0u)
        handle_grab_ = at.x - x_of(static_cast<double>(dragging_handle_->control.value()));
}

// Applies the last position before closing the gesture, so the final write falls inside it.
// Without a drag it does nothing.
void Face::own_release(Point at, unsigned mods) {
    own_motion(at, mods);
    if (dragging_handle_ != nullptr) end_gesture(*dragging_handle_);
    dragging_handle_ = nullptr;
}

bool Face::own_scroll(Point at, double notches, unsigned mods) {
    // The wheel over the graph sharpens or widens the peak.
    if (!plot_.contains(at)) return false;
    Widget* w = find(Gloamer::resonance);
    if (w == nullptr) return false;
    set_value(*w, w->control.wheel(notches, mods));
    return true;
}

void Face::paint(cairo_t* cr, Size room) {
    cairo_pattern_t* bg = cairo_pattern_create_linear(0.0, 0.0, 0.0, room.h);
    cairo_pattern_add_color_stop_rgb(bg, 0.0, 0.110, 0.095, 0.170);
    cairo_pattern_add_color_stop_rgb(bg, 1.0, 0.060, 0.062, 0.090);
    cairo_set_source(cr, bg);
    cairo_rectangle(cr, 0.0, 0.0, room.w, room.h);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);

    qelt_ui::text(cr, theme_, "GLOAMER", margin + 2.0, title_y_, 17.0, Align::Left, theme_.text,
                  true);
    // The subtitle starts after the title's measured width, so it follows the theme's font.
    const double name_w = qelt_ui::text_width(cr, theme_, "GLOAMER", 17.0, true);
    qelt_ui::text(cr, theme_, "envelope wah", margin + 12.0 + name_w, title_y_ + 1.0, 11.0,
                  Align::Left, theme_.dim_text);
    for (const qelt_ui::Panel& p : panels_)
        qelt_ui::paint_panel(cr, theme_, p);
}

void Face::paint_over(cairo_t* cr, Size) {
    paint_graph(cr);
    paint_trace(cr);
}

// Paints back to front: backdrop, sweep band, grid, the two end curves, the live curve, then
// centre and handles. Later layers cover earlier ones, so the order matters.
void Face::paint_graph(cairo_t* cr) {
    const Sweep s = now();
    const Rect p = plot_;

    qelt_ui::rounded_rect(cr, {p.x - 2.0, p.y - 2.0, p.w + 4.0, p.h + 4.0}, 6.0);
    qelt_ui::set_colour(cr, {0.035, 0.036, 0.055, 1.0});
    cairo_fill(cr);

    cairo_save(cr);
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    // Curves can fall below db_low and bands can reach past the axis; the clip cuts both at the
    // plot's edge.
    cairo_clip(cr);

    // The sweep range: where the playing can take the filter.
    const double xl = x_of(s.low);
    const double xh = x_of(s.high);
    cairo_pattern_t* band = cairo_pattern_create_linear(xl, 0.0, xh, 0.0);
    const auto& cool = theme_.cool;
    // The stronger end of the band is where the filter rests in silence: low when sweeping up,
    // high when sweeping down.
    cairo_pattern_add_color_stop_rgba(band, 0.0, cool.r, cool.g, cool.b, s.down ? 0.10 : 0.22);
    cairo_pattern_add_color_stop_rgba(band, 1.0, cool.r, cool.g, cool.b, s.down ? 0.22 : 0.10);
    cairo_set_source(cr, band);
    cairo_rectangle(cr, xl, p.y, xh - xl, p.h);
    cairo_fill(cr);
    cairo_pattern_destroy(band);

    // The grid.
    cairo_set_line_width(cr, 1.0);
    for (const double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        const bool decade = f == 100.0 || f == 1000.0 || f == 10000.0;
        qelt_ui::set_colour(cr, decade ? theme_.grid_strong : theme_.grid);
        // The half offset centres a one-unit line on a pixel at zoom 1, so it isn't smeared over
        // two.
        cairo_move_to(cr, std::round(x_of(f)) + 0.5, p.y);
        cairo_line_to(cr, std::round(x_of(f)) + 0.5, p.y + p.h);
        cairo_stroke(cr);
    }
    // Lines at 0, -12, -24 and -36; -48 is past the bottom. These steps are exact in a double, so
    // the test for 0.0 below holds.
    for (double db = 0.0; db >= db_low; db -= 12.0) {
        qelt_ui::set_colour(cr, db == 0.0 ? theme_.grid_strong : theme_.grid);
        cairo_move_to(cr, p.x, std::round(y_of(db)) + 0.5);
        cairo_line_to(cr, p.x + p.w, std::round(y_of(db)) + 0.5);
        cairo_stroke(cr);
    }

    // The filter at either end of its sweep, faint.
    const double step = 1.0 / std::max(0.25, zoom()); // a point per device pixel
    const auto trace_curve = [&](double fc) {
        cairo_new_path(cr);
        // Runs up to one step past the right edge so the curve reaches it; the clip hides the
        // excess.
        for (double x = p.x; x <= p.x + p.w + step; x += step) {
            const double y = y_of(response_db(s, fc, f_of(x), rate_));
            if (x == p.x)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
    };
    cairo_set_line_width(cr, 1.2);
    for (const double fc : {s.low, s.high}) {
        trace_curve(fc);
        qelt_ui::set_colour(cr, {cool.r, cool.g, cool.b, 0.55});
        cairo_stroke(cr);
    }

    // The filter now: filled below, drawn in the warm light.
    trace_curve(s.centre);
    cairo_line_to(cr, p.x + p.w, p.y + p.h);
    cairo_line_to(cr, p.x, p.y + p.h);
    cairo_close_path(cr);
    cairo_pattern_t* glow = cairo_pattern_create_linear(0.0, p.y, 0.0, p.y + p.h);
    const auto& a = theme_.accent;
    cairo_pattern_add_color_stop_rgba(glow, 0.0, a.r, a.g, a.b, 0.26);
    cairo_pattern_add_color_stop_rgba(glow, 1.0, a.r, a.g, a.b, 0.02);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    // cairo_fill consumed the path, and that one was closed along the floor. Tracing the curve
    // afresh strokes the response without its bottom and sides.
    trace_curve(s.centre);
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    qelt_ui::set_colour(cr, a);
    cairo_stroke(cr);

    // The live centre: a line down from the peak.
    const double xc = x_of(s.centre);
    // A filter's level at its own centre is 0 dB for any mix and resonance, so the dot travels
    // along the 0 dB line while the centre is under response_db's frequency cap.
    const double yc = y_of(response_db(s, s.centre, s.centre, rate_));
    cairo_set_line_width(cr, 1.0);
    qelt_ui::set_colour(cr, {1.0, 1.0, 1.0, 0.35});
    cairo_move_to(cr, std::round(xc) + 0.5, yc + 6.0);
    cairo_line_to(cr, std::round(xc) + 0.5, p.y + p.h);
    cairo_stroke(cr);
    cairo_arc(cr, xc, yc, 4.0, 0.0, 2.0 * std::numbers::pi);
    qelt_ui::set_colour(cr, theme_.text);
    cairo_fill(cr);

    // The handles of the range, and which way louder playing moves the filter.
    for (const double x : {xl, xh}) {
        qelt_ui::set_colour(cr, {cool.r, cool.g, cool.b, 0.9});
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, x, p.y);
        cairo_line_to(cr, x, p.y + p.h);
        cairo_stroke(cr);
        qelt_ui::rounded_rect(cr, {x - 4.0, p.y + p.h / 2.0 - 12.0, 8.0, 24.0}, 3.0);
        cairo_fill(cr);
    }
    const double ay = p.y + p.h - 14.0;
    const double from = s.down ? xh - 10.0 : xl + 10.0;
    const double to = s.down ? xl + 10.0 : xh - 10.0;
    // Lines less than 20 units apart would turn the inset arrow round, but it is then at most 20
    // long and this test drops it. It appears once the lines are over 50 apart.
    if (std::abs(to - from) > 30.0) {
        qelt_ui::set_colour(cr, {cool.r, cool.g, cool.b, 0.8});
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, from, ay);
        cairo_line_to(cr, to, ay);
        cairo_stroke(cr);
        const double dir = to > from ? 1.0 : -1.0;
        cairo_move_to(cr, to, ay);
        cairo_line_to(cr, to - dir * 7.0, ay - 4.0);
        cairo_line_to(cr, to - dir * 7.0, ay + 4.0);
        cairo_close_path(cr);
        cairo_fill(cr);
        qelt_ui::text(cr, theme_, "louder", (from + to) / 2.0, ay - 9.0, 10.0, Align::Centre,
                      {cool.r, cool.g, cool.b, 0.9});
    }
    // Ends the clip, as the axis labels below lie outside the plot.
    cairo_restore(cr);

    // Labels: the range's ends and the centre now, above the plot's top edge.
    qelt_ui::text(cr, theme_, short_hz(s.low), xl - 6.0, p.y + 12.0, 10.5, Align::Right,
                  theme_.text);
    qelt_ui::text(cr, theme_, short_hz(s.high), xh + 6.0, p.y + 12.0, 10.5, Align::Left,
                  theme_.text);
    const std::string centre = short_hz(s.centre);
    const double right = margin + plot_.x + plot_.w - margin;
    qelt_ui::text(cr, theme_, "centre", right - 70.0, title_y_ + 1.0, 10.5, Align::Right,
                  theme_.dim_text);
    qelt_ui::text(cr, theme_, centre, right, title_y_, 15.0, Align::Right, theme_.accent, true);

    for (const double f : {100.0, 1000.0, 10000.0, 50.0, 200.0, 500.0, 2000.0, 5000.0}) {
        const std::string label = short_hz(f);
        qelt_ui::text(cr, theme_,
                      f >= 1000.0 ? std::to_string(static_cast<int>(f / 1000.0)) + "k"
                                  : label.substr(0, label.size() - 3),
                      x_of(f), p.y + p.h + axis_bottom / 2.0 + 2.0, 9.5, Align::Centre,
                      theme_.dim_text);
    }
    for (double db = 0.0; db >= db_low; db -= 12.0)
        qelt_ui::text(cr, theme_, std::to_string(static_cast<int>(db)), p.x - 5.0, y_of(db), 9.5,
                      Align::Right, theme_.dim_text);
    qelt_ui::text(cr, theme_, "dB", p.x - 5.0, p.y + 6.0, 9.0, Align::Right, theme_.dim_text);
}

void Face::paint_trace(cairo_t* cr) {
    const Rect r = trace_;
    qelt_ui::rounded_rect(cr, r, 6.0);
    qelt_ui::set_colour(cr, {0.035, 0.036, 0.055, 1.0});
    cairo_fill(cr);
    const Sweep s = now();
    // Levels on a dB scale from -60 dB to full scale; the line where the filter reaches the
    // end of its sweep is the sensitivity's level, -sensitivity dB.
    constexpr double floor_db = -60.0;
    // Leaves 96 units on the left for the caption and level, and 8 on the right.
    const Rect in{r.x + 96.0, r.y + 6.0, r.w - 104.0, r.h - 12.0};
    // Full scale maps to the top, 0.1 (-20 dB) a third of the way down, and 0.001 or less to the
    // bottom. Zero skips the logarithm, and levels above 1 stay at the top.
    const auto y_of_level = [&](double level) {
        const double db = level > 0.0 ? 20.0 * std::log10(level) : floor_db;
        return in.y + in.h * std::clamp(db / floor_db, 0.0, 1.0);
    };
    const double full = y_of_level(1.0 / s.gain);

    qelt_ui::text(cr, theme_, "ENVELOPE", r.x + 10.0, r.y + 18.0, 10.0, Align::Left,
                  theme_.dim_text, true);
    char db_text[32];
    const double level = static_cast<double>(envelope_);
    // 0.001 is the same -60 dB floor that the trace uses.
    if (level > 0.001)
        std::snprintf(db_text, sizeof db_text, "%.1f dB", 20.0 * std::log10(level));
    else
        std::snprintf(db_text, sizeof db_text, "-inf dB");
    qelt_ui::text(cr, theme_, db_text, r.x + 10.0, r.y + 38.0, 11.0, Align::Left, theme_.text);

    const std::size_t n = trace_levels_.size();
    // n points have n - 1 gaps, which puts the oldest level on the left edge and the newest on the
    // right.
    const double dx = in.w / static_cast<double>(n - 1);
    cairo_save(cr);
    cairo_rectangle(cr, in.x, in.y, in.w, in.h);
    cairo_clip(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, in.x, in.y + in.h);
    for (std::size_t i = 0; i < n; ++i)
        cairo_line_to(cr, in.x + dx * static_cast<double>(i),
                      y_of_level(static_cast<double>(trace_levels_[i])));
    cairo_line_to(cr, in.x + in.w, in.y + in.h);
    cairo_close_path(cr);
    const auto& low = theme_.meter_low;
    cairo_pattern_t* fill = cairo_pattern_create_linear(0.0, in.y + in.h, 0.0, in.y);
    cairo_pattern_add_color_stop_rgba(fill, 0.0, low.r, low.g, low.b, 0.10);
    cairo_pattern_add_color_stop_rgba(fill, 1.0, low.r, low.g, low.b, 0.45);
    cairo_set_source(cr, fill);
    // Preserving the path lets the stroke below outline the same shape.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    qelt_ui::set_colour(cr, low);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    // Above the line the filter is at its end: that part of the trace glows.
    cairo_rectangle(cr, in.x, in.y, in.w, full - in.y);
    cairo_clip(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, in.x, in.y + in.h);
    for (std::size_t i = 0; i < n; ++i)
        cairo_line_to(cr, in.x + dx * static_cast<double>(i),
                      y_of_level(static_cast<double>(trace_levels_[i])));
    cairo_line_to(cr, in.x + in.w, in.y + in.h);
    cairo_close_path(cr);
    qelt_ui::set_colour(cr, theme_.accent_dim);
    cairo_fill(cr);
    cairo_restore(cr);

    cairo_set_line_width(cr, 1.0);
    const double dashes[] = {4.0, 3.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    qelt_ui::set_colour(cr, theme_.accent_dim);
    cairo_move_to(cr, in.x, std::round(full) + 0.5);
    cairo_line_to(cr, in.x + in.w, std::round(full) + 0.5);
    cairo_stroke(cr);
    // Dashes persist in the context, so they are cleared for whatever is stroked next.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    qelt_ui::text(cr, theme_, "full sweep", in.x + in.w - 4.0, full - 7.0, 9.0, Align::Right,
                  theme_.dim_text);
}

} // namespace gloamer
