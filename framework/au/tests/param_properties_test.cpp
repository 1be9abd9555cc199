// Parameter descriptions through the published calls, on a plug-in with the kinds, units and
// long names the effect does not have, and on per-channel ids: units and flags, names cut at a
// character boundary, choice names. The shared harness takes over every object handed out.
#include "hosted.hpp"
#include "qelt_testing/parameter_calls.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qelt_core::Curve;
using qelt_core::ParamInfo;
using qelt_core::ParamKind;
using namespace qelt_testing;

constexpr AudioUnitParameterOptions kLog = 1u << 22;

// ---- A plug-in with the kinds, units and names the effect does not have -----------------------

constexpr std::string_view kLevels[] = {"Low", "Mid", "High"};
constexpr std::string_view kSixty = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij";
constexpr std::string_view kAccent = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij\xC3\xA9";
constexpr std::string_view kEuro = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghi\xE2\x82\xAC"
                                   "x";
constexpr std::string_view kFiftyOne = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijk";

constexpr std::array<ParamInfo, 12> kCatalogue{{
    {.id = "enabled", .name = "Enabled", .unit = "dB", .kind = ParamKind::Toggle},
    {.id = "amount", .name = "Amount", .unit = "%", .max = 100.0f},
    {.id = "time",
     .name = "Time",
     .unit = "s",
     .min = 0.01f,
     .max = 10.0f,
     .default_value = 1.0f,
     .curve = Curve::Log},
    {.id = "odd", .name = "Odd", .unit = "db"},
    {.id = "level", .name = "Level", .choices = kLevels, .max = 2.0f, .kind = ParamKind::Choice},
    {.id = "glow",
     .name = "Glow",
     .min = 0.001f,
     .default_value = 0.001f,
     .kind = ParamKind::Meter,
     .curve = Curve::Log},
    {.id = "sixty", .name = kSixty},
    {.id = "accent", .name = kAccent},
    {.id = "euro", .name = kEuro},
    {.id = "fifty-one", .name = kFiftyOne},
    {.id = "greeting",
     .name = "Gr\xC3\xBC\xC3\x9F"
             "e"},
    {.id = "angle", .name = "Angle", .unit = "°", .max = 360.0f},
}};

class Catalogue {
public:
    Catalogue() : params_(qelt_core::ParamSet::with_channels(kCatalogue, 64)) {}
    static qelt_core::Layout layout() { return {{{"In", qelt_core::Range{1, 64}}}, {}}; }
    qelt_core::ParamSet params() const { return params_; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {}

private:
    qelt_core::ParamSet params_;
};

struct WordCase {
    AudioUnitParameterID id;
    AudioUnitParameterUnit unit;
    AudioUnitParameterOptions flags;
};

TEST(ParameterInfo, UnitsComeFromTheKindOrTheExactUnitText) {
    const WordCase cases[] = {
        {0, kAudioUnitParameterUnit_Boolean, 0xC8000010}, // a toggle ignores its unit text
        {128, kAudioUnitParameterUnit_Percent, 0xC8000010},
        {256, kAudioUnitParameterUnit_Seconds, 0xC8000010 | kLog},
        {384, kAudioUnitParameterUnit_Generic, 0xC8000010}, // "db" is not "dB"
        {512, kAudioUnitParameterUnit_Indexed, 0xC8200010},
        {640, kAudioUnitParameterUnit_Generic, 0x48008010 | kLog},
        {1408, kAudioUnitParameterUnit_Degrees, 0xC8000010},
    };
    Unit unit(qelt_test::component_of<Catalogue>());
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.id);
        Described d = describe(unit, c.id);
        ASSERT_EQ(d.status, noErr);
        take_cf_name(d.info);
        EXPECT_EQ(d.info.unit, c.unit);
        EXPECT_EQ(d.info.flags, c.flags) << std::hex << d.info.flags;
    }
}

// The fixed field holds at most 51 bytes and never half a character; the CF name is whole.
TEST(ParameterInfo, LongNamesAreCutAtACharacterBoundaryInTheFixedFieldOnly) {
    struct Case {
        AudioUnitParameterID id;
        std::string_view full;
        std::size_t kept;
    };
    const Case cases[] = {
        {768, kSixty, 51},
        {896, kAccent, 50},    // the two-byte character would straddle byte 51
        {1024, kEuro, 49},     // so would the three-byte one
        {1152, kFiftyOne, 51}, // exactly fits
    };
    Unit unit(qelt_test::component_of<Catalogue>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Described d = describe(unit, c.id);
        ASSERT_EQ(d.status, noErr);
        EXPECT_EQ(std::string(d.info.name), std::string(c.full.substr(0, c.kept)));
        for (std::size_t i = c.kept; i < sizeof d.info.name; ++i)
            ASSERT_EQ(d.info.name[i], 0);
        EXPECT_EQ(take_cf_name(d.info), std::string(c.full));
    }
}

TEST(ParameterInfo, PerChannelIdsAreNamedByChannelFromOne) {
    Unit unit(qelt_test::component_of<qelt_test::PerChannel>());
    for (const auto& [id, name] : {std::pair{256u, "Trim 1"}, std::pair{257u, "Trim 2"}}) {
        Described d = describe(unit, id);
        ASSERT_EQ(d.status, noErr);
        EXPECT_STREQ(d.info.name, name);
        EXPECT_EQ(take_cf_name(d.info), name);
    }
    EXPECT_EQ(describe(unit, 258).status, kAudioUnitErr_InvalidParameter);
}

// ---- Choice names --------------------------------------------------------------------------

TEST(ParameterValueStrings, AChoiceGivesItsNamesInOrder) {
    Unit catalogue(qelt_test::component_of<Catalogue>());
    EXPECT_EQ(value_strings(catalogue, 512), (std::vector<std::string>{"Low", "Mid", "High"}));
}

// ---- Value text ------------------------------------------------------------------------------

// The unit's symbol is shown after the number and read back typed against it or apart.
TEST(ParameterValueText, DegreesShowAndReadBackWithTheirSymbol) {
    Unit unit(qelt_test::component_of<Catalogue>());
    EXPECT_EQ(string_from_value(unit, 1408, 90.0f).text, "90.00 \u00B0");
    for (const std::string typed : {"90\u00B0", "90 \u00B0", "90.00 \u00B0"}) {
        SCOPED_TRACE(typed);
        const CFStringRef text = cf(typed);
        const Parsed p = value_from_string(unit, 1408, text);
        CFRelease(text);
        EXPECT_EQ(p.status, noErr);
        EXPECT_EQ(p.value, 90.0f);
    }
    const CFStringRef text = cf("\u00B090");
    EXPECT_EQ(value_from_string(unit, 1408, text).status, kAudioUnitErr_InvalidPropertyValue);
    CFRelease(text);
}

// ---- Names cut to a length --------------------------------------------------------------------

TEST(ParameterIDName, DropsWholeCharactersUntilTheNameFits) {
    struct Case {
        AudioUnitParameterID id;
        SInt32 desired;
        const char* name;
    };
    // "Grüße" is 7 bytes; a cut never splits ü or ß.
    const Case greeting_cases[] = {
        {1280, 6, "Gr\xC3\xBC\xC3\x9F"},
        {1280, 5, "Gr\xC3\xBC"},
        {1280, 4, "Gr\xC3\xBC"},
        {1280, 3, "Gr"},
        {1280, 2, "Gr"},
    };
    Unit catalogue(qelt_test::component_of<Catalogue>());
    for (const Case& c : greeting_cases) {
        SCOPED_TRACE(c.desired);
        EXPECT_EQ(id_name(catalogue, c.id, c.desired).text, c.name);
    }
    Unit per_channel(qelt_test::component_of<qelt_test::PerChannel>());
    EXPECT_EQ(id_name(per_channel, 257, -1).text, "Trim 2");
}

} // namespace
