// The oscillator's waveforms as a level from 0 (the trough) to 1 (full level), over a phase in
// cycles. Every shape is at full level on the beat (phase 0), so that a synced cycle is heard
// on it: the sine and triangle peak there, the square's rising edge is centred there.
#pragma once

#include <cmath>
#include <cstdint>

namespace quivra::dsp {

enum class Shape : std::uint8_t { Sine = 0, Triangle = 1, Square = 2 };

// pi rounded to the nearest 32-bit float.
inline constexpr float pi = 3.14159274f;

// The square's edges take this long, whatever the rate: a raised-cosine step over 5 ms moves
// the gain by at most pi / (2 * 0.005 * fs) per frame (0.0065 at 48 kHz), which no ear hears
// as a click; its spectrum falls away above a few hundred hertz.
inline constexpr float edge_seconds = 0.005f;
// ... but at most a quarter of the cycle, so that at the fastest rates a square stays one.
inline constexpr float widest_edge = 0.25f;

// The width of the square's edges in cycles at `frequency` cycles per second.
[[nodiscard]] inline float edge_width(double frequency) noexcept {
    const double width = static_cast<double>(edge_seconds) * frequency;
    return width < static_cast<double>(widest_edge) ? static_cast<float>(width) : widest_edge;
}

// [any thread] pure. `phase` in [0, 1] (1 is the next cycle's 0); `edge` the square's edge
// width in cycles, from 0 to widest_edge. The phase comes in double: at the slowest rates a
// square's edge spans a ten-thousandth of the cycle, finer than a float phase resolves.
[[nodiscard]] inline float level(Shape shape, double phase, float edge) noexcept {
    switch (shape) {
    case Shape::Sine:
        return 0.5f + 0.5f * std::cos(2.0f * pi * static_cast<float>(phase));
    case Shape::Triangle:
        return std::fabs(1.0f - 2.0f * static_cast<float>(phase));
    case Shape::Square:
        break;
    }
    // Full level on [0, 0.5), silence on [0.5, 1), each edge a half cosine centred on its
    // switching point; `half` is the distance from the point to either end of the edge.
    const double half = 0.5 * static_cast<double>(edge);
    const double rising = phase > 0.5 ? phase - 1.0 : phase; // from the rising point
    if (std::fabs(rising) < half)
        return 0.5f + 0.5f * std::sin(0.5f * pi * static_cast<float>(rising / half));
    const double falling = phase - 0.5;
    if (std::fabs(falling) < half)
        return 0.5f - 0.5f * std::sin(0.5f * pi * static_cast<float>(falling / half));
    return rising > 0.0 ? 1.0f : 0.0f;
}

} // namespace quivra::dsp
