// A face: the controls of a plug-in's parameters, laid out and drawn over any cairo_t, and the
// pointer and key events that move them. The window it lives in (X11 today, a Cairo view on
// Quartz later) hands it device pixels and events; the face writes values through its
// Controller and follows the values the host reports.
#pragma once

#include "qelt_ui/control.hpp"
#include "qelt_ui/events.hpp"
#include "qelt_ui/paint.hpp"

#include <qelt_core/param.hpp>

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qelt_ui {

// What a face asks of its host. [UI thread]
class Controller {
public:
    virtual ~Controller() = default;
    // A new value for a control port, in the parameter's own units, already sanitised.
    virtual void write(const Port& port, float value) = 0;
    // A gesture begins (true) or ends (false): hosts record automation between the two.
    virtual void touch(const Port& port, bool grabbed) = 0;
};

// How a control is shown.
enum class Style {
    Knob,     // a number on its display curve
    Segments, // a Choice of a few names, side by side
    Menu,     // a Choice of many names, opened as a list
    Switch,   // a Toggle
    Meter,    // an output: a bar, never written
};

// The style a parameter gets by default: knob, segments (up to 4 names), menu, switch, meter.
[[nodiscard]] Style style_for(const qelt_core::ParamInfo& info) noexcept;

struct Widget {
    Control control;
    Style style;
    Rect bounds{}; // logical units; set by the face's layout
    bool hidden = false;

    // Where the value text sits: a click there starts typed entry.
    [[nodiscard]] Rect value_area() const noexcept;
    // The rectangle of choice i of a Segments widget.
    [[nodiscard]] Rect segment(std::size_t i) const noexcept;
};

void draw_widget(cairo_t* cr, const Theme& theme, const Widget& w, bool hot, bool active);

class Face {
public:
    // The ports are the plug-in's control ports; each names its parameter by row.
    Face(std::span<const qelt_core::ParamInfo> params, std::span<const Port> ports,
         Controller& controller);
    virtual ~Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The size the face asks for at scale 1, in logical units.
    [[nodiscard]] virtual Size natural_size() const = 0;

    // [UI thread] The window's size in device pixels. The face zooms to fit and lays out the
    // room it is given: any size works, the natural one times the scale factor reads best.
    void resize(Size device);
    [[nodiscard]] double zoom() const noexcept { return zoom_; }
    [[nodiscard]] Size logical_size() const noexcept { return logical_; }

    // [UI thread] Draws everything in device pixels.
    void draw(cairo_t* cr);

    // [UI thread] A value the host reports for a port; unknown ports are ignored.
    void port_event(std::uint32_t port, float value);

    // [UI thread] Events at device pixel positions.
    void press(Press event);
    void motion(Point at, unsigned mods);
    void release(Point at, unsigned mods);
    void scroll(Point at, double dx, double dy, unsigned mods); // dy > 0: away from the user
    void key(KeyEvent event);
    void leave();

    // [UI thread] The rate the plug-in runs at, when the host says (48000 until then).
    virtual void set_sample_rate(double) {}

    // [UI thread] Called at the host's idle rate; now is a steady clock in seconds.
    void tick(double now);
    // True once after anything that needs a redraw.
    [[nodiscard]] bool take_dirty() noexcept;
    void invalidate() noexcept { dirty_ = true; }
    // While a text is typed, the window should hold the keyboard.
    [[nodiscard]] bool wants_keyboard() const noexcept { return editing_.has_value(); }

    [[nodiscard]] std::span<const Widget> widgets() const noexcept { return widgets_; }
    [[nodiscard]] const Widget* widget_for(std::uint32_t param, std::uint32_t channel = 0) const;
    [[nodiscard]] const Theme& theme() const noexcept { return theme_; }
    // The typed text while an entry is open.
    [[nodiscard]] std::optional<std::string> entry_text() const;
    // The items of the open menu, in logical units; empty when none is open.
    [[nodiscard]] std::vector<Rect> menu_items() const;

protected:
    // Places the widgets (and whatever the face draws itself) in the logical room.
    virtual void layout(Size room) = 0;
    // Draws what lies under the widgets, in logical units.
    virtual void paint(cairo_t* cr, Size room) = 0;
    // Draws over the widgets (overlays, graphs that show live values), in logical units.
    virtual void paint_over(cairo_t*, Size) {}
    // A value changed, from the host or from the face's own write.
    virtual void changed(const Widget&) {}
    virtual void on_tick(double) {}
    // A face's own pointer areas, asked before the widgets; true when taken. A taken press
    // gets the motion and release that follow.
    virtual bool own_press(Point, const Press&) { return false; }
    virtual void own_motion(Point, unsigned) {}
    virtual void own_release(Point, unsigned) {}
    virtual bool own_scroll(Point, double, unsigned) { return false; }

    Widget* find(std::uint32_t param, std::uint32_t channel = 0);
    // Writes a value through the controller as one gesture, and takes it at once.
    void set_value(Widget& w, float value);
    void begin_gesture(Widget& w);
    void end_gesture(Widget& w);
    void write(Widget& w, float value);
    void mark_dirty() noexcept { dirty_ = true; }

    std::vector<Widget> widgets_;
    Theme theme_;

private:
    [[nodiscard]] Point logical(Point device) const noexcept;
    Widget* hit(Point at);
    void open_entry(Widget& w);
    void commit_entry();
    void cancel_entry();
    void press_menu(Point at);
    void paint_entry(cairo_t* cr);
    void paint_menu(cairo_t* cr);

    Controller& controller_;
    Size device_{};
    Size logical_{};
    double zoom_ = 1.0;
    Point offset_{};
    bool dirty_ = true;

    std::optional<std::size_t> dragging_; // widget index
    bool own_drag_ = false;
    std::optional<std::size_t> hot_;
    struct Entry {
        std::size_t widget;
        std::string text;
        bool fresh; // the first key replaces the whole text
    };
    std::optional<Entry> editing_;
    std::optional<std::size_t> menu_; // widget index of the open menu
};

} // namespace qelt_ui
