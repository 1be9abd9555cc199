// The module's generated files on their own: the data of a class info laid out as Apple's
// writer lays it out, texts escaped, the Info.plist's names and version, and presets made
// through a component's published calls, per-channel settings on every channel included.
#include "qelt_au/component_files.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <qelt_core/state.hpp>

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

namespace {

using qelt_core::Identity;

// The values that the expectations below are built from: three codes of four characters, and a
// version whose parts all differ, so that swapped parts would show.
constexpr Identity test_identity{.name = "Probe",
                                 .maker = "Qelt",
                                 .description = "A probe.",
                                 .licence = "http://opensource.org/licenses/ISC",
                                 .bundle_id = "com.qelt.Probe",
                                 .version = {.major = 1, .minor = 2, .patch = 3},
                                 .au_type = "aufx",
                                 .au_subtype = "Prb1",
                                 .au_manufacturer = "Qelt",
                                 .lv2_uri = "urn:qelt:test:probe",
                                 .lv2_class = "UtilityPlugin",
                                 .lv2_variants = {}};

// The text between <data> and </data>: lines of at most 68 characters, each after a tab.
std::string data_section(const std::string& xml) {
    // The 7 skips the tag and its line break, so the result starts at the first line's tab. With
    // no data the closing tag follows at once and the result is empty.
    const std::size_t start = xml.find("<data>\n") + 7;
    return xml.substr(start, xml.find("\t</data>") - start);
}

// Wraps the unbroken base64 of a case in the layout expected of the writer; empty input gives no
// lines.
std::string lines_of(const std::string& base64) {
    std::string out;
    for (std::size_t i = 0; i < base64.size(); i += 68)
        out += "\t" + base64.substr(i, 68) + "\n";
    return out;
}

// The sizes sit at the edges: 1 and 2 bytes need padding, 3 do not, and 4 start a second group. 51
// bytes fill one line of 68 characters exactly, 52 push "Mw==" onto a second line, and 84 give 112
// characters, split into 68 and 44.
TEST(AuPresetXml, DataIsBase64InLinesOf68) {
    struct Case {
        std::size_t bytes;
        const char* base64; // of the bytes 0, 1, 2, ...
    };
    const Case cases[] = {
        {0, ""},
        {1, "AA=="},
        {2, "AAE="},
        {3, "AAEC"},
        {4, "AAECAw=="},
        {51, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy"},
        {52, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMw=="},
        {84, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
             "P0BBQkNERUZHSElKS0xNTk9QUVJT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        qelt_au::ClassInfoFields fields;
        fields.data.resize(c.bytes);
        // Fills the data with 0, 1, 2 and so on, the bytes that the expected texts encode.
        std::iota(fields.data.begin(), fields.data.end(), std::uint8_t{0});
        EXPECT_EQ(data_section(qelt_au::aupreset_xml(fields)), lines_of(c.base64));
    }
}

TEST(AuPresetXml, EntriesInTheOrderOfAClassInfoGetWithTextsEscaped) {
    // 1635083896 is 0x61756678, the bytes of "aufx" as one number. The subtype of -2 shows that a
    // code with its top bit set is written with its sign.
    const qelt_au::ClassInfoFields fields{.version = 0,
                                          .type = 1635083896,
                                          .subtype = -2,
                                          .manufacturer = 3,
                                          .name = "Bass & <Wah>",
                                          .data = {}};
    const std::string xml = qelt_au::aupreset_xml(fields);
    // One search for the whole run checks the order of the entries and that nothing stands between
    // them, which separate searches would miss.
    EXPECT_NE(xml.find("\t<key>version</key>\n\t<integer>0</integer>\n"
                       "\t<key>type</key>\n\t<integer>1635083896</integer>\n"
                       "\t<key>subtype</key>\n\t<integer>-2</integer>\n"
                       "\t<key>manufacturer</key>\n\t<integer>3</integer>\n"
                       "\t<key>name</key>\n\t<string>Bass &amp; &lt;Wah&gt;</string>\n"
                       "\t<key>data</key>\n"),
              std::string::npos)
        << xml;
}

TEST(InfoPlist, NamesTheFactoryTheComponentAndItsVersion) {
    const std::string plist = qelt_au::info_plist(test_identity);
    // The tabs tell the levels apart: one for the bundle's own keys, three for those of the
    // component's entry.
    for (const char* entry : {
             "<key>CFBundleExecutable</key>\n\t<string>Probe</string>",
             "<key>CFBundleIdentifier</key>\n\t<string>com.qelt.Probe</string>",
             "<key>CFBundleShortVersionString</key>\n\t<string>1.2.3</string>",
             "<key>type</key>\n\t\t\t<string>aufx</string>",
             "<key>subtype</key>\n\t\t\t<string>Prb1</string>",
             "<key>name</key>\n\t\t\t<string>Qelt: Probe</string>",
             "<key>version</key>\n\t\t\t<integer>66051</integer>", // 1 << 16 | 2 << 8 | 3
             "<key>factoryFunction</key>\n\t\t\t<string>ProbeFactory</string>",
         })
        EXPECT_NE(plist.find(entry), std::string::npos) << entry << "\n" << plist;
}

TEST(InfoPlist, ACodeOfOtherThanFourCharactersIsATableError) {
    // Too short, too long and empty. Only the subtype is changed, on a fresh copy each time, so
    // the other codes stay valid and cannot cause the throw.
    for (const std::string_view code : {"Prb", "Prb12", ""}) {
        Identity identity = test_identity;
        identity.au_subtype = code;
        EXPECT_THROW((void)qelt_au::info_plist(identity), qelt_core::TableError) << code;
    }
}

// A per-channel row takes the setting on every channel the instance has, as the preset's
// declaration says.
TEST(PresetClassInfo, IsTheClassInfoOfAnInstanceHoldingThePreset) {
    // "a" is left out on purpose, to show that a parameter without a setting keeps its default.
    // Both values are exact in binary, so the comparisons below need no tolerance.
    const std::array<qelt_core::Setting, 2> settings{{{"b", 0.25f}, {"trim", 0.5f}}};
    const qelt_core::Preset preset{.name = "Half", .key = "half", .settings = settings};
    const qelt_au::ClassInfoFields fields =
        qelt_au::preset_class_info(&qelt_au::factory<qelt_testing::PerChannel>, test_identity,
                                   qelt_testing::kPerChannelTable, preset);
    EXPECT_EQ(fields.version, 0);
    // The field is signed and four_cc gives the unsigned form, so the cast brings the same bits
    // back for comparing.
    EXPECT_EQ(static_cast<std::uint32_t>(fields.type), qelt_core::four_cc("aufx"));
    EXPECT_EQ(static_cast<std::uint32_t>(fields.subtype), qelt_core::four_cc("Prb1"));
    // The name reached the instance through the present preset, so this also checks that step.
    EXPECT_EQ(fields.name, "Half");

    // The data is checked by loading it into a separate effect, not by comparing bytes, so the
    // test does not depend on the blob's layout. Two channels are set so that both values of
    // "trim" can be read.
    qelt_testing::PerChannel effect;
    effect.params().set_channels(2);
    // Stops the test on refusal, since the values below would then say nothing about the preset.
    ASSERT_TRUE(qelt_core::load(effect.params(), fields.data));
    EXPECT_EQ(effect.params().at(0).get(), 0.0f); // "a", not named: its default
    EXPECT_EQ(effect.params().at(1).get(), 0.25f);
    EXPECT_EQ(effect.params().at(2).get_ch(0), 0.5f);
    // The second channel is set only by the loop over further channels in preset_class_info;
    // channel 0 alone would pass without it.
    EXPECT_EQ(effect.params().at(2).get_ch(1), 0.5f);
}

TEST(PresetClassInfo, ASettingOfNoParameterOrOfAMeterIsATableError) {
    const std::array<qelt_core::Setting, 1> unknown{{{"volume", 1.0f}}};
    const std::array<qelt_core::Setting, 1> meter{{{"level", 1.0f}}};
    // Each list holds a single setting, so the throw can only come from that one. Both cases give
    // the same exception type, and the id is printed to tell them apart.
    for (const auto& settings : {std::span<const qelt_core::Setting>(unknown),
                                 std::span<const qelt_core::Setting>(meter)}) {
        const qelt_core::Preset preset{.name = "P", .key = "p", .settings = settings};
        EXPECT_THROW((void)qelt_au::preset_class_info(&qelt_au::factory<qelt_testing::Probe>,
                                                      test_identity, qelt_testing::kProbeTable,
                                                      preset),
                     qelt_core::TableError)
            << settings[0].id;
    }
}

} // namespace
