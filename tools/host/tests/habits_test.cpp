// What users of sox and ffmpeg expect of a command-line renderer: a protected file is not
// replaced, clipping and narrowed encodings are said, a gain after the effect, the settings
// echoed with their units, presets by name, layout and tags kept, the host's tempo served, an
// interrupt said in one line, and a pipe streamed rather than copied.
#include "component_facts.hpp"
#include "fixture.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

// ---- outputs ---------------------------------------------------------------------------------

TEST_F(QeltHost, AWriteProtectedOutputIsRefusedWithTheReason) {
    const fs::path in = input();
    write_text(dir / "out.wav", "the protected take\n");
    // Mode 444 takes the write bits away from the owner too. The folder stays writable, so a
    // renderer that wrote a temporary file and renamed it over this one would succeed unless it
    // looked at the mode first.
    fs::permissions(dir / "out.wav",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    HostOptions user;
    std::vector<std::string> args{"render", in.string(), (dir / "out.wav").string()};
    if (::geteuid() == 0) {
        // Root may write anything: the refusal is for a user who may not.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to drop it";
        // The folder is opened to every user so that uid 65534 can enter it and create files
        // there. What is left to refuse the run is the mode of out.wav itself.
        fs::permissions(dir.path(), fs::perms::all);
        // setpriv becomes the program that is run, so its options and the host's path go in front:
        // setpriv, the three options, the host, then render and the two files.
        args.insert(args.begin(),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", QELT_HOST_EXE});
        user.executable = "/usr/bin/setpriv";
    }
    // The refusal ends with status 1, against 2 for the unusable arguments tested further down.
    // The last check catches a host that reports the refusal but has already truncated the file.
    const HostRun run = run_host(args, user);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("out.wav: write-protected (mode 444); not replaced"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_text(dir / "out.wav"), "the protected take\n");
}

// Samples over full scale: the render, made hot by a gain after the effect.
TEST_F(QeltHost, ClippingIntoIntegerSamplesIsCountedAndTheWayOutSaid) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // +12 dB is a factor of about 3.98, so any sample above about 0.25 of full scale leaves the
    // 16-bit range. With --bypass the level depends on the gain alone, not on what the effect
    // does.
    const HostRun hot =
        run_host({"render", in, dir / "out.wav", "--bypass", "--gain", "+12dB", "--json"});
    ASSERT_EQ(hot.status, 0) << hot.err;
    EXPECT_EQ(lines(hot.err), 1) << hot.err;
    EXPECT_NE(hot.err.find("samples clipped (peak +"), std::string::npos) << hot.err;
    EXPECT_NE(hot.err.find("write --float to keep them, or lower the level with --gain -"),
              std::string::npos)
        << hot.err;
    const auto at = hot.out.find("\"clipped_samples\": ");
    ASSERT_NE(at, std::string::npos) << hot.out;
    // 19 is the length of the key searched for, with its quotes, colon and space, so parsing
    // starts at the first digit and stops at whatever follows the number. The same count must then
    // appear in the warning on standard error.
    const long clipped = std::strtol(hot.out.c_str() + at + 19, nullptr, 10);
    EXPECT_GT(clipped, 0);
    EXPECT_NE(hot.err.find(std::to_string(clipped) + " samples clipped"), std::string::npos);

    // Float keeps them: nothing to say.
    const HostRun floating =
        run_host({"render", in, dir / "out.wav", "--bypass", "--gain", "12", "--float", "--json"});
    ASSERT_EQ(floating.status, 0) << floating.err;
    EXPECT_EQ(floating.err, "");
    EXPECT_NE(floating.out.find("\"clipped_samples\": 0"), std::string::npos) << floating.out;
}

TEST_F(QeltHost, FloatIntoFlacIsSaidToBecomeTwentyFourBits) {
    const HostRun run = run_host({"render", input(), dir / "out.flac"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("note: " + (dir / "out.flac").string() +
                           ": FLAC holds at most 24 bits: written as 24-bit from the input's "
                           "32-bit float"),
              std::string::npos)
        << run.err;
    // The note alone could be wrong, so the file is read back and its sample encoding compared,
    // with the container bits masked off.
    EXPECT_EQ(read_sound(dir / "out.flac").format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    // The second input has its own name and is already 24-bit. Nothing is narrowed, so standard
    // error must be empty, not merely free of this one note.
    const HostRun same = run_host(
        {"render", input(2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "in24.wav"), dir / "out.flac"});
    EXPECT_EQ(same.err, "") << "24-bit stays 24-bit";
}

TEST_F(QeltHost, GainComesAfterTheEffect) {
    const fs::path in = input();
    const HostRun run =
        run_host({"render", in, dir / "out.wav", "--bypass", "--no-tail", "--gain", "-6 dB"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  gain      -6.0 dB\n"), std::string::npos) << run.out;
    const Planar source = read_sound(in).channels;
    Planar expected = source;
    // The comparison below allows no difference at all, so the expectation must round where the
    // host does: the factor, about 0.501, is worked out in double, rounded once to float, and then
    // multiplied in float.
    const auto gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (auto& channel : expected)
        for (float& x : channel)
            x *= gain;
    EXPECT_EQ(max_difference(read_sound(dir / "out.wav").channels, expected), 0.0);
    // +49 and -97 are well-formed but out of range; the others are no decimal number: a word, a
    // hexadecimal value that strtod would take, and an empty string. The message must name the
    // option at fault.
    for (const char* refused : {"+49", "-97", "loud", "0x10", ""}) {
        const HostRun bad = run_host({"render", in, dir / "bad.wav", "--gain", refused});
        EXPECT_EQ(bad.status, 2) << refused << ": " << bad.err;
        EXPECT_NE(bad.err.find("--gain"), std::string::npos) << bad.err;
    }
}

// The host decodes and encodes plain PCM itself: the samples must be libsndfile's, clipping
// and rounding included.
TEST_F(QeltHost, PlainPcmIsWrittenAsLibsndfileWritesIt) {
    // 9 dB is a factor of about 2.82, so samples above about 0.355 of full scale are clipped and
    // the rest are rounded. Both paths of the encoder are compared in this way.
    const auto gain = static_cast<float>(std::pow(10.0, 9.0 / 20.0));
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                             SF_FORMAT_WAV | SF_FORMAT_PCM_32, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                             SF_FORMAT_AIFF | SF_FORMAT_PCM_24}) {
        SCOPED_TRACE(format);
        const std::string ext = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aif" : ".wav";
        const fs::path in = input(2, format, "in" + ext, 4410);
        const fs::path out = dir / ("out" + ext);
        const HostRun run = run_host({"render", in, out, "--bypass", "--no-tail", "--gain", "9"});
        ASSERT_EQ(run.status, 0) << run.err;
        // What libsndfile writes for the same samples, clipping on.
        Planar expected = read_sound(in).channels;
        for (auto& channel : expected)
            for (float& x : channel)
                x *= gain;
        const fs::path reference = dir / ("reference" + ext);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = format;
        SNDFILE* sound = sf_open(reference.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sound, nullptr);
        // Without this command libsndfile lets samples over full scale overflow when it converts
        // float to integers, and the reference would not show clipping at all.
        sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // libsndfile takes interleaved samples, while Planar keeps one vector per channel. The
        // length passed to sf_writef_float counts frames, so it is 4410 here and not the 8820
        // samples in the buffer.
        std::vector<float> frames;
        for (std::size_t i = 0; i < expected[0].size(); ++i)
            for (const auto& channel : expected)
                frames.push_back(channel[i]);
        sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(expected[0].size()));
        // Closing completes the header and flushes the data, so it has to come before the
        // reference is read back. Both files go through the same reader, and a difference of one
        // integer step fails the test.
        sf_close(sound);
        EXPECT_EQ(max_difference(read_sound(out).channels, read_sound(reference).channels), 0.0);
    }
}

// Plain PCM goes between the file's bytes and the blocks in pieces of its own: whatever the
// block, the seams between them lose, repeat or move no sample.
TEST_F(QeltHost, PlainPcmComesBackUnchangedThroughBypassWhateverTheBlock) {
    // The frames are 6, 6 and 27 bytes long. A 27-byte frame does not divide a power of two, so a
    // buffer of such a size would end in the middle of a frame.
    for (const auto& [channels, format] : {std::pair{2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                           std::pair{3, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           std::pair{9, SF_FORMAT_WAV | SF_FORMAT_PCM_24}}) {
        const std::string ext = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aif" : ".wav";
        const fs::path in = input(channels, format, "in" + ext);
        // For 44100 frames, a block of 4099 gives ten full blocks and a last one of 3110, and
        // 20000 gives two and a last one of 4100. Short final blocks are therefore covered as well
        // as single frames.
        for (const char* block : {"1", "4099", "20000"}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, block " + block);
            const fs::path out = dir / ("out" + ext);
            const HostRun run =
                run_host({"render", in, out, "--bypass", "--no-tail", "--block", block});
            ASSERT_EQ(run.status, 0) << run.err;
            // Exact equality is a fair demand: a float has 24 significant bits, so 16-bit and
            // 24-bit samples pass through it without loss.
            EXPECT_EQ(max_difference(read_sound(out).channels, read_sound(in).channels), 0.0);
        }
    }
}

// ---- the summary -----------------------------------------------------------------------------

TEST_F(QeltHost, TheSummaryEchoesTheComponentAndEverySettingWithItsUnit) {
    const HostRun run = run_host(with({"render", input(), dir / "out.wav"}, kSettings));
    ASSERT_EQ(run.status, 0) << run.err;
    const ComponentFacts& c = built_component();
    EXPECT_NE(run.out.find("  component " + c.name + " (" + c.identity() + ")\n"),
              std::string::npos)
        << run.out;
    // The first three were set on the command line and must come back in the display form, 250ms
    // as 250.00 ms. attack was not set, so finding it shows that settings left at their defaults
    // are listed too.
    for (const char* setting : {"release 250.00 ms", "direction Down", "mix 0.70", "attack "})
        EXPECT_NE(run.out.find(setting), std::string::npos) << setting << " in\n" << run.out;
    const HostRun json = run_host(with({"render", input(), dir / "out.wav", "--json"}, kSettings));
    EXPECT_NE(json.out.find("\"settings\": {"), std::string::npos) << json.out;
    // In the JSON a setting is a string that carries its unit, not a bare number, and its key is
    // in lower case.
    EXPECT_NE(json.out.find("\"release\": \"250.00 ms\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"identity\": \"" + c.identity() + "\""), std::string::npos);
}

// ---- presets by name -------------------------------------------------------------------------

TEST_F(QeltHost, AFactoryPresetIsChosenByItsNameInAnyCase) {
    // A copy of the component with a Presets folder beside its module, as the build makes one.
    const fs::path folder = dir / "component";
    fs::create_directories(folder / "Presets");
    const ComponentFacts& c = built_component();
    const fs::path module = folder / c.file_name();
    fs::copy_file(c.module, module);
    // The property list is copied along with the module, so the folder holds what the built
    // component has beside it. The original folder is left untouched by the preset added here.
    fs::copy_file(c.module.parent_path() / "Info.plist", folder / "Info.plist");
    ASSERT_EQ(
        run_host(with({"preset", "save", folder / "Presets" / "Slow Down.aupreset"}, kSettings))
            .status,
        0);
    const fs::path in = input();
    // The name is typed in lower case, and the summary must answer with the spelling of the
    // preset's file. The second render gives the same values with --set; identical samples show
    // that the preset carried them all.
    const HostRun by_name = run_host(
        {"render", in, dir / "a.wav", "--component", module, "--preset", "slow down", "--no-tail"});
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_NE(by_name.out.find("  preset    Slow Down\n"), std::string::npos) << by_name.out;
    const HostRun by_set = run_host(
        with({"render", in, dir / "b.wav", "--component", module, "--no-tail"}, kSettings));
    ASSERT_EQ(by_set.status, 0) << by_set.err;
    EXPECT_EQ(
        max_difference(read_sound(dir / "a.wav").channels, read_sound(dir / "b.wav").channels),
        0.0);

    // An argument to --preset may be a file or a name, so the message rules out both and then
    // lists the names that would have worked.
    const HostRun unknown =
        run_host({"render", in, dir / "c.wav", "--component", module, "--preset", "Fast Up"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--preset Fast Up: no such file, and " + c.name +
                               " has no factory preset of that name; it has \"Slow Down\""),
              std::string::npos)
        << unknown.err;
}

// ---- what the input carries besides samples --------------------------------------------------

TEST_F(QeltHost, TheChannelLayoutAndTheTextTagsAreKept) {
    const fs::path in = dir / "in.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        // The extensible WAV header has a field for speaker positions, which the plain one lacks.
        // input() cannot set a layout or tags, so this file is written by hand.
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24;
        SNDFILE* sound = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sound, nullptr);
        // Side left and right are chosen because stereo is normally taken as front left and right.
        // A host that dropped the layout and wrote the usual one would fail the check below.
        int map[2] = {SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
        // The layout and the tags are set before any samples are written, while they can still go
        // into the header at the start of the file.
        ASSERT_EQ(sf_command(sound, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
        sf_set_string(sound, SF_STR_TITLE, "Night Groove");
        sf_set_string(sound, SF_STR_ARTIST, "The Band");
        const Planar signal = test_signal(2, 4410, 44100);
        std::vector<float> frames;
        for (std::size_t i = 0; i < signal[0].size(); ++i)
            for (const auto& channel : signal)
                frames.push_back(channel[i]);
        sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(signal[0].size()));
        sf_close(sound);
    }
    for (const char* name : {"out.wav", "out.flac", "out.aif"}) {
        SCOPED_TRACE(name);
        const HostRun run = run_host({"render", in, dir / name});
        ASSERT_EQ(run.status, 0) << run.err;
        SF_INFO info{};
        SNDFILE* sound = sf_open((dir / name).c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr);
        // The strings belong to the open file, so they must be used before sf_close. A missing tag
        // comes back as null and is compared as an empty string.
        const char* title = sf_get_string(sound, SF_STR_TITLE);
        const char* artist = sf_get_string(sound, SF_STR_ARTIST);
        EXPECT_STREQ(title != nullptr ? title : "", "Night Groove");
        EXPECT_STREQ(artist != nullptr ? artist : "", "The Band");
        // The tags are checked in all three containers, the speaker layout in the WAV output
        // alone.
        if (std::string(name) == "out.wav") {
            int map[2] = {};
            EXPECT_EQ(sf_command(sound, SFC_GET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
            EXPECT_EQ(map[0], SF_CHANNEL_MAP_SIDE_LEFT);
            EXPECT_EQ(map[1], SF_CHANNEL_MAP_SIDE_RIGHT);
        }
        sf_close(sound);
    }
}

// ---- the host's tempo ------------------------------------------------------------------------

TEST_F(QeltHost, TempoIsServedThroughTheHostCallbacks) {
    const std::string recorder = std::string(FAULTY_DIR) + "/faulty-records_transport/Faulty.so";
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 4410);
    // 4410 frames make 44 blocks of 100 and a last one of 10, which starts at 4400. Three frames
    // are read from the start of each block, so even the last block is long enough.
    constexpr unsigned kBlock = 100;
    // The component writes what it was told as sample values. --float keeps a value such as 120
    // from being clipped, and --no-tail keeps the length at 4410 frames.
    const HostRun run =
        run_host({"render", in, dir / "out.wav", "--component", recorder, "--tempo", "120",
                  "--block", std::to_string(kBlock), "--no-tail", "--float"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  tempo     120.00 BPM\n"), std::string::npos) << run.out;
    const Planar out = read_sound(dir / "out.wav").channels;
    ASSERT_EQ(out[0].size(), 4410u);
    for (std::size_t block = 0; block * kBlock < out[0].size(); ++block) {
        const std::size_t start = block * kBlock;
        // beat = frames / rate * bpm / 60, from the first frame, playing.
        const double beat = static_cast<double>(start) / 44100.0 * 2.0;
        ASSERT_NEAR(out[0][start], beat, 1e-6) << "block " << block;
        ASSERT_EQ(out[1][start], 120.0f) << "block " << block;
        // The distance to the next beat in frames: for block 10 it is (1 - 0.04535) * 22050 =
        // 21050. Block 0 lies on a beat, where ceil changes nothing, so the expected distance is 0
        // and not a whole beat.
        const double to_next = (std::ceil(beat) - beat) * 22050.0;
        ASSERT_NEAR(out[1][start + 1], std::round(to_next), 0.5) << "block " << block;
        // The beat on which the current bar of four began. The render ends before beat 0.2, so
        // this is 0 in every block here.
        ASSERT_EQ(out[1][start + 2], static_cast<float>(std::floor(beat / 4.0) * 4.0));
    }
    // Without --tempo there is no transport to ask.
    const HostRun free_running =
        run_host({"render", in, dir / "free.wav", "--component", recorder, "--no-tail", "--float"});
    ASSERT_EQ(free_running.status, 0) << free_running.err;
    // The component writes -1 when it gets no transport, which cannot be mistaken for beat 0 at
    // the start of a render.
    EXPECT_EQ(read_sound(dir / "free.wav").channels[0][0], -1.0f);
    for (const char* refused : {"0", "-5", "1000", "fast"})
        EXPECT_EQ(run_host({"render", in, dir / "x.wav", "--tempo", refused}).status, 2) << refused;
}

// ---- interrupts and what they leave ----------------------------------------------------------

TEST_F(QeltHost, AnInterruptSaysOneLineAndAnEarlierOnesFileIsMentioned) {
    // 120 seconds at 48 kHz are 5,760,000 frames, and with --block 1 as many calls to the effect,
    // so the signal arrives while the render is still running.
    write_sound(dir / "in.wav", test_signal(1, 48000 * 120, 48000), 48000,
                SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_text(dir / "out.wav", "the previous take\n");
    // Late enough that the output's temporary file exists even in a slow (sanitised, loaded)
    // build; two minutes at one frame per call last seconds.
    HostOptions interrupted;
    interrupted.interrupt_after_ms = 600;
    interrupted.interrupt_signal = SIGINT;
    const HostRun run =
        run_host({"render", dir / "in.wav", dir / "out.wav", "--block", "1"}, interrupted);
    EXPECT_EQ(run.status, -1) << run.err;
    EXPECT_EQ(run.err,
              "qelt-host: interrupted; " + (dir / "out.wav").string() + " is kept as it was\n");

    // A run killed outright leaves its temporary file; the next run into the folder says so.
    write_text(dir / ".out.wav.qelt-Ab12Cd", "half a take");
    // This run writes other.wav while the leftover was made for out.wav, so the search must cover
    // the folder and not just names derived from the current output.
    const HostRun next = run_host({"render", dir / "in.wav", dir / "other.wav", "--no-tail"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("note: " + (dir / ".out.wav.qelt-Ab12Cd").string() +
                            " was left by an earlier run that was stopped; remove it"),
              std::string::npos)
        << next.err;
    // A count of one also covers the interrupted run above: had it left its own temporary file in
    // this folder, that would be reported as well.
    EXPECT_EQ(occurrences(next.err, "was left by"), 1u) << "its own temporary file is not one";
}

// ---- standard input --------------------------------------------------------------------------

TEST_F(QeltHost, StandardInputIsStreamedWithoutACopy) {
    // No temporary folder to copy into: the pipe is read as it comes.
    HostOptions piped;
    piped.stdin_bytes = read_text(input(2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.flac"));
    // TMPDIR names a folder that does not exist, so an attempt to copy the pipe there would fail
    // the run. All 44100 frames must still arrive from the FLAC stream.
    piped.env = {{"TMPDIR", (dir / "nowhere").string()}};
    const HostRun run = run_host({"render", "-", dir / "out.wav", "--no-tail"}, piped);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_sound(dir / "out.wav").channels[0].size(), 44100u);
}

// ---- numbers on the command line -------------------------------------------------------------

TEST_F(QeltHost, NumbersOnTheCommandLineAreDecimalAndComplete) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 441);
    // Most of these would slip past a bare strtod or strtoul: both accept a prefix such as the 1
    // of 1s, strtod also reads hexadecimal and nan, and strtoul wraps -1 to a huge count. 16.0 is
    // refused because a block is a whole number of frames.
    for (const std::vector<std::string>& option : {std::vector<std::string>{"--tail", ""},
                                                   {"--tail", "0x10"},
                                                   {"--tail", "1s"},
                                                   {"--tail", "nan"},
                                                   {"--block", "0x10"},
                                                   {"--block", ""},
                                                   {"--block", "16.0"},
                                                   {"--block", "-1"}}) {
        const HostRun run =
            run_host({"render", in.string(), (dir / "out.wav").string(), option[0], option[1]});
        EXPECT_EQ(run.status, 2) << option[0] << " '" << option[1] << "': " << run.err;
        // The message quotes the value as it was typed, so an empty one shows as --tail ''. No
        // output may exist afterwards, as the arguments are refused before anything is written.
        EXPECT_NE(run.err.find(option[0] + " '" + option[1] + "': give"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    // The same input and output with well-formed values succeed, so the refusals above were due to
    // the values and not to the files.
    EXPECT_EQ(run_host({"render", in, dir / "out.wav", "--block", "16", "--tail", "0.5"}).status,
              0);
}

TEST_F(QeltHost, ValidateHelpDescribesTheJsonItPrints) {
    const HostRun help = run_host({"validate", "--help"});
    ASSERT_EQ(help.status, 0);
    // The output is one object for the whole run, which a reader parses in one go; the help must
    // not promise a separate object on each line.
    EXPECT_NE(help.out.find("one JSON object"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("one a line"), std::string::npos) << help.out;
}

} // namespace
