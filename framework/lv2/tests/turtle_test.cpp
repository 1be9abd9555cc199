// The Turtle writer's pieces that lilv cannot show on the shipped bundle: numbers that read back
// exactly, and presets that name what does not exist.
#include "qelt_lv2/turtle.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace {

TEST(Lv2Turtle, NumbersReadBackAsTheSameFloat) {
    const float cases[] = {0.0f,
                           1.0f,
                           12.0f,
                           0.1f,
                           2500.0f,
                           -3.5f,
                           1e-7f,
                           3.0e9f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max()};
    for (const float value : cases) {
        const std::string text = qelt_lv2::turtle_number(value);
        SCOPED_TRACE(text);
        // A Turtle integer has neither; a decimal or double has one of them.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value);
    }
}

TEST(Lv2Turtle, PresetValuesAreSanitisedAndDefaulted) {
    const qelt_lv2::Setting settings[] = {{"mode", 0.6f}, {"gain", 5000.0f}};
    const qelt_lv2::Preset preset{"P", "p", settings};
    EXPECT_EQ(qelt_lv2::preset_values(qelt_testing::kProbeTable, preset),
              (std::vector<float>{1000.0f, 1.0f, 0.0f}));
    EXPECT_EQ(qelt_lv2::preset_values(qelt_testing::kProbeTable, {"P", "p", {}}),
              (std::vector<float>{1.0f, 0.0f, 0.0f}));
}

TEST(Lv2Turtle, APresetNamingNoParameterOrAMeterIsATableError) {
    const qelt_lv2::Setting unknown[] = {{"volume", 1.0f}};
    const qelt_lv2::Setting meter[] = {{"level", 1.0f}};
    EXPECT_THROW((void)qelt_lv2::preset_values(qelt_testing::kProbeTable, {"A", "a", unknown}),
                 qelt_core::TableError);
    EXPECT_THROW((void)qelt_lv2::preset_values(qelt_testing::kProbeTable, {"B", "b", meter}),
                 qelt_core::TableError);
}

} // namespace
