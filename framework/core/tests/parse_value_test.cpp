/*
 * Checks parse_value, which turns typed text into a float for a given parameter or into an empty
 * optional when the text is refused. Tables of Typed rows feed one parameterised test, which
 * compares results bit by bit through same, so signed zeros and the last digit count. Further
 * tests loop over letter case, Unicode white space and a global locale with a decimal comma. One
 * more sends values through ParamInfo::display and back, which ties the two functions together: a
 * change to the text one writes has to suit what the other reads.
 */
#include "qelt_core/param.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <string>

namespace {

using qelt_core::ParamInfo;
using qelt_core::ParamKind;
using qelt_core::parse_value;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// An empty optional: the text was refused. It differs from a result of zero or NaN, which are
// values.
constexpr std::optional<float> absent;

constexpr std::array<std::string_view, 2> up_down{"Up", "Down"};
// The accented letters take two bytes each in UTF-8, and they tell ASCII case folding from folding
// that knows Unicode.
constexpr std::array<std::string_view, 3> accented{"Ébène", "Noir", "Été"};

// Ranges do not bound the results: "5000" for release, whose max is 2000, is expected back as
// 5000. Clamping is no part of what these tests ask of parse_value.
const ParamInfo release = {.id = "release", .unit = "ms", .min = 1, .max = 2000};
const ParamInfo min_freq = {.id = "min_freq", .unit = "Hz", .min = 100, .max = 2000};
const ParamInfo sensitivity = {.id = "sensitivity", .unit = "dB", .min = 0, .max = 24};
const ParamInfo resonance = {.id = "resonance", .min = 0.5f, .max = 12};
const ParamInfo mix = {.id = "mix", .min = 0, .max = 1};
const ParamInfo env = {.id = "env", .kind = ParamKind::Meter};
const ParamInfo direction = {.id = "direction", .choices = up_down, .kind = ParamKind::Choice};
const ParamInfo colour = {.id = "colour", .choices = accented, .max = 2, .kind = ParamKind::Choice};
const ParamInfo toggle = {.id = "bypass", .kind = ParamKind::Toggle};
const ParamInfo phase = {.id = "phase", .unit = "°", .min = 0, .max = 360};
// This unit and the three after it hold characters that are no letters: a slash, a digit, points
// and a hyphen. Some of them also occur in numbers, so removing the unit could eat into the value.
// For rate, "201" has to stay 201 although its unit contains a 1, and "20/s" gives 20.
const ParamInfo slope = {.id = "slope", .unit = "dB/oct", .min = 6, .max = 48};
const ParamInfo rate = {.id = "rate", .unit = "1/s", .min = 0, .max = 1000};
const ParamInfo load = {.id = "load", .unit = "p.u.", .min = 0, .max = 2};
const ParamInfo peak = {.id = "peak", .unit = "dB-FS", .min = -60, .max = 0};

// Equal as bit patterns (so -0 and 0 differ), any NaN equal to any NaN.
bool same(std::optional<float> a, std::optional<float> b) {
    // Presence is compared first, so that the dereferences below are reached only when both hold a
    // value.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // NaN is unequal even to itself and has many bit patterns, so it is settled before the bits
    // are compared.
    if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
    // With == the sign of zero would go unnoticed: -0.0f is 0x80000000 and 0.0f is 0, yet they
    // compare equal.
    return std::bit_cast<std::uint32_t>(*a) == std::bit_cast<std::uint32_t>(*b);
}

std::string show(std::optional<float> value) {
    if (!value) return "absent";
    char buffer[64];
    // Nine significant digits tell any two different floats apart, so a result that is off by one
    // bit prints differently from the wanted one.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(*value));
    return buffer;
}

// One row: the parameter that sets the rules, the text as typed, and the expected value or absent.
struct Typed {
    const ParamInfo* info;
    std::string text;
    std::optional<float> result;
};

class ParseValueTest : public testing::TestWithParam<Typed> {};

TEST_P(ParseValueTest, GivesTheResult) {
    const auto& [info, text, result] = GetParam();
    const std::optional<float> got = parse_value(*info, text);
    // EXPECT_EQ would fail on a NaN that was wanted and pass a zero of the wrong sign. same avoids
    // both, but leaves only true or false to report, hence the message with both values.
    EXPECT_TRUE(same(got, result))
        << info->id << " \"" << text << "\": got " << show(got) << ", want " << show(result);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ParseValueTest,
    testing::Values(Typed{&release, "150.00 ms", 150.0f}, Typed{&release, "150ms", 150.0f},
                    Typed{&release, "1.5 s", 1.5f}, Typed{&release, "ms 150", absent},
                    Typed{&release, "5000", 5000.0f}, Typed{&min_freq, "2.5kHz", 2.5f},
                    Typed{&sensitivity, "-3 dB", -3.0f}, Typed{&mix, "50%", 50.0f},
                    Typed{&resonance, "1e1", 10.0f}, Typed{&resonance, "1e", 1.0f},
                    Typed{&resonance, "1e39", inf}, Typed{&resonance, "inf", absent},
                    Typed{&resonance, "4,5", absent}, Typed{&release, "150 ms please", 150.0f},
                    Typed{&resonance, "1 000", 1.0f}, Typed{&resonance, "$5", absent},
                    Typed{&resonance, "%50", absent}, Typed{&direction, "down", 1.0f},
                    Typed{&direction, "  UP  ", 0.0f}, Typed{&direction, "1", 1.0f},
                    Typed{&direction, "0.7", 0.7f}, Typed{&direction, "nan", nan},
                    Typed{&direction, "Sideways", absent}, Typed{&direction, "Dow", absent},
                    Typed{&direction, "Downward", absent}, Typed{&toggle, "TRUE", 1.0f},
                    Typed{&toggle, "On", 1.0f}, Typed{&toggle, "1", 1.0f},
                    Typed{&toggle, "false", 0.0f}, Typed{&toggle, "OFF", 0.0f},
                    Typed{&toggle, "0", 0.0f}, Typed{&toggle, "0.7", absent},
                    Typed{&toggle, "yes", absent}, Typed{&toggle, "", absent}));

// Letters come off the end only. "5e-ms" shrinks to "5e-", an exponent without digits, and "0x10"
// ends in a digit, so its x stays; both are refused. Zeros after the point must be weighed against
// the exponent: 1 in the 52nd decimal place with e9999 is still far above the float range. At the
// low end half the smallest denormal, about 7.0e-46, decides: 8e-46 rounds up to it and 1e-46
// falls to zero. At the high end the two long values around 3.4028235677973366e38 lie on either
// side of the point where rounding turns to infinity.
INSTANTIATE_TEST_SUITE_P(
    NumberGrammar, ParseValueTest,
    testing::Values(
        Typed{&resonance, "5.", 5.0f}, Typed{&resonance, ".5", 0.5f},
        Typed{&resonance, ".", absent}, Typed{&resonance, "+5", 5.0f},
        Typed{&resonance, "-0", -0.0f}, Typed{&resonance, "-0.00", -0.0f},
        Typed{&resonance, "--5", absent}, Typed{&resonance, "+-5", absent},
        Typed{&resonance, "+", absent}, Typed{&resonance, "5e+2", 500.0f},
        Typed{&resonance, "25E-1", 2.5f}, Typed{&resonance, "5e+", absent},
        Typed{&resonance, "5e-ms", absent}, Typed{&resonance, "e5", absent},
        Typed{&resonance, ".e5", absent}, Typed{&resonance, "5.5.5", absent},
        Typed{&resonance, "0x10", absent}, Typed{&resonance, "1_000", absent},
        Typed{&resonance, "0.1", 0.1f}, Typed{&resonance, "000012.50", 12.5f},
        // Nearest float, ties to even: 2^24 + 1 and 2^24 + 3 lie half-way.
        Typed{&resonance, "16777217", 16777216.0f}, Typed{&resonance, "16777219", 16777220.0f},
        Typed{&resonance, "3.4028235677973366e38", std::numeric_limits<float>::max()},
        Typed{&resonance, "3.4028235677973367e38", inf}, Typed{&resonance, "-1e39", -inf},
        Typed{&resonance, "1e99999999999999999999", inf},
        Typed{&resonance, "0.0000000000000000000000000000000000000000000000000001e9999", inf},
        Typed{&resonance, "1e-50", 0.0f}, Typed{&resonance, "-1e-50", -0.0f},
        Typed{&resonance, "100000e-99999999999999999999", 0.0f},
        Typed{&resonance, "0e99999999999", 0.0f}, Typed{&resonance, "1e-40", 1e-40f}, // subnormal
        Typed{&resonance, "8e-46", std::numeric_limits<float>::denorm_min()},
        // Many zeros after the point: below the smallest denormal is zero, never infinity.
        Typed{&resonance, "0.000000000000000000000000000000000000000000001",
              std::numeric_limits<float>::denorm_min()},
        Typed{&resonance, "0.0000000000000000000000000000000000000000000001", 0.0f},
        Typed{&resonance, "0.0000000000000000000000000000000000000000000000000000000000001", 0.0f},
        Typed{&resonance, "-.0000000000000000000000000000000000000000000000000000000000001", -0.0f},
        Typed{&resonance, "000.0000000000000000000000000000000000000000000000000000000000001e10",
              0.0f},
        Typed{&release, "0.00000000000000000000000000000000000000000000000000000000000025ms", 0.0f},
        // The words survive only where no letters are stripped.
        Typed{&direction, "-Infinity", -inf}, Typed{&direction, "INF", inf},
        Typed{&direction, "+nAn", nan}, Typed{&direction, "nan(1)", absent},
        Typed{&direction, "infinit", absent}, Typed{&resonance, "-infinity", absent},
        Typed{&resonance, "NaN", absent}, Typed{&env, "0.5", 0.5f}));

// Exponents past any integer type: each would wrap to a small or negative one, and so to the
// wrong side of the float range, in an exponent read without saturation into 64 or 32 bits
// (2^63, 2^64 + 1, 2^64 - 1, 2^31, 2^32 + 1 and 2^32 - 1 as written).
INSTANTIATE_TEST_SUITE_P(ExponentsPastAnyInteger, ParseValueTest,
                         testing::Values(Typed{&resonance, "1e9223372036854775808", inf},
                                         Typed{&resonance, "1e18446744073709551617", inf},
                                         Typed{&resonance, "-1e18446744073709551617", -inf},
                                         Typed{&resonance, "1e4294967297", inf},
                                         Typed{&resonance, "1e2147483648", inf},
                                         Typed{&resonance, "1e-4294967295", 0.0f},
                                         Typed{&resonance, "1e-18446744073709551615", 0.0f},
                                         Typed{&resonance, "1e-9223372036854775809", 0.0f},
                                         Typed{&resonance, "0.001e18446744073709551619", inf},
                                         Typed{&release, "1e18446744073709551617ms", inf},
                                         Typed{&direction, "1e18446744073709551617", inf}));

// "ÉBèNE" matches "Ébène" because only b, n and e differ in case, while "ÉBÈNE" has other bytes
// for its third letter. Full-width letters come off a number as a unit does, yet full-width "ＯＮ"
// is not the word "on". The overlong space is written as two literals because a hex escape takes
// every hex digit after it and would swallow the 5. A choice refuses "1e" and "1%", which a number
// parameter would read as 1.
INSTANTIATE_TEST_SUITE_P(
    WordsAndUnits, ParseValueTest,
    testing::Values(
        // A choice reads the whole trimmed text: no first word, no unit stripping.
        Typed{&direction, "DOWN", 1.0f}, Typed{&direction, "dOwN", 1.0f},
        Typed{&direction, "Up Down", absent}, Typed{&direction, "1 x", absent},
        Typed{&direction, "1e", absent}, Typed{&direction, "1%", absent},
        Typed{&direction, "-3", -3.0f},
        // ASCII-only case folding.
        Typed{&colour, "Noir", 1.0f}, Typed{&colour, "ÉBèNE", 0.0f},
        Typed{&colour, "ÉBÈNE", absent}, Typed{&colour, "ébène", absent},
        Typed{&colour, "été", absent}, Typed{&colour, "ÉTÉ", absent}, Typed{&colour, "éTé", absent},
        Typed{&toggle, " on\t", 1.0f}, Typed{&toggle, "ＯＮ", absent},
        Typed{&toggle, "on off", absent}, Typed{&toggle, "1.0", absent},
        Typed{&toggle, "+1", absent}, Typed{&toggle, "2", absent},
        // Units against the number, in any script.
        Typed{&release, "1.5e+3ms", 1500.0f}, Typed{&release, "5µs", 5.0f},
        Typed{&resonance, "2\u03A9", 2.0f}, Typed{&resonance, "2\u2126", 2.0f},
        Typed{&min_freq, "5Гц", 5.0f}, Typed{&release, "3秒", 3.0f},
        Typed{&release, "3ミリ秒", 3.0f}, Typed{&release, "7ｍｓ", 7.0f},
        Typed{&release, "2.5%%%", 2.5f}, Typed{&release, "2.5ms%k", 2.5f},
        Typed{&release, "4மி", 4.0f}, Typed{&release, "6ሰ", 6.0f},
        Typed{&resonance, "8\U0001D400", 8.0f}, // Tamil, Ethiopic, a mathematical letter
        // Anything else after the number stays and spoils it.
        Typed{&resonance, "5°", absent}, Typed{&resonance, "5°C", absent},
        Typed{&resonance, "5€", absent}, Typed{&resonance, "5.0!", absent},
        Typed{&resonance, "5\u200B", absent}, // zero width space is not white space
        Typed{&resonance, "5\u0301", absent}, // nor is a combining mark a letter
        Typed{&resonance,
              "\xC0\xA0"
              "5",
              absent}, // an overlong space is malformed
        Typed{&resonance, "5\xFF", absent}, Typed{&resonance, "5\xE2\x80", absent}));

// A parameter's own unit symbol, written against the number, drops as letters do; digits in a
// unit never drop, and the symbol spoils a number it does not end.
INSTANTIATE_TEST_SUITE_P(
    OwnUnitSymbols, ParseValueTest,
    testing::Values(Typed{&phase, "90°", 90.0f}, Typed{&phase, "90 °", 90.0f},
                    Typed{&phase, "90.00 °", 90.0f}, Typed{&phase, "-45.5°", -45.5f},
                    Typed{&phase, "1e2°", 100.0f}, Typed{&phase, "90°°", 90.0f},
                    Typed{&phase, "90º", 90.0f}, // the ordinal indicator is a letter
                    Typed{&phase, "°90", absent}, Typed{&phase, "9°0", absent},
                    Typed{&phase, "°", absent}, Typed{&phase, "90%°", 90.0f},
                    Typed{&phase, "90\xC2", absent}, // a cut-off degree sign is no degree sign
                    Typed{&slope, "12dB/oct", 12.0f}, Typed{&slope, "12/", 12.0f},
                    Typed{&resonance, "12/", absent}, Typed{&rate, "201", 201.0f},
                    Typed{&rate, "20/s", 20.0f}, Typed{&rate, "2.5 1/s", 2.5f},
                    Typed{&peak, "-6dB-FS", -6.0f}, Typed{&peak, "-6 dB-FS", -6.0f},
                    Typed{&load, "1.5p.u.", 1.5f}, Typed{&sensitivity, "-3°", absent},
                    Typed{&direction, "1°", absent}));

// Every letter A to Z folds, in the typed text and in the name; the bytes either side of the
// two runs do not: "@" and "[" are no "`" and "{".
TEST(ParseValue, ChoiceNamesMatchWithoutCaseForEveryLetter) {
    constexpr std::string_view lower_case = "abcdefghijklmnopqrstuvwxyz";
    constexpr std::string_view upper_case = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // "@" and "`" differ only in bit 0x20, as do "[" and "{", just like a letter's two cases.
    // Folding by that bit alone would make a typed "@" match "`" at index 0 instead of its own
    // entry at index 3. The second table swaps the pairs, so the same slip shows for "`" and "{".
    const std::array<std::string_view, 5> lower_names{"`", "{", lower_case, "@", "["};
    const std::array<std::string_view, 5> upper_names{"@", "[", upper_case, "`", "{"};
    const ParamInfo lower = {.id = "lower", .choices = lower_names, .kind = ParamKind::Choice};
    const ParamInfo upper = {.id = "upper", .choices = upper_names, .kind = ParamKind::Choice};
    for (std::size_t i = 0; i < lower_case.size(); ++i) {
        // One letter per round differs in case from the name: i = 0 tries "Abcd..." on lower and
        // "aBCD..." on upper. A failure therefore points at a single letter.
        std::string one_upper(lower_case), one_lower(upper_case);
        one_upper[i] = upper_case[i];
        one_lower[i] = lower_case[i];
        // The alphabet is the third entry in both tables, hence index 2.
        EXPECT_TRUE(same(parse_value(lower, one_upper), 2.0f)) << one_upper;
        EXPECT_TRUE(same(parse_value(upper, one_lower), 2.0f)) << one_lower;
    }
    // Each name, typed exactly, must find its own index and not an earlier entry that only folds
    // to it.
    for (const ParamInfo* info : {&lower, &upper}) {
        for (std::size_t i = 0; i < info->choices.size(); ++i)
            EXPECT_TRUE(same(parse_value(*info, info->choices[i]), static_cast<float>(i)))
                << info->id << " " << info->choices[i];
    }
}

// Every Unicode White_Space character trims and separates words; its neighbours do not.
class WhiteSpaceTest : public testing::TestWithParam<const char*> {};

TEST_P(WhiteSpaceTest, TrimsAndSeparates) {
    // A string and not a char, since most of these characters take several bytes: U+3000 takes
    // three.
    const std::string space = GetParam();
    // The space after 150 ends the first word, so the unit stands apart and is ignored; the outer
    // spaces must go first.
    EXPECT_TRUE(same(parse_value(release, space + "150" + space + "ms" + space), 150.0f));
    // If the space were dropped instead of separating words, this would read 2000.
    EXPECT_TRUE(same(parse_value(resonance, "2" + space + "000"), 2.0f));
    // A choice compares the whole text, so this passes only if both ends are trimmed, however many
    // spaces lead.
    EXPECT_TRUE(same(parse_value(direction, space + space + "Down" + space), 1.0f));
    EXPECT_TRUE(same(parse_value(toggle, space + "on" + space), 1.0f));
    // Text of nothing but white space counts as empty, for numbers, choices, toggles and meters
    // alike.
    for (const ParamInfo* info : {&release, &direction, &toggle, &env})
        EXPECT_FALSE(parse_value(*info, space + space).has_value()) << info->id;
}

// The run from U+2000 to U+200A is sampled at both ends and at U+2005.
INSTANTIATE_TEST_SUITE_P(Unicode, WhiteSpaceTest,
                         testing::Values("\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0",
                                         "\u1680", "\u2000", "\u2005", "\u200A", "\u2028", "\u2029",
                                         "\u202F", "\u205F", "\u3000"));

TEST(ParseValue, EmptyTextIsAbsentForEveryKind) {
    for (const ParamInfo* info : {&release, &direction, &toggle, &env})
        EXPECT_FALSE(parse_value(*info, "").has_value()) << info->id;
}

// Each character borders on a white-space one: 0x08 comes just before the tab, U+200B just after
// U+200A. It stands in front of the 5, where no unit is stripped, so a character that is not
// trimmed spoils the number.
TEST(ParseValue, CharactersNextToWhiteSpaceAreNotWhiteSpace) {
    for (const char* near : {"\x08", "\x0E", "\x1F", "\u0084", "\u00A1", "\u1681", "\u200B",
                             "\u202E", "\u2060", "\u3001"})
        EXPECT_FALSE(parse_value(resonance, std::string(near) + "5").has_value())
            << "U+" << std::hex << static_cast<int>(static_cast<unsigned char>(near[0]));
}

// What display shows for a finite value reads back as that value at two decimals, so a text
// shown once survives any number of further trips unchanged.
TEST(ParseValue, ReadsBackWhatDisplayShows) {
    // read is the value after one trip through the text, which is value rounded to two decimals or
    // to a choice's index.
    struct Trip {
        const ParamInfo* info;
        float value;
        float read;
    };
    // 1.255f is held just below 1.255 and shows as 1.25, while 12.345f is held just above 12.345
    // and shows as 12.35. A choice at 7 shows its last name and comes back as index 1. 1e30f is
    // written with all its digits, so it returns exactly.
    const Trip trips[] = {
        {&release, 150.0f, 150.0f}, {&release, 1.255f, 1.25f}, {&sensitivity, 12.345f, 12.35f},
        {&mix, 0.755f, 0.75f},      {&mix, 0.125f, 0.12f},     {&resonance, -0.001f, -0.0f},
        {&env, 0.999f, 1.0f},       {&mix, 1e-45f, 0.0f},      {&min_freq, 1e30f, 1e30f},
        {&direction, 0.0f, 0.0f},   {&direction, 0.5f, 1.0f},  {&direction, 7.0f, 1.0f},
        {&direction, -3.0f, 0.0f},  {&toggle, 0.49f, 0.0f},    {&toggle, 0.5f, 1.0f},
        {&colour, 2.0f, 2.0f},      {&phase, 90.0f, 90.0f},    {&phase, 359.999f, 360.0f},
        {&phase, -0.001f, -0.0f},
    };
    for (const auto& [info, value, read] : trips) {
        const std::string text = info->display(value);
        EXPECT_TRUE(same(parse_value(*info, text), read)) << info->id << " " << text;
    }

    for (const ParamInfo* info : {&release, &sensitivity, &resonance, &mix, &phase}) {
        // Growing by 1.3 per cent a step covers the span from 0.0001 to 3000 in about 1,300
        // values, with small and large magnitudes tested equally densely.
        for (float magnitude = 1e-4f; magnitude < 3000.0f; magnitude *= 1.013f) {
            // Both signs are tried for each parameter, also where its range excludes them.
            for (const float value : {magnitude, -magnitude}) {
                const std::string text = info->display(value);
                const std::optional<float> read = parse_value(*info, text);
                // A fatal check, because the next lines dereference read.
                ASSERT_TRUE(read.has_value()) << text;
                // Rounding to two decimals moves a value by at most 0.005. The relative part
                // leaves room for the nearest float to the decimal text, and grows with the value
                // as float spacing does.
                ASSERT_LE(std::abs(*read - value), 0.005f + std::abs(value) * 1e-6f) << text;
                // The second text must equal the first, signs included: -0.001 shows as "-0.00",
                // reads as -0.0 and has to show as "-0.00" again.
                ASSERT_EQ(info->display(*read), text);
            }
        }
    }
}

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

// A parser that followed the global locale would take "4,5" as 4.5 and stumble over the point in
// "4.5"; both directions are checked.
TEST(ParseValue, IgnoresTheGlobalLocale) {
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::optional<float> point = parse_value(resonance, "4.5");
    const std::optional<float> comma = parse_value(resonance, "4,5");
    // Both texts are parsed while the comma locale is in force; the checks wait until the previous
    // one is back.
    std::locale::global(previous);
    EXPECT_TRUE(same(point, 4.5f));
    EXPECT_FALSE(comma.has_value());
}

} // namespace
