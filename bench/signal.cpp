#include "signal.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {

namespace {

// std::mt19937 is specified bit for bit; the standard distributions are not, so the draws are
// made here.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(engine_()) / 4294967296.0;
    }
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

std::vector<Note> riff(std::size_t frames, double rate, Draw& draw) {
    // A minor pentatonic over two octaves from E2: a bass line to a lead.
    constexpr double scale[] = {82.41,  98.00,  110.00, 123.47, 146.83, 164.81,
                                196.00, 220.00, 246.94, 293.66, 329.63, 392.00};
    std::vector<Note> notes;
    for (std::size_t at = 0; at < frames;) {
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
    const std::vector<Note> notes = riff(frames, rate, shared);
    Channels out(channels, std::vector<float>(frames, 0.0f));
    std::vector<double> string;
    for (std::size_t c = 0; c < channels; ++c) {
        Draw own(seed * 7919u + static_cast<std::uint32_t>(c) + 1u);
        const double detune = own.uniform(0.995, 1.005);
        for (const Note& note : notes) {
            if (note.freq == 0.0) continue;
            // Karplus-Strong: a noise burst in a delay line of one period, averaged on every
            // pass, decays like a plucked string and loses its highs first.
            const auto period = std::max<std::size_t>(
                2, static_cast<std::size_t>(static_cast<double>(rate) / (note.freq * detune)));
            string.resize(period);
            for (double& s : string)
                s = own.uniform(-1.0, 1.0) * note.level;
            std::size_t pos = 0;
            for (std::size_t i = 0; i < note.length; ++i) {
                const std::size_t next = pos + 1 == period ? 0 : pos + 1;
                const double y = string[pos];
                string[pos] = 0.99 * 0.5 * (y + string[next]);
                out[c][note.onset + i] = static_cast<float>(y);
                pos = next;
            }
        }
    }
    return out;
}

} // namespace bench
