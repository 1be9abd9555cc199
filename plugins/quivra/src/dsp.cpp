#include "quivra/dsp.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <span>

namespace quivra::dsp {

namespace {

// A tempo is taken from here up: anything slower is no tempo a host means, and a NaN or an
// infinity must not reach the clock, which would never recover.
constexpr double slowest_tempo = 1.0;

// The fraction of a number of cycles, in [0, 1] (1 only by rounding of a tiny negative).
double wrapped(double cycles) noexcept {
    return cycles - std::floor(cycles);
}

// The choice index as a shape; written as ranges so that no value makes a conversion undefined.
Shape shape_of(float index) noexcept {
    if (index >= 1.0f && index < 2.0f) return Shape::Triangle;
    if (index >= 2.0f && index < 3.0f) return Shape::Square;
    return Shape::Sine;
}

double beats_of(float index) noexcept {
    if (!(index >= 0.0f)) return note_beats[0];
    const auto last = static_cast<float>(note_beats.size() - 1);
    return note_beats[static_cast<std::size_t>(index < last ? index : last)];
}

// What the cycle does this block: its speed and, when locked, where it stands at frame 0.
struct Cycle {
    double frequency; // cycles per second
    std::optional<double> phase;
};

// `moving`: the host's beat has moved since the last block, which a host that reports no
// transport state shows its transport rolling by.
Cycle cycle_of(const Controls& controls, const qelt_core::Transport& transport,
               bool moving) noexcept {
    // A rate that is no positive number stops the cycle rather than poisoning the clock.
    const double rate = std::isfinite(controls.rate) && controls.rate > 0.0f
                            ? static_cast<double>(controls.rate)
                            : 0.0;
    if (!(controls.sync >= 0.5f) || !transport.tempo) return {.frequency = rate, .phase = {}};
    const double tempo = *transport.tempo;
    if (!(tempo >= slowest_tempo) || !std::isfinite(tempo)) return {.frequency = rate, .phase = {}};
    const double beats = beats_of(controls.note);
    Cycle cycle{.frequency = tempo / 60.0 / beats, .phase = {}};
    if ((transport.playing || moving) && transport.beat && std::isfinite(*transport.beat))
        cycle.phase = wrapped(*transport.beat / beats);
    return cycle;
}

float unit_interval(float value) noexcept {
    if (!(value > 0.0f)) return 0.0f; // NaN too
    return value < 1.0f ? value : 1.0f;
}

// Frames whose gains are made at a time: room on the stack, no allocation.
constexpr std::size_t gain_frames = 64;

// The gains of channel c for `out.size()` frames from the block's frame `from`, the shape a
// constant so that the frame loop carries no choice.
template <Shape S>
void make_gains_of(const State& state, float edge, std::size_t c, std::size_t from,
                   std::span<float> out) noexcept {
    const double offset = static_cast<double>(state.offset[c]);
    const Ramp& bridge = state.bridge[c];
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t frame = from + i;
        const double cycles =
            state.anchor + state.increment * static_cast<double>(state.elapsed + frame) + offset;
        const float heard = unit_interval(level(S, wrapped(cycles), edge) + bridge.at(frame));
        // Depth 0 gives a gain of exactly 1: the input passes bit for bit.
        out[i] = 1.0f - state.depth.at(frame) * (1.0f - heard);
    }
}

void make_gains(const State& state, Shape shape, float edge, std::size_t c, std::size_t from,
                std::span<float> out) noexcept {
    switch (shape) {
    case Shape::Sine:
        return make_gains_of<Shape::Sine>(state, edge, c, from, out);
    case Shape::Triangle:
        return make_gains_of<Shape::Triangle>(state, edge, c, from, out);
    case Shape::Square:
        return make_gains_of<Shape::Square>(state, edge, c, from, out);
    }
}

} // namespace

void State::reset(float rate) noexcept {
    sample_rate = rate;
    anchor = 0.0;
    increment = 0.0;
    elapsed = 0;
    shape = Shape::Sine;
    edge = 0.0f;
    started = false;
    last_beat.reset();
    // 20 ms of frames, rounded; a rate too high for 32 bits of frames saturates.
    const double frames = std::round(static_cast<double>(rate) * static_cast<double>(ramp_seconds));
    const auto length =
        frames >= 1.0 ? (frames < 4294967295.0 ? static_cast<std::uint32_t>(frames) : 4294967295u)
                      : 1u;
    depth.set_length(length);
    depth.jump(0.0f);
    for (std::size_t c = 0; c < max_channels; ++c) {
        bridge[c].set_length(length);
        bridge[c].jump(0.0f);
    }
    offset.fill(0.0f);
}

void process(State& state, qelt_core::Slices slices, const Controls& controls,
             const qelt_core::Transport& transport) noexcept {
    const std::size_t channels = processed_channels(slices);
    const std::size_t frames = processed_frames(slices);

    const bool moving = transport.beat && state.last_beat && *transport.beat != *state.last_beat;
    state.last_beat = transport.beat;
    const Cycle cycle = cycle_of(controls, transport, moving);
    const double increment = cycle.frequency / static_cast<double>(state.sample_rate);
    const Shape shape = shape_of(controls.shape);
    const float edge = edge_width(cycle.frequency);

    // Where the cycle would stand at this block's first frame had nothing changed.
    const double running_on = state.anchor + state.increment * static_cast<double>(state.elapsed);
    if (cycle.phase) {
        state.anchor = *cycle.phase;
        state.elapsed = 0;
        state.increment = increment;
    } else if (increment != state.increment) {
        state.anchor = wrapped(running_on);
        state.elapsed = 0;
        state.increment = increment;
    }
    const double start = state.anchor + state.increment * static_cast<double>(state.elapsed);

    const float depth = unit_interval(controls.depth * 0.01f);
    if (state.started)
        state.depth.move_to(depth);
    else
        state.depth.jump(depth);

    for (std::size_t c = 0; c < channels; ++c) {
        const float degrees = std::isfinite(controls.phase[c]) ? controls.phase[c] : 0.0f;
        const float offset = degrees / 360.0f;
        // The level the last block's shape and offset would have given next, against what
        // this block gives at its first frame: a jump between them fades out over the ramp.
        if (state.started) {
            const float before =
                level(state.shape, wrapped(running_on + static_cast<double>(state.offset[c])),
                      state.edge);
            const float now = level(shape, wrapped(start + static_cast<double>(offset)), edge);
            if (std::fabs(before - now) >= bridge_below)
                state.bridge[c].restart(state.bridge[c].current() + (before - now), 0.0f);
        }
        state.offset[c] = offset;
    }

    // The gains of a stretch of frames, made once for each run of channels that hear the same:
    // with every phase alike (the usual case) all channels share channel 0's.
    std::array<float, gain_frames> gains{};
    for (std::size_t from = 0; from < frames; from += gain_frames) {
        const std::size_t count = frames - from < gain_frames ? frames - from : gain_frames;
        for (std::size_t c = 0; c < channels; ++c) {
            const bool same = c > 0 && state.offset[c] == state.offset[c - 1] &&
                              state.bridge[c] == state.bridge[c - 1];
            if (!same) make_gains(state, shape, edge, c, from, std::span(gains).first(count));
            float* const x = slices[c].data() + from;
            for (std::size_t i = 0; i < count; ++i)
                x[i] *= gains[i];
        }
    }

    state.elapsed += frames;
    state.depth.advance(frames);
    for (std::size_t c = 0; c < channels; ++c)
        state.bridge[c].advance(frames);
    state.shape = shape;
    state.edge = edge;
    state.started = true;
}

} // namespace quivra::dsp
