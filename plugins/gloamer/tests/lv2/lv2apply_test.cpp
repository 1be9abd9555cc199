// Two hosts, one file: lilv's lv2apply through Gloamer.lv2 and qelt-host through the Audio
// Unit, with the same settings, write the same samples.
#include "qelt_testing/sound_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qelt_testing::read_sound;
using qelt_testing::Sound;

// Gives the command's own exit code, or -1 when the shell did not exit normally, so a crash can't
// pass for 0. Both output streams are discarded, which is why the assertions below print the
// command itself.
int run(const std::string& command) {
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep a path with spaces as one shell word; the path itself must hold no single
// quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

struct Setting {
    const char* symbol;
    const char* lv2_value; // what lv2apply's -c takes
    const char* au_value;  // what qelt-host's --set takes: the parameter's value text
};

// Away from every default; values a float holds exactly, so both texts mean the same number.
constexpr Setting settings[] = {
    {"sensitivity", "17.5", "17.5"}, {"attack", "3", "3"},         {"release", "90", "90"},
    {"min_freq", "250", "250"},      {"max_freq", "3100", "3100"}, {"resonance", "6.5", "6.5"},
    {"direction", "1", "Down"},      {"mix", "0.75", "0.75"},
};

// The directory name carries the process id and the channel count, so the mono and stereo cases,
// or two runs at once, never share files.
struct TwoHosts : ::testing::TestWithParam<int> {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("gloamer-lv2apply-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(TwoHosts, Lv2applyEqualsQeltHostRender) {
    const int channels = GetParam();
    const std::size_t frames = 24000;
    std::vector<std::vector<float>> input(static_cast<std::size_t>(channels),
                                          std::vector<float>(frames));
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < input.size(); ++c) {
            const double t = static_cast<double>(n) / 48000.0;
            // Five cycles a second, each 100 ms at 0.7 and then 100 ms at 0.03: the 24000 frames
            // last half a second and hold three loud and two quiet stretches, so the level moves
            // both ways.
            const double burst = std::fmod(t * 5.0, 1.0) < 0.5 ? 0.7 : 0.03;
            // Channel 0 is a 110 Hz tone and channel 1 a 180 Hz one, so a host that swapped the
            // channels would not match the other.
            input[c][n] =
                static_cast<float>(burst * std::sin(2.0 * 3.141592653589793 *
                                                    (110.0 + 70.0 * static_cast<double>(c)) * t));
        }
    // Float samples reach both hosts without being rounded to integers first.
    qelt_testing::write_sound(dir / "in.wav", input, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    std::string lv2apply = "env LV2_PATH=" + std::string(GLOAMER_LV2_PATH) + " " + LV2APPLY;
    std::string host = std::string(QELT_HOST) + " --component " + GLOAMER_AU_MODULE + " render";
    for (const Setting& s : settings) {
        // The same row is spelled twice: direction becomes "-c direction 1" here and "--set
        // direction=Down" for the other host.
        lv2apply += std::string(" -c ") + s.symbol + " " + s.lv2_value;
        host += std::string(" --set ") + s.symbol + "=" + s.au_value;
    }
    lv2apply += " -i " + quoted(dir / "in.wav") + " -o " + quoted(dir / "lv2.wav") + " " +
                (channels == 1 ? "urn:qelt:gloamer:mono" : "urn:qelt:gloamer:stereo");
    host += " " + quoted(dir / "in.wav") + " " + quoted(dir / "au.wav");
    ASSERT_EQ(run(lv2apply), 0) << lv2apply;
    ASSERT_EQ(run(host), 0) << host;

    const Sound lv2 = read_sound(dir / "lv2.wav");
    const Sound au = read_sound(dir / "au.wav");
    ASSERT_EQ(lv2.channels.size(), input.size());
    ASSERT_EQ(au.channels.size(), input.size());
    // qelt-host may render the tail after the input: the input's length is what both cover.
    bool changed = false;
    for (std::size_t c = 0; c < input.size(); ++c) {
        ASSERT_GE(lv2.channels[c].size(), frames);
        ASSERT_GE(au.channels[c].size(), frames);
        for (std::size_t n = 0; n < frames; ++n) {
            // Compares bits, not values: 0.0 against -0.0 fails, while identical NaNs pass. The
            // first mismatch ends the test.
            ASSERT_EQ(std::memcmp(&lv2.channels[c][n], &au.channels[c][n], sizeof(float)), 0)
                << "frame " << n << " channel " << c << ": " << lv2.channels[c][n] << " vs "
                << au.channels[c][n];
            // Equality alone would also hold if both hosts passed the input through; one altered
            // sample in either channel rules that out.
            changed = changed || lv2.channels[c][n] != input[c][n];
        }
    }
    EXPECT_TRUE(changed) << "the effect did nothing";
}

// Names the cases by layout in the test output in place of a bare index.
std::string layout_name(const ::testing::TestParamInfo<int>& info) {
    return info.param == 1 ? "mono" : "stereo";
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, TwoHosts, ::testing::Values(1, 2), layout_name);

} // namespace
