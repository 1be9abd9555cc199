// qelt-host as a user runs it: the binary, real files in a temporary folder.
#include "component_facts.hpp"
#include "fixture.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

// ---- render ----------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    const char* file;
    // A libsndfile format word: container and sample encoding combined with a bitwise or. The same
    // value is used to write the input and is later compared with the format of the output, so a
    // case covers both at once.
    int format;
    int channels;
    double tolerance; // the output's own quantisation
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name with
// it. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// The GoogleTest fixture base already comes in through QeltHost, which TEST_F uses on its own
// below. WithParamInterface therefore adds just GetParam(), where TestWithParam would bring in a
// second Test base.
class QeltHostRender : public QeltHost, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(QeltHostRender, OutputMatchesRenderingThroughTheApiInTheInputsFormat) {
    const FormatCase& c = GetParam();
    const fs::path in = input(c.channels, c.format, c.file, 22050);
    // The output borrows the input's extension, so in.aiff is rendered to out.aiff and the
    // container asked for by name agrees with the format expected below.
    const fs::path out = dir / (std::string("out") + fs::path(c.file).extension().string());
    const HostRun run = run_host(with({"render", in, out, "--block", "256"}, kSettings));
    ASSERT_EQ(run.status, 0) << run.err;

    const Sound source = read_sound(in);
    const Sound rendered = read_sound(out);
    EXPECT_EQ(rendered.format, c.format);
    EXPECT_EQ(rendered.rate, 44100);
    ApiSettings settings = kApiSettings;
    // Has to equal the --block value given to the tool, so that the tool and the reference hand
    // the component the same run of block sizes.
    settings.block = 256;
    // The effect's tail is rendered after the input, as a DAW's bounce does.
    const Planar expected =
        render_through_api(padded(source.channels, kTailFrames), 44100.0, settings);
    // The tolerance is one step of the output's sample format: 1/32768 for 16 bits, 1/8388608
    // (2^-23) for 24 bits. The float cases carry 0.0, which demands identical samples, as nothing
    // is rounded when they are written.
    EXPECT_LE(max_difference(rendered.channels, expected), c.tolerance);
    // Guards the comparison above. If the tool and the reference both handed the input back
    // unchanged, they would still agree with each other; a difference over 0.01 from the padded
    // input shows that the effect ran.
    EXPECT_GT(max_difference(rendered.channels, padded(source.channels, kTailFrames)), 0.01)
        << "nothing was rendered";
}

// The last argument turns each case's name into the test's suffix. GoogleTest needs these names to
// be unique within the suite and made of letters, digits and underscores, so a new case must keep
// to that.
INSTANTIATE_TEST_SUITE_P(
    Formats, QeltHostRender,
    ::testing::Values(
        FormatCase{"wav_float_stereo", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0.0},
        FormatCase{"wav_pcm16_mono", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1.0 / 32768},
        FormatCase{"aiff_pcm24_six", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6,
                   1.0 / 8388608},
        FormatCase{"flac_pcm16_stereo", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2,
                   1.0 / 32768},
        FormatCase{"wav_float_64", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 64, 0.0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(QeltHost, FloatOutputWhenAskedIsExact) {
    // The input is 16-bit on purpose. An output that followed the input's format, as in the
    // parameterised test above, would be 16-bit too and fail the format check, so --float must
    // override that.
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HostRun run =
        run_host(with({"render", in, dir / "out.wav", "--float", "--no-tail"}, kSettings));
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound rendered = read_sound(dir / "out.wav");
    EXPECT_EQ(rendered.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // With --no-tail the output is as long as the input, so the reference is rendered from the
    // unpadded channels. Float output rounds nothing, hence the demand for a difference of exactly
    // zero.
    EXPECT_EQ(max_difference(rendered.channels,
                             render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
              0.0);
}

TEST_F(QeltHost, SummaryWithoutProgressBarWhenNotATerminal) {
    const HostRun run = run_host({"render", input(), dir / "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The test's evidence that no progress bar was drawn: the error stream has to stay empty,
    // while the summary is looked for on standard output.
    EXPECT_EQ(run.err, "");
    for (const char* expected : {"duration  1.000 s", "input     peak ", "output    peak ", " RMS ",
                                 "meter     Envelope ", "x real time"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << " in\n" << run.out;
}

TEST_F(QeltHost, BypassPassesTheInputThrough) {
    const fs::path in = input();
    // The settings are passed along with --bypass, so the test also shows that bypass wins over
    // them. --no-tail keeps the output as long as the input, so the two can be compared sample for
    // sample.
    const HostRun run =
        run_host(with({"render", in, dir / "out.wav", "--bypass", "--no-tail"}, kSettings));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(max_difference(read_sound(dir / "out.wav").channels, read_sound(in).channels), 0.0);
}

// ---- errors ----------------------------------------------------------------------------------

// A copy of the component, with its Info.plist as given, in a folder of its own.
fs::path component_copy(const TempDir& dir, const std::string& info_plist, bool library = true) {
    // The folder's name is fixed, so a test can make one copy per temporary folder. A second call
    // with the library would throw, because copy_file refuses a target that exists.
    const fs::path folder = dir / "component";
    fs::create_directories(folder);
    // The copy keeps the built module's file name, as the expected messages in kErrors and the
    // path checks further down are built from that name.
    const fs::path module = folder / built_component().file_name();
    if (library)
        fs::copy_file(built_component().module, module);
    else
        write_text(module, "not machine code\n");
    // An empty text means that no Info.plist is made, not that one of zero bytes is written. The
    // no_info_plist case depends on this.
    if (!info_plist.empty()) write_text(folder / "Info.plist", info_plist);
    return module;
}

std::string info_plist(const std::string& entries) {
    // The entries go into the top-level dict as they are, without escaping, so callers must pass
    // complete key and value elements. The nested-array test further down uses this to put a very
    // deep value under a key.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

// The built component's AudioComponents entry, naming `factory` as its factory.
std::string entry_with_factory(const std::string& factory) {
    // Type, subtype, manufacturer and name are taken from the built component, so the entry
    // describes the copied module correctly and the factory name is the one thing a test can get
    // wrong through it.
    const ComponentFacts& c = built_component();
    return info_plist("<key>AudioComponents</key><array><dict>"
                      "<key>type</key><string>" +
                      c.type +
                      "</string>"
                      "<key>subtype</key><string>" +
                      c.subtype +
                      "</string>"
                      "<key>manufacturer</key><string>" +
                      c.manufacturer +
                      "</string>"
                      "<key>name</key><string>" +
                      c.name +
                      "</string>"
                      "<key>version</key><integer>65536</integer>"
                      "<key>factoryFunction</key><string>" +
                      factory +
                      "</string>"
                      "</dict></array>");
}

// The built component's own entry.
std::string own_entry() {
    return entry_with_factory(built_component().factory);
}

// A preset saved by the tool, with one piece of its XML replaced.
fs::path edited_preset(const TempDir& dir, const std::string& from, const std::string& to) {
    const fs::path file = dir / "edited.aupreset";
    // EXPECT is used here and not ASSERT because ASSERT returns from the function without a value,
    // which does not compile in one that returns a path. A failure is recorded and the function
    // carries on.
    EXPECT_EQ(run_host({"preset", "save", file}).status, 0);
    std::string xml = read_text(file);
    // The first occurrence is the one replaced, so the piece should be specific enough to hit the
    // right place. A piece that is not found fails the test at this point, which keeps a case from
    // quietly running on an unedited preset.
    const auto at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The check is needed even after the expectation above, which does not stop the function:
    // replace() throws out_of_range when given npos.
    if (at != std::string::npos) xml.replace(at, from.size(), to);
    write_text(file, xml);
    return file;
}

// Another component's subtype: the built one's with its first letter changed.
std::string other_subtype() {
    std::string code = built_component().subtype;
    // The two-way choice makes the result differ whatever the first letter is: abcd becomes Xbcd,
    // while Xbcd becomes Ybcd. Replacing with X alone would leave a code that starts with X
    // unchanged.
    code[0] = code[0] == 'X' ? 'Y' : 'X';
    return code;
}

struct ErrorCase {
    const char* name;
    // A function and not a ready list, because the paths depend on the temporary folder of the
    // running test. Calling it also puts the case's files in place, so it must run before the tool
    // starts.
    std::function<std::vector<std::string>(const TempDir&, const fs::path& in)> args;
    std::vector<std::string> message; // every piece must appear in the one line
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// As with QeltHostRender, the parameter is mixed into the fixture, so the cases can use the
// temporary folder and input().
class QeltHostErrors : public QeltHost, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(QeltHostErrors, OneLineNamingTheProblemAndNonZeroExitAndNothingWritten) {
    const ErrorCase& c = GetParam();
    // Made for every case, though several ignore it. Cases about options, presets or the component
    // need an input that is fine in itself, so that the error reported is the one they provoke.
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 4410);
    // The arguments are evaluated first: c.args() writes the broken files or saves the preset, and
    // then run_host starts the tool on them.
    const HostRun run = run_host(c.args(dir, in));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(lines(run.err), 1) << run.err;
    // rfind with position 0 tests for a prefix: it can match at the very start or not at all, so a
    // result of 0 means that the line begins with the tool's name.
    EXPECT_EQ(run.err.rfind("qelt-host: ", 0), 0u) << run.err;
    for (const std::string& piece : c.message)
        EXPECT_NE(run.err.find(piece), std::string::npos) << piece << " in: " << run.err;
    // The render cases all name out.wav as their output, and this check relies on that. A new
    // render case must use the same name, or the check would look at a file nobody was going to
    // write.
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << "rendered despite the error";
}

// The expected messages are put together when this vector is initialised, before main runs, so
// built_component() has to work that early. The lambdas run later, inside their own tests.
const std::vector<ErrorCase> kErrors{
    {"missing_component",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // The explicit return type of these lambdas is needed: a braced list has no type to
         // deduce, and with it the paths in the list convert to strings.
         return {"render", in, d / "out.wav", "--component", d / "Nowhere.so"};
     },
     {"Nowhere.so: no such file"}},
    {"not_a_library",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         // The Info.plist is correct and only the module is replaced by text, so the tool gets
         // past the description and fails when it tries to load the library.
         return {"info", component_copy(d, own_entry(), false)};
     },
     {built_component().file_name() + ": not a loadable library"}},
    {"no_such_factory",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         // The opposite of the case before: a real library that loads, described by an entry whose
         // factory name it does not export. The message must repeat that name.
         return {"validate", component_copy(d, entry_with_factory("NoSuchFactory"))};
     },
     {"no factory function NoSuchFactory"}},
    {"no_audio_components_entry",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         // A well-formed property list with an unrelated key, so what is reported is the missing
         // entry and not a damaged file.
         return {"info",
                 component_copy(d, info_plist("<key>CFBundleName</key><string>G</string>"))};
     },
     {"Info.plist: no AudioComponents entry describes " + built_component().file_name()}},
    {"no_info_plist",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         return {"info", component_copy(d, "")};
     },
     {"Info.plist: missing"}},
    {"missing_input",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         return {"render", d / "none.wav", d / "out.wav"};
     },
     {"none.wav: no such file"}},
    {"input_not_audio",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         // The name ends in .wav while the content is text, so the refusal has to come from
         // reading the file and not from its extension.
         write_text(d / "notes.wav", "these are words, not samples\n");
         return {"render", d / "notes.wav", d / "out.wav"};
     },
     {"notes.wav: not a WAV, AIFF or FLAC file"}},
    {"demo_folder_under_a_file",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         // A regular file stands where a parent folder is needed, so making the folder demo below
         // it must fail, whatever permissions the user running the tests has.
         write_text(d / "file", "not a folder\n");
         return {"demo", "--out", d / "file" / "demo"};
     },
     {"demo: cannot make the folder"}},
    {"report_onto_standard_output",
     [](const TempDir&, const fs::path&) -> std::vector<std::string> {
         return {"validate", "--junit", "-"};
     },
     {"--junit -: the report goes to standard output already"}},
    {"report_into_a_missing_folder",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         return {"validate", "--junit", d / "none" / "report.xml"};
     },
     {"report.xml: cannot write into"}},
    {"too_many_channels",
     [](const TempDir& d, const fs::path&) -> std::vector<std::string> {
         // 65 is the first count above the limit. The wav_float_64 case renders 64 channels, so
         // the two together pin the limit from both sides.
         write_sound(d / "wide.wav", test_signal(65, 100, 44100), 44100,
                     SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         return {"render", d / "wide.wav", d / "out.wav"};
     },
     {"65 channels; 1 to 64 are supported"}},
    {"unknown_parameter",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // The message has to offer the parameters that do exist, each as the name that --set
         // takes followed by its id.
         return {"render", in, d / "out.wav", "--set", "wobble=3"};
     },
     {"no parameter wobble", "sensitivity (0)", "min_freq (384)", "mix (896)"}},
    {"unreadable_value",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         return {"render", in, d / "out.wav", "--set", "release=fast"};
     },
     {"Release cannot be \"fast\"", "a number from 1 to 2000 ms"}},
    {"unreadable_choice",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // The parameter is given by its displayed name here, while the case above uses the
         // lower-case key. The complaint is about the value, which shows that the name was
         // recognised in this form as well.
         return {"render", in, d / "out.wav", "--set", "Direction=sideways"};
     },
     {"Direction cannot be \"sideways\"", "one of Up, Down"}},
    {"meter_is_read_only",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // The meter has no key of its own, as the info tests show with - in the table and null in
         // JSON. Its name must still be recognised, so that the user is told it is read-only and
         // not that it does not exist.
         return {"render", in, d / "out.wav", "--set", "envelope=0.5"};
     },
     {"Envelope is a read-only meter"}},
    {"assignment_without_value",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         return {"render", in, d / "out.wav", "--set", "mix"};
     },
     {"write NAME=VALUE"}},
    {"block_of_zero",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         return {"render", in, d / "out.wav", "--block", "0"};
     },
     {"--block 0"}},
    {"missing_preset",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         return {"render", in, d / "out.wav", "--preset", d / "none.aupreset"};
     },
     {"none.aupreset: no such preset file"}},
    {"damaged_preset",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // The text stops in the middle of a key, with none of its elements closed, so it cannot
         // be parsed as XML and fails before any state could reach the component.
         write_text(d / "bad.aupreset", "<?xml version=\"1.0\"?><plist><dict><key>ty");
         return {"render", in, d / "out.wav", "--preset", d / "bad.aupreset"};
     },
     {"bad.aupreset: damaged"}},
    {"preset_of_another_component",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // The subtype as a preset stores it, a signed 32-bit number, changed in its first letter.
         const ComponentFacts& c = built_component();
         const auto number = [](const std::string& code) {
             // The tags belong to the searched piece, so the digits cannot match inside a longer
             // number or outside an integer element.
             return "<integer>" + std::to_string(ComponentFacts::code_number(code)) + "</integer>";
         };
         // edited_preset runs the tool once to save a sound preset and then changes its subtype.
         // The type and manufacturer stay as they were, so the subtype alone must be enough for
         // the refusal.
         return {"render", in, d / "out.wav", "--preset",
                 edited_preset(d, number(c.subtype), number(other_subtype()))};
     },
     {"a preset of another component (" + built_component().type + " " + other_subtype() + " " +
      built_component().manufacturer + "), not of " + built_component().name + " (" +
      built_component().identity() + ")"}},
    {"preset_with_damaged_state",
     [](const TempDir& d, const fs::path& in) -> std::vector<std::string> {
         // Four base64 characters form a whole group, so the rest of the data still decodes, but
         // it now starts three bytes later. The property list stays well formed and the refusal
         // has to come from the component, as the message says.
         return {"render", in, d / "out.wav", "--preset", edited_preset(d, "<data>", "<data>AAAA")};
     },
     {"edited.aupreset: damaged; " + built_component().name + " refused it"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, QeltHostErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- presets ---------------------------------------------------------------------------------

TEST_F(QeltHost, SavedPresetRestoresAsTheSameSettingsDo) {
    const fs::path preset = dir / "Funky.aupreset";
    ASSERT_EQ(run_host(with({"preset", "save", preset}, kSettings)).status, 0);
    const fs::path in = input();
    // The same input is rendered twice, once with the saved preset and once with the settings it
    // was saved from. Any value that the preset loses or rounds would show as a difference between
    // the two outputs.
    const HostRun by_preset =
        run_host({"render", in, dir / "a.wav", "--preset", preset, "--no-tail"});
    const HostRun by_set = run_host(with({"render", in, dir / "b.wav", "--no-tail"}, kSettings));
    ASSERT_EQ(by_preset.status, 0) << by_preset.err;
    ASSERT_EQ(by_set.status, 0) << by_set.err;
    const Planar a = read_sound(dir / "a.wav").channels;
    EXPECT_EQ(max_difference(a, read_sound(dir / "b.wav").channels), 0.0);
    // Guards the equality above, which would also hold if preset and settings were both ignored.
    // Empty ApiSettings give the defaults, and the preset's output must differ from them by more
    // than 0.01.
    EXPECT_GT(max_difference(a, render_through_api(read_sound(in).channels, 44100.0, {})), 0.01)
        << "the preset changed nothing";
}

TEST_F(QeltHost, PresetIsTheClassInfoAsAnXmlPropertyList) {
    // The file's stem matters: no --name is given, so the preset has to take its name, Funky, from
    // the path. The test after this one covers an explicit name.
    const fs::path preset = dir / "Funky.aupreset";
    ASSERT_EQ(run_host(with({"preset", "save", preset}, kSettings)).status, 0);
    const std::string xml = read_text(preset);
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    // The result of the parse is judged by the pointer: root starts as null and is still null when
    // the text is not a valid property list. The calls below need a real node.
    ASSERT_NE(root, nullptr) << xml;
    ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
    // Looks up an integer of the root dict. The separate check for a missing node matters most for
    // version, whose expected value is 0: the fallback value is 0 too, so an absent key would
    // otherwise look correct.
    const auto integer = [&](const char* key) {
        std::uint64_t value = 0;
        plist_t node = plist_dict_get_item(root, key);
        EXPECT_NE(node, nullptr) << key;
        if (node != nullptr) plist_get_uint_val(node, &value);
        return value;
    };
    const ComponentFacts& c = built_component();
    // plist_get_uint_val delivers 64 unsigned bits, while code_number gives a signed number.
    // Narrowing to 32 bits first and then widening restores the sign: low bits of 0x80000000
    // become -2147483648 and not 2147483648.
    EXPECT_EQ(static_cast<long long>(static_cast<std::int32_t>(integer("type"))),
              ComponentFacts::code_number(c.type));
    EXPECT_EQ(static_cast<long long>(static_cast<std::int32_t>(integer("subtype"))),
              ComponentFacts::code_number(c.subtype));
    EXPECT_EQ(static_cast<long long>(static_cast<std::int32_t>(integer("manufacturer"))),
              ComponentFacts::code_number(c.manufacturer));
    EXPECT_EQ(integer("version"), 0u);
    char* name = nullptr;
    // The string is a copy that belongs to the caller and is released with free() below. The nodes
    // returned by plist_dict_get_item are borrowed from the tree and must not be freed on their
    // own.
    plist_get_string_val(plist_dict_get_item(root, "name"), &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Funky");
    std::free(name);
    plist_t data = plist_dict_get_item(root, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(plist_get_node_type(data), PLIST_DATA);
    // Frees the whole tree, including the node that data points to, so it has to come after the
    // last use of any node.
    plist_free(root);
}

TEST_F(QeltHost, PresetShowListsNameIdentityAndValues) {
    const fs::path preset = dir / "Funky.aupreset";
    ASSERT_EQ(run_host(with({"preset", "save", preset, "--name", "Slow Down"}, kSettings)).status,
              0);
    const HostRun run = run_host({"preset", "show", preset});
    ASSERT_EQ(run.status, 0) << run.err;
    // The values show that the preset was read and not the defaults: the demo test at the end of
    // the file reports a release of 150.00 ms for the defaults, against 250.00 ms here.
    for (const std::string& expected : std::vector<std::string>{
             "name       Slow Down", "component  " + built_component().identity(),
             "release = 250.00 ms", "direction = Down", "mix = 0.70", "sensitivity = 12.00 dB"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << " in\n" << run.out;
    EXPECT_EQ(run.out.find("envelope"), std::string::npos) << "meters are no preset values";
}

// ---- info ------------------------------------------------------------------------------------

TEST_F(QeltHost, InfoShowsIdentityChannelsTimesAndTheParameterTable) {
    const HostRun run = run_host({"info"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ComponentFacts& c = built_component();
    // The runs of spaces inside these strings are part of the check. They fix the widths of the
    // label column and of the parameter table, so a change to the layout has to be made here too.
    for (const std::string& expected : std::vector<std::string>{
             c.name, "identity      " + c.identity() + " (effect)", "version       1.0.0",
             "1 to 64 channels", "latency       0.00 ms", "tail          250.00 ms",
             "384  min_freq     Min Freq     Hz    100 .. 2000", "300.00 Hz", "logarithmic",
             "choices Up | Down", "1024  -            Envelope", "read-only meter"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << " in\n" << run.out;
}

// Choice names holding "/", ", " or " | " stay whole, and a column after a text with a
// two-byte character starts where the others do.
TEST_F(QeltHost, InfoKeepsNamesWholeAndColumnsAlignedAfterNonAsciiTexts) {
    const HostRun run = run_host({"info", LABELLED_COMPONENT});
    ASSERT_EQ(run.status, 0) << run.err;
    // The separator gives way to the names. Choices are normally joined with " | ", but the second
    // list holds a name that contains " | " itself, and so its choices are set apart by a
    // semicolon.
    for (const std::string& expected :
         std::vector<std::string>{"choices 1/2 | 1/4 dotted | 1/8 triplet",
                                  "choices Slow, dark; Fast | bright", "90.00 \u00B0"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << " in\n" << run.out;

    // Every row of the table starts its columns at the same characters as the header does.
    const auto columns_of = [](const std::string& line, const std::vector<std::string>& cells) {
        std::vector<std::size_t> at;
        std::size_t from = 0;
        for (const std::string& cell : cells) {
            // Each search starts where the previous cell ended. That keeps equal texts apart: in
            // the note row 1/2 is both the default and the current value, and the second search
            // finds the second one.
            from = line.find(cell, from);
            if (from == std::string::npos) return at;
            // Continuation bytes in UTF-8 have the form 10xxxxxx, so masking with 0xC0 gives 0x80
            // for them and they are not counted. The degree sign is the bytes C2 B0: C2 counts, B0
            // does not, and the two together make one character.
            std::size_t chars = 0; // code points before the cell
            for (std::size_t i = 0; i < from; ++i)
                chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
            at.push_back(chars);
            // Positions in the line advance in bytes, while the recorded columns are in
            // characters. The two must not be mixed, or the row with the accented name would seem
            // shifted by one for each accent before the column.
            from += cell.size();
        }
        return at;
    };
    std::istringstream in(run.out);
    std::vector<std::vector<std::size_t>> seen;
    const std::vector<std::vector<std::string>> rows{
        {"set as", "name", "unit", "range", "default", "current", "flags"},
        {"note", "Note", "-", "0 .. 2", "1/2", "1/2", "choices"},
        {"angle", "Angle", "\u00B0", "0 .. 360", "90.00 \u00B0", "90.00 \u00B0"},
        {"mood", "Mood", "-", "0 .. 1", "Slow, dark", "Slow, dark", "choices"},
        {"d\u00E9part", "D\u00E9part", "%", "0 .. 100", "50.00 %", "50.00 %"}};
    // A line belongs to a row when the row's first cell stands in it with two spaces on both
    // sides. The columns are collected in the order of the output, so the header must come first
    // to be the reference in seen[0], and rows must follow the table's order for the failure
    // messages to name the right row.
    for (std::string line; std::getline(in, line);)
        for (const auto& cells : rows)
            if (line.find("  " + cells[0] + "  ") != std::string::npos)
                seen.push_back(columns_of(line, cells));
    // An ASSERT because the loop below reads seen[0] and uses the same index for rows. The count
    // also shows that no row is missing and none was matched twice.
    ASSERT_EQ(seen.size(), rows.size()) << run.out;
    for (std::size_t r = 1; r < seen.size(); ++r)
        for (std::size_t i = 0; i < seen[r].size(); ++i)
            EXPECT_EQ(seen[r][i], seen[0][i]) << rows[r][0] << ", column " << i << " in\n"
                                              << run.out;
}

// A degrees parameter takes its symbol, or the word, after the number.
TEST_F(QeltHost, SetTakesDegreesWithTheirSymbol) {
    for (const std::string typed : {"45\u00B0", "45 deg", "45"}) {
        SCOPED_TRACE(typed);
        // The same file is used in all three rounds, so from the second round on the save also has
        // to replace an existing preset.
        const std::string preset = dir / "angle.aupreset";
        // Here --component stands before the command, and the value goes in as one argument even
        // when it contains a space, as in "angle=45 deg".
        const HostRun save = run_host({"--component", LABELLED_COMPONENT, "preset", "save", preset,
                                       "--set", "angle=" + typed});
        ASSERT_EQ(save.status, 0) << save.err;
        const HostRun show =
            run_host({"--component", LABELLED_COMPONENT, "preset", "show", preset});
        ASSERT_EQ(show.status, 0) << show.err;
        // The line break at the end of the searched text matters: it shows that the symbol is
        // printed once and that nothing follows it.
        EXPECT_NE(show.out.find("angle = 45.00 \u00B0\n"), std::string::npos) << show.out;
    }
}

TEST_F(QeltHost, InfoAsJson) {
    const HostRun run = run_host({"info", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out), 1) << run.out;
    const ComponentFacts& c = built_component();
    for (const std::string& piece : std::vector<std::string>{
             "{\"name\": \"" + c.name + "\"",
             "\"type\": \"" + c.type + "\", \"subtype\": \"" + c.subtype + "\"",
             "\"manufacturer\": \"" + c.manufacturer + "\"", "\"tail_seconds\": 0.25",
             "{\"id\": 384, \"name\": \"Min Freq\", \"key\": \"min_freq\", \"unit\": \"Hz\", "
             "\"min\": 100, \"max\": 2000, \"default\": 300, \"default_text\": \"300.00 Hz\"",
             "\"choices\": [\"Up\", \"Down\"]",
             "{\"id\": 1024, \"name\": \"Envelope\", \"key\": null"})
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << " in\n" << run.out;
    // Counts the parameter objects, each of which opens with its id, the read-only meter included.
    // Adding a parameter to the component means changing this number.
    EXPECT_EQ(occurrences(run.out, "{\"id\": "), 9u);
}

// ---- validate --------------------------------------------------------------------------------

std::vector<std::string> failing_lines(const std::string& out) {
    // Collects the lines that begin with FAIL and two spaces, in the order validate printed them.
    // The closing line "validate: FAILED" is not picked up, because it does not start that way.
    std::vector<std::string> result;
    std::istringstream lines_in(out);
    for (std::string line; std::getline(lines_in, line);)
        if (line.rfind("FAIL  ", 0) == 0) result.push_back(line);
    return result;
}

TEST_F(QeltHost, ValidateOnTheBuiltComponentPassesEveryCheck) {
    const HostRun run = run_host({"validate"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Compared with an empty list instead of testing for emptiness, so that a failure prints the
    // lines of the checks that failed.
    EXPECT_EQ(failing_lines(run.out), std::vector<std::string>{}) << run.out;
    EXPECT_NE(run.out.find("validate: passed"), std::string::npos) << run.out;
    // Every channel count and every rate is really tried, not a sample of them.
    for (const char* figure :
         {"every supported channel configuration (1 to 64 in, as many out)",
          "64 configurations initialise and render", "11 rates render finite output",
          "10 accepted (1 to 1e+09 Hz) render finite output",
          "events, each value read back after the next render"})
        EXPECT_NE(run.out.find(figure), std::string::npos) << figure << " in\n" << run.out;
}

TEST_F(QeltHost, ValidateAsJsonAndJunitOneEntryPerCheck) {
    const HostRun run = run_host({"validate", "--json", "--junit", dir / "report.xml"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(lines(run.out), 1) << run.out;
    EXPECT_EQ(run.out.rfind("{\"component\": \"" + built_component().name + "\"", 0), 0u)
        << run.out;
    // The number of checks is taken from the JSON output and then used for all the other counts,
    // so adding a check to validate needs no change here. The lower bound of 40 keeps a nearly
    // empty report from agreeing with itself.
    const std::size_t checks = occurrences(run.out, "{\"check\": ");
    EXPECT_GE(checks, 40u);
    EXPECT_NE(run.out.find("\"passed\": true, \"checks_run\": " + std::to_string(checks) +
                           ", \"failures\": 0"),
              std::string::npos)
        << run.out;
    // One more than the checks, because the report carries a passed field of its own for the
    // overall result: 40 checks would give 41.
    EXPECT_EQ(occurrences(run.out, "\"passed\": true"), checks + 1) << run.out;
    EXPECT_EQ(occurrences(run.out, "\"passed\": false"), 0u) << run.out;
    const std::string junit = read_text(dir / "report.xml");
    EXPECT_EQ(junit.rfind("<?xml", 0), 0u) << junit;
    EXPECT_EQ(occurrences(junit, "<testcase "), checks) << junit;
    EXPECT_EQ(occurrences(junit, "<failure "), 0u) << junit;
    EXPECT_NE(junit.find("<testsuite name=\"" + built_component().name + "\" tests=\"" +
                         std::to_string(checks) + "\" failures=\"0\""),
              std::string::npos)
        << junit;
}

// ---- finding a component ---------------------------------------------------------------------

TEST_F(QeltHost, ComponentFoundByIdentityInTheSearchPath) {
    const fs::path copy = component_copy(dir, own_entry());
    HostOptions options;
    // The folders are separated by colons. The first one does not exist, so the search must go on
    // past it, and the component lies one folder below the second.
    options.env = {{"QELT_COMPONENT_PATH", "/nonexistent:" + dir.path().string()}};
    const HostRun run = run_host({"info", built_component().identity(":")}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    // The copy has the same identity as the component in the build folder, so the path is what
    // tells the two apart. It has to be the copy, which means that the search path takes
    // precedence.
    EXPECT_NE(run.out.find("file          " + copy.string()), std::string::npos) << run.out;

    // As auval takes it: three words.
    const ComponentFacts& c = built_component();
    const HostRun by_words =
        run_host({"validate", c.type, c.subtype, c.manufacturer, "--json"}, options);
    EXPECT_NE(by_words.out.find("\"path\": \"" + copy.string() + "\""), std::string::npos)
        << by_words.out << by_words.err;

    // The identity is well formed but belongs to no component. The message has to list the
    // searched folders in their order, including the one that does not exist.
    const HostRun missing = run_host({"--component", "aufx:Nope:Qelt", "info"}, options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(
        missing.err.find("no component aufx:Nope:Qelt in /nonexistent, " + dir.path().string()),
        std::string::npos)
        << missing.err;
}

TEST_F(QeltHost, ByIdentityTheBuiltComponentsAreFoundWithNoSearchPath) {
    HostOptions options;
    options.env = {{"QELT_COMPONENT_PATH", ""}};
    const ComponentFacts& c = built_component();
    const HostRun run = run_host({"info", c.identity(":")}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("file          " + c.module.string()), std::string::npos) << run.out;
    // Every module the build made is found, not only the default one: they share a folder.
#if !defined(__APPLE__)
    for (const auto& entry : fs::directory_iterator(c.module.parent_path().parent_path())) {
        // Expects the layout Name.component/Name.so, which is why the loop starts two levels above
        // the default module. Other entries, and bundles without such a file, are passed over
        // before component_facts() is asked about them.
        const fs::path module = entry.path() / (entry.path().stem().string() + ".so");
        if (entry.path().extension() != ".component" || !fs::exists(module)) continue;
        const ComponentFacts other = component_facts(module);
        // Looking a module up by its identity and expecting its own path back means that no two
        // components of the build may share an identity.
        const HostRun found = run_host({"info", other.identity(":")}, options);
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_NE(found.out.find("file          " + module.string()), std::string::npos)
            << found.out;
    }
#endif
}

TEST_F(QeltHost, ADamagedComponentInTheSearchPathIsSkippedWithAWarning) {
    // First in the path: a component whose Info.plist would exhaust a recursive parser.
    const fs::path bad_folder = dir / "a-bad" / "Bad.component";
    fs::create_directories(bad_folder);
    // This is no library either, yet the warning expected below speaks of the Info.plist alone.
    // The description is therefore judged before any attempt to load the module.
    write_text(bad_folder / "Bad.so", "not machine code\n");
    // Opens 300000 arrays and closes all of them, about 4.5 MB of text. The XML is well formed, so
    // its depth, far above the limit of 128, is the one thing wrong with it.
    std::string deep;
    for (int i = 0; i < 300000; ++i)
        deep += "<array>";
    for (int i = 0; i < 300000; ++i)
        deep += "</array>";
    write_text(bad_folder / "Info.plist", info_plist("<key>AudioComponents</key>" + deep));
    const fs::path copy = component_copy(dir, own_entry());
    HostOptions options;
    // The damaged component comes first, so the search must get past it to reach the good copy.
    // The second folder contains a-bad as well, but the exact comparison below allows for a single
    // warning.
    options.env = {{"QELT_COMPONENT_PATH", (dir / "a-bad").string() + ":" + dir.path().string()}};
    const HostRun run = run_host({"info", built_component().identity(":")}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("file          " + copy.string()), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "qelt-host: warning: skipped " + (bad_folder / "Bad.so").string() + ": " +
                           (bad_folder / "Info.plist").string() +
                           ": damaged; it holds containers nested deeper than 128 levels\n");

    // Naming the damaged component directly leaves nothing to fall back on, so what was a warning
    // during the search becomes an error with exit status 1.
    const HostRun direct = run_host({"info", bad_folder / "Bad.so"});
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(lines(direct.err), 1) << direct.err;
    EXPECT_NE(direct.err.find("nested deeper than 128 levels"), std::string::npos) << direct.err;
}

TEST_F(QeltHost, InstalledToolFindsTheInstalledComponent) {
    const fs::path prefix = dir / "prefix";
    // run_host is used here to start CMake and not the tool: its install mode copies the build's
    // installable files below a prefix in the temporary folder.
    const HostRun install = run_host({"--install", QELT_BUILD_DIR, "--prefix", prefix.string()},
                                     HostOptions{{}, -1, CMAKE_COMMAND_PATH, {}});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    HostOptions installed;
    installed.executable = (prefix / "bin" / "qelt-host").string();
    installed.env = {{"QELT_COMPONENT_PATH", ""}};
    // Both ways of choosing a component are tried with the installed binary: by identity, and with
    // no component named, which has to lead to the default one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", built_component().identity(":")},
          std::vector<std::string>{"info"}}) {
        const HostRun run = run_host(args, installed);
        ASSERT_EQ(run.status, 0) << run.err;
        // The build folder still holds a component with the same identity, so finding one is not
        // enough. The path has to begin with the prefix, which shows that the installed tool uses
        // the component installed with it.
        EXPECT_NE(run.out.find("file          " + prefix.string()), std::string::npos) << run.out;
        const ComponentFacts& c = built_component();
        EXPECT_NE(run.out.find(c.module.stem().string() + ".component/" + c.file_name()),
                  std::string::npos)
            << run.out;
    }
}

struct FaultCase {
    // Serves twice: it selects the folder faulty-<fault> of the component to load, and it becomes
    // the name of the test, so it must hold only letters, digits and underscores.
    const char* fault;
    std::vector<std::string> failing_checks; // in the order validate runs them
    // Where one check holds many cases: the case the first failing line must name.
    const char* detail = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

// Does not build on QeltHost, as the cases need no input file or settings. Each test makes its own
// temporary folder for the report.
class QeltHostValidate : public ::testing::TestWithParam<FaultCase> {};

TEST_P(QeltHostValidate, FailsWithTheLinesOfTheFaultAndNoOther) {
    const FaultCase& c = GetParam();
    const TempDir dir;
    const HostRun run =
        run_host({"validate", std::string(FAULTY_DIR) + "/faulty-" + c.fault + "/Faulty.so",
                  "--junit", dir / "report.xml"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto failing = failing_lines(run.out);
    // The list in the case is complete: a check that fails without being listed is as wrong as a
    // listed one that passes. Stopping here on a mismatch also keeps the loop below from indexing
    // past the shorter list.
    ASSERT_EQ(failing.size(), c.failing_checks.size()) << run.out;
    for (std::size_t i = 0; i < failing.size(); ++i)
        EXPECT_EQ(failing[i].rfind("FAIL  " + c.failing_checks[i], 0), 0u) << failing[i];
    if (c.detail != nullptr && !failing.empty()) {
        EXPECT_NE(failing[0].find(c.detail), std::string::npos) << failing[0];
    }
    EXPECT_NE(run.out.find("validate: FAILED"), std::string::npos) << run.out;

    // The JUnit report holds the same checks and the same failures.
    const std::string junit = read_text(dir / "report.xml");
    // Passing checks are counted by a line break followed by pass, so the word inside another line
    // does not count. For the sum to come out, the first line of the output must be something
    // other than a passing check.
    EXPECT_EQ(occurrences(junit, "<testcase "), occurrences(run.out, "\npass  ") + failing.size())
        << junit;
    EXPECT_EQ(occurrences(junit, "<failure "), failing.size()) << junit;
    for (const std::string& check : c.failing_checks) {
        const auto at = junit.find("name=\"" + check);
        ASSERT_NE(at, std::string::npos) << check << " in " << junit;
        // Ties the failure to the right testcase: the next failure element after the name must
        // come before that testcase closes. If it had none, find would return a later position or
        // npos, the largest value, and the comparison would fail.
        EXPECT_LT(junit.find("<failure ", at), junit.find("</testcase>", at)) << check;
    }
}

// Each fault must trip the listed checks and leave the rest passing. Where the detail quotes a
// number, it follows from the points that validate tries: 5.0625 and -0.5625 lie 31 and 25 times
// 0.9375 above the -24 at which Gain's range starts. Choosing other points there means updating
// these texts.
INSTANTIATE_TEST_SUITE_P(
    Components, QeltHostValidate,
    ::testing::Values(
        // Sleeps well past the limits, which no sound component comes near.
        FaultCase{"slow_first_open", {"open and close, cold"}, "(limit 500 ms)"},
        FaultCase{"slow_first_opens", {"open and close, warm"}, "over the first 5"},
        FaultCase{"allocates", {"render thread allocates nothing"}},
        FaultCase{"locks", {"render thread never waits"}},
        FaultCase{"forgets",
                  {"ClassInfo saved and restored into a fresh instance",
                   "ClassInfo set before the first initialise"}},
        FaultCase{"reset_forgets", {"reset clears the tail and keeps the parameters"}},
        // A NaN or infinity passed on where it came is what a dry path does: only its
        // subnormal input turned NaN is a fault.
        FaultCase{"passes_nan", {"finite output: subnormal input"}},
        FaultCase{"keeps_nan",
                  {"non-finite input does not outlast its block: NaN",
                   "non-finite input does not outlast its block: infinite"}},
        FaultCase{"at_64_channels", {"every supported channel configuration"}},
        FaultCase{"at_176k", {"sample rates 8 kHz to 192 kHz"}},
        FaultCase{"extreme_rates", {"very small and very large sample rates"}},
        FaultCase{"takes_foreign_class_info", {"ClassInfo of another component refused"}},
        FaultCase{"bypass_inexact", {"bypass passes the input through"}},
        FaultCase{"writable_meter", {"random and non-finite values refused or clamped"}},
        FaultCase{"wrong_code", {"property refusals"}, "unknown property (get): -50"},
        FaultCase{"reads_wrong_size", {"property refusals"}, "set with the wrong size: accepted"},
        FaultCase{
            "accepts_latency_set", {"property refusals"}, "set of read-only Latency: accepted"},
        FaultCase{"answers_input_scope",
                  {"property refusals"},
                  "global property in the input scope: accepted"},
        FaultCase{
            "answers_element_1", {"property refusals"}, "stream format of element 1: accepted"},
        FaultCase{"overruns_small_buffer",
                  {"property refusals"},
                  "get into a buffer too small, nothing written past it: accepted"},
        FaultCase{"accepts_null_data", {"property refusals"}, "set with null data: accepted"},
        FaultCase{"wrong_format_code",
                  {"property refusals"},
                  "16-bit integer interleaved stream format: -10851"},
        FaultCase{
            "accepts_zero_rate", {"property refusals"}, "zero and NaN sample rates: accepted"},
        FaultCase{"wrong_parameter_code",
                  {"property refusals"},
                  "ParameterInfo of an id not in the list: -10879"},
        FaultCase{"changes_format_initialised",
                  {"property refusals"},
                  "format change while initialised: accepted"},
        FaultCase{"unknown_info_code", {"property refusals"}, "unknown property (info): -50"},
        FaultCase{"accepts_unknown_set", {"property refusals"}, "unknown property (set): accepted"},
        FaultCase{"null_size_code", {"property refusals"}, "get with a null size pointer: -10879"},
        FaultCase{"misstates_writable", {"property table answers"}, "ParameterList: writable"},
        FaultCase{
            "answers_short", {"property table answers"}, "InPlaceProcessing: get answered 2 bytes"},
        FaultCase{"answers_interleaved",
                  {"property table answers"},
                  "StreamFormat (input): not canonical"},
        FaultCase{"refuses_bypass_get", {"property table answers"}, "BypassEffect: get -50"},
        FaultCase{"answers_zero_rate", {"property table answers"}, "SampleRate (input): value 0"},
        FaultCase{
            "answers_zero_frames", {"property table answers"}, "MaximumFramesPerSlice: 0 frames"},
        FaultCase{"misstates_size", {"property table answers"}, "Latency: size 4, published 8"},
        FaultCase{"initialises_once",
                  {"initialise, uninitialise and initialise again"},
                  "a second AudioUnitInitialize"},
        FaultCase{"uninitialises_once",
                  {"initialise, uninitialise and initialise again"},
                  "a second AudioUnitUninitialize"},
        FaultCase{"nan_after_reinitialise",
                  {"initialise, uninitialise and initialise again"},
                  "the render after initialising again is not finite"},
        FaultCase{"sixteen_instances", {"many instances at once"}},
        FaultCase{"pulls_in_pieces",
                  {"input callback sees frames x 4 bytes on every pull"},
                  "9 pulls for 7 render calls"},
        FaultCase{"rounds_pull_size",
                  {"input callback sees frames x 4 bytes on every pull"},
                  "a pull saw the wrong size"},
        FaultCase{"takes_too_many_frames", {"MaximumFramesPerSlice + 1 refused"}},
        FaultCase{"pulls_before_refusing", {"MaximumFramesPerSlice + 1 refused"}, "1 pulls"},
        FaultCase{"clicks_at_block_edges", {"one 512-frame render equals eight 64-frame renders"}},
        FaultCase{"nan_after_long_silence", {"finite output: silence"}},
        FaultCase{"nan_for_dc",
                  {"finite output: DC at full scale", "finite output: DC at minus full scale"}},
        FaultCase{"nan_after_step", {"finite output: impulses"}},
        // Swings of full-scale noise: any larger input swings further.
        FaultCase{"nan_for_steep_slopes",
                  {"finite output: full-scale noise",
                   "finite output: very large input (noise at 1e6)",
                   "finite output: very large input (noise at 1e30)"}},
        FaultCase{"nan_for_large_input",
                  {"finite output: very large input (noise at 1e6)",
                   "finite output: very large input (noise at 1e30)"}},
        // A value read back wrong, whether set directly or by a scheduled event.
        FaultCase{"reads_back_clamped",
                  {"sweep Gain over -24 .. 6", "scheduled parameter changes and ramps"},
                  "set 5.0625, read back 5"},
        FaultCase{"gain_hole", {"sweep Gain over -24 .. 6"}, "output not finite at -0.5625"},
        FaultCase{"ignores_schedule", {"scheduled parameter changes and ramps"}},
        FaultCase{"rings_past_tail", {"tail covers the ring-out"}},
        FaultCase{"renders_uninitialised", {"render before initialise is refused"}},
        FaultCase{"swallows_callback_error", {"input callback's error comes back out"}},
        FaultCase{"deaf_listeners", {"listeners called for the changes they registered"}},
        FaultCase{"one_frame", {"maximum frames 1 to 4096"}},
        FaultCase{"subnormal_silence", {"no subnormal output after a loud burst"}},
        FaultCase{"refuses_null_data", {"buffers with null data"}},
        FaultCase{"claims_silence", {"host's and upstream's flags do not leak"}},
        FaultCase{"misreads_text", {"value text round trip"}}),
    [](const auto& p) { return std::string(p.param.fault); });

// ---- demo ------------------------------------------------------------------------------------

TEST_F(QeltHost, DemoWritesDryWetAndTheSpectrogram) {
    const HostRun run = run_host({"demo", "--out", dir / "demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound dry = read_sound(dir / "demo" / "dry.wav");
    const Sound wet = read_sound(dir / "demo" / "wet.wav");
    // 3 x 48000 frames are three seconds at 48 kHz, the rate at which the reference below is
    // rendered.
    EXPECT_GE(dry.channels[0].size(), 3u * 48000u) << "a few seconds of riff";
    // The wah rings out after the riff for as long as render gives it by default.
    const HostRun rendered = run_host({"render", dir / "demo" / "dry.wav", dir / "rendered.wav"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // The length of the tail is measured from a default render of the same dry file and not
    // written down as a number, so the test keeps holding when the tool's rule for the tail
    // changes.
    const std::size_t tail =
        read_sound(dir / "rendered.wav").channels[0].size() - dry.channels[0].size();
    EXPECT_GT(tail, 0u);
    // An ASSERT, since the comparisons below put the padded dry signal and the wet one side by
    // side and need them to be equally long.
    ASSERT_EQ(wet.channels[0].size(), dry.channels[0].size() + tail);
    EXPECT_GT(max_difference(padded(dry.channels, tail), wet.channels), 0.05);
    ApiSettings defaults;
    defaults.block = 64;
    // The reference starts from the dry file as it was written and runs in blocks of 64 at 48 kHz.
    // The allowance is two steps of a 24-bit sample, 2 / 2^23 or about 2.4e-7.
    EXPECT_LE(max_difference(wet.channels,
                             render_through_api(padded(dry.channels, tail), 48000.0, defaults)),
              2.0 / 8388608)
        << "the wet file is the riff through the component at its defaults, as written";
    // It says what it used, and why the wet file sounds quieter.
    EXPECT_NE(run.out.find("(the component's defaults)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" dB quieter than dry (RMS): a band-pass keeps one band"),
              std::string::npos)
        << run.out;
    // Dry and wet side by side: both halves of the picture hold a spectrogram.
    cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "demo" / "wah.png").c_str());
    // Cairo reports a missing or unreadable picture through the surface's status and not through a
    // null pointer, so this has to be checked before the size and the pixels are read.
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const int width = cairo_image_surface_get_width(png);
    EXPECT_GE(width, 1200);
    const auto* pixels = cairo_image_surface_get_data(png);
    // Rows are addressed by the stride, as cairo may pad a row beyond four bytes per pixel. The
    // pixels belong to the surface, so it is destroyed after the last count.
    const int stride = cairo_image_surface_get_stride(png);
    const auto bright_in = [&](int x0, int x1) { // pixels well above the dark background
        int bright = 0;
        // Rows 100 to 449 are scanned, so the picture has to be at least 450 rows high.
        for (int y = 100; y < 450; ++y)
            for (int x = x0; x < x1; ++x) {
                const auto* p = pixels + y * stride + x * 4;
                // Adds up three of the pixel's four bytes, which makes the order of the colours
                // irrelevant. The sum can reach 765, so the threshold of 300 corresponds to an
                // average of just over 100 per colour.
                bright += p[0] + p[1] + p[2] > 300 ? 1 : 0;
            }
        return bright;
    };
    // At the smallest accepted width of 1200 the dry panel is searched from column 80 to 559 and
    // the wet one from 620 to 1079. That is over 160000 pixels each, of which 1000 bright ones are
    // less than one percent, enough to tell a drawn spectrogram from an empty panel.
    EXPECT_GT(bright_in(80, width / 2 - 40), 1000) << "the dry panel";
    EXPECT_GT(bright_in(width / 2 + 20, width - 120), 1000) << "the wet panel";
    cairo_surface_destroy(png);
    EXPECT_NE(run.out.find("settings sensitivity 12.00 dB, attack 5.00 ms, release 150.00 ms"),
              std::string::npos)
        << run.out;
    // The lower end agrees with the default of Min Freq, 300.00 Hz in the info test. The upper end
    // is left out of the expected text, so the test does not fix it.
    EXPECT_NE(run.out.find("sweep    300 Hz .. "), std::string::npos) << run.out;
}

} // namespace
