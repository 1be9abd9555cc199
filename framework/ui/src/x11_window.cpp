/*
 * Connects a Face to an X11 window over a private display connection, with the host driving it by
 * calling idle(). Each pass drains the event queue through dispatch(), which turns X events into
 * face calls and updates the shared size, focus and closed state; then the face ticks, may be
 * given the keyboard, and is drawn if it reports itself dirty. A new size takes effect only when
 * the server confirms it: resize() merely asks, and ConfigureNotify updates the fields, the Cairo
 * surface and the face. Once closed_ is set, the window id is dead and the public calls stop using
 * it.
 */
#include "x11_window.hpp"

#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qelt_ui {

namespace {

// What X11 calls a double click has no server setting: the usual toolkits' half second.
constexpr Time double_click_ms = 400;
// Inclusive and measured on each axis by itself: a press 4 px right and 4 px down still pairs, 5
// px on either axis does not.
constexpr int double_click_px = 4;

// X reports the state from just before the event, so the press of Shift itself does not carry
// shift yet. Other bits, such as Caps Lock or held buttons, are dropped.
unsigned mods_of(unsigned state) noexcept {
    unsigned mods = 0u;
    if ((state & ShiftMask) != 0u) mods |= shift;
    if ((state & ControlMask) != 0u) mods |= control;
    if ((state & Mod1Mask) != 0u) mods |= alt;
    return mods;
}

double now_seconds() {
    using clock = std::chrono::steady_clock;
    // The clock's epoch is arbitrary, so only differences between two results mean anything; being
    // steady, they do not jump when the wall clock is set.
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

} // namespace

X11Window::X11Window(Face& face, unsigned long parent, int width, int height,
                     const std::string& title)
    : face_(face), width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw std::runtime_error("no X display");
    const int screen = DefaultScreen(display_);
    const ::Window root = RootWindow(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | KeyPressMask | LeaveWindowMask |
                            FocusChangeMask;
    window_ =
        XCreateWindow(display_, parent != 0 ? parent : root, 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &attributes);
    if (window_ == 0) {
        // The destructor does not run for a constructor that throws, so the connection has to be
        // closed here.
        XCloseDisplay(display_);
        throw std::runtime_error("cannot create the window");
    }
    if (parent == 0) {
        // A window of its own: the window manager's close button ends it.
        close_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &close_atom_, 1);
    }
    XStoreName(display_, window_, title.c_str());
    XSizeHints hints{};
    hints.flags = PBaseSize;
    hints.base_width = width;
    hints.base_height = height;
    XSetWMNormalHints(display_, window_, &hints);
    surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width,
                                         height);
    // The face needs its size now: a ConfigureNotify that repeats the size given here is skipped
    // by dispatch() and would not deliver it.
    face_.resize({static_cast<double>(width), static_cast<double>(height)});
    // An embedded window shows with its parent; one of its own waits for the host's show.
    if (parent != 0) XMapRaised(display_, window_);
    XFlush(display_);
}

void X11Window::show() {
    if (closed_) return;
    XMapRaised(display_, window_);
    XFlush(display_);
}

void X11Window::hide() {
    if (closed_) return;
    XUnmapWindow(display_, window_);
    XFlush(display_);
}

X11Window::~X11Window() {
    // The surface goes first, as it refers to both the window and the connection. A window already
    // closed must not be destroyed again, which would be an X error.
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    if (window_ != 0 && !closed_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

double X11Window::server_scale() const noexcept {
    // Xlib took this string when the connection was opened, so a later change of the setting is
    // not seen. It belongs to the display and is not freed here.
    const char* resources = XResourceManagerString(display_);
    if (resources == nullptr) return 1.0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (db == nullptr) return 1.0;
    double scale = 1.0;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) == True && value.addr != nullptr) {
        const double dpi = std::strtod(value.addr, nullptr);
        // 96 dpi is scale 1, so 144 gives 1.5. Values outside 48 to 480 are ignored, which keeps
        // the result between 0.5 and 5; text without a number reads as 0 and leaves 1.
        if (dpi >= 48.0 && dpi <= 480.0) scale = dpi / 96.0;
    }
    // value.addr points into the database, so it has to be read before this.
    XrmDestroyDatabase(db);
    return scale;
}

void X11Window::resize(int width, int height) {
    // X refuses a window with a zero side, and a negative one would turn into a huge unsigned
    // number.
    if (width <= 0 || height <= 0 || closed_) return;
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
}

bool X11Window::idle() {
    // closed_ is tested before each event because dispatch() can destroy the window half way
    // through the queue.
    while (!closed_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
    if (closed_) return false;
    face_.tick(now_seconds());
    grab_keyboard(face_.wants_keyboard());
    // Drawing waits until the queue is empty, so a burst of events costs one frame at the latest
    // size.
    if (face_.take_dirty()) draw();
    XFlush(display_);
    return true;
}

void X11Window::grab_keyboard(bool want) {
    // Typing needs the keyboard; a host that embeds the window may keep it otherwise.
    if (want && !focused_) {
        // Only a viewable window may take the focus: anything else is an X error, which Xlib's
        // default handler answers by ending the host.
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window_, &attributes) == 0 ||
            attributes.map_state != IsViewable)
            return;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // Remembers that the focus was asked for, so that later passes skip the round trip to the
        // server. The early return above leaves it false, and the next idle() tries again.
        focused_ = true;
    } else if (!want) {
        focused_ = false;
    }
}

void X11Window::draw() {
    // Drawn off screen first, so that a frame never shows half drawn.
    cairo_t* cr = cairo_create(surface_);
    cairo_push_group(cr);
    face_.draw(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
}

void X11Window::dispatch(XEvent& event) {
    switch (event.type) {
    case Expose:
        // The count tells how many Expose events of the same series follow; the whole face is
        // redrawn, so the last one is enough.
        if (event.xexpose.count == 0) face_.invalidate();
        break;
    case ConfigureNotify:
        // A mere move also arrives as ConfigureNotify and needs no new layout.
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
            width_ = event.xconfigure.width;
            height_ = event.xconfigure.height;
            // A Cairo Xlib surface does not follow its window's size by itself; without this,
            // drawing would stay clipped to the old one.
            cairo_xlib_surface_set_size(surface_, width_, height_);
            face_.resize({static_cast<double>(width_), static_cast<double>(height_)});
        }
        break;
    case ButtonPress: {
        const XButtonEvent& b = event.xbutton;
        const Point at{static_cast<double>(b.x), static_cast<double>(b.y)};
        const unsigned mods = mods_of(b.state);
        // Buttons 4 to 7 are the wheel's notches.
        if (b.button >= 4 && b.button <= 7) {
            const double dy = b.button == 4 ? 1.0 : (b.button == 5 ? -1.0 : 0.0);
            const double dx = b.button == 6 ? -1.0 : (b.button == 7 ? 1.0 : 0.0);
            face_.scroll(at, dx, dy, mods);
            break;
        }
        // Presses at 1000, 1300 and 1500 ms count 1, 2, 1: the second is 300 ms after the first
        // and resets last_press_ to 0, so the third is 1500 ms away. Wheel notches left above and
        // do not disturb a pair.
        const bool again = static_cast<int>(b.button) == last_button_ &&
                           b.time - last_press_ <= double_click_ms &&
                           std::abs(b.x - last_x_) <= double_click_px &&
                           std::abs(b.y - last_y_) <= double_click_px;
        // A third press starts a new pair.
        last_press_ = again ? 0 : b.time;
        last_button_ = static_cast<int>(b.button);
        last_x_ = b.x;
        last_y_ = b.y;
        face_.press({.at = at,
                     .button = static_cast<int>(b.button),
                     .clicks = again ? 2 : 1,
                     .mods = mods});
        break;
    }
    case ButtonRelease:
        if (event.xbutton.button >= 4 && event.xbutton.button <= 7) break;
        face_.release({static_cast<double>(event.xbutton.x), static_cast<double>(event.xbutton.y)},
                      mods_of(event.xbutton.state));
        break;
    case MotionNotify: {
        // Only the latest position of a burst matters.
        while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &event)) {
        }
        face_.motion({static_cast<double>(event.xmotion.x), static_cast<double>(event.xmotion.y)},
                     mods_of(event.xmotion.state));
        break;
    }
    case LeaveNotify:
        face_.leave();
        break;
    case KeyPress: {
        char buffer[32] = {};
        KeySym sym = NoSymbol;
        const int n = XLookupString(&event.xkey, buffer, sizeof buffer - 1, &sym, nullptr);
        // Named keys are told by their symbol first, since XLookupString also gives characters for
        // some of them, such as a carriage return for Return.
        KeyEvent key{.key = Key::Text, .text = {}, .mods = mods_of(event.xkey.state)};
        switch (sym) {
        case XK_Return:
        case XK_KP_Enter:
            key.key = Key::Enter;
            break;
        case XK_Escape:
            key.key = Key::Escape;
            break;
        case XK_BackSpace:
            key.key = Key::Backspace;
            break;
        case XK_Delete:
            key.key = Key::Delete;
            break;
        case XK_Tab:
            key.key = Key::Tab;
            break;
        case XK_Left:
            key.key = Key::Left;
            break;
        case XK_Right:
            key.key = Key::Right;
            break;
        case XK_Home:
            key.key = Key::Home;
            break;
        case XK_End:
            key.key = Key::End;
            break;
        default:
            // Keys that yield no characters, such as a bare Shift, are not passed on.
            if (n <= 0) return;
            // The view points into the local buffer, so the text is valid only during the key()
            // call below.
            key.text = std::string_view(buffer, static_cast<std::size_t>(n));
        }
        face_.key(key);
        break;
    }
    case FocusOut:
        // If the face still wants the keyboard, the next idle() asks for the focus again.
        focused_ = false;
        break;
    case ClientMessage:
        if (close_atom_ != 0 && static_cast<Atom>(event.xclient.data.l[0]) == close_atom_) {
            XDestroyWindow(display_, window_);
            // Set at once instead of on DestroyNotify, so that idle() stops before it uses the
            // destroyed window.
            closed_ = true;
        }
        break;
    case DestroyNotify:
        // This also covers a host that destroys the parent, which takes the embedded window with
        // it.
        if (event.xdestroywindow.window == window_) closed_ = true;
        break;
    default:
        break;
    }
}

} // namespace qelt_ui
