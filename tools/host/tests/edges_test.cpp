// Edges of render the other host tests leave open: the mode of the files it makes and replaces,
// a truncated input in an encoding without a fixed sample size, and the summary's figures.
#include "component_facts.hpp"
#include "fixture.hpp"

#include <sndfile.h>

#include <sys/stat.h>

#include <regex>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

mode_t mode_of(const fs::path& file) {
    struct stat s {};
    return ::stat(file.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

// The umask of the test process, which the child inherits, for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

TEST_F(QeltHost, ANewFileGetsTheUmasksModeAndAReplacedOneKeepsItsOwn) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 4410);
    struct Case {
        const char* what;
        mode_t umask;
        mode_t before; // 0: no file there yet
        mode_t after;
    };
    const Case cases[] = {
        {"new, umask 022", 022, 0, 0644},
        {"new, umask 077", 077, 0, 0600},
        {"new, umask 002", 002, 0, 0664},
        {"replaced 0640", 022, 0640, 0640},
        {"replaced 0604 under umask 077", 077, 0604, 0604},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir / ("out" + std::to_string(n++) + ".wav");
        if (c.before != 0) {
            write_text(out, "old");
            ASSERT_EQ(::chmod(out.c_str(), c.before), 0);
        }
        const Umask mask(c.umask);
        const HostRun run = run_host({"render", in, out, "--no-tail"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(mode_of(out), c.after) << std::oct << mode_of(out);
    }
}

TEST_F(QeltHost, ATruncatedInputOfAnyEncodingReportsTheLengthItsHeaderAnnounced) {
    // u-law has no whole-byte frame size the length is read from: it is scaled from the bytes.
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_ULAW, "in.wav", 44100);
    const std::string whole = read_text(in);
    const std::size_t header = whole.size() - 44100;
    write_text(dir / "cut.wav", whole.substr(0, header + 11025));
    const HostRun run = run_host({"render", dir / "cut.wav", dir / "out.wav", "--no-tail"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" is truncated: read 11025 of 44100 frames (0.250 of 1.000 s)"),
              std::string::npos)
        << run.err;
}

TEST_F(QeltHost, TheSummarySaysTheDefaultBlockAndTheSpeedInWholeTimesRealTime) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 4410);
    const HostRun run = run_host({"render", in, dir / "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(1 ch, 44100 Hz, 512-frame blocks)\n"), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  speed     [0-9]+x real time\n")))
        << run.out;
}

} // namespace

namespace {

TEST_F(QeltHost, TheJsonSummaryEscapesEveryControlCharacterAndSaysWhatItMeasured) {
    // A silent input (its levels are no finite number of dB) whose name holds every kind of
    // character JSON must escape, rendered with a tail that needs ten digits to say.
    const std::string name = "sil\x01\x1f\t\r\n\"q\\.wav";
    write_sound(dir / name, Planar{std::vector<float>(4410, 0.0f)}, 44100,
                SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HostRun run =
        run_host({"render", dir / name, dir / "out.wav", "--tail", "1.2345678912", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out), 1) << run.out;
    for (const std::string& piece :
         {std::string("sil\\u0001\\u001f\\t\\r\\n\\\"q\\\\.wav\", "),
          std::string("\"input_frames\": 4410, "),
          std::string("\"tail_frames\": 54445, \"output_frames\": 58855, "),
          std::string("\"tail_seconds\": 1.234580499, "), // 54445 frames at 44.1 kHz
          std::string("\"input_level\": {\"peak\": 0, \"rms\": 0, \"peak_dbfs\": null, "
                      "\"rms_dbfs\": null}")})
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
}

} // namespace

namespace {

TEST_F(QeltHost, SettingsAtTheEndsOfTheRangeAndWithTrailingSpacesAreTaken) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 441);
    struct Case {
        const char* setting;
        bool taken;
    };
    const Case cases[] = {
        {"sensitivity=0", true},      {"sensitivity=24", true},   {"sensitivity=24.01", false},
        {"sensitivity=-0.01", false}, {"release=250 ms  ", true}, {"release=250ms\t", true},
        {"sensitivity=12 dB ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const HostRun run =
            run_host({"render", in, dir / "out.wav", "--no-tail", "--set", c.setting});
        EXPECT_EQ(run.status == 0, c.taken) << run.err;
    }
}

} // namespace

namespace {

TEST_F(QeltHost, APresetOfDictionariesNestedTooDeepIsOneLine) {
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<dict><key>k</key>";
    deep += "<true/>";
    for (int i = 0; i < 20000; ++i)
        deep += "</dict>";
    const fs::path preset = dir / "deep.aupreset";
    write_text(preset, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>deep</key>" +
                           deep + "</dict></plist>\n");
    const HostRun run = run_host({"preset", "show", preset});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("nested deeper than"), std::string::npos) << run.err;
}

} // namespace

namespace {

TEST_F(QeltHost, TheInputLevelsCountEveryFrameOnceAndNoOther) {
    // Two channels of constant half scale over a block and a part of one: peak and RMS are
    // exactly one half.
    write_sound(dir / "half.wav", Planar(2, std::vector<float>(1000, 0.5f)), 44100,
                SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HostRun run = run_host(
        {"render", dir / "half.wav", dir / "out.wav", "--no-tail", "--block", "512", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"input_level\": {\"peak\": 0.5, \"rms\": 0.5, \"peak_dbfs\": "
                           "-6.020599913, \"rms_dbfs\": -6.020599913}"),
              std::string::npos)
        << run.out;
    const HostRun text = run_host({"render", dir / "half.wav", dir / "out.wav", "--no-tail"});
    EXPECT_NE(text.out.find("\n  input     peak -6.0 dBFS  RMS -6.0 dBFS\n"), std::string::npos)
        << text.out;
}

} // namespace

namespace {

TEST_F(QeltHost, DemoWritesTheWetFileInTheInputsFormat) {
    // 16 bits: not what a file of unknown format falls back to (24).
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "riff.wav", 4410);
    const HostRun run = run_host({"demo", "--out", dir / "demo", in});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_sound(dir / "demo" / "dry.wav").format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(read_sound(dir / "demo" / "wet.wav").format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(read_sound(dir / "demo" / "wet.wav").rate, 44100); // not the 48 kHz of no file
}

} // namespace

namespace {

TEST_F(QeltHost, ADeviceStandardOutputIsAlsoOnIsNoStandardOutputName) {
    // /dev/null as the output while standard output is /dev/null too: a device stands for no
    // stream, so the summary still goes to standard output, not to standard error.
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 441);
    HostOptions options;
    options.stdout_path = "/dev/null";
    const HostRun run =
        run_host({"render", in, "/dev/null", "--type", "wav", "--no-tail"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

} // namespace

namespace {

TEST_F(QeltHost, APresetTheComponentRefusesNamesItsStatus) {
    const fs::path preset = dir / "bad-blob.aupreset";
    write_text(preset, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>type</key><integer>1635083896</integer>"
                       "<key>subtype</key><integer>1198288242</integer>"
                       "<key>manufacturer</key><integer>1365601396</integer>"
                       "<key>data</key><data>AAAA</data></dict></plist>\n");
    const HostRun run =
        run_host({"render", input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 441),
                  dir / "out.wav", "--preset", preset});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("refused it (-10851 kAudioUnitErr_InvalidPropertyValue)\n"),
              std::string::npos)
        << run.err;
}

} // namespace

namespace {

TEST_F(QeltHost, UnusualButValidRatesAreReadFromTheHeader) {
    // Rates whose bytes in the header are zero but for one, each in a different place.
    for (const int rate : {256, 65536, 16777216 / 64, 8000, 192000}) {
        SCOPED_TRACE(rate);
        for (const int format :
             {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16}) {
            const fs::path in =
                dir / (format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) ? "in.wav" : "in.aiff");
            write_sound(in, Planar{std::vector<float>(256, 0.25f)}, rate, format);
            const HostRun run = run_host({"render", in, dir / "out.wav", "--no-tail"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find("(1 ch, " + std::to_string(rate) + " Hz, "), std::string::npos)
                << run.out;
        }
    }
}

} // namespace

namespace {

TEST_F(QeltHost, SavingAndShowingAPresetSayNothingOnStandardError) {
    const fs::path preset = dir / "p.aupreset";
    const HostRun saved = run_host({"preset", "save", preset, "--set", "mix=0.5"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    const HostRun shown = run_host({"preset", "show", preset});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
}

} // namespace

namespace {

// A copy of the built component beside an Info.plist whose one entry has the given keys.
fs::path component_with_entry(const TempDir& dir, const std::string& keys,
                              const std::string& folder_name = "component") {
    const fs::path folder = dir / folder_name;
    fs::create_directories(folder);
    const fs::path module = folder / built_component().file_name();
    fs::copy_file(built_component().module, module);
    write_text(folder / "Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>AudioComponents</key><array><dict>" +
                   keys + "<key>factoryFunction</key><string>" + built_component().factory +
                   "</string></dict></array></dict></plist>\n");
    return module;
}

TEST_F(QeltHost, AnEntryMissingAnyOneCodeIsRefused) {
    const ComponentFacts& c = built_component();
    const std::string type = "<key>type</key><string>" + c.type + "</string>";
    const std::string subtype = "<key>subtype</key><string>" + c.subtype + "</string>";
    const std::string maker = "<key>manufacturer</key><string>" + c.manufacturer + "</string>";
    for (const std::string& keys : {subtype + maker, type + maker, type + subtype}) {
        SCOPED_TRACE(keys);
        const TempDir own;
        const HostRun run = run_host({"info", component_with_entry(own, keys)});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("needs type, subtype and manufacturer"), std::string::npos)
            << run.err;
    }
}

} // namespace

namespace {

TEST_F(QeltHost, ALibraryLyingInASearchFolderItselfIsFound) {
    const ComponentFacts& c = built_component();
    const fs::path library = component_with_entry(
        dir,
        "<key>type</key><string>" + c.type + "</string><key>subtype</key><string>" + c.subtype +
            "</string><key>manufacturer</key><string>" + c.manufacturer + "</string>",
        "");
    write_text(dir / "notes.txt", "not a component\n");
    HostOptions options;
    options.env = {{"QELT_COMPONENT_PATH", dir.path().string()}};
    const HostRun run = run_host({"info", c.identity(":")}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("file          " + library.string()), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

} // namespace

namespace {

TEST_F(QeltHost, EveryClippedSampleIsCountedOnce) {
    // Dry through (mix 0 passes every sample as it was): 37 samples past full scale, spread over
    // whole groups and the last frames, in both channels.
    Planar audio(2, std::vector<float>(1000, 0.25f));
    int clipped = 0;
    for (std::size_t i = 3; i < 1000; i += 53, ++clipped)
        audio[clipped % 2][i] = clipped % 3 == 0 ? -1.5f : 1.25f;
    audio[1][999] = 2.0f;
    ++clipped;
    write_sound(dir / "hot.wav", audio, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // FLAC holds integers only: what lies past full scale is clipped there.
    const HostRun run = run_host(
        {"render", dir / "hot.wav", dir / "out.flac", "--no-tail", "--set", "mix=0", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"clipped_samples\": " + std::to_string(clipped) + ","),
              std::string::npos)
        << clipped << "\n"
        << run.out;
}

} // namespace

namespace {

TEST_F(QeltHost, TheBuiltInRiffKeepsItsLengthPeakAndLoudness) {
    // The demo's own riff is part of the product: a change to its notes, envelopes or waveform
    // shows in its length or loudness.
    const HostRun run = run_host({"demo", "--out", dir / "demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound dry = read_sound(dir / "demo" / "dry.wav");
    ASSERT_EQ(dry.channels.size(), 1u);
    EXPECT_EQ(dry.rate, 48000);
    EXPECT_EQ(dry.channels[0].size(), 316800u);
    double peak = 0.0, sum = 0.0;
    for (const float x : dry.channels[0]) {
        peak = std::max(peak, std::fabs(static_cast<double>(x)));
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    EXPECT_NEAR(peak, 0.8, 1e-6);
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(dry.channels[0].size())), 0.178621489, 1e-6);
}

} // namespace

namespace {

TEST_F(QeltHost, ValidateSaysWhatEachCheckMeasuredInItsOwnTerms) {
    const HostRun run = run_host({"validate"});
    ASSERT_EQ(run.status, 0) << run.err;
    const char* const lines[] = {
        R"(\npass  open and close, cold +[0-9]+\.[0-9]{3} ms \(limit 500 ms\)\n)",
        R"(\npass  open and close, warm \(200 times\) +[0-9]+\.[0-9]{3} ms each \(limit 50 ms\)\n)",
        R"(\npass  many instances at once \(64, initialised, rendering\) +64 instances, largest )"
        R"(difference between them 0\.000000000\n)",
        R"(\npass  sample rates 8 kHz to 192 kHz +11 rates render finite output\n)",
        R"(\npass  maximum frames 1 to 4096, renders of 0, 1, odd and maximum frames +12 slice )"
        R"(sizes\n)",
        R"(\npass  every supported channel configuration \(1 to 64 in, as many out\) +64 )"
        R"(configurations initialise and render\n)",
        R"(\npass  sweep Direction over 0 \.\. 1 +2 values read back, output finite\n)",
        R"(\npass  sweep Mix over 0 \.\. 1 +33 values read back, output finite\n)",
    };
    for (const char* line : lines)
        EXPECT_TRUE(std::regex_search(run.out, std::regex(line))) << line << "\n" << run.out;
    // The worst call is the slowest of them all, never below the median.
    std::smatch timing;
    ASSERT_TRUE(std::regex_search(run.out, timing,
                                  std::regex(R"(worst call ([0-9.]+) ms, median ([0-9.]+) ms)")))
        << run.out;
    EXPECT_GE(std::stod(timing[1]), std::stod(timing[2])) << timing[0];
}

} // namespace
