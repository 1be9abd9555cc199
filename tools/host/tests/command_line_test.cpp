// The command line as people type it: values with units, parameter names in any spelling,
// refusals that say what would be accepted, and the habits of sox and ffmpeg.
#include "fixture.hpp"

#include <sstream>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

// What `preset show` says a setting became.
std::string shown_value(const TempDir& dir, const std::string& assignment, const std::string& key) {
    // Takes the value through a saved preset and back, so the text compared is what the tool
    // stored and not merely what it parsed.
    const fs::path preset = dir / "p.aupreset";
    const HostRun save = run_host({"preset", "save", preset, "--set", assignment});
    // Failures come back as text, so the comparison in the test prints the tool's own message next
    // to the expected value.
    if (save.status != 0) return "refused: " + save.err;
    const HostRun show = run_host({"preset", "show", preset});
    // Matched at the start of the line only, with the indentation and the equals sign, so that a
    // key which is part of a longer one is not taken for it.
    const std::string prefix = "    " + key + " = ";
    std::istringstream lines_in(show.out);
    for (std::string line; std::getline(lines_in, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "not shown: " + show.out;
}

// One setting as typed after --set, the key it should be stored under, and the value text expected
// there.
struct ValueCase {
    const char* assignment;
    // May differ from the name typed: "384=280" gives the parameter by number and is shown as
    // min_freq.
    const char* key;
    const char* shown;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.assignment;
}

// QeltHost is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class QeltHostValues : public QeltHost, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(QeltHostValues, ReadWithTheirUnitsAndConverted) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(shown_value(dir, c.assignment, c.key), c.shown);
}

// A unit scales the number to the parameter's own unit: 0.6KHZ becomes 600 Hz, 2e-3s becomes 2 ms
// and 50% becomes 0.50. A bare number is taken in that unit already. Names match whatever the
// case, with a space, dash or underscore between words, and a listed choice can be given by its
// text or its index.
INSTANTIATE_TEST_SUITE_P(Cases, QeltHostValues,
                         ::testing::Values(ValueCase{"max_freq=2.5kHz", "max_freq", "2500.00 Hz"},
                                           ValueCase{"max_freq=2.5k", "max_freq", "2500.00 Hz"},
                                           ValueCase{"max_freq=3000 Hz", "max_freq", "3000.00 Hz"},
                                           ValueCase{"max_freq=0.6KHZ", "max_freq", "600.00 Hz"},
                                           ValueCase{"release=1.5s", "release", "1500.00 ms"},
                                           ValueCase{"release=1.5 s", "release", "1500.00 ms"},
                                           ValueCase{"release=250ms", "release", "250.00 ms"},
                                           ValueCase{"attack=2e-3s", "attack", "2.00 ms"},
                                           ValueCase{"mix=50%", "mix", "0.50"},
                                           ValueCase{"sensitivity=6dB", "sensitivity", "6.00 dB"},
                                           ValueCase{"release=150", "release", "150.00 ms"},
                                           ValueCase{"resonance=1e1", "resonance", "10.00"},
                                           ValueCase{"direction=down", "direction", "Down"},
                                           ValueCase{"direction=1", "direction", "Down"},
                                           ValueCase{"MIN-FREQ=250", "min_freq", "250.00 Hz"},
                                           ValueCase{"min freq=260Hz", "min_freq", "260.00 Hz"},
                                           ValueCase{"Min_Freq=270", "min_freq", "270.00 Hz"},
                                           ValueCase{"384=280", "min_freq", "280.00 Hz"}),
                         [](const auto& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique: "release=1.5s" becomes
                             // release_1_5s, while "release=1.5 s" becomes release_1_5_s. A new
                             // case must not collapse into the name of an existing one.
                             std::string name;
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (const char c : std::string(p.param.assignment))
                                 name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             return name;
                         });

// The message is held as pieces that must each appear somewhere in the error line, so wording
// between them can change without breaking the case.
struct RefusedCase {
    const char* assignment;
    std::vector<const char*> message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.assignment;
}

class QeltHostRefusedValues : public QeltHost, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(QeltHostRefusedValues, ExitTwoWithOneLineNamingWhatWouldDo) {
    const RefusedCase& c = GetParam();
    // The input is a real, short sound file, which leaves the setting as the reason for the
    // refusal.
    const HostRun run =
        run_host({"render", input(1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 441),
                  dir / "out.wav", "--set", c.assignment});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines(run.err), 1) << run.err;
    // The line must begin with the assignment exactly as typed, so the user can tell which of
    // several settings was refused.
    EXPECT_EQ(run.err.rfind(std::string("qelt-host: --set ") + c.assignment + ": ", 0), 0u)
        << run.err;
    for (const char* piece : c.message)
        EXPECT_NE(run.err.find(piece), std::string::npos) << piece << " in: " << run.err;
    // A refused setting must leave no output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// The first four cases use a unit the parameter does not take. The next five are out of range,
// judged after conversion: 9kHz is 9000 against a top of 8000, and 150% is 1.5 against 1. In the
// last two the value itself is unusable: 1e39 is beyond the largest float, about 3.4e38, and
// "fast" is no number.
INSTANTIATE_TEST_SUITE_P(
    Cases, QeltHostRefusedValues,
    ::testing::Values(
        RefusedCase{"release=3dB", {"Release does not take \"dB\"", "ms or s"}},
        RefusedCase{"max_freq=2.5s", {"Max Freq does not take \"s\"", "Hz, kHz or k"}},
        RefusedCase{"resonance=50%", {"Resonance does not take \"%\"", "a plain number"}},
        RefusedCase{"mix=0.5dB", {"Mix does not take \"dB\"", "%"}},
        RefusedCase{"release=5000", {"Release must lie in 1 .. 2000 ms"}},
        RefusedCase{"max_freq=9kHz", {"Max Freq must lie in 500 .. 8000 Hz"}},
        RefusedCase{"mix=150%", {"Mix must lie in 0 .. 1"}},
        RefusedCase{"sensitivity=-3dB", {"Sensitivity must lie in 0 .. 24 dB"}},
        RefusedCase{"direction=2", {"Direction must lie in 0 .. 1", "one of Up, Down"}},
        RefusedCase{"resonance=1e39", {"Resonance cannot be"}},
        RefusedCase{"release=fast", {"Release cannot be \"fast\"", "1 to 2000 ms"}}),
    [](const auto& p) {
        // Here "sensitivity=-3dB" becomes sensitivity__3dB, as the equals sign and the minus each
        // turn into an underscore.
        std::string name;
        for (const char c : std::string(p.param.assignment))
            name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        return name;
    });

// ---- usage -----------------------------------------------------------------------------------

struct UsageCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Looked for anywhere in the error line, so the shortest telling part is enough.
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class QeltHostUsage : public QeltHost, public ::testing::WithParamInterface<UsageCase> {};

// Wrong usage exits with 2, as a refused setting does, while the tests for failed writes expect 1.
// Scripts can tell the two apart by this status.
TEST_P(QeltHostUsage, ExitTwoWithOneLineAndAHint) {
    const UsageCase& c = GetParam();
    const HostRun run = run_host(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("qelt-host: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << "a hint: " << run.err;
}

// The file names here are not created by the test; the expected messages are about the arguments
// themselves. The empty list stands for running the tool with no command at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, QeltHostUsage,
    ::testing::Values(
        UsageCase{"mistyped_command",
                  {"rendr", "in.wav", "out.wav"},
                  "unknown command 'rendr'; commands: info, render, preset, validate, demo"},
        UsageCase{"mistyped_preset_command",
                  {"preset", "sav", "x"},
                  "unknown command 'preset sav'; preset commands: save, show"},
        UsageCase{"no_command", {}, "required"},
        UsageCase{"missing_input", {"render"}, "IN is required"},
        UsageCase{"unknown_option", {"render", "a.wav", "b.wav", "--wobble"}, "--wobble"},
        UsageCase{"tail_and_no_tail",
                  {"render", "a.wav", "b.wav", "--tail", "1", "--no-tail"},
                  "excludes"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(QeltHost, VersionIsPrinted) {
    const HostRun run = run_host({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "qelt-host 1.0.0\n");
}

// The input comes last, right after the value of --set. If that option took more than one value,
// it would swallow the file name and demo would not use this input.
TEST_F(QeltHost, DemoTakesTheFileAfterASettingAsItsInput) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "riff.wav", 4410);
    const HostRun run = run_host({"demo", "--out", dir / "demo", "--set", "mix=0.5", in});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("demo: " + in.string()), std::string::npos) << run.out;
    // The dry file must be as long as the input, 4410 frames, which shows that the given file was
    // really read.
    EXPECT_EQ(read_sound(dir / "demo" / "dry.wav").channels[0].size(), 4410u);
}

// A plain file stands where the folder should be, so the write fails whatever the user's
// permissions, even for root.
TEST_F(QeltHost, PresetSaveIntoAFolderThatCannotBeWrittenFails) {
    write_text(dir / "file", "not a folder\n");
    const HostRun run = run_host({"preset", "save", dir / "file" / "x.aupreset"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("x.aupreset: cannot write"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// ---- the summary -----------------------------------------------------------------------------

TEST_F(QeltHost, ProgressBarIsClearedBeforeTheSummary) {
    // 176400 frames in two channels give the bar something to show; the test needs it to reach
    // 100%.
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 44100 * 4);
    const std::string screen = run_host_on_terminal({"render", in, dir / "out.wav"});
    const auto summary = screen.find("rendered ");
    ASSERT_NE(summary, std::string::npos) << screen;
    ASSERT_NE(screen.find("100%"), std::string::npos) << "a bar on a terminal: " << screen;
    // Return to the line start, overwrite 50 columns with blanks, and return again, so the summary
    // starts on an empty line.
    const std::string clearing = "\r" + std::string(50, ' ') + "\r";
    // Guards the subtraction below, which would wrap around in an unsigned type if the summary
    // came too early.
    ASSERT_GE(summary, clearing.size());
    EXPECT_EQ(screen.substr(summary - clearing.size(), clearing.size()), clearing) << screen;
    // Searches from the summary onwards, so a percent sign in the summary itself would fail here
    // too.
    EXPECT_EQ(screen.find('%', summary), std::string::npos) << "no bar after the summary";
}

// A number after `key` in a JSON text.
double json_value(const std::string& json, const std::string& key) {
    // Finds the first match only and expects exactly one space after the colon. Callers cut the
    // text down to the wanted object first when a key can occur more than once.
    const auto at = json.find("\"" + key + "\": ");
    // NaN fails equality, greater-than and nearness checks alike, so a missing key cannot pass as
    // a value.
    if (at == std::string::npos) return static_cast<double>(NAN);
    // The 4 skips two quotes, the colon and the space: for the key min, the number starts 3 + 4 =
    // 7 characters after the match.
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

TEST_F(QeltHost, WhatIsPrintedOntoAFullDiskIsAFailure) {
    const fs::path in = input();
    // Saved with normal output, because the preset show case below needs a preset to read.
    ASSERT_EQ(run_host({"preset", "save", dir / "p.aupreset"}).status, 0);
    HostOptions full;
    // Linux provides this device, where every write fails as if the disk had no room left.
    full.stdout_path = "/dev/full";
    // Covers help, plain text, JSON and the render summary. For render the sound file goes to a
    // normal folder, so the summary alone meets the full disk, and that must still count as a
    // failure.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"render", "--help"},
          std::vector<std::string>{"info"}, std::vector<std::string>{"info", "--json"},
          std::vector<std::string>{"preset", "show", dir / "p.aupreset"},
          std::vector<std::string>{"render", in, dir / "out.wav"}}) {
        const HostRun run = run_host(args, full);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_NE(run.err.find("qelt-host: standard output: cannot write"), std::string::npos)
            << args[0] << ": " << run.err;
    }
}

TEST_F(QeltHost, DashOntoATerminalIsRefusedBeforeAnySampleReachesIt) {
    const std::string screen = run_host_on_terminal({"render", input(), "-"});
    EXPECT_NE(screen.find("standard output is a terminal"), std::string::npos) << screen;
    // RIFF is the tag that opens a WAV file, so its absence shows that no header reached the
    // terminal.
    EXPECT_EQ(screen.find("RIFF"), std::string::npos) << "audio on the screen";
}

TEST_F(QeltHost, SummaryMeterRangeRunsFromTheQuietestToTheLoudestBlock) {
    // Silence, then a loud half second: the envelope starts at 0 and rises.
    Planar signal = test_signal(1, 44100, 44100);
    // Silences the first 22050 of 44100 frames, so the quietest block reads 0 and the loudest
    // comes from the second half.
    std::fill(signal[0].begin(), signal[0].begin() + 22050, 0.0f);
    write_sound(dir / "in.wav", signal, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const HostRun text = run_host({"render", dir / "in.wav", dir / "out.wav", "--no-tail"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Pins the minimum to 0.000 but only the leading digit of the maximum; the JSON run below puts
    // a lower bound on that.
    EXPECT_NE(text.out.find("meter     Envelope 0.000 .. 0."), std::string::npos) << text.out;

    const HostRun json =
        run_host({"render", dir / "in.wav", dir / "out.wav", "--no-tail", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Cut from the meter key onwards, so that min and max are read from there and not from an
    // earlier object. If the key is missing, substr throws and the test fails.
    const std::string meter = json.out.substr(json.out.find("\"meter\""));
    EXPECT_EQ(json_value(meter, "min"), 0.0) << json.out;
    EXPECT_GT(json_value(meter, "max"), 0.2) << json.out;
    EXPECT_EQ(json_value(json.out, "input_frames"), 44100.0);
    // With --no-tail the output is exactly as long as the input.
    EXPECT_EQ(json_value(json.out, "output_frames"), 44100.0);
    // Accepts a peak from 0.64 to 0.76, read from the input_level part because a peak may also be
    // given elsewhere.
    EXPECT_NEAR(json_value(json.out.substr(json.out.find("\"input_level\"")), "peak"), 0.7, 0.06);
    // The whole JSON document must stay on one line, so that scripts can read it line by line.
    EXPECT_EQ(lines(json.out), 1);
}

} // namespace
