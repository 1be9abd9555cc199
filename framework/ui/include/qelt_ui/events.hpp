// What a face is told by the window it lives in, in the face's own logical units. Written
// against no window system: the X11 window translates into these, and so would an AU view.
#pragma once

#include <string_view>

namespace qelt_ui {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

    [[nodiscard]] constexpr bool contains(Point p) const noexcept {
        return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h;
    }
    [[nodiscard]] constexpr Point centre() const noexcept { return {x + w / 2.0, y + h / 2.0}; }
};

struct Size {
    double w = 0.0;
    double h = 0.0;
};

// Modifier bits of a pointer or key event.
enum Modifier : unsigned {
    shift = 1u << 0,   // fine adjustment
    control = 1u << 1, // also fine, as some hosts teach it
    alt = 1u << 2,
};

struct Press {
    Point at;
    int button = 1;     // 1 primary, 2 middle, 3 secondary
    int clicks = 1;     // 2 for the second press of a double click
    unsigned mods = 0u; // Modifier bits
};

enum class Key { Enter, Escape, Backspace, Delete, Left, Right, Home, End, Tab, Text };

struct KeyEvent {
    Key key = Key::Text;
    std::string_view text; // UTF-8, for Key::Text
    unsigned mods = 0u;
};

} // namespace qelt_ui
