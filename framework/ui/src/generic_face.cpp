/*
 * Arranges a plug-in's controls into titled panels, flows the panels into rows and paints
 * everything but the controls themselves. The constructor groups the visible widgets by their
 * parameter's group and measures the flow at its natural width, which gives the face its natural
 * size. A later layout() flows the same panels into the real room and writes the bounds of panels
 * and widgets; paint() only reads panel bounds, so a layout must come first. Measuring and placing
 * share the same row breaking and cell sizes, so they must change together. Panels hold indices
 * into the widget array, whose order must therefore stay fixed.
 */
#include "qelt_ui/generic_face.hpp"

#include <algorithm>

namespace qelt_ui {

namespace {

constexpr double margin = 12.0;
constexpr double gap = 10.0;
constexpr double title_height = 34.0;
constexpr double panel_title = 22.0;
constexpr double panel_pad = 8.0;
constexpr double row_width = 720.0; // the natural width a row of panels fills

// A single knob gives 78 + 16 = 94, already above the floor of 90, so the floor only shows for a
// panel with no widgets.
double panel_width(const Panel& p, std::span<const Widget> widgets) {
    double w = 2.0 * panel_pad;
    for (const std::size_t i : p.widgets)
        w += cell_size(widgets[i]).w;
    return std::max(w, 90.0);
}

// The tallest cell sets the height: with 104-high cells a panel is 22 + 104 + 8 = 134.
double panel_height(const Panel& p, std::span<const Widget> widgets) {
    double h = 0.0;
    for (const std::size_t i : p.widgets)
        h = std::max(h, cell_size(widgets[i]).h);
    return panel_title + h + panel_pad;
}

// Rows of panels: each row takes panels while their natural widths fit.
std::vector<std::vector<std::size_t>> rows_of(std::span<const Panel> panels,
                                              std::span<const Widget> widgets, double max_width) {
    std::vector<std::vector<std::size_t>> rows;
    double used = 0.0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const double w = panel_width(panels[i], widgets);
        // With a limit of 720, panels of 300, 300 and 200 break after the second: 300 + 10 + 300 =
        // 610 fits, 610 + 10 + 200 = 820 does not. A panel wider than the limit still gets a row,
        // alone.
        if (rows.empty() || (used + gap + w > max_width && !rows.back().empty())) {
            rows.emplace_back();
            // Starting at minus one gap cancels the gap added before the row's first panel.
            used = -gap;
        }
        rows.back().push_back(i);
        used += gap + w;
    }
    return rows;
}

} // namespace

Size cell_size(const Widget& w) noexcept {
    switch (w.style) {
    case Style::Knob:
        return {78.0, 104.0};
    case Style::Segments: {
        // Room for the longest name in every segment: about 7 units a character at the
        // segments' type size, and a margin.
        std::size_t longest = 0;
        for (const std::string_view name : w.control.info().choices)
            longest = std::max(longest, name.size());
        // A longest name of 8 characters gives 7 * 8 + 14 = 70 a segment, so three choices ask for
        // 3 * 70 + 16 = 226. Names of up to 4 characters fall under the minimum of 44.
        const double segment = std::max(44.0, 7.0 * static_cast<double>(longest) + 14.0);
        return {
            std::max(96.0, segment * static_cast<double>(w.control.info().choices.size()) + 16.0),
            104.0};
    }
    case Style::Menu:
        return {140.0, 104.0};
    case Style::Switch:
        return {78.0, 104.0};
    case Style::Meter:
        return {120.0, 104.0};
    }
    return {78.0, 104.0};
}

// Panels come in the order their groups first appear, and widgets of one group are gathered even
// when they are not adjacent. Hidden widgets get no panel place, and a group with only hidden
// widgets gets no panel.
std::vector<Panel> group_panels(std::span<const Widget> widgets) {
    std::vector<Panel> panels;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].hidden) continue;
        const std::string_view group = widgets[i].control.info().group;
        auto it = std::find_if(panels.begin(), panels.end(),
                               [&](const Panel& p) { return p.title == group; });
        if (it == panels.end()) {
            panels.push_back({.title = group, .bounds = {}, .widgets = {}});
            // push_back may have moved the panels, so the old iterator cannot be used.
            it = panels.end() - 1;
        }
        it->widgets.push_back(i);
    }
    return panels;
}

// Nothing is stretched here: the result is the widest row and the summed row heights with gaps
// between. No panels give a size of zero.
Size flow_size(std::span<const Panel> panels, std::span<const Widget> widgets, double max_width) {
    double width = 0.0;
    double height = 0.0;
    for (const auto& row : rows_of(panels, widgets, max_width)) {
        double w = -gap;
        double h = 0.0;
        for (const std::size_t p : row) {
            w += gap + panel_width(panels[p], widgets);
            h = std::max(h, panel_height(panels[p], widgets));
        }
        width = std::max(width, w);
        height += (height > 0.0 ? gap : 0.0) + h;
    }
    return {width, height};
}

void flow(std::vector<Panel>& panels, std::span<Widget> widgets, Rect area, double max_width) {
    // Rows break at the wider of the two widths: a wide area can pull panels into fewer rows,
    // while a narrow one does not wrap them further than max_width does.
    const auto rows = rows_of(panels, widgets, std::max(max_width, area.w));
    const Size natural = flow_size(panels, widgets, std::max(max_width, area.w));
    // Extra height goes between the rows and around them, never into stretched controls.
    const double spare = std::max(0.0, area.h - natural.h);
    // Two rows with 60 to spare get 20 above, 20 more between them and 20 below. The + 1 also
    // keeps the divisor above zero when there are no rows.
    double y = area.y + spare / static_cast<double>(rows.size() + 1);
    for (const auto& row : rows) {
        double natural_w = -gap;
        double h = 0.0;
        for (const std::size_t p : row) {
            natural_w += gap + panel_width(panels[p], widgets);
            h = std::max(h, panel_height(panels[p], widgets));
        }
        const double stretch = std::max(1.0, area.w / std::max(1.0, natural_w));
        double x = area.x;
        for (const std::size_t p : row) {
            Panel& panel = panels[p];
            // The gaps stay at 10, so the panels take up the gaps' share of the growth. Widths 200
            // and 290 in an area of 1000 have a stretch of 2: the first gets 410, the second would
            // get 590 but is cut to the 580 left, which lands it on the area's right edge.
            const double w = panel_width(panel, widgets) * stretch +
                             (row.size() > 1 ? gap * (stretch - 1.0) : 0.0);
            panel.bounds = {x, y, std::min(w, area.x + area.w - x), h};
            // The panel's cells share its width in proportion to what each asks for.
            double cells = 0.0;
            for (const std::size_t i : panel.widgets)
                cells += cell_size(widgets[i]).w;
            const double room = panel.bounds.w - 2.0 * panel_pad;
            double cx = panel.bounds.x + panel_pad;
            for (const std::size_t i : panel.widgets) {
                const Size cell = cell_size(widgets[i]);
                // A knob of 78 beside a meter of 120 in a room of 396 gets 156, the meter 240.
                // Heights stay as asked.
                const double cw = cells > 0.0 ? room * cell.w / cells : 0.0;
                widgets[i].bounds = {cx, y + panel_title, cw, cell.h};
                cx += cw;
            }
            x += panel.bounds.w + gap;
        }
        y += h + spare / static_cast<double>(rows.size() + 1) + gap;
    }
}

void paint_panel(cairo_t* cr, const Theme& theme, const Panel& panel) {
    rounded_rect(cr, panel.bounds, 8.0);
    set_colour(cr, theme.panel);
    // The path is kept so that the edge can be stroked along the same outline.
    cairo_fill_preserve(cr);
    set_colour(cr, theme.panel_edge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    if (!panel.title.empty())
        text(cr, theme, panel.title, panel.bounds.x + 12.0,
             panel.bounds.y + panel_title / 2.0 + 2.0, 10.5, Align::Left, theme.dim_text, true);
}

GenericFace::GenericFace(std::string_view title, std::span<const qelt_core::ParamInfo> params,
                         std::span<const Port> ports, Controller& controller)
    : Face(params, ports, controller), title_(title), panels_(group_panels(widgets_)) {
    const Size flowed = flow_size(panels_, widgets_, row_width);
    // layout() takes off exactly the margins and title height added here, so at the natural size
    // the panels get the room that was measured.
    natural_ = {std::max(flowed.w, 240.0) + 2.0 * margin, flowed.h + title_height + 2.0 * margin};
}

void GenericFace::layout(Size room) {
    flow(panels_, widgets_,
         {margin, margin + title_height, room.w - 2.0 * margin,
          room.h - title_height - 2.0 * margin},
         natural_.w - 2.0 * margin);
}

void GenericFace::paint(cairo_t* cr, Size room) {
    set_colour(cr, theme_.background);
    cairo_rectangle(cr, 0.0, 0.0, room.w, room.h);
    cairo_fill(cr);
    text(cr, theme_, title_, margin + 2.0, margin + title_height / 2.0 - 4.0, 17.0, Align::Left,
         theme_.text, true);
    for (const Panel& p : panels_)
        paint_panel(cr, theme_, p);
}

} // namespace qelt_ui
