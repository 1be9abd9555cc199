// The rules every control follows: the display curve both ways, drags (and their fine mode),
// wheel steps, the default, typed text.
#include "knobs.hpp"

#include <qelt_ui/control.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qelt_ui::Control;
using qelt_ui::Point;
using qelt_ui::Port;

Control control(Knobs::Index i) {
    return Control(Knobs::table[i], Port{.index = i, .param = i});
}

TEST(Control, PositionFollowsTheDisplayCurve) {
    struct Case {
        Knobs::Index param;
        float value;
        double position;
    };
    // The log curve puts 10, 100 and 1000 ms at a third, two thirds and the end; the linear
    // one puts 0 dB half way.
    const Case cases[] = {
        {Knobs::gain, -24.0f, 0.0},        {Knobs::gain, 0.0f, 0.5},
        {Knobs::gain, 12.0f, 0.75},        {Knobs::gain, 24.0f, 1.0},
        {Knobs::decay, 1.0f, 0.0},         {Knobs::decay, 10.0f, 1.0 / 3.0},
        {Knobs::decay, 100.0f, 2.0 / 3.0}, {Knobs::decay, 1000.0f, 1.0},
        {Knobs::mode, 1.0f, 0.5},          {Knobs::shape, 5.0f, 1.0},
        {Knobs::gain, 99.0f, 1.0},         {Knobs::gain, NAN, 0.0},
    };
    for (const Case& c : cases) {
        const Control k = control(c.param);
        EXPECT_NEAR(k.position_of(c.value), c.position, 1e-6)
            << Knobs::table[c.param].id << " at " << c.value;
        if (std::isfinite(c.value) && c.value <= Knobs::table[c.param].max) {
            EXPECT_NEAR(k.value_at(c.position), c.value, 1e-4f * std::fabs(c.value) + 1e-5f)
                << Knobs::table[c.param].id << " back from " << c.position;
        }
    }
}

TEST(Control, ValuesFromPositionsAreSanitised) {
    const Control mode = control(Knobs::mode);
    EXPECT_EQ(mode.value_at(0.3), 1.0f); // rounded to a choice
    EXPECT_EQ(mode.value_at(0.2), 0.0f);
    EXPECT_EQ(control(Knobs::gain).value_at(1.7), 24.0f);
    EXPECT_EQ(control(Knobs::gain).value_at(-3.0), -24.0f);
}

TEST(Control, DragCoversTheRangeInItsTravelAndTenTimesThatInFineMode) {
    Control k = control(Knobs::gain); // at 0 dB, half way
    k.begin_drag({100.0, 300.0}, 0u);
    // Up by a quarter of the travel: a quarter of the range, 12 dB.
    EXPECT_NEAR(k.drag_to({100.0, 300.0 - qelt_ui::drag_travel / 4.0}, 0u), 12.0f, 1e-4f);
    // Right counts as up.
    EXPECT_NEAR(k.drag_to({100.0 + qelt_ui::drag_travel / 4.0, 300.0}, 0u), 12.0f, 1e-4f);
    // Past the end stays at the end.
    EXPECT_EQ(k.drag_to({100.0, 300.0 - 3.0 * qelt_ui::drag_travel}, 0u), 24.0f);
    EXPECT_EQ(k.drag_to({100.0, 300.0 + 3.0 * qelt_ui::drag_travel}, 0u), -24.0f);

    Control fine = control(Knobs::gain);
    fine.begin_drag({0.0, 0.0}, qelt_ui::shift);
    EXPECT_NEAR(fine.drag_to({0.0, -qelt_ui::drag_travel / 4.0}, qelt_ui::shift), 1.2f, 1e-4f);
}

TEST(Control, SwitchingFineModeMidDragDoesNotJump) {
    Control k = control(Knobs::gain);
    k.begin_drag({0.0, 0.0}, 0u);
    const float coarse = k.drag_to({0.0, -50.0}, 0u);
    k.take(coarse);
    // Shift goes down where the pointer is: the value stays, then moves ten times slower.
    EXPECT_EQ(k.drag_to({0.0, -50.0}, qelt_ui::shift), coarse);
    EXPECT_NEAR(k.drag_to({0.0, -70.0}, qelt_ui::shift), coarse + 48.0f * 20.0f / 2000.0f, 1e-4f);
}

TEST(Control, WheelStepsAFiftiethOrOneChoice) {
    Control k = control(Knobs::gain);
    EXPECT_NEAR(k.wheel(1.0, 0u), 48.0f * 0.02f, 1e-4f);
    EXPECT_NEAR(k.wheel(-1.0, qelt_ui::shift), -48.0f * 0.002f, 1e-4f);
    Control mode = control(Knobs::mode);
    EXPECT_EQ(mode.wheel(0.25, 0u), 1.0f); // a smooth wheel's fraction is still one step
    EXPECT_EQ(mode.wheel(-1.0, 0u), 0.0f);
    mode.take(2.0f);
    EXPECT_EQ(mode.wheel(1.0, 0u), 2.0f);
}

TEST(Control, TypedTextReadsUnitsAndIsSanitised) {
    struct Case {
        Knobs::Index param;
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {Knobs::gain, "-3 dB", -3.0f},
        {Knobs::gain, "6dB", 6.0f},
        {Knobs::gain, "99", 24.0f},
        {Knobs::gain, "loud", std::nullopt},
        {Knobs::gain, "", std::nullopt},
        {Knobs::decay, "250.00 ms", 250.0f},
        {Knobs::mode, "fold", 2.0f},
        {Knobs::mode, "1.4", 1.0f},
        {Knobs::mode, "nan", std::nullopt},
        {Knobs::latch, "on", 1.0f},
        {Knobs::latch, "maybe", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control(c.param).typed(c.text), c.value)
            << Knobs::table[c.param].id << " from \"" << c.text << "\"";
    }
}

TEST(Control, TheTextIsTheFrameworksOwn) {
    Control k = control(Knobs::decay);
    k.take(250.0f);
    EXPECT_EQ(k.text(), "250.00 ms");
    Control mode = control(Knobs::mode);
    mode.take(2.0f);
    EXPECT_EQ(mode.text(), "Fold");
    EXPECT_EQ(control(Knobs::gain).label(), "Gain");
}

TEST(Control, PerChannelPortsSayTheirChannel) {
    const Port l{.index = 3, .param = 0, .channel = 0, .per_channel = true};
    const Port r{.index = 4, .param = 0, .channel = 1, .per_channel = true};
    const Port third{.index = 5, .param = 0, .channel = 2, .per_channel = true};
    EXPECT_EQ(Control(Knobs::table[0], l).label(), "Gain L");
    EXPECT_EQ(Control(Knobs::table[0], r).label(), "Gain R");
    EXPECT_EQ(Control(Knobs::table[0], third).label(), "Gain 3");
}

} // namespace
