// Parameter descriptions through the published calls: the id list, each id's name, unit,
// range and flag word exactly as hosts read them, choice names, and value text both ways.
// Every CoreFoundation object handed out carries one reference, which the test takes over.
#include "host.hpp"
#include "property_calls.hpp"
#include "test_plugins.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using host::cf;
using host::get_list;
using host::text_of;
using host::Unit;
using qelt_core::Curve;
using qelt_core::ParamInfo;
using qelt_core::ParamKind;

constexpr AudioUnitScope G = kAudioUnitScope_Global;

struct Described {
    OSStatus status;
    AudioUnitParameterInfo info;
};

Described describe(AudioUnit unit, AudioUnitParameterID id) {
    Described d{};
    UInt32 size = sizeof d.info;
    d.status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, G, id, &d.info, &size);
    return d;
}

// The name the host shows, and what it must release.
std::string take_cf_name(AudioUnitParameterInfo& info) {
    EXPECT_NE(info.cfNameString, nullptr);
    EXPECT_EQ(CFGetRetainCount(info.cfNameString), 1);
    std::string name = text_of(info.cfNameString);
    CFRelease(info.cfNameString);
    info.cfNameString = nullptr;
    return name;
}

struct InfoCase {
    AudioUnitParameterID id;
    const char* name;
    AudioUnitParameterUnit unit;
    float min, max, default_value;
    AudioUnitParameterOptions flags;
};

constexpr AudioUnitParameterOptions kLog = 1u << 22;

TEST(ParameterInfo, GloamersNineParametersAsHostsSeeThem) {
    const InfoCase cases[] = {
        {0, "Sensitivity", kAudioUnitParameterUnit_Decibels, 0, 24, 12, 0xC8000010},
        {128, "Attack", kAudioUnitParameterUnit_Milliseconds, 0.1f, 200, 5, 0xC8000010 | kLog},
        {256, "Release", kAudioUnitParameterUnit_Milliseconds, 1, 2000, 150, 0xC8000010 | kLog},
        {384, "Min Freq", kAudioUnitParameterUnit_Hertz, 100, 2000, 300, 0xC8000010 | kLog},
        {512, "Max Freq", kAudioUnitParameterUnit_Hertz, 500, 8000, 2500, 0xC8000010 | kLog},
        {640, "Resonance", kAudioUnitParameterUnit_Generic, 0.5f, 12, 4, 0xC8000010},
        {768, "Direction", kAudioUnitParameterUnit_Indexed, 0, 1, 0, 0xC8200010},
        {896, "Mix", kAudioUnitParameterUnit_Generic, 0, 1, 1, 0xC8000010},
        {1024, "Envelope", kAudioUnitParameterUnit_Generic, 0, 1, 0, 0x48008010},
    };
    Unit unit(host::gloamer());
    EXPECT_EQ(get_list<AudioUnitParameterID>(unit, kAudioUnitProperty_ParameterList),
              (std::vector<AudioUnitParameterID>{0, 128, 256, 384, 512, 640, 768, 896, 1024}));
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Described d = describe(unit, c.id);
        ASSERT_EQ(d.status, noErr);
        EXPECT_STREQ(d.info.name, c.name);
        EXPECT_EQ(take_cf_name(d.info), c.name);
        EXPECT_EQ(d.info.unitName, nullptr);
        EXPECT_EQ(d.info.clumpID, 0u);
        EXPECT_EQ(d.info.unit, c.unit);
        EXPECT_EQ(d.info.minValue, c.min);
        EXPECT_EQ(d.info.maxValue, c.max);
        EXPECT_EQ(d.info.defaultValue, c.default_value);
        EXPECT_EQ(d.info.flags, c.flags) << std::hex << d.info.flags;
    }
}

TEST(ParameterInfo, IdsThatDoNotDecodeAreRefusedAndNothingIsWritten) {
    Unit unit(host::gloamer());
    for (const AudioUnitParameterID id : {129u, 1152u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        Described d{};
        d.info.cfNameString = reinterpret_cast<CFStringRef>(&d); // must stay as it was
        UInt32 size = sizeof d.info;
        EXPECT_EQ(
            AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, G, id, &d.info, &size),
            kAudioUnitErr_InvalidParameter);
        EXPECT_EQ(d.info.cfNameString, reinterpret_cast<CFStringRef>(&d));
    }
}

// ---- A plug-in with the kinds, units and names Gloamer does not have ------------------------

constexpr std::string_view kLevels[] = {"Low", "Mid", "High"};
constexpr std::string_view kSixty = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij";
constexpr std::string_view kAccent = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij\xC3\xA9";
constexpr std::string_view kEuro = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghi\xE2\x82\xAC"
                                   "x";
constexpr std::string_view kFiftyOne = "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijk";

constexpr std::array<ParamInfo, 11> kCatalogue{{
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

std::vector<std::string> value_strings(AudioUnit unit, AudioUnitParameterID id) {
    CFArrayRef array = nullptr;
    UInt32 size = sizeof array;
    EXPECT_EQ(
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueStrings, G, id, &array, &size),
        noErr);
    if (array == nullptr) return {};
    EXPECT_EQ(CFGetRetainCount(array), 1);
    std::vector<std::string> names;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        const auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i));
        EXPECT_EQ(CFGetRetainCount(name), 1); // only the array holds it
        names.push_back(text_of(name));
    }
    CFRelease(array);
    return names;
}

TEST(ParameterValueStrings, AChoiceGivesItsNamesInOrder) {
    Unit gloamer(host::gloamer());
    EXPECT_EQ(value_strings(gloamer, 768), (std::vector<std::string>{"Up", "Down"}));
    Unit catalogue(qelt_test::component_of<Catalogue>());
    EXPECT_EQ(value_strings(catalogue, 512), (std::vector<std::string>{"Low", "Mid", "High"}));
}

// ---- Value to text ---------------------------------------------------------------------------

struct Texted {
    OSStatus status;
    std::string text;
};

Texted string_from_value(AudioUnit unit, AudioUnitParameterID id, std::optional<float> value) {
    AudioUnitParameterStringFromValue io{};
    float v = value.value_or(0.0f);
    io.inParamID = id;
    io.inValue = value ? &v : nullptr;
    UInt32 size = sizeof io;
    const OSStatus status =
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue, G, 0, &io, &size);
    if (status != noErr) {
        EXPECT_EQ(io.outString, nullptr);
        return {status, {}};
    }
    EXPECT_EQ(CFGetRetainCount(io.outString), 1);
    std::string text = text_of(io.outString);
    CFRelease(io.outString);
    return {status, text};
}

TEST(ParameterStringFromValue, ShowsAnyValueAsGivenOrTheCurrentOne) {
    struct Case {
        AudioUnitParameterID id;
        std::optional<float> value;
        OSStatus status;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {256, 150.0f, noErr, "150.00 ms"},
        {256, std::nullopt, noErr, "150.00 ms"}, // the current value: the default
        {256, 5000.0f, noErr, "5000.00 ms"},     // not clamped
        {256, nan, noErr, "NaN ms"},
        {1024, std::nullopt, noErr, "0.00"},
        {768, 1.0f, noErr, "Down"},
        {768, std::nullopt, noErr, "Up"},
        {0, -0.001f, noErr, "-0.00 dB"},
        {129, 1.0f, kAudioUnitErr_InvalidParameter, ""},
        {1152, std::nullopt, kAudioUnitErr_InvalidParameter, ""},
    };
    Unit unit(host::gloamer());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.text);
        const Texted t = string_from_value(unit, c.id, c.value);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.text, c.text);
    }
}

TEST(ParameterStringFromValue, TheCurrentValueIsLive) {
    Unit unit(host::gloamer());
    ASSERT_EQ(AudioUnitSetParameter(unit, 896, G, 0, 0.25f, 0), noErr);
    EXPECT_EQ(string_from_value(unit, 896, std::nullopt).text, "0.25");
}

// ---- Names cut to a length --------------------------------------------------------------------

Texted id_name(AudioUnit unit, AudioUnitParameterID id, SInt32 desired) {
    AudioUnitParameterNameInfo io{};
    io.inID = id;
    io.inDesiredLength = desired;
    UInt32 size = sizeof io;
    const OSStatus status =
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterIDName, G, 0, &io, &size);
    if (status != noErr) {
        EXPECT_EQ(io.outName, nullptr);
        return {status, {}};
    }
    EXPECT_EQ(CFGetRetainCount(io.outName), 1);
    std::string text = text_of(io.outName);
    CFRelease(io.outName);
    return {status, text};
}

TEST(ParameterIDName, DropsWholeCharactersUntilTheNameFits) {
    struct Case {
        AudioUnitParameterID id;
        SInt32 desired;
        const char* name;
    };
    const Case gloamer_cases[] = {
        {384, kAudioUnitParameterName_Full, "Min Freq"},
        {384, 0, "Min Freq"},
        {384, -7, "Min Freq"},
        {384, 8, "Min Freq"},
        {384, 100, "Min Freq"},
        {384, 4, "Min "},
        {384, 3, "Min"},
        {384, 1, "M"},
    };
    Unit unit(host::gloamer());
    for (const Case& c : gloamer_cases) {
        SCOPED_TRACE(c.desired);
        EXPECT_EQ(id_name(unit, c.id, c.desired).text, c.name);
    }
    EXPECT_EQ(id_name(unit, 129, -1).status, kAudioUnitErr_InvalidParameter);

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

// ---- Text to value
// -------------------------------------------------------------------------------

struct Parsed {
    OSStatus status;
    float value;
};

Parsed value_from_string(AudioUnit unit, AudioUnitParameterID id, CFStringRef text) {
    AudioUnitParameterValueFromString io{};
    io.inParamID = id;
    io.inString = text;
    io.outValue = -12345.0f;
    UInt32 size = sizeof io;
    const OSStatus status =
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueFromString, G, 0, &io, &size);
    EXPECT_EQ(io.inString, text);
    return {status, io.outValue};
}

TEST(ParameterValueFromString, ReadsTypedTextUnclampedAndRefusesWhatIsNoValue) {
    struct Case {
        const char* what;
        AudioUnitParameterID id;
        std::optional<std::string> text; // absent: a null string
        OSStatus status;
        float value;
    };
    const Case cases[] = {
        {"a choice name", 768, "down", noErr, 1.0f},
        {"with its unit", 256, "150.00 ms", noErr, 150.0f},
        {"outside the range", 256, "5000", noErr, 5000.0f},
        {"no number", 256, "fast", kAudioUnitErr_InvalidPropertyValue, -12345.0f},
        {"a null string", 256, std::nullopt, kAudioUnitErr_InvalidPropertyValue, -12345.0f},
        {"the id before the text", 5, std::nullopt, kAudioUnitErr_InvalidParameter, -12345.0f},
        {"1023 bytes are read", 896, "0.5" + std::string(1020, ' '), noErr, 0.5f},
        {"1024 bytes are too long", 896, "0.5" + std::string(1021, ' '),
         kAudioUnitErr_InvalidPropertyValue, -12345.0f},
    };
    Unit unit(host::gloamer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CFStringRef text = c.text ? cf(*c.text) : nullptr;
        const Parsed p = value_from_string(unit, c.id, text);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.value, c.value);
        if (text != nullptr) {
            EXPECT_EQ(CFGetRetainCount(text), 1); // borrowed, not released
            CFRelease(text);
        }
    }
}

// The text gives the value as typed; the parameter call that applies it is what clamps.
TEST(ParameterValueFromString, TheHostsParameterSetClampsWhatTheTextGave) {
    Unit unit(host::gloamer());
    const CFStringRef text = cf("5000 ms");
    const Parsed p = value_from_string(unit, 256, text);
    CFRelease(text);
    ASSERT_EQ(p.status, noErr);
    ASSERT_EQ(p.value, 5000.0f);
    ASSERT_EQ(AudioUnitSetParameter(unit, 256, G, 0, p.value, 0), noErr);
    AudioUnitParameterValue stored = 0.0f;
    ASSERT_EQ(AudioUnitGetParameter(unit, 256, G, 0, &stored), noErr);
    EXPECT_EQ(stored, 2000.0f);
}

TEST(ParameterValueFromString, AnObjectThatIsNotAStringIsRefused) {
    Unit unit(host::gloamer());
    const SInt32 five = 5;
    const CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &five);
    const Parsed p = value_from_string(unit, 256, reinterpret_cast<CFStringRef>(number));
    EXPECT_EQ(p.status, kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(CFGetRetainCount(number), 1);
    CFRelease(number);
}

} // namespace
