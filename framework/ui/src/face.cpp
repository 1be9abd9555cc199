/*
 * Turns pointer and key events into value changes on a plug-in's controls, and draws those
 * controls through one zoom. A press goes first to an open menu, then to an open text entry, then
 * to the derived face's own areas and last to the widgets. Changes made here reach the host
 * through write, inside a begin and end of gesture, while values from the host come in through
 * port_event and are not sent back. The drag, hover, entry and menu states are indices into
 * widgets_, so its order and length must hold while one is set.
 */
#include "qelt_ui/face.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qelt_ui {

namespace {

constexpr double menu_item_height = 24.0;

// Drops the last UTF-8 character of a text.
void drop_last_character(std::string& s) {
    // Continuation bytes are dropped until a byte that starts a character has gone too: for C2 B5,
    // B5 goes first and the loop continues, then C2 goes and it stops. An empty text stays empty.
    while (!s.empty()) {
        const auto byte = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((byte & 0xC0u) != 0x80u) break; // a lead byte or ASCII ends the character
    }
}

} // namespace

// Each control keeps a pointer to its row, so the parameter table must outlive the face. Ports
// whose row is past the table get no widget, so a widget's index need not match its port's place
// in the list. Bounds stay empty until resize calls layout, which is virtual and can't run for the
// derived face from here.
Face::Face(std::span<const qelt_core::ParamInfo> params, std::span<const Port> ports,
           Controller& controller)
    : controller_(controller) {
    widgets_.reserve(ports.size());
    for (const Port& port : ports) {
        if (port.param >= params.size()) continue;
        const qelt_core::ParamInfo& info = params[port.param];
        widgets_.push_back({.control = Control(info, port), .style = style_for(info)});
    }
}

void Face::resize(Size device) {
    const Size natural = natural_size();
    device_ = {std::max(1.0, device.w), std::max(1.0, device.h)};
    // The tighter side sets the zoom, and the other side's surplus becomes extra room for the
    // layout. A natural 400 by 200 in a window of 800 by 600 gives min(2, 3) = 2, so the logical
    // room is 400 by 300.
    zoom_ = std::clamp(std::min(device_.w / natural.w, device_.h / natural.h), 0.25, 8.0);
    logical_ = {device_.w / zoom_, device_.h / zoom_};
    offset_ = {0.0, 0.0};
    layout(logical_);
    dirty_ = true;
}

// The inverse of the translate and scale in draw; the two must change together, or clicks land
// beside what is shown.
Point Face::logical(Point device) const noexcept {
    return {(device.x - offset_.x) / zoom_, (device.y - offset_.y) / zoom_};
}

void Face::draw(cairo_t* cr) {
    // A draw before the first resize would find widgets without bounds, so it lays them out at the
    // natural size first.
    if (logical_.w <= 0.0) resize(device_.w > 0.0 ? device_ : natural_size());
    cairo_save(cr);
    cairo_translate(cr, offset_.x, offset_.y);
    cairo_scale(cr, zoom_, zoom_);
    paint(cr, logical_);
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        // An empty optional equals no index, so nothing is active without a drag. The dragged
        // widget also counts as hot, even when the pointer has left it.
        const bool active = dragging_ == i;
        draw_widget(cr, theme_, widgets_[i], hot_ == i || active, active);
    }
    paint_over(cr, logical_);
    // Entry and menu come last so that neither the widgets nor the face's overlay covers them.
    if (editing_) paint_entry(cr);
    if (menu_) paint_menu(cr);
    cairo_restore(cr);
}

void Face::port_event(std::uint32_t port, float value) {
    for (Widget& w : widgets_) {
        if (w.control.port().index != port) continue;
        // A drag in progress owns its value: the host's echo of an older write must not
        // pull the knob back under the pointer.
        if (dragging_ && &widgets_[*dragging_] == &w) return;
        const float before = w.control.value();
        w.control.take(value);
        // Comparing bits after sanitising means a repeated value costs no redraw, and a NaN would
        // still equal itself.
        if (std::bit_cast<std::uint32_t>(before) !=
            std::bit_cast<std::uint32_t>(w.control.value())) {
            changed(w);
            dirty_ = true;
        }
        return;
    }
}

Widget* Face::find(std::uint32_t param, std::uint32_t channel) {
    for (Widget& w : widgets_)
        if (w.control.port().param == param && w.control.port().channel == channel) return &w;
    return nullptr;
}

const Widget* Face::widget_for(std::uint32_t param, std::uint32_t channel) const {
    return const_cast<Face*>(this)->find(param, channel);
}

std::optional<std::string> Face::entry_text() const {
    if (!editing_) return std::nullopt;
    return editing_->text;
}

// The comparison takes the value as given, so callers pass it sanitised. An unchanged value sends
// nothing, which keeps small drag movements within one step quiet. The control takes the value
// before the controller and changed() are called, so both work from the stored one.
void Face::write(Widget& w, float value) {
    if (w.control.read_only()) return;
    if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(w.control.value()))
        return;
    w.control.take(value);
    controller_.write(w.control.port(), w.control.value());
    changed(w);
    dirty_ = true;
}

void Face::begin_gesture(Widget& w) {
    controller_.touch(w.control.port(), true);
}

void Face::end_gesture(Widget& w) {
    controller_.touch(w.control.port(), false);
}

// The begin and end of the gesture go out even when write finds the value unchanged.
void Face::set_value(Widget& w, float value) {
    if (w.control.read_only()) return;
    begin_gesture(w);
    write(w, value);
    end_gesture(w);
}

// The first visible widget in order wins. Bounds exclude their right and bottom edges, so two
// widgets that share an edge never both claim a point on it.
Widget* Face::hit(Point at) {
    for (Widget& w : widgets_)
        if (!w.hidden && w.bounds.contains(at)) return &w;
    return nullptr;
}

void Face::press(Press event) {
    const Point at = logical(event.at);
    // An open menu swallows the press, whatever the button, so a click that closes it can't also
    // move the control underneath.
    if (menu_) {
        press_menu(at);
        return;
    }
    if (editing_) {
        const Widget& w = widgets_[editing_->widget];
        if (w.value_area().contains(at)) return; // a click in the field keeps it open
        // After the commit the press carries on, so one click can both finish an entry and act on
        // another control.
        commit_entry();
    }
    if (event.button != 1) return;
    if (own_press(at, event)) {
        own_drag_ = true;
        dirty_ = true;
        return;
    }
    Widget* w = hit(at);
    if (w == nullptr || w->control.read_only()) return;
    const auto index = static_cast<std::size_t>(w - widgets_.data());
    switch (w->style) {
    case Style::Knob:
        // This test comes before the value area's, but a double click on the value text still ends
        // in typed entry: its first press opens the field, and the second lands inside it and
        // returns above.
        if (event.clicks >= 2) {
            set_value(*w, w->control.default_value());
            return;
        }
        if (w->value_area().contains(at)) {
            open_entry(*w);
            return;
        }
        w->control.begin_drag(at, event.mods);
        dragging_ = index;
        // The gesture stays open across all the motions that follow; release ends it.
        begin_gesture(*w);
        dirty_ = true;
        return;
    case Style::Segments:
        // A choice's value is the index of its name. A press that falls in no segment changes
        // nothing.
        for (std::size_t i = 0; i < w->control.info().choices.size(); ++i) {
            if (w->segment(i).contains(at)) {
                set_value(*w, static_cast<float>(i));
                return;
            }
        }
        return;
    case Style::Menu:
        menu_ = index;
        dirty_ = true;
        return;
    case Style::Switch:
        // The second press of a double click flips it again, as a hardware switch would.
        set_value(*w, w->control.value() >= 0.5f ? 0.0f : 1.0f);
        return;
    case Style::Meter:
        return;
    }
}

void Face::motion(Point device, unsigned mods) {
    const Point at = logical(device);
    if (own_drag_) {
        own_motion(at, mods);
        return;
    }
    if (dragging_) {
        Widget& w = widgets_[*dragging_];
        write(w, w.control.drag_to(at, mods));
        return;
    }
    Widget* w = hit(at);
    const std::optional<std::size_t> hot =
        w ? std::optional<std::size_t>(static_cast<std::size_t>(w - widgets_.data()))
          : std::nullopt;
    if (hot != hot_) {
        hot_ = hot;
        dirty_ = true;
    }
}

void Face::release(Point device, unsigned mods) {
    const Point at = logical(device);
    if (own_drag_) {
        own_drag_ = false;
        own_release(at, mods);
        dirty_ = true;
        return;
    }
    if (!dragging_) return;
    Widget& w = widgets_[*dragging_];
    // The release position counts as a last movement, written while the gesture is still open. The
    // drag is cleared before the gesture ends, so a value the host reports from then on is
    // accepted by port_event again.
    write(w, w.control.drag_to(at, mods));
    dragging_.reset();
    end_gesture(w);
    dirty_ = true;
}

// Only the hover goes: a drag continues outside the window until its release.
void Face::leave() {
    if (hot_) {
        hot_.reset();
        dirty_ = true;
    }
}

void Face::scroll(Point device, double, double dy, unsigned mods) {
    const Point at = logical(device);
    // Each scroll is a full gesture of its own, so on the control being dragged it would end the
    // drag's gesture early.
    if (menu_ || dragging_ || dy == 0.0) return;
    if (own_scroll(at, dy, mods)) {
        dirty_ = true;
        return;
    }
    Widget* w = hit(at);
    if (w == nullptr || w->control.read_only()) return;
    set_value(*w, w->control.wheel(dy, mods));
}

void Face::open_entry(Widget& w) {
    editing_ = Entry{.widget = static_cast<std::size_t>(&w - widgets_.data()),
                     .text = w.control.text(),
                     .fresh = true};
    dirty_ = true;
}

void Face::commit_entry() {
    if (!editing_) return;
    Widget& w = widgets_[editing_->widget];
    const std::optional<float> value = w.control.typed(editing_->text);
    // The text must be read before this reset destroys it, and the reset comes before set_value so
    // that changed() finds the entry already closed.
    editing_.reset();
    // A text that gives no value changes nothing: the field shows the value again.
    if (value) set_value(w, *value);
    dirty_ = true;
}

void Face::cancel_entry() {
    editing_.reset();
    dirty_ = true;
}

void Face::key(KeyEvent event) {
    // Menu and entry are never open together, since press commits an entry before it opens a menu;
    // with a menu open, other keys therefore do nothing.
    if (menu_ && event.key == Key::Escape) {
        menu_.reset();
        dirty_ = true;
        return;
    }
    if (!editing_) return;
    // This reference dies when commit_entry or cancel_entry resets the entry, which is why those
    // cases return instead of reaching the assignment to e.fresh at the end.
    Entry& e = *editing_;
    switch (event.key) {
    case Key::Enter:
    case Key::Tab:
        commit_entry();
        return;
    case Key::Escape:
        cancel_entry();
        return;
    // With the caret fixed at the end there is nothing after it to delete, so both keys remove
    // backwards, or clear a text that is still selected whole.
    case Key::Backspace:
    case Key::Delete:
        if (e.fresh)
            e.text.clear();
        else
            drop_last_character(e.text);
        break;
    case Key::Text:
        if (e.fresh) e.text.clear();
        // Only what a value's text can hold: no control characters, at most a line's worth.
        for (const char ch : event.text)
            if (static_cast<unsigned char>(ch) >= 0x20u && e.text.size() < 64) e.text += ch;
        break;
    case Key::Left:
    case Key::Right:
    case Key::Home:
    case Key::End:
        break; // the caret stays at the end; the first such key keeps the text for editing
    }
    e.fresh = false;
    dirty_ = true;
}

// Painting and pressing both use these rectangles, so what is drawn is what is hit. A widget at y
// 100 with height 60 puts the top at 142; five items need 120 and would end at 262, so in a room
// 240 high the top moves to 120.
std::vector<Rect> Face::menu_items() const {
    std::vector<Rect> items;
    if (!menu_) return items;
    const Widget& w = widgets_[*menu_];
    const std::size_t n = w.control.info().choices.size();
    const double width = std::max(w.bounds.w, 120.0);
    double top = w.bounds.y + w.bounds.h - 18.0;
    // Opens upwards when the list would run off the bottom.
    if (top + menu_item_height * static_cast<double>(n) > logical_.h)
        top = std::max(0.0, logical_.h - menu_item_height * static_cast<double>(n));
    // The inner max keeps the upper bound from falling below 0 in a room narrower than the list,
    // because std::clamp needs its bounds in order.
    const double left = std::clamp(w.bounds.x, 0.0, std::max(0.0, logical_.w - width));
    for (std::size_t i = 0; i < n; ++i)
        items.push_back(
            {left, top + menu_item_height * static_cast<double>(i), width, menu_item_height});
    return items;
}

void Face::press_menu(Point at) {
    Widget& w = widgets_[*menu_];
    // The rectangles must be taken before the menu is reset, as menu_items returns none once it is
    // closed. A press outside them only closes the menu.
    const std::vector<Rect> items = menu_items();
    menu_.reset();
    dirty_ = true;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].contains(at)) set_value(w, static_cast<float>(i));
}

void Face::paint_menu(cairo_t* cr) {
    const Widget& w = widgets_[*menu_];
    const std::vector<Rect> items = menu_items();
    if (items.empty()) return;
    const Rect all{items.front().x, items.front().y, items.front().w,
                   items.back().y + items.back().h - items.front().y};
    // The larger shape is filled first, so one unit of it remains visible around the list as its
    // border.
    rounded_rect(cr, {all.x - 1.0, all.y - 1.0, all.w + 2.0, all.h + 2.0}, 5.0);
    set_colour(cr, theme_.panel_edge);
    cairo_fill(cr);
    rounded_rect(cr, all, 5.0);
    set_colour(cr, theme_.field);
    cairo_fill(cr);
    // Negative values are raised to 0 first, since converting a negative float to an unsigned
    // index is undefined.
    const auto chosen = static_cast<std::size_t>(std::max(0.0f, w.control.value()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == chosen) {
            rounded_rect(
                cr, {items[i].x + 2.0, items[i].y + 2.0, items[i].w - 4.0, items[i].h - 4.0}, 4.0);
            set_colour(cr, theme_.accent_dim);
            cairo_fill(cr);
        }
        text(cr, theme_, w.control.info().choices[i], items[i].x + 10.0, items[i].centre().y, 11.5,
             Align::Left, theme_.text);
    }
}

void Face::paint_entry(cairo_t* cr) {
    const Widget& w = widgets_[editing_->widget];
    const Rect r = w.value_area();
    const Rect field{r.x + 2.0, r.y, r.w - 4.0, r.h};
    rounded_rect(cr, field, 4.0);
    set_colour(cr, theme_.field);
    cairo_fill_preserve(cr);
    set_colour(cr, theme_.accent);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    const double width = text_width(cr, theme_, editing_->text, 11.5);
    // Centres the text but keeps at least 4 units on the left: in a field 60 wide, a text of 30
    // starts 15 in, and one of 58 starts 4 in instead of 1.
    const double left = field.x + std::max(4.0, (field.w - width) / 2.0);
    if (editing_->fresh) {
        // The whole text is selected: the first key replaces it.
        cairo_rectangle(cr, left - 1.0, field.y + 3.0, width + 2.0, field.h - 6.0);
        set_colour(cr, theme_.accent_dim);
        cairo_fill(cr);
    }
    text(cr, theme_, editing_->text, left, field.centre().y, 11.5, Align::Left, theme_.text);
    cairo_move_to(cr, left + width + 1.0, field.y + 3.0);
    cairo_line_to(cr, left + width + 1.0, field.y + field.h - 3.0);
    set_colour(cr, theme_.accent);
    cairo_stroke(cr);
}

void Face::tick(double now) {
    on_tick(now);
}

// Reading clears the flag, so one caller should own the polling; draw itself leaves the flag as it
// is.
bool Face::take_dirty() noexcept {
    const bool was = dirty_;
    dirty_ = false;
    return was;
}

} // namespace qelt_ui
