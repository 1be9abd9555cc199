// Two hosts, one file: lilv's lv2apply through Gloamer.lv2 and qelt-host through the Audio
// Unit, with the same settings, write the same samples.
#include <sndfile.h>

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

// frames holds channels values per frame, so its size is the frame count times channels.
struct Sound {
    int channels = 0;
    int rate = 0;
    std::vector<float> frames; // interleaved
};

// Float samples keep the signal from being rounded on its way to the hosts. The function returns
// void because ASSERT_NE needs that.
void write_float_wav(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.channels = sound.channels;
    info.samplerate = sound.rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto count = static_cast<sf_count_t>(sound.frames.size() / sound.channels);
    EXPECT_EQ(sf_writef_float(file, sound.frames.data(), count), count);
    sf_close(file);
}

// An unreadable file records a failure and gives an empty Sound with 0 channels, which the
// caller's channel check then rejects.
Sound read_wav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    Sound sound{info.channels, info.samplerate,
                std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_float(file, sound.frames.data(), info.frames);
    sf_close(file);
    return sound;
}

// Gives the command's exit code, or -1 if it did not exit normally, for example when killed by a
// signal. Its output is discarded, so callers print the command itself on failure.
int run(const std::string& command) {
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters in the path literal; the path must hold no single
// quote itself.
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

// The parameter is the channel count. The process id and that count name the directory, so test
// processes running side by side don't overwrite each other's files.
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
    Sound input{channels, 48000, {}};
    const std::size_t frames = 24000;
    for (std::size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(n) / 48000.0;
            // Five cycles a second, each 4800 frames loud at 0.7 and then 4800 quiet at 0.03, so
            // the envelope rises and falls within the half second of input. The channels carry 110
            // Hz and 180 Hz, so swapped channels would show.
            const double burst = std::fmod(t * 5.0, 1.0) < 0.5 ? 0.7 : 0.03;
            input.frames.push_back(static_cast<float>(
                burst * std::sin(2.0 * 3.141592653589793 * (110.0 + 70.0 * c) * t)));
        }
    write_float_wav(dir / "in.wav", input);

    // LV2_PATH set through env reaches this one command and not the test's own environment.
    std::string lv2apply = "env LV2_PATH=" + std::string(GLOAMER_LV2_PATH) + " " + LV2APPLY;
    std::string host = std::string(QELT_HOST) + " --component " + GLOAMER_AU_MODULE + " render";
    for (const Setting& s : settings) {
        lv2apply += std::string(" -c ") + s.symbol + " " + s.lv2_value;
        host += std::string(" --set ") + s.symbol + "=" + s.au_value;
    }
    lv2apply += " -i " + quoted(dir / "in.wav") + " -o " + quoted(dir / "lv2.wav") + " " +
                (channels == 1 ? "urn:qelt:gloamer:mono" : "urn:qelt:gloamer:stereo");
    host += " " + quoted(dir / "in.wav") + " " + quoted(dir / "au.wav");
    ASSERT_EQ(run(lv2apply), 0) << lv2apply;
    ASSERT_EQ(run(host), 0) << host;

    const Sound lv2 = read_wav(dir / "lv2.wav");
    const Sound au = read_wav(dir / "au.wav");
    ASSERT_EQ(lv2.channels, channels);
    ASSERT_EQ(au.channels, channels);
    // qelt-host may render the tail after the input: the input's length is what both cover.
    const std::size_t samples = frames * static_cast<std::size_t>(channels);
    // Both lengths are checked before the loop indexes up to samples.
    ASSERT_GE(lv2.frames.size(), samples);
    ASSERT_GE(au.frames.size(), samples);
    bool changed = false;
    for (std::size_t i = 0; i < samples; ++i) {
        // Compares bits, not values: 0.0 and -0.0 would count as different. The first mismatch
        // ends the test.
        ASSERT_EQ(std::memcmp(&lv2.frames[i], &au.frames[i], sizeof(float)), 0)
            << "frame " << i / channels << " channel " << i % channels << ": " << lv2.frames[i]
            << " vs " << au.frames[i];
        // Two hosts that both passed the input through would also agree, so at least one sample
        // must differ from it.
        changed = changed || lv2.frames[i] != input.frames[i];
    }
    EXPECT_TRUE(changed) << "the effect did nothing";
}

// Names the instances by layout; gtest accepts letters, digits and underscores here.
std::string layout_name(const ::testing::TestParamInfo<int>& info) {
    return info.param == 1 ? "mono" : "stereo";
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, TwoHosts, ::testing::Values(1, 2), layout_name);

} // namespace
