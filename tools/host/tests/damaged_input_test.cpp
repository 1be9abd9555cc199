// Inputs as they come off broken disks and interrupted downloads, and outputs longer than a
// 32-bit size can state: what can be read is rendered and the rest is said, a file with nothing
// in it is said to be so in our words, and a size past a container's limit is settled before
// any work.
#include "../src/file_limits.hpp"
#include "fixture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

std::vector<std::string> names_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- the size decision, on frame counts ------------------------------------------------------

TEST(FileLimits, PastFourGibibytesOnTheFrameCount) {
    using qelt_host::kChunkSizeLimit;
    using qelt_host::kHeaderRoom;
    using qelt_host::past_chunk_limit;
    struct Case {
        std::uint64_t frames, channels, bytes;
        bool past;
    };
    // The last frame count that fits, per layout, and the one after it.
    const auto fits = [](std::uint64_t channels, std::uint64_t bytes) {
        return (kChunkSizeLimit - kHeaderRoom) / (channels * bytes);
    };
    const Case cases[] = {
        {fits(2, 3), 2, 3, false},
        {fits(2, 3) + 1, 2, 3, true},
        {fits(64, 4), 64, 4, false},
        {fits(64, 4) + 1, 64, 4, true},
        {57600000, 64, 4, true}, // 10 minutes, 64 channels, 96 kHz float: 14.75 GB
        {5760000, 2, 3, false},  // 2 minutes of stereo 24-bit at 48 kHz
        {0, 64, 8, false},
        {~std::uint64_t{0}, 1, 1, true}, // a count near 2^64 does not wrap into "small"
    };
    for (const Case& c : cases)
        EXPECT_EQ(past_chunk_limit(c.frames, c.channels, c.bytes), c.past)
            << c.frames << " frames of " << c.channels << " x " << c.bytes << " bytes";
}

// ---- damaged and empty inputs ----------------------------------------------------------------

class QeltHostDamagedInput : public QeltHost {
protected:
    // A one-second 16-bit mono input of `type`, cut to `keep` of its bytes (negative: that many
    // fewer than all).
    fs::path cut(const std::string& name, int format, long keep) {
        const fs::path whole = input(1, format, "whole-" + name);
        const std::string bytes = read_text(whole);
        const auto size = keep < 0 ? bytes.size() - static_cast<std::size_t>(-keep)
                                   : static_cast<std::size_t>(keep);
        write_text(dir / name, bytes.substr(0, size));
        return dir / name;
    }
};

TEST_F(QeltHostDamagedInput, EveryFormatCutShortRendersWhatCanBeReadAndSaysSo) {
    struct Case {
        const char* name;
        int format;
        long keep;
    };
    const Case cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44 + 2 * 10000},
        {"cut.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 54 + 2 * 10000},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, -9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = cut(c.name, c.format, c.keep);
        const HostRun run = run_host({"render", in, dir / "out.wav", "--no-tail", "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("warning: " + in.string() + " is truncated: read "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(" of 44100 frames"), std::string::npos) << run.err;
        const std::size_t rendered = read_sound(dir / "out.wav").channels[0].size();
        EXPECT_GT(rendered, 0u);
        EXPECT_LT(rendered, 44100u);
        EXPECT_NE(run.out.find("\"truncated\": \"read " + std::to_string(rendered) + " of 44100"),
                  std::string::npos)
            << run.out;
    }
    const HostRun whole = run_host({"render", input(1), dir / "out.wav", "--no-tail", "--json"});
    EXPECT_EQ(whole.err, "");
    EXPECT_NE(whole.out.find("\"truncated\": null"), std::string::npos) << whole.out;
}

TEST_F(QeltHostDamagedInput, NothingToRenderIsSaidInOurWords) {
    struct Case {
        const char* name;
        int format;
        long keep;
        const char* message;
    };
    const Case cases[] = {
        {"empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, "an empty file; no audio in it"},
        {"header.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44, "no audio"},
        {"header.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 54, "none can be read"},
        {"header.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 42, "none can be read"},
        {"half-header.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 30,
         "a damaged WAV file: its header is cut off or unreadable"},
        {"half-header.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 30,
         "a damaged AIFF file: its header is cut off or unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = cut(c.name, c.format, c.keep);
        const HostRun run = run_host({"render", in, dir / "out.wav"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(lines(run.err), 1) << run.err;
        EXPECT_EQ(run.err.rfind("qelt-host: " + in.string() + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (const char* theirs : {"unimplemented", "Unspecified", "SF_INFO"})
            EXPECT_EQ(run.err.find(theirs), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
}

// Writes `in`'s bytes with the header's rate replaced: 10 bytes of an AIFF's 80-bit extended
// rate, or 4 of a WAV's.
fs::path with_rate(const fs::path& in, const fs::path& out, std::size_t at,
                   const std::string& rate) {
    std::string bytes = read_text(in);
    bytes.replace(at, rate.size(), rate);
    write_text(out, bytes);
    return out;
}

TEST_F(QeltHostDamagedInput, ARateOfZeroSubnormalNanOrInfinityIsRefused) {
    const fs::path aiff = input(1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "in.aif", 4410);
    const fs::path wav = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 4410);
    struct Case {
        const char* name;
        const fs::path& from;
        std::size_t at; // the rate's offset: AIFF's COMM sample rate, WAV's fmt rate
        std::string rate;
        const char* message;
    };
    const Case cases[] = {
        {"zero.aif", aiff, 28, std::string(10, '\0'), "a sample rate of 0 Hz"},
        {"nan.aif", aiff, 28, std::string("\x7f\xff\xc0", 3) + std::string(7, '\0'), "of NaN"},
        {"inf.aif", aiff, 28, std::string("\x7f\xff\x80", 3) + std::string(7, '\0'), "of infinite"},
        {"subnormal.aif", aiff, 28, std::string("\x00\x00\x80", 3) + std::string(7, '\0'),
         "of subnormal"},
        {"zero.wav", wav, 24, std::string(4, '\0'), "a sample rate of 0 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = with_rate(c.from, dir / c.name, c.at, c.rate);
        const HostRun run = run_host({"render", in, dir / "out.wav"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    // The offsets are where the rate is: unchanged, the file renders.
    EXPECT_EQ(run_host({"render", aiff, dir / "out.wav"}).status, 0);
}

// ---- lengths past 4 GiB ----------------------------------------------------------------------

TEST_F(QeltHost, AnAiffPastItsLimitIsRefusedBeforeAnyWork) {
    // 8 channels of float at 96 kHz for an hour: 10.3 GiB.
    const fs::path in = dir / "in.wav";
    write_sound(in, test_signal(8, 9600, 96000), 96000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const HostRun run = run_host({"render", in, dir / "out.aif", "--tail", "3600"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("out.aif: 10.30 GiB of audio is past AIFF's 4 GiB limit; write .wav "
                           "(RF64) or .flac"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(names_of(dir.path()), std::vector<std::string>{"in.wav"});
}

TEST_F(QeltHost, AWavOfUnknownLengthIsWrittenAsPlainWavWhenItTurnsOutSmall) {
    // FLAC streamed through a pipe does not say its length: RF64 is asked for, and libsndfile
    // writes plain WAV because the file is small.
    const fs::path in = input(2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HostRun flac = run_host({"render", in, "-", "--type", "flac", "--bypass", "--no-tail"});
    ASSERT_EQ(flac.status, 0) << flac.err;
    HostOptions piped;
    piped.stdin_bytes = flac.out;
    const HostRun run = run_host({"render", "-", dir / "out.wav", "--no-tail"}, piped);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string out = read_text(dir / "out.wav");
    EXPECT_EQ(out.substr(0, 4), "RIFF");
    EXPECT_EQ(read_sound(dir / "out.wav").channels[0].size(), 44100u);
}

} // namespace
