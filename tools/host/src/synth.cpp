/*
 * Synthesises a short bass line from a table of notes. funk_bass_riff allocates a silent mono
 * buffer, play adds one note at a time into it, and the finished mix is then scaled to a fixed
 * peak. Scaling has to come last, because the peak is known only after the final note.
 */
#include "synth.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qelt_host {
namespace {

struct Note {
    int step;       // sixteenth notes from the start
    int midi;       // pitch
    float velocity; // 0..1
    int length;     // in sixteenths
};

// Two bars in E minor pentatonic: accented roots, octave pops and quiet ghost notes.
constexpr std::array<Note, 28> kRiff{{
    {0, 28, 1.00f, 2},  {2, 28, 0.25f, 1},  {3, 40, 0.85f, 1},  {5, 28, 0.20f, 1},
    {6, 31, 0.70f, 2},  {8, 33, 1.00f, 2},  {10, 33, 0.25f, 1}, {11, 35, 0.55f, 1},
    {12, 38, 0.90f, 1}, {13, 35, 0.35f, 1}, {14, 33, 0.65f, 1}, {15, 31, 0.30f, 1},
    {16, 28, 1.00f, 3}, {19, 40, 0.80f, 1}, {20, 28, 0.18f, 1}, {21, 28, 0.28f, 1},
    {22, 31, 0.90f, 1}, {23, 33, 0.45f, 1}, {24, 35, 1.00f, 2}, {26, 38, 0.55f, 1},
    {27, 40, 1.00f, 1}, {28, 38, 0.40f, 1}, {29, 35, 0.25f, 1}, {30, 33, 0.75f, 1},
    {31, 31, 0.45f, 1}, {32, 28, 1.00f, 4}, {36, 40, 0.60f, 1}, {37, 28, 0.22f, 1},
}};

constexpr double kTempo = 100.0; // beats per minute
constexpr double kPi = 3.14159265358979323846;

// PolyBLEP: takes the step out of a naive waveform's discontinuity so it does not alias.
double blep(double phase, double increment) {
    if (phase < increment) {
        const double t = phase / increment;
        return t + t - t * t - 1.0;
    }
    if (phase > 1.0 - increment) {
        const double t = (phase - 1.0) / increment;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

void play(const Note& note, double rate, std::vector<float>& out) {
    const double sixteenth = 60.0 / kTempo / 4.0;
    const auto start = static_cast<std::size_t>(note.step * sixteenth * rate);
    // A one-step note is held for 0.135 s and released over 0.015 s, so it ends just as the next
    // step begins at 0.15 s.
    const double held = note.length * sixteenth * 0.9;
    const double release = 0.015;
    const auto frames = static_cast<std::size_t>((held + release) * rate);
    const double frequency = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    const double increment = frequency / rate;
    // Louder notes are brighter, as a plucked string is.
    const double velocity = static_cast<double>(note.velocity);
    const double cutoff = 350.0 + 2800.0 * velocity;
    // Coefficient of a one-pole low-pass. Velocity 1 gives a cutoff of 3150 Hz, or about 0.34 at
    // 48 kHz.
    const double smoothing = 1.0 - std::exp(-2.0 * kPi * cutoff / rate);
    double phase = 0.0, low = 0.0;
    for (std::size_t i = 0; i < frames && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double saw = 2.0 * phase - 1.0 - blep(phase, increment);
        // The saw falls at the wrap, so its correction is subtracted. The square rises there and
        // falls half a cycle later, so it needs one of each sign, the second with the phase
        // shifted by 0.5.
        double square = (phase < 0.5 ? 1.0 : -1.0) + blep(phase, increment) -
                        blep(std::fmod(phase + 0.5, 1.0), increment);
        const double wave = 0.7 * saw + 0.3 * square;
        low += smoothing * (wave - low);
        // Ramping up over 2 ms, and down through gate at the end, avoids clicks.
        const double attack = std::min(1.0, t / 0.002);
        const double decay = std::exp(-t / 0.22);
        const double gate = t < held ? 1.0 : std::max(0.0, 1.0 - (t - held) / release);
        out[start + i] += static_cast<float>(velocity * attack * decay * gate * low);
        phase += increment;
        if (phase >= 1.0) phase -= 1.0;
    }
}

} // namespace

Audio funk_bass_riff(double sample_rate) {
    const double sixteenth = 60.0 / kTempo / 4.0;
    const auto frames = static_cast<std::size_t>((40 * sixteenth + 0.6) * sample_rate);
    Audio audio;
    audio.sample_rate = sample_rate;
    audio.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    audio.channels.assign(1, std::vector<float>(frames, 0.0f));
    for (const Note& note : kRiff)
        play(note, sample_rate, audio.channels[0]);
    float loudest = 0.0f;
    for (const float x : audio.channels[0])
        loudest = std::max(loudest, std::fabs(x));
    // A silent buffer has no peak to divide by.
    if (loudest > 0.0f)
        for (float& x : audio.channels[0])
            x *= 0.8f / loudest;
    return audio;
}

} // namespace qelt_host
