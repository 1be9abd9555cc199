// The filter as heard: the measured complex response of sine tones against the analytic
// bilinear-transformed band-pass at the centre frequency the settings should produce.
#include "gloamer/gloamer.hpp"
#include "qelt_testing/signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using qelt_testing::analytic_response;
using qelt_testing::Channels;
using qelt_testing::db;
using qelt_testing::measured_response;
using qelt_testing::sine;

// A tone of amplitude 1e-6 keeps env * gain near 1e-5 at most, so the follower holds the
// centre at its t = 0 end (or t = 1 going down) to within a few parts in a million.
constexpr double tiny = static_cast<double>(1e-6f);

struct Settings {
    float sensitivity = 12.0f;
    float min_freq = 300.0f;
    float max_freq = 2500.0f;
    float resonance = 4.0f;
    float direction = 0.0f;
    float mix = 1.0f;
};

void apply(Gloamer& effect, const Settings& s) {
    const auto& p = effect.params();
    p.at(Gloamer::sensitivity).set(s.sensitivity);
    p.at(Gloamer::min_freq).set(s.min_freq);
    p.at(Gloamer::max_freq).set(s.max_freq);
    p.at(Gloamer::resonance).set(s.resonance);
    p.at(Gloamer::direction).set(s.direction);
    p.at(Gloamer::mix).set(s.mix);
}

// Half a second: the slowest filter here (Q 12 at 2 kHz, 96 kHz) has decayed by a factor of
// e^-50 after the first quarter, which is skipped.
constexpr double run_seconds = 0.5;
constexpr double settle_seconds = 0.25;
// Complex relative error: 2e-4 is 0.0017 dB in gain and 0.2 mrad in phase. What remains with
// the follower near zero is a shift of fc by about 1e-5 of itself.
constexpr double tolerance = 2e-4;

// One effect over half a second of audio: tones are placed, rendered once, then measured.
struct Tones {
    Tones(float rate, const Settings& s, std::size_t channels)
        : fs(rate), settings(s), audio(channels, std::vector<float>(static_cast<std::size_t>(
                                                     run_seconds * static_cast<double>(rate)))) {
        apply(effect, settings);
        effect.prepare({.max_frames = 256,
                        .sample_rate = fs,
                        .channels = static_cast<std::uint32_t>(channels)});
    }

    void tone(std::size_t channel, double freq, double amplitude) {
        audio[channel] = sine(freq, static_cast<double>(fs), amplitude, audio[channel].size());
    }
    void render() { qelt_testing::render(effect, audio); }

    [[nodiscard]] std::complex<double> measure(std::size_t channel, double freq,
                                               double amplitude) const {
        const auto from = static_cast<std::size_t>(settle_seconds * static_cast<double>(fs));
        return measured_response(audio[channel], freq, static_cast<double>(fs), amplitude, from);
    }

    // Checks a rendered tone against the analytic response at fc and says where it fails.
    void expect_response(const char* what, std::size_t channel, double freq, double amplitude,
                         double fc) const {
        const std::complex<double> got = measure(channel, freq, amplitude);
        const std::complex<double> want = analytic_response(
            freq, fc, static_cast<double>(fs), 1.0 / static_cast<double>(settings.resonance),
            static_cast<double>(settings.mix));
        EXPECT_LE(std::abs(got - want) / std::abs(want), tolerance)
            << what << ", channel " << channel << ", " << freq << " Hz (fc " << fc << " Hz, fs "
            << fs << "): expected " << db(std::abs(want)) << " dB at " << std::arg(want)
            << " rad, measured " << db(std::abs(got)) << " dB at " << std::arg(got) << " rad";
    }

    Gloamer effect;
    float fs;
    Settings settings;
    Channels audio;
};

struct ResponseCase {
    const char* what;
    float fs;
    Settings settings;
    double amplitude;
    double fc; // where the settings must place the centre
};

// Loud cases use a unit tone with 24 dB of sensitivity: the follower pins u at 1.
const ResponseCase response_cases[] = {
    {"defaults, up, quiet: min_freq", 48000.0f, {}, tiny, 300.0},
    {"defaults, down, quiet: min_freq * ratio", 48000.0f, {.direction = 1.0f}, tiny, 2500.0},
    {"resonance 0.5", 44100.0f, {.min_freq = 1000.0f, .resonance = 0.5f}, tiny, 1000.0},
    {"resonance 12", 96000.0f, {.min_freq = 2000.0f, .resonance = 12.0f}, tiny, 2000.0},
    {"mix 0.5 blends dry and band-pass", 48000.0f, {.mix = 0.5f}, tiny, 300.0},
    {"max_freq below min_freq, down: 1 % above min_freq",
     48000.0f,
     {.min_freq = 2000.0f, .max_freq = 500.0f, .direction = 1.0f},
     tiny,
     2020.0},
    {"loud at 8 kHz: capped at 0.45 fs",
     8000.0f,
     {.sensitivity = 24.0f, .max_freq = 8000.0f},
     1.0,
     3600.0},
    {"loud at 48 kHz: max_freq",
     48000.0f,
     {.sensitivity = 24.0f, .max_freq = 8000.0f},
     1.0,
     8000.0},
};

TEST(GloamerResponse, MatchesTheBilinearBandPassAroundTheCentre) {
    // fc itself (unity gain, zero phase for mix 1), the skirts and far away on both sides.
    const double multiples[] = {1.0 / 8.0, 0.5, 1.0 / 1.1, 1.0, 1.1, 2.0, 8.0};
    for (const ResponseCase& c : response_cases) {
        for (const double m : multiples) {
            const double freq = c.fc * m;
            if (freq >= 0.48 * static_cast<double>(c.fs)) continue;
            Tones run(c.fs, c.settings, 1);
            run.tone(0, freq, c.amplitude);
            run.render();
            run.expect_response(c.what, 0, freq, c.amplitude, c.fc);
        }
    }
}

TEST(GloamerResponse, UnityGainAtTheCentre) {
    for (const ResponseCase& c : response_cases) {
        if (c.settings.mix != 1.0f) continue;
        Tones run(c.fs, c.settings, 1);
        run.tone(0, c.fc, c.amplitude);
        run.render();
        EXPECT_NEAR(db(std::abs(run.measure(0, c.fc, c.amplitude))), 0.0, 0.01)
            << c.what << ": at " << c.fc << " Hz";
    }
}

TEST(GloamerResponse, OneChannelsLevelSetsTheCentreForAll) {
    // A unit DC level with 24 dB of sensitivity pins u at 1: fc = max_freq on every channel.
    for (const std::size_t loud : {std::size_t{0}, std::size_t{2}}) {
        Tones run(48000.0f, {.sensitivity = 24.0f}, 3);
        std::fill(run.audio[loud].begin(), run.audio[loud].end(), 1.0f);
        const std::size_t a = loud == 0 ? 1 : 0;
        const std::size_t b = loud == 2 ? 1 : 2;
        run.tone(a, 2500.0, tiny);
        run.tone(b, 1000.0, tiny);
        run.render();
        run.expect_response("driven by another channel", a, 2500.0, tiny, 2500.0);
        run.expect_response("driven by another channel", b, 1000.0, tiny, 2500.0);
    }
}

TEST(GloamerResponse, HeldPeakOfTwoReachesTheTopOfTheSweepAndAFullMeter) {
    // Sensitivity 0 dB: env near 2 would give u = 2 unlimited and put fc far above max_freq.
    Tones run(48000.0f, {.sensitivity = 0.0f}, 2);
    std::fill(run.audio[0].begin(), run.audio[0].end(), 2.0f);
    run.tone(1, 2500.0, tiny);
    run.render();
    run.expect_response("held peak 2.0", 1, 2500.0, tiny, 2500.0);
    EXPECT_EQ(run.effect.params().at(Gloamer::env).get(), 1.0f);
}

TEST(GloamerResponse, SixtyFourChannelsEachKeepTheirOwnMemories) {
    Tones run(48000.0f, {}, 64);
    auto freq = [](std::size_t c) {
        return 100.0 * std::pow(100.0, static_cast<double>(c) / 63.0);
    };
    for (std::size_t c = 0; c < 64; ++c)
        run.tone(c, freq(c), tiny);
    run.render();
    for (std::size_t c = 0; c < 64; ++c)
        run.expect_response("64 channels", c, freq(c), tiny, 300.0);
}

} // namespace
