// Parameter descriptions through the published calls: the id list, each id's name, unit,
// range and flag word exactly as hosts read them, choice names, and value text both ways.
// Every CoreFoundation object handed out carries one reference, which the test takes over.
#include "gloamer_module.hpp"
#include "qelt_testing/parameter_calls.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace qelt_testing;

// One expected row per parameter id. The numbers are compared for exact equality, so a changed
// range, default or flag bit in the plug-in must be changed here too.
struct InfoCase {
    AudioUnitParameterID id;
    const char* name;
    AudioUnitParameterUnit unit;
    float min, max, default_value;
    AudioUnitParameterOptions flags;
};

// Added with a bitwise or to the common flag word of four of the nine rows, for example 0xC8000010
// | 0x00400000 = 0xC8400010.
constexpr AudioUnitParameterOptions kLog = 1u << 22;

// The ids step by 128, so the parameter at index n has id n * 128: index 3, Min Freq, is 384, and
// the last, index 8, is 1024.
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
    Unit unit(gloamer());
    // Comparing vectors checks the order and the count as well as the ids, so a parameter added,
    // dropped or moved fails here before the single rows are read.
    EXPECT_EQ(get_list<AudioUnitParameterID>(unit, kAudioUnitProperty_ParameterList),
              (std::vector<AudioUnitParameterID>{0, 128, 256, 384, 512, 640, 768, 896, 1024}));
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Described d = describe(unit, c.id);
        // A failed description ends the whole test, because the fields compared below would then
        // mean nothing.
        ASSERT_EQ(d.status, noErr);
        EXPECT_STREQ(d.info.name, c.name);
        // The name is published twice, as a char array and as a CoreFoundation string, and both
        // must agree. This call also takes over the string's reference, so it belongs once after
        // each successful describe.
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

// An id must be an exact multiple of 128 with an index below 9. 129 is index 1 with 1 left over, 1
// is index 0 with 1 left over, and 1152 is 9 * 128, one past the last index.
TEST(ParameterInfo, IdsThatDoNotDecodeAreRefusedAndNothingIsWritten) {
    Unit unit(gloamer());
    for (const AudioUnitParameterID id : {129u, 1152u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        Described d{};
        // The address of d serves only as a recognisable non-null marker. It is compared and never
        // used as a string, so it must not be released.
        d.info.cfNameString = reinterpret_cast<CFStringRef>(&d); // must stay as it was
        UInt32 size = sizeof d.info;
        EXPECT_EQ(
            AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, G, id, &d.info, &size),
            kAudioUnitErr_InvalidParameter);
        EXPECT_EQ(d.info.cfNameString, reinterpret_cast<CFStringRef>(&d));
    }
}

// ---- Choice names --------------------------------------------------------------------------

TEST(ParameterValueStrings, AChoiceGivesItsNamesInOrder) {
    Unit unit(gloamer());
    EXPECT_EQ(value_strings(unit, 768), (std::vector<std::string>{"Up", "Down"}));
}

// ---- Value to text ---------------------------------------------------------------------------
TEST(ParameterStringFromValue, ShowsAnyValueAsGivenOrTheCurrentOne) {
    struct Case {
        AudioUnitParameterID id;
        // An absent value asks for the text of the parameter's current value instead of a given
        // one.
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
    // One instance serves all the cases because showing a text sets nothing. That is why the rows
    // without a value can expect the defaults: 150 for id 256, and 0 for 768 and 1024.
    Unit unit(gloamer());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.text);
        const Texted t = string_from_value(unit, c.id, c.value);
        EXPECT_EQ(t.status, c.status);
        // Refused ids expect an empty text. The row for -0.001 shows that the sign survives
        // rounding to two decimals, giving "-0.00 dB".
        EXPECT_EQ(t.text, c.text);
    }
}

TEST(ParameterStringFromValue, TheCurrentValueIsLive) {
    Unit unit(gloamer());
    // 0.25 differs from Mix's default of 1, so an answer taken from the default instead of the
    // live value would fail.
    ASSERT_EQ(AudioUnitSetParameter(unit, 896, G, 0, 0.25f, 0), noErr);
    EXPECT_EQ(string_from_value(unit, 896, std::nullopt).text, "0.25");
}

// ---- Names cut to a length --------------------------------------------------------------------

TEST(ParameterIDName, DropsWholeCharactersUntilTheNameFits) {
    struct Case {
        AudioUnitParameterID id;
        // Zero and negative lengths ask for the full name, and so does a length of 8 or more, as
        // "Min Freq" has 8 characters. A cut does not trim: 4 keeps the space in "Min ", and 3
        // gives "Min".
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
    Unit unit(gloamer());
    for (const Case& c : gloamer_cases) {
        SCOPED_TRACE(c.desired);
        EXPECT_EQ(id_name(unit, c.id, c.desired).text, c.name);
    }
    EXPECT_EQ(id_name(unit, 129, -1).status, kAudioUnitErr_InvalidParameter);
}

// ---- Text to value
// -------------------------------------------------------------------------------

TEST(ParameterValueFromString, ReadsTypedTextUnclampedAndRefusesWhatIsNoValue) {
    struct Case {
        const char* what;
        AudioUnitParameterID id;
        std::optional<std::string> text; // absent: a null string
        OSStatus status;
        // Refusals expect -12345, a number that none of the texts spells, so a value produced in
        // spite of the refusal would show.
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
    Unit unit(gloamer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An absent text becomes a null string reference, which must come back as a refusal. The
        // id is examined before the text, so id 5 with a null string reports the parameter error.
        const CFStringRef text = c.text ? cf(*c.text) : nullptr;
        const Parsed p = value_from_string(unit, c.id, text);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.value, c.value);
        // CFRelease must not be given null, so the case without a string skips this block.
        if (text != nullptr) {
            EXPECT_EQ(CFGetRetainCount(text), 1); // borrowed, not released
            CFRelease(text);
        }
    }
}

// The text gives the value as typed; the parameter call that applies it is what clamps.
TEST(ParameterValueFromString, TheHostsParameterSetClampsWhatTheTextGave) {
    Unit unit(gloamer());
    const CFStringRef text = cf("5000 ms");
    const Parsed p = value_from_string(unit, 256, text);
    // The release comes before the assertions, since a failing ASSERT returns from the test at
    // once and would leak the string.
    CFRelease(text);
    ASSERT_EQ(p.status, noErr);
    ASSERT_EQ(p.value, 5000.0f);
    ASSERT_EQ(AudioUnitSetParameter(unit, 256, G, 0, p.value, 0), noErr);
    // Zero lies below Release's minimum of 1, so it cannot be mistaken for a stored value.
    AudioUnitParameterValue stored = 0.0f;
    ASSERT_EQ(AudioUnitGetParameter(unit, 256, G, 0, &stored), noErr);
    EXPECT_EQ(stored, 2000.0f);
}

// The cast hides from the compiler that this is a number, so only the object's runtime type can
// tell the call that it holds no text.
TEST(ParameterValueFromString, AnObjectThatIsNotAStringIsRefused) {
    Unit unit(gloamer());
    const SInt32 five = 5;
    const CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &five);
    const Parsed p = value_from_string(unit, 256, reinterpret_cast<CFStringRef>(number));
    EXPECT_EQ(p.status, kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(CFGetRetainCount(number), 1);
    CFRelease(number);
}

} // namespace
