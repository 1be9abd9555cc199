// What render does with files: tails, output types, pipes, truncated inputs, and files that
// are never damaged, whatever the length of the input.
#include "fixture.hpp"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

// ---- tails -----------------------------------------------------------------------------------

struct TailCase {
    const char* name;
    std::vector<std::string> args;
    std::size_t extra_frames; // after the input's 44100
};

void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class QeltHostTail : public QeltHost, public ::testing::WithParamInterface<TailCase> {};

TEST_P(QeltHostTail, OutputIsTheInputAndTheTailRenderedFromSilence) {
    const TailCase& c = GetParam();
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const HostRun run =
        run_host(with(with({"render", in, dir / "out.wav", "--float"}, c.args), kSettings));
    ASSERT_EQ(run.status, 0) << run.err;
    const Planar rendered = read_sound(dir / "out.wav").channels;
    ASSERT_EQ(rendered[0].size(), 44100u + c.extra_frames);
    EXPECT_EQ(
        max_difference(rendered, render_through_api(padded(read_sound(in).channels, c.extra_frames),
                                                    44100.0, kApiSettings)),
        0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, QeltHostTail,
    ::testing::Values(TailCase{"components_own", {}, kTailFrames},
                      TailCase{"chosen", {"--tail", "0.5"}, 22050},
                      TailCase{"chosen_fraction_of_a_frame", {"--tail", "0.00001"}, 1},
                      TailCase{"none", {"--no-tail"}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(QeltHost, TailRingsOutAfterALoudEnding) {
    // A burst that stops at the file's end: the tail holds what the resonance still rings.
    Planar burst = test_signal(1, 4410, 44100);
    write_sound(dir / "burst.wav", burst, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run_host({"render", dir / "burst.wav", dir / "out.wav", "--float"}).status, 0);
    const Planar out = read_sound(dir / "out.wav").channels;
    ASSERT_EQ(out[0].size(), 4410u + kTailFrames);
    float tail_peak = 0.0f;
    for (std::size_t i = 4410; i < out[0].size(); ++i)
        tail_peak = std::max(tail_peak, std::fabs(out[0][i]));
    EXPECT_GT(tail_peak, 1e-4f);
}

// ---- output types, decided before any work ---------------------------------------------------

TEST_F(QeltHost, OutputTypeFollowsTheExtensionOrType) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    struct Case {
        const char* out;
        std::vector<std::string> more;
        int format;
    };
    for (const Case& c : {Case{"a.aif", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                          Case{"b.FLAC", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          Case{"c.wav", {"--float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          Case{"d.audio", {"--type", "aiff"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
        const HostRun run = run_host(with({"render", in, dir / c.out, "--no-tail"}, c.more));
        ASSERT_EQ(run.status, 0) << c.out << ": " << run.err;
        EXPECT_EQ(read_sound(dir / c.out).format, c.format) << c.out;
    }
}

struct RefusalCase {
    const char* name;
    const char* out;
    std::vector<std::string> more;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class QeltHostOutputRefused : public QeltHost, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QeltHostOutputRefused, AtTheStartWithExitTwoAndNothingWritten) {
    const RefusalCase& c = GetParam();
    const fs::path out = std::string(c.out) == "-" ? fs::path("-") : dir / c.out;
    const HostRun run = run_host(with({"render", input(), out}, c.more));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "rendered before refusing";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "only the input is there";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QeltHostOutputRefused,
    ::testing::Values(
        RefusalCase{"unknown_extension", "out.mp3", {}, "out.mp3: unknown extension .mp3"},
        RefusalCase{"no_extension", "out", {}, "out: no extension"},
        RefusalCase{"float_in_flac", "out.flac", {"--float"}, "FLAC cannot hold 32-bit float"},
        RefusalCase{"unknown_type", "out.wav", {"--type", "ogg"}, "--type ogg: give wav, aiff"},
        RefusalCase{"aiff_to_a_pipe", "-", {"--type", "aiff"}, "AIFF cannot be written to a pipe"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- pipes -----------------------------------------------------------------------------------

TEST_F(QeltHost, DashWritesTheOutputToStandardOutputAndTheSummaryToStandardError) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const std::vector<std::string>& type :
         {std::vector<std::string>{"--float"}, std::vector<std::string>{"--type", "flac"}}) {
        const HostRun run = run_host(with(with({"render", in, "-"}, type), kSettings));
        ASSERT_EQ(run.status, 0) << run.err;
        write_text(dir / "piped", run.out);
        const Sound piped = read_sound(dir / "piped");
        EXPECT_EQ(piped.channels[0].size(), 44100u + kTailFrames);
        const double tolerance = type.size() == 2 ? 1.0 / 32768 : 0.0;
        EXPECT_LE(max_difference(piped.channels,
                                 render_through_api(padded(read_sound(in).channels, kTailFrames),
                                                    44100.0, kApiSettings)),
                  tolerance)
            << type.back();
        EXPECT_NE(run.err.find("rendered "), std::string::npos) << run.err;
    }
}

TEST_F(QeltHost, DashReadsStandardInputThroughAPipeWhateverItsType) {
    // FLAC is read by going back to its start, which a pipe cannot do.
    for (const char* name : {"in.wav", "in.flac", "in.aiff"}) {
        const int format = std::string(name) == "in.wav"    ? SF_FORMAT_WAV | SF_FORMAT_FLOAT
                           : std::string(name) == "in.flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                            : SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
        const fs::path in = input(2, format, name);
        HostOptions piped;
        piped.stdin_bytes = read_text(in);
        const HostRun run = run_host(
            with({"render", "-", dir / "out.wav", "--float", "--no-tail"}, kSettings), piped);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(
            max_difference(read_sound(dir / "out.wav").channels,
                           render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
            0.0)
            << name;
    }
}

TEST_F(QeltHost, InputFromANamedPipeIsReadWhateverItsType) {
    // A shell's <(...) hands the tool such a pipe by name.
    const fs::path flac = input(2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.flac", 4410);
    const fs::path fifo = dir / "pipe.flac";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = read_text(flac);
    ASSERT_LT(bytes.size(), 65536u) << "all of it fits in the pipe at once";
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY); // waits for a reader
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    });
    const HostRun run =
        run_host(with({"render", fifo, dir / "out.wav", "--float", "--no-tail"}, kSettings));
    // Should the tool not have opened it, this reader lets the writer finish.
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) ::close(unblock);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(max_difference(read_sound(dir / "out.wav").channels,
                             render_through_api(read_sound(flac).channels, 44100.0, kApiSettings)),
              0.0);
}

TEST_F(QeltHost, DashTakesACompressedInputAsTheNearestPlainEncoding) {
    // The header written ahead of the samples describes plain PCM or float only.
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_ULAW);
    const HostRun run = run_host(with({"render", in, "-", "--no-tail"}, kSettings));
    ASSERT_EQ(run.status, 0) << run.err;
    write_text(dir / "piped.wav", run.out);
    const Sound piped = read_sound(dir / "piped.wav");
    EXPECT_EQ(piped.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_LE(max_difference(piped.channels,
                             render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
              1.0 / 32768);
}

// One render's FLAC on a pipe is the next one's input: the stream ends with its last frame,
// and the WAV header written ahead of the samples announces every frame, though the FLAC
// stream could not say how many it holds.
TEST_F(QeltHost, APipelineOfRendersThroughFlacKeepsEveryFrame) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 22050);
    const HostRun first =
        run_host(with({"render", in, "-", "--type", "flac", "--no-tail"}, kSettings));
    ASSERT_EQ(first.status, 0) << first.err;
    HostOptions piped;
    piped.stdin_bytes = first.out;
    const HostRun second = run_host({"render", "-", "-", "--no-tail", "--bypass"}, piped);
    ASSERT_EQ(second.status, 0) << second.err;
    write_text(dir / "piped.wav", second.out);
    const Sound result = read_sound(dir / "piped.wav");
    ASSERT_EQ(result.channels.size(), 2u);
    EXPECT_EQ(result.channels[0].size(), 22050u);
    EXPECT_LE(max_difference(result.channels,
                             render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
              1.0 / 32768);
}

// A program streaming a WAV cannot know its length and writes all ones where the sizes go;
// that is neither a truncated file nor one too long to stream on.
TEST_F(QeltHost, AStreamedWavWithoutItsLengthIsReadWhole) {
    std::string bytes = read_text(input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    for (const std::size_t size_at : {std::size_t{4}, data + 4})
        bytes.replace(size_at, 4, "\xff\xff\xff\xff");
    HostOptions piped;
    piped.stdin_bytes = bytes;
    const HostRun run = run_host(with({"render", "-", "-", "--no-tail"}, kSettings), piped);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("truncated"), std::string::npos) << run.err;
    write_text(dir / "piped.wav", run.out);
    const Sound result = read_sound(dir / "piped.wav");
    ASSERT_EQ(result.channels.size(), 1u);
    EXPECT_EQ(result.channels[0].size(), 44100u);
}

// /dev/stdout names the file the shell opened: the audio goes into it in order, as for "-",
// and the summary to standard error rather than after the samples.
TEST_F(QeltHost, ANameOfStandardOutputTakesTheAudioAloneAsDashDoes) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 4410);
    HostOptions redirected;
    redirected.stdout_path = dir / "out.wav";
    const HostRun run = run_host(
        with({"render", in, "/dev/stdout", "--type", "wav", "--float", "--no-tail"}, kSettings),
        redirected);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("rendered "), std::string::npos) << run.err;
    EXPECT_EQ(read_text(dir / "out.wav").find("rendered "), std::string::npos);
    EXPECT_EQ(max_difference(read_sound(dir / "out.wav").channels,
                             render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
              0.0);
}

TEST_F(QeltHost, DashWaitsForAReaderWhoseNonBlockingPipeIsFull) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 22050);
    HostOptions slow;
    slow.stdout_nonblocking_pipe = true;
    const HostRun run = run_host(with({"render", in, "-", "--no-tail"}, kSettings), slow);
    ASSERT_EQ(run.status, 0) << run.err;
    write_text(dir / "piped.wav", run.out);
    EXPECT_EQ(max_difference(read_sound(dir / "piped.wav").channels,
                             render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
              0.0);
}

TEST_F(QeltHost, DashOntoAFullDiskFailsWithOneLineSayingSo) {
    const fs::path in = input();
    for (const char* type : {"wav", "flac"}) {
        HostOptions full;
        full.stdout_path = "/dev/full";
        const HostRun run = run_host({"render", in, "-", "--type", type}, full);
        EXPECT_EQ(run.status, 1) << type;
        // Float samples into FLAC are said to become 24-bit first.
        EXPECT_EQ(without_notes(run.err),
                  "qelt-host: standard output: cannot write: the disk is full\n")
            << type;
    }
}

TEST_F(QeltHost, OutputOntoANamedPipeIsStreamedIntoItAndThePipeStays) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const fs::path fifo = dir / "out.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that the reader below never waits for a writer that may
    // not come; closing it afterwards ends the reader.
    const int hold = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(hold, 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        std::array<char, 65536> room{};
        for (ssize_t n; fd >= 0 && (n = ::read(fd, room.data(), room.size())) > 0;)
            received.append(room.data(), static_cast<std::size_t>(n));
        if (fd >= 0) ::close(fd);
    });
    const HostRun run = run_host(with({"render", in, fifo, "--float"}, kSettings));
    ::close(hold);
    reader.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    write_text(dir / "received.wav", received);
    const Sound streamed = read_sound(dir / "received.wav");
    EXPECT_EQ(max_difference(streamed.channels,
                             render_through_api(padded(read_sound(in).channels, kTailFrames),
                                                44100.0, kApiSettings)),
              0.0);
}

// ---- truncated input -------------------------------------------------------------------------

TEST_F(QeltHost, TruncatedInputIsRenderedAsFarAsItGoesWithAWarning) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string whole = read_text(in);
    write_text(dir / "cut.wav", whole.substr(0, 44 + 2 * 10000)); // 10000 of 44100 frames
    const HostRun run = run_host({"render", dir / "cut.wav", dir / "out.wav", "--no-tail"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + (dir / "cut.wav").string() +
                           " is truncated: read 10000 of 44100 frames"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_sound(dir / "out.wav").channels[0].size(), 10000u);

    const HostRun whole_run = run_host({"render", in, dir / "out.wav", "--no-tail"});
    EXPECT_EQ(whole_run.err, "") << "no warning for a whole file";
}

// ---- files are never damaged -----------------------------------------------------------------

void write_long_wav(const fs::path& file, int channels, int rate, int seconds);

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file the tool writes, cut short by a size limit after the first bytes: a write that
// takes part of what it is given, then fails as on a full disk.
struct FailedWriteCase {
    const char* name;
    std::vector<std::string> args; // the output is "out"
    long long limit;               // bytes: below the output, above the one-line message
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class QeltHostFailedWrite : public QeltHost,
                            public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(QeltHostFailedWrite, LeavesThePreviousFileAndNoPartialOneAndSaysWhy) {
    const FailedWriteCase& c = GetParam();
    input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", 44100);
    write_text(dir / "out", "the previous take\n");
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "in" ? (dir / "in.wav").string() : a == "out" ? (dir / a).string() : a);
    HostOptions limited;
    limited.file_size_limit = c.limit;
    limited.stdout_path = "/dev/null"; // a device: no size limit applies to it
    const HostRun run = run_host(args, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(without_notes(run.err)), 1) << run.err;
    EXPECT_NE(run.err.find("out: cannot write: the file size limit is reached; the previous "
                           "file is kept"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_text(dir / "out"), "the previous take\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, QeltHostFailedWrite,
    ::testing::Values(
        // The rendered file needs about 440 kB.
        FailedWriteCase{"render", {"render", "in", "out", "--type", "wav"}, 64 * 1024},
        FailedWriteCase{"render_flac", {"render", "in", "out", "--type", "flac"}, 16 * 1024},
        // A preset takes about 600 bytes, the report some kilobytes.
        FailedWriteCase{"preset_save", {"preset", "save", "out"}, 400},
        FailedWriteCase{"junit_report", {"validate", "--junit", "out"}, 400}),
    [](const auto& p) { return std::string(p.param.name); });

// Interrupted, or crashed (a component that faults takes the host with it).
TEST_F(QeltHost, InterruptedRenderLeavesThePreviousFileAndNoPartialOne) {
    // One frame per render call makes a minute of audio take seconds.
    write_long_wav(dir / "in.wav", 2, 48000, 60);
    for (const int signal : {SIGINT, SIGTERM, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(::strsignal(signal));
        write_text(dir / "out.wav", "the previous take\n");
        HostOptions interrupted;
        interrupted.interrupt_after_ms = 150;
        interrupted.interrupt_signal = signal;
        const HostRun run =
            run_host({"render", dir / "in.wav", dir / "out.wav", "--block", "1"}, interrupted);
        EXPECT_EQ(run.status, -1) << "ended by the signal: " << run.out << run.err;
        EXPECT_EQ(read_text(dir / "out.wav"), "the previous take\n");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}

// A reader that stops early (`qelt-host validate --junit r.xml | head -1`) ends the program by
// SIGPIPE, as it ends any other; the report being written beside it goes too.
TEST_F(QeltHost, AReaderGoneFromStandardOutputLeavesNoPartialReport) {
    HostOptions gone;
    gone.stdout_reader_gone = true;
    const HostRun run = run_host({"validate", "--junit", dir / "report.xml"}, gone);
    EXPECT_EQ(run.status, -1) << "ended by the signal: " << run.err;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST_F(QeltHost, RenderingAFileOntoItselfIsSafe) {
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Planar before = read_sound(in).channels;
    const HostRun run = run_host(with({"render", in, in, "--no-tail"}, kSettings));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        max_difference(read_sound(in).channels, render_through_api(before, 44100.0, kApiSettings)),
        0.0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"in.wav"});
}

// The file a link names is replaced, or made when it is not there yet (a link that a session
// set up ahead of its first take); the link stays.
TEST_F(QeltHost, WritingThroughALinkWritesTheFileItNamesAndKeepsTheLink) {
    const fs::path in = input();
    for (const bool taken_before : {true, false}) {
        SCOPED_TRACE(taken_before ? "a previous take" : "no take yet");
        fs::remove_all(dir / "takes");
        fs::remove(dir / "latest.wav");
        fs::create_directory(dir / "takes");
        if (taken_before) write_text(dir / "takes" / "take.wav", "the previous take\n");
        fs::create_symlink(fs::path("takes") / "take.wav", dir / "latest.wav");
        const HostRun run =
            run_host(with({"render", in, dir / "latest.wav", "--no-tail"}, kSettings));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(dir / "latest.wav"));
        ASSERT_TRUE(fs::is_regular_file(dir / "takes" / "take.wav"));
        EXPECT_EQ(
            max_difference(read_sound(dir / "takes" / "take.wav").channels,
                           render_through_api(read_sound(in).channels, 44100.0, kApiSettings)),
            0.0);
        EXPECT_EQ(names_in(dir / "takes"), std::vector<std::string>{"take.wav"});
    }
}

// ---- memory stays flat -----------------------------------------------------------------------

// A 16-bit WAV of `seconds` of a repeating noise block, written in a few large pieces.
void write_long_wav(const fs::path& file, int channels, int rate, int seconds) {
    const std::uint32_t frames =
        static_cast<std::uint32_t>(rate) * static_cast<std::uint32_t>(seconds);
    const std::uint32_t data = frames * static_cast<std::uint32_t>(channels) * 2;
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data);
    std::vector<std::int16_t> second(static_cast<std::size_t>(rate * channels));
    std::uint32_t state = 1;
    for (auto& x : second) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768) / 4;
    }
    for (int s = 0; s < seconds; ++s)
        out.write(reinterpret_cast<const char*>(second.data()),
                  static_cast<std::streamsize>(second.size() * 2));
}

TEST_F(QeltHost, PeakMemoryDoesNotGrowWithTheFilesLength) {
    // 60 s of 4 channels at 48 kHz: held whole as float, input and output would take 92 MB.
    write_long_wav(dir / "short.wav", 4, 48000, 1);
    write_long_wav(dir / "long.wav", 4, 48000, 60);
    const HostRun small = run_host({"render", dir / "short.wav", dir / "short-out.wav"});
    const HostRun large = run_host({"render", dir / "long.wav", dir / "long-out.wav"});
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(fs::file_size(dir / "long-out.wav"), 44u + (60u * 48000u + 12000u) * 4u * 2u)
        << "the whole file, tail included";
    const long whole_file_kb = 2L * 60 * 48000 * 4 * 4 / 1024;
    EXPECT_LT(large.max_rss_kb - small.max_rss_kb, whole_file_kb / 10)
        << "short " << small.max_rss_kb << " kB, long " << large.max_rss_kb << " kB";
}

} // namespace
