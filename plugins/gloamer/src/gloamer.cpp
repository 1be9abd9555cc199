#include "gloamer/gloamer.hpp"

#include <cmath>
#include <limits>

Gloamer::Gloamer() : params_(qelt_core::ParamSet::with_channels(table, dsp::max_channels)) {
    for (std::size_t i = 0; i < table.size(); ++i)
        cells_[i] = &params_.at(i);
}

qelt_core::Layout Gloamer::layout() {
    return {.inputs = {{.name = "Main", .channels = qelt_core::Range{.lowest = 1, .highest = 64}}},
            .outputs = {{.name = "Main", .channels = qelt_core::MatchInput{}}}};
}

void Gloamer::prepare(const qelt_core::Config& config) noexcept {
    // Any positive rate is accepted, but it arrives narrowed to a float: the tiniest arrive as
    // zero or as a denormal that flush-to-zero reads as zero, and tan(pi fc / fs) would be NaN.
    // From the smallest normal float up every coefficient is finite; no real rate is near it.
    state_.reset(std::fmax(config.sample_rate, std::numeric_limits<float>::min()));
}

dsp::Controls Gloamer::read_controls() const noexcept {
    return controls_of([this](Index index) { return cells_[index]->get(); });
}

void Gloamer::process(qelt_core::Slices slices, const qelt_core::Transport&) noexcept {
    const dsp::Controls controls = read_controls();
    const float meter = dsp::process(state_, slices, controls);
    cells_[env]->set(meter);
}

std::uint32_t Gloamer::tail() const noexcept {
    // A quarter second covers the ring of all but the most resonant low settings. There the
    // band-pass rings on: its envelope falls as exp(-pi * fc * t / Q), 80 dB down after
    // ln(1e4) * Q / (pi * fc) seconds, longest at the lowest centre the sweep returns to.
    constexpr float ln_1e4 = 9.21034037f;
    constexpr float pi = 3.14159274f;
    // Asked after every block: compare-and-select rather than two calls to fmaxf, with the same
    // answer for a NaN (the floor).
    const float resonance_value = cells_[resonance]->get();
    const float q = resonance_value > 0.1f ? resonance_value : 0.1f;
    const float scale = ln_1e4 * q;
    const float pi_fc = pi * cells_[min_freq]->get();
    // Most settings ring for less than the quarter second, which a product tells without the
    // division; from a millionth below it on, the quotient decides.
    const float ring = scale <= 0.2499997f * pi_fc ? 0.25f : scale / pi_fc;
    const float frames = state_.sample_rate * (ring > 0.25f ? ring : 0.25f);
    // Truncation, saturated: a rate that no 32-bit count can follow must not make the
    // conversion undefined.
    if (!(frames >= 0.0f)) return 0;
    if (frames >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(frames);
}
