// The X11 window a face lives in: created inside the host's parent window (or on its own when
// the host gives none), drawn through a Cairo Xlib surface, its events handed to the face in
// device pixels. Everything X11 stays in this file and its source.
#pragma once

#include "qelt_ui/face.hpp"

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace qelt_ui {

class X11Window {
public:
    // [UI thread] Opens a display connection of its own, as the host's toolkit owns its one.
    // Throws std::runtime_error when there is no display or the window cannot be made.
    // The title names the window (also an embedded one, so that tools can find it).
    X11Window(Face& face, unsigned long parent, int width, int height, const std::string& title);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    [[nodiscard]] unsigned long id() const noexcept { return window_; }

    // [UI thread] Takes every pending event, lets the face tick, draws when it asks to.
    // Returns false once the window is gone.
    bool idle();
    // [UI thread] The host's new size for the window.
    void resize(int width, int height);
    // [UI thread] A window of its own (no parent) is shown and hidden by the host.
    void show();
    void hide();

    // The scale the X server's Xft.dpi setting asks for (1 without one).
    [[nodiscard]] double server_scale() const noexcept;

private:
    void dispatch(XEvent& event);
    void draw();
    void grab_keyboard(bool want);

    Face& face_;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    int width_;
    int height_;
    cairo_surface_t* surface_ = nullptr;
    Atom close_atom_ = 0;
    bool closed_ = false;
    bool focused_ = false;
    // The last press, for telling a double click.
    Time last_press_ = 0;
    int last_button_ = 0;
    int last_x_ = 0;
    int last_y_ = 0;
};

} // namespace qelt_ui
