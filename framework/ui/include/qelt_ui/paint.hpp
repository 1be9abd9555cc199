// Drawing over any cairo_t: the colours and type of every face, and the few shapes the
// widgets share. Nothing here knows a window system.
#pragma once

#include "qelt_ui/events.hpp"

#include <cairo.h>

#include <string_view>

namespace qelt_ui {

struct Colour {
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
};

// Dusk colours: a deep blue-violet panel, warm light for what moves.
struct Theme {
    Colour background{0.075, 0.078, 0.110};
    Colour panel{0.118, 0.122, 0.165};
    Colour panel_edge{0.200, 0.205, 0.270};
    Colour groove{0.180, 0.185, 0.240};
    Colour text{0.900, 0.905, 0.930};
    Colour dim_text{0.560, 0.570, 0.650};
    Colour accent{0.980, 0.640, 0.240}; // values, the response, the live centre
    Colour accent_dim{0.980, 0.640, 0.240, 0.35};
    Colour cool{0.490, 0.470, 0.940}; // ranges and the sweep
    Colour cool_dim{0.490, 0.470, 0.940, 0.22};
    Colour grid{1.0, 1.0, 1.0, 0.07};
    Colour grid_strong{1.0, 1.0, 1.0, 0.16};
    Colour meter_low{0.380, 0.820, 0.560};
    Colour meter_high{0.980, 0.640, 0.240};
    Colour field{0.040, 0.042, 0.060};
    const char* font = "DejaVu Sans";
};

enum class Align { Left, Centre, Right };

void set_colour(cairo_t* cr, const Colour& c) noexcept;
void rounded_rect(cairo_t* cr, const Rect& r, double radius) noexcept;
// Text with its baseline's middle (Centre) or end at x, vertically centred on y.
void text(cairo_t* cr, const Theme& theme, std::string_view s, double x, double y, double size,
          Align align, const Colour& colour, bool bold = false);
[[nodiscard]] double text_width(cairo_t* cr, const Theme& theme, std::string_view s, double size,
                                bool bold = false);

} // namespace qelt_ui
