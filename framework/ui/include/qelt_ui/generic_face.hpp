// The face every effect gets with no code of its own: one control per control port, in the
// parameter table's groups, each group a panel; groups flow into rows that fill the room.
#pragma once

#include "qelt_ui/face.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qelt_ui {

// The room one widget of a style asks for, in logical units.
[[nodiscard]] Size cell_size(const Widget& w) noexcept;

// Lays widgets out as group panels in rows across the given area, each row's panels stretched
// to fill it; returns the panels. The widgets keep their order within a group.
struct Panel {
    std::string_view title;
    Rect bounds;
    std::vector<std::size_t> widgets;
};
[[nodiscard]] std::vector<Panel> group_panels(std::span<const Widget> widgets);
[[nodiscard]] Size flow_size(std::span<const Panel> panels, std::span<const Widget> widgets,
                             double max_width);
void flow(std::vector<Panel>& panels, std::span<Widget> widgets, Rect area, double max_width);
void paint_panel(cairo_t* cr, const Theme& theme, const Panel& panel);

class GenericFace : public Face {
public:
    GenericFace(std::string_view title, std::span<const qelt_core::ParamInfo> params,
                std::span<const Port> ports, Controller& controller);

    [[nodiscard]] Size natural_size() const override { return natural_; }
    [[nodiscard]] std::span<const Panel> panels() const noexcept { return panels_; }

protected:
    void layout(Size room) override;
    void paint(cairo_t* cr, Size room) override;

private:
    std::string title_;
    std::vector<Panel> panels_;
    Size natural_{};
};

} // namespace qelt_ui
