// Two hosts, one file: lilv's lv2apply through Quivra.lv2 and qelt-host through the Audio
// Unit, with the same settings, write the same samples.
#include "qelt_testing/sound_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qelt_testing::read_sound;
using qelt_testing::Sound;

// Gives the command's exit code, or -1 when the shell did not end normally, for instance through a
// signal, so a crash can't pass for success. The output is thrown away, which is why the
// assertions print the command.
int run(const std::string& command) {
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters in a path literal, as long as the path holds no
// single quote itself.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

struct Setting {
    const char* lv2_symbol; // what lv2apply's -c takes: a port symbol and a number
    const char* lv2_value;
    const char* au_name; // what qelt-host's --set takes: the parameter and its value text
    const char* au_value;
};

// Away from every default; values a float holds exactly, so both texts mean the same number.
constexpr Setting common[] = {
    {"rate", "6.5", "rate", "6.5 Hz"},
    {"depth", "75", "depth", "75%"},
    {"shape", "2", "shape", "Square"},
};

struct QuivraTwoHosts : ::testing::TestWithParam<int> {
    fs::path dir;
    void SetUp() override {
        // The process id and channel count keep parallel runs, and the mono and stereo cases, out
        // of each other's files.
        dir = fs::temp_directory_path() /
              ("quivra-lv2apply-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        fs::create_directories(dir);
    }
    // GoogleTest calls this after a failed ASSERT too, so the files go either way.
    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(QuivraTwoHosts, Lv2applyEqualsQeltHostRender) {
    const int channels = GetParam();
    const std::size_t frames = 30000;
    std::vector<std::vector<float>> input(static_cast<std::size_t>(channels),
                                          std::vector<float>(frames));
    // Each channel has its own pitch, 130 Hz for the first and 220 Hz for the second, so swapped
    // channels would show up.
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < input.size(); ++c)
            input[c][n] = static_cast<float>(
                0.7 * std::sin(2.0 * 3.141592653589793 * (130.0 + 90.0 * static_cast<double>(c)) *
                               static_cast<double>(n) / 48000.0));
    // Float samples reach the file unrounded, which the comparison with input at the end relies
    // on.
    qelt_testing::write_sound(dir / "in.wav", input, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    std::string lv2apply = "env LV2_PATH=" + std::string(QUIVRA_LV2_PATH) + " " + LV2APPLY;
    std::string host =
        std::string(QELT_HOST) + " --component " + QUIVRA_AU_MODULE + " render --float --no-tail";
    // One row feeds both commands: depth adds -c depth 75 to the first and --set 'depth=75%' to
    // the second.
    for (const Setting& s : common) {
        lv2apply += std::string(" -c ") + s.lv2_symbol + " " + s.lv2_value;
        // The quotes hold a value with a space, such as 6.5 Hz, together as one argument.
        host += std::string(" --set '") + s.au_name + "=" + s.au_value + "'";
    }
    lv2apply += " -i " + quoted(dir / "in.wav") + " -o " + quoted(dir / "lv2.wav") + " " +
                (channels == 1 ? "urn:qelt:quivra:mono" : "urn:qelt:quivra:stereo");
    host += " " + quoted(dir / "in.wav") + " " + quoted(dir / "au.wav");
    ASSERT_EQ(run(lv2apply), 0) << lv2apply;
    ASSERT_EQ(run(host), 0) << host;

    const Sound lv2 = read_sound(dir / "lv2.wav");
    const Sound au = read_sound(dir / "au.wav");
    ASSERT_EQ(lv2.channels.size(), input.size());
    ASSERT_EQ(au.channels.size(), input.size());
    bool changed = false;
    for (std::size_t c = 0; c < input.size(); ++c) {
        ASSERT_EQ(lv2.channels[c].size(), frames);
        ASSERT_EQ(au.channels[c].size(), frames);
        for (std::size_t n = 0; n < frames; ++n) {
            // Comparing bytes is stricter than ==: 0.0 and -0.0 differ, while NaNs with equal bits
            // match.
            ASSERT_EQ(std::memcmp(&lv2.channels[c][n], &au.channels[c][n], sizeof(float)), 0)
                << "frame " << n << " channel " << c << ": " << lv2.channels[c][n] << " vs "
                << au.channels[c][n];
            // Without this, two hosts that both passed the input through would agree and pass.
            changed = changed || lv2.channels[c][n] != input[c][n];
        }
    }
    EXPECT_TRUE(changed) << "the effect did nothing";
}

std::string layout_name(const ::testing::TestParamInfo<int>& info) {
    return info.param == 1 ? "mono" : "stereo";
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, QuivraTwoHosts, ::testing::Values(1, 2), layout_name);

} // namespace
