// Quivra through qelt-host, the program a user runs: what `info` lists, and a file rendered
// with settings given as value texts, sample for sample what the effect makes of it.
#include "qelt_testing/sound_file.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status;
    std::string out;
};

// The command's exit status and what it printed.
Ran run(const std::string& command) {
    Ran ran{-1, {}};
    FILE* const pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return ran;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        ran.out.append(chunk, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string host() {
    return std::string(QELT_HOST) + " --component '" + QUIVRA_MODULE + "'";
}

struct QuivraHost : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quivra-host-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(QuivraHost, InfoListsTheIdentityAndEveryChannelsPhase) {
    const Ran info = run(host() + " info");
    ASSERT_EQ(info.status, 0) << info.out;
    for (const char* want : {"Qelt: Quivra", "aufx Qvra Qelt", "1.0.0", "phase_1", "phase_2", "50%",
                             "Sine | Triangle | Square", "1/32 triplet"})
        EXPECT_NE(info.out.find(want), std::string::npos) << want << " in\n" << info.out;
}

// The effect rendered directly, as the host's calls would drive it: `block` frames a call,
// each given `transport_at` the block's first frame.
template <class TransportAt>
std::vector<std::vector<float>> rendered_directly(Quivra& effect,
                                                  std::vector<std::vector<float>> audio,
                                                  std::size_t block, TransportAt&& transport_at) {
    effect.prepare({.max_frames = block,
                    .sample_rate = 48000.0f,
                    .channels = static_cast<std::uint32_t>(audio.size())});
    std::vector<qelt_core::Slice> slices(audio.size());
    const std::size_t frames = audio[0].size();
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        for (std::size_t c = 0; c < audio.size(); ++c)
            slices[c] = qelt_core::Slice(audio[c].data() + start, n);
        effect.process(slices, transport_at(start));
    }
    return audio;
}

std::vector<std::vector<float>> two_tones(std::size_t frames) {
    std::vector<std::vector<float>> tones(2, std::vector<float>(frames));
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < 2; ++c)
            tones[c][n] = static_cast<float>(
                0.6 * std::sin(2.0 * 3.141592653589793 * (220.0 + 110.0 * static_cast<double>(c)) *
                               static_cast<double>(n) / 48000.0));
    return tones;
}

void expect_file_holds(const fs::path& file, const std::vector<std::vector<float>>& want) {
    const qelt_testing::Sound out = qelt_testing::read_sound(file);
    ASSERT_EQ(out.channels.size(), want.size());
    for (std::size_t c = 0; c < want.size(); ++c) {
        // No tail: a gain leaves nothing ringing after the input.
        ASSERT_EQ(out.channels[c].size(), want[c].size()) << "channel " << c;
        for (std::size_t n = 0; n < want[c].size(); ++n)
            ASSERT_EQ(out.channels[c][n], want[c][n]) << "channel " << c << ", frame " << n;
    }
}

// The settings as a user types them: a percent, a choice by name, a per-channel phase.
TEST_F(QuivraHost, RenderGivesWhatTheEffectGivesWithTheSameSettings) {
    const auto input = two_tones(30000);
    qelt_testing::write_sound(dir / "in.wav", input, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string command = host() +
                                " render --float --block 256 --set depth=80% --set shape=Square"
                                " --set rate=6.5 --set phase_2=90 '" +
                                (dir / "in.wav").string() + "' '" + (dir / "out.wav").string() +
                                "'";
    const Ran rendered = run(command);
    ASSERT_EQ(rendered.status, 0) << command << "\n" << rendered.out;

    Quivra effect;
    const auto& p = effect.params();
    p.at(Quivra::depth).set(80.0f);
    p.at(Quivra::shape).set(2.0f);
    p.at(Quivra::rate).set(6.5f);
    p.at(Quivra::phase).set_ch(1, 90.0f);
    expect_file_holds(dir / "out.wav", rendered_directly(effect, input, 256, [](std::size_t) {
                          return qelt_core::Transport{};
                      }));
}

// --tempo: the host's transport plays from its start at that tempo, and a synced cycle follows
// it as the effect follows a transport at that tempo and beat.
TEST_F(QuivraHost, RenderAtATempoLocksTheSyncedCycleToItsBeat) {
    const auto input = two_tones(60000);
    qelt_testing::write_sound(dir / "in.wav", input, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string command = host() +
                                " render --float --block 256 --tempo 132 --set tempo_sync=On"
                                " --set 'note=1/8 dotted' --set depth=100% '" +
                                (dir / "in.wav").string() + "' '" + (dir / "out.wav").string() +
                                "'";
    const Ran rendered = run(command);
    ASSERT_EQ(rendered.status, 0) << command << "\n" << rendered.out;

    Quivra effect;
    const auto& p = effect.params();
    p.at(Quivra::tempo_sync).set(1.0f);
    p.at(Quivra::note).set(7.0f); // 1/8 dotted
    p.at(Quivra::depth).set(100.0f);
    const auto want = rendered_directly(effect, input, 256, [](std::size_t frame) {
        qelt_core::Transport t;
        t.sample_time = static_cast<double>(frame);
        t.tempo = 132.0;
        t.beat = static_cast<double>(frame) / 48000.0 * 132.0 / 60.0;
        t.playing = true;
        return t;
    });
    expect_file_holds(dir / "out.wav", want);
    // Not what a free cycle at the default rate gives.
    Quivra free;
    free.params().at(Quivra::depth).set(100.0f);
    EXPECT_NE(
        rendered_directly(free, input, 256, [](std::size_t) { return qelt_core::Transport{}; }),
        want);
}

} // namespace
