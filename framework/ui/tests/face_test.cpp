// The generic face as a host meets it: layout at any size, and what presses, drags, the wheel,
// double clicks, typed text and host reports make of its controls.
#include "knobs.hpp"
#include "recorder.hpp"

#include <qelt_ui/generic_face.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using qelt_ui::GenericFace;
using qelt_ui::Point;
using qelt_ui::Port;
using qelt_ui::Press;
using qelt_ui::Rect;
using qelt_ui::Size;
using qelt_ui::Style;
using qelt_ui::Widget;

// Port index and parameter index are the same here, so the tests can use a Knobs index for
// port_event() and for the recorder too.
std::vector<Port> ports() {
    std::vector<Port> out;
    for (unsigned i = 0; i < Knobs::table.size(); ++i)
        out.push_back({.index = i, .param = i});
    return out;
}

// The helpers take logical points and scale them to the device positions the face expects, so a
// test reads the same at any zoom. A test calls open() before any of them, as face is empty until
// then.
class GenericFaceTest : public ::testing::Test {
protected:
    void open(double zoom = 1.0) {
        // Only the face is replaced. The recorder keeps the calls made through an earlier one, so
        // a test that opens twice has to clear it.
        face = std::make_unique<GenericFace>("Knobs", Knobs::table, bound, recorder);
        const Size n = face->natural_size();
        face->resize({n.w * zoom, n.h * zoom});
    }
    // Device position of a logical point.
    [[nodiscard]] Point at(Point logical) const {
        return {logical.x * face->zoom(), logical.y * face->zoom()};
    }
    // Dereferences without a check, so the parameter must have a widget.
    [[nodiscard]] const Widget& widget(Knobs::Index i) const { return *face->widget_for(i); }
    // Sends no release; a test that needs the gesture to end has to send one itself.
    void press(Point logical, int clicks = 1, unsigned mods = 0u) {
        face->press({.at = at(logical), .button = 1, .clicks = clicks, .mods = mods});
    }
    // A positive dy moves down and lowers the value. The way is split into two motions, so that a
    // drag is seen to be several writes within one gesture, and mods stay held throughout.
    void drag(Knobs::Index i, double dy, unsigned mods = 0u) {
        const Point c = widget(i).bounds.centre();
        press(c, 1, mods);
        face->motion(at({c.x, c.y + dy / 2.0}), mods);
        face->motion(at({c.x, c.y + dy}), mods);
        face->release(at({c.x, c.y + dy}), mods);
    }
    void type(std::string_view text) {
        face->key({.key = qelt_ui::Key::Text, .text = text, .mods = 0u});
    }

    std::vector<Port> bound = ports();
    Recorder recorder;
    // Declared last and so destroyed first, while the ports and the recorder it was given still
    // exist.
    std::unique_ptr<GenericFace> face;
};

TEST_F(GenericFaceTest, EveryParameterHasTheControlOfItsKind) {
    open();
    ASSERT_EQ(face->widgets().size(), Knobs::table.size());
    EXPECT_EQ(widget(Knobs::gain).style, Style::Knob);
    EXPECT_EQ(widget(Knobs::decay).style, Style::Knob);
    EXPECT_EQ(widget(Knobs::mode).style, Style::Segments);
    EXPECT_EQ(widget(Knobs::shape).style, Style::Menu);
    EXPECT_EQ(widget(Knobs::latch).style, Style::Switch);
    EXPECT_EQ(widget(Knobs::level).style, Style::Meter);
    // One panel per group, in the table's order.
    ASSERT_EQ(face->panels().size(), 3u);
    EXPECT_EQ(face->panels()[0].title, "Drive");
    EXPECT_EQ(face->panels()[2].title, "Output");
}

TEST_F(GenericFaceTest, LayoutFitsAnySizeWithoutOverlaps) {
    // Factors of the natural width and height, not pixels: they cover growing, shrinking and
    // stretching along one side only.
    const Size sizes[] = {{1.0, 1.0}, {2.0, 2.0}, {3.0, 1.0}, {1.0, 3.0}, {0.6, 0.6}, {1.5, 1.1}};
    for (const Size s : sizes) {
        open();
        const Size n = face->natural_size();
        face->resize({n.w * s.w, n.h * s.h});
        const Size room = face->logical_size();
        const auto w = face->widgets();
        for (std::size_t i = 0; i < w.size(); ++i) {
            const Rect& b = w[i].bounds;
            EXPECT_GE(b.x, 0.0);
            EXPECT_GE(b.y, 0.0);
            EXPECT_LE(b.x + b.w, room.w + 1e-9) << "widget " << i << " at " << s.w << "x" << s.h;
            EXPECT_LE(b.y + b.h, room.h + 1e-9) << "widget " << i << " at " << s.w << "x" << s.h;
            // Bounds are in logical units, so this floor applies before zoom and not to device
            // pixels.
            EXPECT_GT(b.w, 40.0);
            for (std::size_t j = 0; j < i; ++j) {
                const Rect& o = w[j].bounds;
                // Widgets that merely touch count as apart. One clear side is enough, so the four
                // tests are joined by or.
                const bool apart =
                    b.x >= o.x + o.w || o.x >= b.x + b.w || b.y >= o.y + o.h || o.y >= b.y + b.h;
                EXPECT_TRUE(apart) << "widgets " << j << " and " << i << " overlap";
            }
        }
    }
}

TEST_F(GenericFaceTest, ADragIsOneGestureOfWritesAlongTheCurve) {
    for (const double zoom : {1.0, 2.0}) {
        open(zoom);
        // On the second pass the recorder still holds the calls of the first, whose grab would
        // otherwise be taken for this one's.
        recorder.calls.clear();
        drag(Knobs::gain, -50.0); // a quarter of the travel up
        ASSERT_GE(recorder.calls.size(), 3u);
        EXPECT_EQ(recorder.calls.front().what, Recorder::Call::grab);
        EXPECT_EQ(recorder.calls.back().what, Recorder::Call::let_go);
        ASSERT_TRUE(recorder.last(Knobs::gain));
        // The range is 48 dB and the drag starts at 0, so a quarter of it gives 12. At zoom 2 the
        // pointer covers more device pixels for the same result.
        EXPECT_NEAR(*recorder.last(Knobs::gain), 12.0f, 1e-3f) << "zoom " << zoom;
        // Compared exactly: what the widget shows must be the very value written to the host.
        EXPECT_EQ(widget(Knobs::gain).control.value(), *recorder.last(Knobs::gain));
        // Only the dragged port was written.
        for (const auto& c : recorder.calls)
            EXPECT_EQ(c.port, static_cast<std::uint32_t>(Knobs::gain));
    }
}

TEST_F(GenericFaceTest, ShiftDragsTenTimesFiner) {
    open();
    drag(Knobs::decay, -50.0, qelt_ui::shift);
    // A fortieth of the log range up from 100 ms.
    ASSERT_TRUE(recorder.last(Knobs::decay));
    // 50 of the travel is a quarter, and shift makes it a tenth of that. The curve spans 1 to 1000
    // ms, so the factor is 1000^(1/40), about 1.19, and the result about 118.9 ms.
    EXPECT_NEAR(*recorder.last(Knobs::decay), 100.0f * std::pow(1000.0f, 1.0f / 40.0f), 0.01f);
}

TEST_F(GenericFaceTest, WheelDoubleClickAndHostReports) {
    open();
    const Point c = widget(Knobs::gain).bounds.centre();
    face->scroll(at(c), 0.0, 1.0, 0u);
    // One notch is a fiftieth of the 48 dB range, up from 0.
    EXPECT_NEAR(*recorder.last(Knobs::gain), 0.96f, 1e-4f);
    face->scroll(at(widget(Knobs::shape).bounds.centre()), 0.0, -1.0, 0u);
    EXPECT_FALSE(recorder.last(Knobs::shape)); // already at the first name: nothing to write

    // The host moves the knob; a double click brings the default back.
    face->port_event(Knobs::gain, 7.5f);
    EXPECT_EQ(widget(Knobs::gain).control.value(), 7.5f);
    EXPECT_EQ(widget(Knobs::gain).control.text(), "7.50 dB");
    press(c, 1);
    face->release(at(c), 0u);
    // The click count comes from the caller; the face is told of the double click and needs no
    // timing here.
    press(c, 2);
    EXPECT_EQ(*recorder.last(Knobs::gain), 0.0f);

    // A report out of range is taken as the plug-in stores it.
    face->port_event(Knobs::gain, 99.0f);
    EXPECT_EQ(widget(Knobs::gain).control.value(), 24.0f);
    // Ports the face does not know are ignored.
    face->port_event(40, 1.0f);
}

TEST_F(GenericFaceTest, AReportDuringADragDoesNotPullTheKnobBack) {
    open();
    const Point c = widget(Knobs::gain).bounds.centre();
    press(c);
    face->motion(at({c.x, c.y - 50.0}), 0u);
    face->port_event(Knobs::gain, 0.0f); // the host's echo of an older value
    // The drag went 50 up from 0 dB, which is 12; the reported 0 must not replace it while the
    // knob is held. After the release below, reports count again.
    EXPECT_NEAR(widget(Knobs::gain).control.value(), 12.0f, 1e-3f);
    face->release(at({c.x, c.y - 50.0}), 0u);
    face->port_event(Knobs::gain, 3.0f);
    EXPECT_EQ(widget(Knobs::gain).control.value(), 3.0f);
}

TEST_F(GenericFaceTest, TypedEntryTakesTheFrameworksTextAndRefusesNonsense) {
    open();
    const Point field = widget(Knobs::decay).value_area().centre();
    press(field);
    ASSERT_TRUE(face->wants_keyboard());
    // The entry opens with the current value as text, unit included.
    EXPECT_EQ(face->entry_text(), "100.00 ms");
    type("2");
    type("50ms"); // the first key replaced the text; the rest is added
    EXPECT_EQ(face->entry_text(), "250ms");
    face->key({.key = qelt_ui::Key::Enter, .text = {}});
    EXPECT_FALSE(face->wants_keyboard());
    EXPECT_EQ(*recorder.last(Knobs::decay), 250.0f);
    // Typing is wrapped like a drag, with a grab before the write and a let-go after it.
    EXPECT_EQ(recorder.calls.front().what, Recorder::Call::grab);
    EXPECT_EQ(recorder.calls.back().what, Recorder::Call::let_go);

    // Emptied so that the checks below see only what the refused and the cancelled entry do.
    recorder.calls.clear();
    press(field);
    type("soon");
    face->key({.key = qelt_ui::Key::Enter, .text = {}});
    EXPECT_TRUE(recorder.calls.empty()); // no value in the text: nothing written

    press(field);
    type("5");
    face->key({.key = qelt_ui::Key::Escape, .text = {}});
    EXPECT_TRUE(recorder.calls.empty());

    // The entry opens as "250.00 ms". Three backspaces take off the unit and its space, and the
    // typed 0 makes "250.000", which still reads as 250.
    press(field);
    face->key({.key = qelt_ui::Key::End, .text = {}}); // keeps the text for editing
    face->key({.key = qelt_ui::Key::Backspace, .text = {}});
    face->key({.key = qelt_ui::Key::Backspace, .text = {}});
    face->key({.key = qelt_ui::Key::Backspace, .text = {}});
    type("0");
    // A click elsewhere commits, as a host's own fields do.
    press(widget(Knobs::level).bounds.centre());
    // Counts writes alone, since the point is that committing an unchanged value sends none.
    EXPECT_EQ(recorder.writes(), 0u); // "250.00" and "250.0" are the same value
    EXPECT_EQ(widget(Knobs::decay).control.value(), 250.0f);
    press(field);
    // Exponents are read as well: 1e3 is 1000, just the top of the range.
    type("1e3");
    face->key({.key = qelt_ui::Key::Enter, .text = {}});
    EXPECT_EQ(*recorder.last(Knobs::decay), 1000.0f);
}

TEST_F(GenericFaceTest, ChoicesSwitchesAndMeters) {
    open();
    press(widget(Knobs::mode).segment(2).centre());
    EXPECT_EQ(*recorder.last(Knobs::mode), 2.0f);

    press(widget(Knobs::shape).bounds.centre()); // opens the menu
    // The one write is the choice made above; opening the menu adds none.
    EXPECT_EQ(recorder.writes(), 1u);
    const auto items = face->menu_items();
    ASSERT_EQ(items.size(), Knobs::shapes.size());
    for (const Rect& item : items)
        EXPECT_LE(item.y + item.h, face->logical_size().h + 1e-9); // the list fits the room
    press(items[3].centre());
    // An empty list is how the face reports a closed menu, so picking an item must also close it.
    EXPECT_TRUE(face->menu_items().empty());
    EXPECT_EQ(*recorder.last(Knobs::shape), 3.0f);
    EXPECT_EQ(widget(Knobs::shape).control.text(), "Saw Up");

    // The press alone flips the switch: no release is sent between the two, and the second sets it
    // back.
    press(widget(Knobs::latch).bounds.centre());
    EXPECT_EQ(*recorder.last(Knobs::latch), 1.0f);
    press(widget(Knobs::latch).bounds.centre());
    EXPECT_EQ(*recorder.last(Knobs::latch), 0.0f);

    // A meter follows the host and is never written.
    const std::size_t before = recorder.calls.size();
    face->port_event(Knobs::level, 0.25f);
    EXPECT_EQ(widget(Knobs::level).control.text(), "0.25");
    const Point m = widget(Knobs::level).bounds.centre();
    press(m);
    face->motion(at({m.x, m.y - 80.0}), 0u);
    face->release(at({m.x, m.y - 80.0}), 0u);
    face->scroll(at(m), 0.0, 1.0, 0u);
    press(widget(Knobs::level).value_area().centre());
    EXPECT_FALSE(face->wants_keyboard());
    // Compares all recorded calls and not just writes, so a grab or let-go from the press, drag,
    // wheel or value field would fail too.
    EXPECT_EQ(recorder.calls.size(), before);
}

// Pictures to look at, kept with the build: 1x, 2x, and a size no host would choose.
TEST_F(GenericFaceTest, DrawsAtAnySizeOnAnImageSurface) {
    open();
    // Values away from the defaults, so that the pictures show moved controls and a filled meter.
    face->port_event(Knobs::gain, 7.5f);
    face->port_event(Knobs::level, 0.6f);
    face->port_event(Knobs::mode, 1.0f);
    const Size n = face->natural_size();
    struct Shot {
        const char* name;
        int w, h;
    };
    const Shot shots[] = {{"generic-1x", static_cast<int>(n.w), static_cast<int>(n.h)},
                          {"generic-2x", static_cast<int>(2.0 * n.w), static_cast<int>(2.0 * n.h)},
                          {"generic-wide", 1400, 220}};
    // Writing a PNG does not create missing directories; this call does, and it is content when
    // they exist.
    std::filesystem::create_directories(QELT_UI_SCREENSHOTS);
    for (const Shot& shot : shots) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, shot.w, shot.h);
        cairo_t* cr = cairo_create(s);
        // The layout must match the new surface before drawing, as the same face serves every
        // shot.
        face->resize({static_cast<double>(shot.w), static_cast<double>(shot.h)});
        face->draw(cr);
        // A Cairo context keeps its first error, so one check at the end covers the whole drawing.
        // EXPECT lets the loop go on to free the context and surface after a failure.
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        const std::string path = std::string(QELT_UI_SCREENSHOTS) + "/" + shot.name + ".png";
        EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}

} // namespace
