/*
 * Checks the text that ParamInfo::display gives for a value, comparing whole strings, so digits,
 * sign, spacing and unit all count. The constants below are shared by three tables of Shown rows,
 * and one parameterised test runs over the rows of all three. Numbers are expected at two decimals
 * and without clamping, while choices and toggles turn into names. Two plain tests cover what the
 * tables leave out: a custom formatter, and a global locale with other punctuation.
 */
#include "qelt_core/param.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <limits>
#include <locale>
#include <string>

namespace {

using qelt_core::ParamInfo;
using qelt_core::ParamKind;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

constexpr std::array<std::string_view, 2> up_down{"Up", "Down"};
constexpr std::array<std::string_view, 3> three{"Low", "Mid", "High"};

ParamInfo continuous(std::string_view unit, float min, float max) {
    return {.id = "p", .unit = unit, .min = min, .max = max};
}

// Rows keep the address of one of these constants, so the constants sit at namespace scope and
// stay valid while the suite runs.
const ParamInfo sensitivity = continuous("dB", 0, 24);
const ParamInfo attack = continuous("ms", 0.1f, 200);
const ParamInfo max_freq = continuous("Hz", 500, 8000);
const ParamInfo plain = continuous("", 0, 1); // resonance and mix show no unit
const ParamInfo phase = continuous("°", 0, 360);
const ParamInfo env = {.id = "env", .kind = ParamKind::Meter};
const ParamInfo direction = {.id = "direction", .choices = up_down, .kind = ParamKind::Choice};
// A choice's value is an index into its names, so three names take a max of 2.
const ParamInfo band = {.id = "band", .choices = three, .max = 2, .kind = ParamKind::Choice};
// No names to pick from: the expected text is empty, even for index 1.
const ParamInfo nameless = {.id = "nameless", .kind = ParamKind::Choice};
const ParamInfo toggle = {.id = "bypass", .kind = ParamKind::Toggle};

struct Shown {
    const ParamInfo* info;
    float value;
    const char* text;
};

class DisplayTest : public testing::TestWithParam<Shown> {};

TEST_P(DisplayTest, ShowsTheText) {
    // The binding follows the order of Shown's members; reordering them there means reordering
    // them here.
    const auto& [info, value, text] = GetParam();
    EXPECT_EQ(info->display(value), text) << "value " << value;
}

// 0.755f is stored just below 0.755 and so gives 0.75, while 0.125f is an exact tie and goes to
// the even 0.12. plain spans 0 to 1 yet shows 4.0 as it is. A choice rounds to the nearest index,
// 0.49 to 0 and 0.5 to 1, and stops at its ends: 7 gives Down, -3 gives Up.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, DisplayTest,
    testing::Values(Shown{&sensitivity, 12.0f, "12.00 dB"}, Shown{&attack, 0.1f, "0.10 ms"},
                    Shown{&attack, 150.0f, "150.00 ms"}, Shown{&max_freq, 2500.0f, "2500.00 Hz"},
                    Shown{&plain, 4.0f, "4.00"}, Shown{&plain, 0.755f, "0.75"},
                    Shown{&plain, 0.125f, "0.12"}, Shown{&env, 0.5f, "0.50"},
                    Shown{&direction, 0.0f, "Up"}, Shown{&direction, 0.49f, "Up"},
                    Shown{&direction, 0.5f, "Down"}, Shown{&direction, 1.0f, "Down"},
                    Shown{&direction, 7.0f, "Down"}, Shown{&direction, -3.0f, "Up"},
                    Shown{&toggle, 0.49f, "Off"}, Shown{&toggle, 0.5f, "On"},
                    Shown{&toggle, nan, "Off"}));

// The longest number here is lowest(): a sign, 39 integer digits and ".00" make 43 characters
// before any unit, which sets the room a buffer would need. NaN loses its sign, an infinity keeps
// it, and both still take the unit.
INSTANTIATE_TEST_SUITE_P(Numbers, DisplayTest,
                         testing::Values(
                             // The exact value of the float decides, ties go to the even digit.
                             Shown{&plain, 0.375f, "0.38"}, Shown{&plain, 0.625f, "0.62"},
                             Shown{&plain, 0.015f, "0.01"}, // held a little below 0.015
                             Shown{&sensitivity, 2.675f, "2.67 dB"}, Shown{&plain, 0.999f, "1.00"},
                             // Negative values keep their sign when every digit is zero.
                             Shown{&plain, -0.001f, "-0.00"}, Shown{&plain, -0.0f, "-0.00"},
                             Shown{&sensitivity, -0.004f, "-0.00 dB"},
                             Shown{&plain, -1.5f, "-1.50"}, Shown{&plain, 0.0f, "0.00"},
                             Shown{&plain, 0.004f, "0.00"}, Shown{&plain, 1e-45f, "0.00"},
                             // All integer digits, never an exponent.
                             Shown{&max_freq, 1e10f, "10000000000.00 Hz"},
                             Shown{&plain, std::numeric_limits<float>::max(),
                                   "340282346638528859811704183484516925440.00"},
                             Shown{&plain, std::numeric_limits<float>::lowest(),
                                   "-340282346638528859811704183484516925440.00"},
                             Shown{&plain, nan, "NaN"}, Shown{&plain, -nan, "NaN"},
                             Shown{&sensitivity, nan, "NaN dB"}, Shown{&plain, inf, "inf"},
                             Shown{&attack, -inf, "-inf ms"}, Shown{&env, inf, "inf"},
                             // A symbol unit is written as any other unit.
                             Shown{&phase, 90.0f, "90.00 °"}, Shown{&phase, -0.0f, "-0.00 °"},
                             Shown{&phase, nan, "NaN °"}));

// Converting 1e30, an infinity or NaN straight to an integer is undefined in C++, so these rows
// pin where such values end up: NaN and -inf at the first name, inf and 1e30 at the last.
INSTANTIATE_TEST_SUITE_P(ChoicesAndToggles, DisplayTest,
                         testing::Values(Shown{&direction, -0.4f, "Up"},
                                         Shown{&direction, nan, "Up"},
                                         Shown{&direction, inf, "Down"},
                                         Shown{&direction, -inf, "Up"}, Shown{&band, 1.5f, "High"},
                                         Shown{&band, 1.49f, "Mid"}, Shown{&band, 2.5f, "High"},
                                         Shown{&band, 1e30f, "High"}, Shown{&nameless, 1.0f, ""},
                                         Shown{&toggle, 1.0f, "On"}, Shown{&toggle, 7.0f, "On"},
                                         Shown{&toggle, -0.0f, "Off"}, Shown{&toggle, inf, "On"},
                                         Shown{&toggle, -inf, "Off"}));

std::string percent(float value) {
    // The "!" occurs in no unit or name above, so it shows that the text came from this function.
    return std::to_string(static_cast<int>(value * 100)) + "!";
}

TEST(Display, FormatterTakesPrecedenceOverEveryKind) {
    for (const ParamKind kind :
         {ParamKind::Continuous, ParamKind::Choice, ParamKind::Toggle, ParamKind::Meter}) {
        // The copy keeps direction's names and gains a unit, so each kind has something else it
        // could show. For 0.5 the choice would give "Down"; the formatter's "50!" must arrive
        // alone, without " ms" after it.
        ParamInfo info = direction;
        info.unit = "ms";
        info.kind = kind;
        info.formatter = percent;
        EXPECT_EQ(info.display(0.5f), "50!") << static_cast<int>(kind);
    }
}

// A decimal comma in the process's C++ locale must not reach the text.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Grouping sizes are character values, not digits: "\3" means groups of three, so a stream
    // using this facet would write 2500.5 as "2.500,50".
    std::string do_grouping() const override { return "\3"; }
};

TEST(Display, IgnoresTheGlobalLocale) {
    // The locale owns the new facet and deletes it with its last user.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string text = max_freq.display(2500.5f);
    // Restored before the check, so that a failure message and the tests that follow run under the
    // previous locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "2500.50 Hz");
}

} // namespace
