/*
 * Generates the input signals and computes the responses that a rendered output is compared with.
 * The generators draw from engines seeded by the caller and keep no state between calls, so the
 * same arguments repeat the same signal. For a response test, sine makes the input,
 * measured_response fits the output, and analytic_response gives the expected complex gain.
 */
#include "qelt_testing/signal.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace qelt_testing {

std::vector<float> sine(double freq, double fs, double amplitude, std::size_t frames) {
    std::vector<float> out(frames);
    const double w = 2.0 * std::numbers::pi * freq / fs;
    for (std::size_t n = 0; n < frames; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
    return out;
}

// Channels are filled one after another, so adding channels leaves the earlier ones unchanged.
Channels noise(std::size_t channels, std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(-2.0f, 2.0f);
    Channels out(channels, std::vector<float>(frames));
    for (auto& channel : out)
        for (float& x : channel)
            x = level(random);
    return out;
}

Channels bursts(std::size_t channels, std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, 1.5f);
    Channels out(channels, std::vector<float>(frames, 0.0f));
    // One burst or rest per 1200 frames. The decay constant is 200 frames, so a burst has fallen
    // to about 0.0025 of its peak when the next starts.
    for (std::size_t start = 0; start < frames; start += 1200) {
        const float peak = level(random);
        // About one segment in four is silent; its peak has been drawn by then, but it takes no
        // noise draws.
        const bool rest = random() % 4 == 0;
        for (std::size_t i = start; i < std::min(frames, start + 1200); ++i) {
            const float decay = peak * std::exp(-static_cast<float>(i - start) / 200.0f);
            for (auto& channel : out)
                channel[i] = rest ? 0.0f : decay * unit(random);
        }
    }
    return out;
}

namespace {

// std::mt19937 is specified bit for bit; the standard distributions are not, so the riff's
// draws are made here.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) {
        // The engine yields 0 to 2^32 - 1, so the result stays below hi.
        return lo + (hi - lo) * static_cast<double>(engine_()) / 4294967296.0;
    }
    // n must not be 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_()) % n; }

private:
    std::mt19937 engine_;
};

struct Note {
    std::size_t onset;
    std::size_t length;
    double freq;  // 0: a rest
    double level; // peak of the pluck
};

// Lays notes and rests end to end until the frames are covered, without overlap. The order of the
// draws is part of the result: changing it changes the riff for every seed.
std::vector<Note> riff(std::size_t frames, double rate, Draw& draw) {
    // A minor pentatonic over two octaves from E2: a bass line to a lead.
    constexpr double scale[] = {82.41,  98.00,  110.00, 123.47, 146.83, 164.81,
                                196.00, 220.00, 246.94, 293.66, 329.63, 392.00};
    std::vector<Note> notes;
    for (std::size_t at = 0; at < frames;) {
        // At 48000 Hz this gives 2880 to just under 21600 samples; the last note is cut at the end
        // of the signal.
        const auto length = static_cast<std::size_t>(rate * draw.uniform(0.06, 0.45));
        const bool rest = draw.below(8) == 0;
        // Levels spread over 30 dB: ghost notes to accents.
        const double level = rest ? 0.0 : std::pow(10.0, draw.uniform(-1.5, -0.05));
        notes.push_back(
            {at, std::min(length, frames - at), rest ? 0.0 : scale[draw.below(12)], level});
        at += length;
    }
    return notes;
}

} // namespace

Channels plucked_notes(std::size_t channels, std::size_t frames, float rate, std::uint32_t seed) {
    Draw shared(seed);
    // Drawn once, before the channels, so the onsets and levels do not depend on how many there
    // are.
    const std::vector<Note> notes = riff(frames, static_cast<double>(rate), shared);
    Channels out(channels, std::vector<float>(frames, 0.0f));
    std::vector<double> string;
    for (std::size_t c = 0; c < channels; ++c) {
        // A separate engine per channel, so one channel's draws do not shift another's.
        Draw own(seed * 7919u + static_cast<std::uint32_t>(c) + 1u);
        const double detune = own.uniform(0.995, 1.005);
        for (const Note& note : notes) {
            if (note.freq == 0.0) continue;
            // Karplus-Strong: a noise burst in a delay line of one period, averaged on every
            // pass, decays like a plucked string and loses its highs first.
            const auto period = std::max<std::size_t>(
                2, static_cast<std::size_t>(static_cast<double>(rate) / (note.freq * detune)));
            // At 48000 Hz an untuned 110 Hz note gets 436 samples. The whole line is refilled
            // below, so nothing rings over from the note before.
            string.resize(period);
            for (double& s : string)
                s = own.uniform(-1.0, 1.0) * note.level;
            std::size_t pos = 0;
            for (std::size_t i = 0; i < note.length; ++i) {
                const std::size_t next = pos + 1 == period ? 0 : pos + 1;
                const double y = string[pos];
                // y was read before this overwrites it. The factor 0.99 takes a little more off on
                // each pass, beyond the averaging.
                string[pos] = 0.99 * 0.5 * (y + string[next]);
                // Assigning is enough because notes never overlap, and riff's cut keeps the index
                // inside the channel.
                out[c][note.onset + i] = static_cast<float>(y);
                pos = next;
            }
        }
    }
    return out;
}

std::complex<double> measured_response(const std::vector<float>& y, double freq, double fs,
                                       double amplitude, std::size_t from) {
    const double w = 2.0 * std::numbers::pi * freq / fs;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    // n counts from the start of y, not from `from`, so the phase stays relative to an input that
    // began at sample 0.
    for (std::size_t n = from; n < y.size(); ++n) {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += static_cast<double>(y[n]) * s;
        yc += static_cast<double>(y[n]) * c;
    }
    // Solves the 2x2 normal equations. det is 0 with fewer than two samples or at 0 Hz, so the
    // caller must avoid both.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    // y = A|H| sin(w n + phi) = A|H| (cos phi sin + sin phi cos)
    return {a / amplitude, b / amplitude};
}

std::complex<double> analytic_response(double freq, double fc, double fs, double k, double mix) {
    // The pre-warping puts omega at exactly 1 when freq equals fc. Then s * s + 1 vanishes and h
    // is 1 for any nonzero k.
    const double omega =
        std::tan(std::numbers::pi * freq / fs) / std::tan(std::numbers::pi * fc / fs);
    const std::complex<double> s{0.0, omega};
    const std::complex<double> h = k * s / (s * s + k * s + 1.0);
    return (1.0 - mix) + mix * h;
}

// 1 gives 0 dB, 0.5 about -6.02, and 0 minus infinity.
double db(double magnitude) {
    return 20.0 * std::log10(magnitude);
}

} // namespace qelt_testing
