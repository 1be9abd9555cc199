// A UI test host on the UI descriptor itself, under a real X server (Xvfb in CI): it loads
// the UI binary as an LV2 host does, embeds the window in a parent of its own, and moves the
// real pointer and keyboard through XTest. The UI must write the right port values for drags,
// Shift drags, the wheel, a double click and typed text, and follow the port events it is sent.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "knobs.hpp"

#include <qelt_ui/generic_face.hpp>
#include <qelt_ui/lv2_ui.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qelt_ui::Point;

// Drives the UI binary through its C descriptor and compares what it reports with expected values.
// Input goes out as XTest events, the UI handles it during idle calls, and its answers arrive in
// the callbacks, which store them in the HostSide passed as their handle. A second face, built in
// the test process with this do-nothing controller, is laid out at the same size only to tell
// where to point. A test must therefore call instantiate before it uses any pointer helper, and
// must idle before it reads results.
struct NoController final : qelt_ui::Controller {
    void write(const qelt_ui::Port&, float) override {}
    void touch(const qelt_ui::Port&, bool) override {}
};

// What the host side sees of the UI.
struct HostSide {
    // Kept in order of arrival. Tests clear it between gestures, because await_writes counts from
    // the start of the vector.
    std::vector<std::pair<std::uint32_t, float>> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    // The size the UI last asked the host for; the local face is laid out to it.
    int resized_w = 0;
    int resized_h = 0;
    std::map<std::string, LV2_URID> urids;

    [[nodiscard]] std::optional<float> last(std::uint32_t port) const {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->first == port) return it->second;
        return std::nullopt;
    }
};

void write_port(LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                const void* buffer) {
    // Format 0 marks a plain float on a control port. A failed ASSERT leaves this callback only,
    // so the value goes unrecorded while the test runs on.
    ASSERT_EQ(format, 0u);
    ASSERT_EQ(size, sizeof(float));
    float v;
    // The buffer is untyped, so its bytes are copied rather than read through a cast pointer.
    std::memcpy(&v, buffer, sizeof v);
    static_cast<HostSide*>(c)->writes.emplace_back(port, v);
}

void touch_port(LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
    static_cast<HostSide*>(h)->touches.emplace_back(port, grabbed);
}

int host_resize(LV2UI_Feature_Handle h, int w, int hh) {
    static_cast<HostSide*>(h)->resized_w = w;
    static_cast<HostSide*>(h)->resized_h = hh;
    return 0;
}

LV2_URID map_uri(LV2_URID_Map_Handle h, const char* uri) {
    auto& urids = static_cast<HostSide*>(h)->urids;
    // The first URI gets 1, as LV2 reserves 0 for no URID. When a URI is already present, emplace
    // leaves it alone and yields the old entry, so the same string keeps its number.
    const auto [it, added] = urids.emplace(uri, static_cast<LV2_URID>(urids.size() + 1));
    return it->second;
}

class UiHost : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr)
            GTEST_SKIP() << "no X display (the ctest runs this under xvfb-run)";
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
            GTEST_SKIP() << "no XTest on this display";
        library_ = dlopen(QELT_UI_KNOBS_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        const auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(
            dlsym(library_, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor_ = entry(0);
        ASSERT_NE(descriptor_, nullptr);
        // A null answer at index 1 ends the enumeration: the binary offers exactly one UI.
        EXPECT_EQ(entry(1), nullptr);
        EXPECT_STREQ(descriptor_->URI, "urn:qelt:test:knobs:ui");
        idle_ = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle_, nullptr);

        const int screen = DefaultScreen(display_);
        parent_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 40, 30, 1600, 1000, 0,
                                      0, 0);
        XMapWindow(display_, parent_);
        // Makes sure the server has created the parent before its window ID is handed to the UI.
        XSync(display_, False);
    }

    // Also runs after a skipped or failed SetUp, hence the checks on each resource. The order
    // matters: cleanup is code inside the library, so it must run before dlclose, and the parent
    // window must go before its display connection closes.
    void TearDown() override {
        if (handle_ != nullptr) descriptor_->cleanup(handle_);
        if (library_ != nullptr) dlclose(library_);
        if (display_ != nullptr) {
            if (parent_ != 0) XDestroyWindow(display_, parent_);
            XCloseDisplay(display_);
        }
    }

    void instantiate(const char* plugin, float scale, bool embedded = true) {
        // The structs the features point to are members, so they stay valid until TearDown has
        // cleaned up the UI.
        map_ = {&host_, &map_uri};
        resize_ = {&host_, &host_resize};
        touch_ = {&host_, &touch_port};
        scale_ = scale;
        options_[0] = {LV2_OPTIONS_INSTANCE,
                       0,
                       map_uri(&host_, LV2_UI__scaleFactor),
                       sizeof(float),
                       map_uri(&host_, LV2_ATOM__Float),
                       &scale_};
        // The zeroed entry ends the option list.
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(parent_)};
        const LV2_Feature map{LV2_URID__map, &map_};
        const LV2_Feature resize{LV2_UI__resize, &resize_};
        const LV2_Feature touch{LV2_UI__touch, &touch_};
        const LV2_Feature options{LV2_OPTIONS__options, options_};
        const LV2_Feature idle{LV2_UI__idleInterface, nullptr};
        // A null pointer ends this list, so without a parent the first slot repeats the map
        // feature instead of being left empty.
        const LV2_Feature* features[] = {
            embedded ? &parent : &map, &map, &resize, &touch, &options, &idle, nullptr};
        handle_ = descriptor_->instantiate(descriptor_, plugin, "", &write_port, &host_, &widget_,
                                           features);
        // A refusal is left for the test to judge; the local face stays null then, so the pointer
        // helpers cannot be used.
        if (handle_ == nullptr) return;
        run_idle(10);
        // The same face, laid out alike, tells where each control is.
        face_ = std::make_unique<qelt_ui::GenericFace>(Knobs::identity.name, Knobs::table, ports_,
                                                       no_controller_);
        face_->resize({static_cast<double>(host_.resized_w), static_cast<double>(host_.resized_h)});
        ::Window child = 0;
        // XTest moves the pointer in root coordinates, so the window's origin on the root is
        // needed to place clicks.
        XTranslateCoordinates(display_, reinterpret_cast<std::uintptr_t>(widget_),
                              DefaultRootWindow(display_), 0, 0, &origin_x_, &origin_y_, &child);
    }

    void run_idle(int times) {
        for (int i = 0; i < times; ++i) {
            // Zero means the UI wants to go on. A failure here returns from this helper, not from
            // the test that called it.
            ASSERT_EQ(idle_->idle(handle_), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Idles until the host has seen n writes, or gives up after a long while.
    void await_writes(std::size_t n) {
        // Waits 5 ms a round, so about two seconds at the least before giving up. It reports
        // nothing itself; the check on last() that follows in the tests catches a missing write.
        for (int i = 0; i < 400 && host_.writes.size() < n; ++i)
            run_idle(1);
    }

    // Root position of a logical point of the face.
    void move_to(Point logical) {
        // Turns logical units into window pixels: at zoom 2 a point at x = 30 lies 60 pixels right
        // of the window's origin.
        const double z = face_->zoom();
        XTestFakeMotionEvent(display_, DefaultScreen(display_),
                             origin_x_ + static_cast<int>(logical.x * z),
                             origin_y_ + static_cast<int>(logical.y * z), CurrentTime);
        XSync(display_, False);
        run_idle(3);
    }
    void button(unsigned b, bool down) {
        // The event carries no position and lands wherever the pointer is, so move_to has to come
        // first. Buttons 4 and 5 are the wheel in X.
        XTestFakeButtonEvent(display_, b, down ? True : False, CurrentTime);
        XSync(display_, False);
        run_idle(3);
    }
    void key(KeySym sym, bool down) {
        // XTest takes keycodes, which lose the shift level: an upper-case keysym would type the
        // lower-case letter unless Shift is held.
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False,
                          CurrentTime);
        XSync(display_, False);
        run_idle(2);
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    [[nodiscard]] const qelt_ui::Widget& widget(Knobs::Index i) const {
        return *face_->widget_for(i);
    }
    void drag(Knobs::Index i, double dy, bool fine) {
        const Point c = widget(i).bounds.centre();
        move_to(c);
        // Shift goes down before the button and comes up after it, so the whole gesture is a fine
        // one.
        if (fine) key(XK_Shift_L, true);
        button(1, true);
        // Moves in five equal steps, so -50 passes through -10, -20, -30 and -40, giving the UI a
        // series of motions as a hand would.
        for (int step = 1; step <= 5; ++step)
            move_to({c.x, c.y + dy * step / 5.0});
        button(1, false);
        if (fine) key(XK_Shift_L, false);
        run_idle(5);
    }

    Display* display_ = nullptr;
    ::Window parent_ = 0;
    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    LV2UI_Widget widget_ = nullptr;
    HostSide host_;
    LV2_URID_Map map_{};
    LV2UI_Resize resize_{};
    LV2UI_Touch touch_{};
    float scale_ = 1.0f;
    LV2_Options_Option options_[2]{};
    // The stereo list serves the mono tests too, since no parameter in the table is per channel.
    // The face is declared after the ports and the controller, so it is destroyed before them.
    std::vector<qelt_ui::Port> ports_ = qelt_ui::control_ports(Knobs::table, 2);
    NoController no_controller_;
    std::unique_ptr<qelt_ui::GenericFace> face_;
    int origin_x_ = 0;
    int origin_y_ = 0;
};

TEST_F(UiHost, InstantiatesInsideTheParentAtTheHostsScale) {
    instantiate("urn:qelt:test:knobs:stereo", 2.0f);
    ASSERT_NE(handle_, nullptr);
    const qelt_ui::Size n = face_->natural_size();
    EXPECT_EQ(host_.resized_w, static_cast<int>(std::lround(2.0 * n.w)));
    EXPECT_EQ(host_.resized_h, static_cast<int>(std::lround(2.0 * n.h)));
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // The UI's window must be a direct child of the host's. Xlib allocates the child list, which
    // the caller has to free.
    XQueryTree(display_, reinterpret_cast<std::uintptr_t>(widget_), &root, &parent, &children,
               &count);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parent, parent_);

    // The host resizes it through the UI's resize interface.
    const auto* resize =
        static_cast<const LV2UI_Resize*>(descriptor_->extension_data(LV2_UI__resize));
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->ui_resize(handle_, 900, 300), 0);
    run_idle(5);
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(display_, reinterpret_cast<std::uintptr_t>(widget_), &root, &x, &y, &w, &h,
                 &border, &depth);
    EXPECT_EQ(w, 900u);
    EXPECT_EQ(h, 300u);
}

TEST_F(UiHost, AWindowOfItsOwnIsShownAndHiddenByTheHost) {
    instantiate("urn:qelt:test:knobs:mono", 1.0f, false);
    ASSERT_NE(handle_, nullptr);
    const auto* show = static_cast<const LV2UI_Show_Interface*>(
        descriptor_->extension_data(LV2_UI__showInterface));
    ASSERT_NE(show, nullptr);
    // Idles before asking, so that a pending map or unmap has been handled when the attributes are
    // read.
    const auto state = [&] {
        run_idle(3);
        XWindowAttributes a{};
        XGetWindowAttributes(display_, reinterpret_cast<std::uintptr_t>(widget_), &a);
        return a.map_state;
    };
    EXPECT_EQ(state(), IsUnmapped);
    EXPECT_EQ(show->show(handle_), 0);
    EXPECT_EQ(state(), IsViewable);
    EXPECT_EQ(show->hide(handle_), 0);
    EXPECT_EQ(state(), IsUnmapped);
}

TEST_F(UiHost, RefusesAPluginItDoesNotKnow) {
    // The ending matches a real variant, but the rest of the URI does not, so the whole URI has to
    // be compared.
    instantiate("urn:qelt:test:unknown:stereo", 1.0f);
    EXPECT_EQ(handle_, nullptr);
}

TEST_F(UiHost, DragsShiftDragsAndTheWheelWriteTheirValues) {
    instantiate("urn:qelt:test:knobs:mono", 1.0f);
    ASSERT_NE(handle_, nullptr);
    // Gain spans 48 dB, so 12 dB for 50 units puts the full travel at 200 units. Upwards is
    // negative y and raises the value.
    drag(Knobs::gain, -50.0, false); // a quarter of the travel: +12 dB
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::gain));
    EXPECT_NEAR(*host_.last(Knobs::gain), 12.0f, 0.3f);
    ASSERT_GE(host_.touches.size(), 2u);
    // The grab must be the first touch and the release the last, so that a host can bracket the
    // gesture.
    EXPECT_EQ(host_.touches.front(), std::make_pair(std::uint32_t{Knobs::gain}, true));
    EXPECT_EQ(host_.touches.back(), std::make_pair(std::uint32_t{Knobs::gain}, false));

    host_.writes.clear();
    // Past the double click's half second, or the next press would bring the default back.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A tenth of the first drag's 12 dB is added to where that one ended: 12 + 1.2 = 13.2.
    drag(Knobs::gain, -50.0, true); // ten times finer: +1.2 dB more
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::gain));
    EXPECT_NEAR(*host_.last(Knobs::gain), 13.2f, 0.1f);

    host_.writes.clear();
    move_to(widget(Knobs::decay).bounds.centre());
    // The range runs from 1 to 1000, so a notch multiplies by 1000 to the power 0.02, about 1.148:
    // 100 ms becomes about 114.8 ms.
    button(4, true); // one notch up: a fiftieth of the log range
    button(4, false);
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::decay));
    EXPECT_NEAR(*host_.last(Knobs::decay), 100.0f * std::pow(1000.0f, 0.02f), 0.01f);
    for (const auto& [port, value] : host_.writes)
        EXPECT_TRUE(port == Knobs::decay) << "port " << port << " written";
}

TEST_F(UiHost, FollowsPortEventsAndADoubleClickBringsTheDefault) {
    instantiate("urn:qelt:test:knobs:stereo", 1.0f);
    ASSERT_NE(handle_, nullptr);
    const float six = 6.0f;
    descriptor_->port_event(handle_, Knobs::gain, sizeof six, 0, &six);
    // Events in another protocol, or for ports it does not know, are ignored.
    const double wrong = 20.0;
    // The format is right but the size is eight bytes, not four, which is what gives this event
    // away.
    descriptor_->port_event(handle_, Knobs::gain, sizeof wrong, 0, &wrong);
    descriptor_->port_event(handle_, 99, sizeof six, 0, &six);
    run_idle(3);
    // A wheel notch from the reported value shows the UI took it.
    move_to(widget(Knobs::gain).bounds.centre());
    // A notch is a fiftieth of 48 dB, or 0.96, so 6 becomes 6.96. Had the 20 been accepted, the
    // result would lie far from that.
    button(4, true);
    button(4, false);
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::gain));
    EXPECT_NEAR(*host_.last(Knobs::gain), 6.96f, 1e-3f);

    host_.writes.clear();
    // The pointer still rests on the gain control. The helpers idle only a few milliseconds per
    // event, which keeps both presses within the double-click time.
    button(1, true);
    button(1, false);
    button(1, true);
    button(1, false);
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::gain));
    EXPECT_EQ(*host_.last(Knobs::gain), 0.0f);
}

TEST_F(UiHost, TypedTextIsReadAsTheHostReadsIt) {
    instantiate("urn:qelt:test:knobs:mono", 1.0f);
    ASSERT_NE(handle_, nullptr);
    // A single click on the value area, rather than on the control's centre, starts text entry.
    move_to(widget(Knobs::decay).value_area().centre());
    button(1, true);
    button(1, false);
    // Types "250 ms", so the parser has to cope with the space and the unit as well as the number.
    for (const KeySym sym : {XK_2, XK_5, XK_0, XK_space, XK_m, XK_s})
        tap(sym);
    tap(XK_Return);
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::decay));
    EXPECT_EQ(*host_.last(Knobs::decay), 250.0f);

    // The menu: open it, then pick its third item.
    host_.writes.clear();
    move_to(widget(Knobs::shape).bounds.centre());
    button(1, true);
    button(1, false);
    // The local face opens the same menu to say where its items are.
    face_->press({.at = {widget(Knobs::shape).bounds.centre().x * face_->zoom(),
                         widget(Knobs::shape).bounds.centre().y * face_->zoom()},
                  .button = 1,
                  .clicks = 1,
                  .mods = 0u});
    // These rectangles come from the local face only; its press went to the controller that does
    // nothing, so no write was recorded for it.
    const auto items = face_->menu_items();
    ASSERT_EQ(items.size(), Knobs::shapes.size());
    // Items count from zero, so index 2 is "Square" and the value written must be 2.
    move_to(items[2].centre());
    button(1, true);
    button(1, false);
    await_writes(1);
    ASSERT_TRUE(host_.last(Knobs::shape));
    EXPECT_EQ(*host_.last(Knobs::shape), 2.0f);
}

} // namespace
