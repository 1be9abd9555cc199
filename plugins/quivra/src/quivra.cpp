#include "quivra/quivra.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

std::string Quivra::depth_text(float percent) {
    // As the framework writes a number it cannot show: NaN, inf, -inf, then the unit.
    if (std::isnan(percent)) return "NaN%";
    if (std::isinf(percent)) return percent < 0.0f ? "-inf%" : "inf%";
    // Adding zero makes a negative zero, which -0.4 rounds to, positive: "0%", never "-0%".
    const float whole = std::round(percent) + 0.0f;
    // Every integer digit of the largest float, a sign and the unit fit.
    char text[48];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text - 1, whole, std::chars_format::fixed, 0);
    if (error != std::errc{}) return "NaN%"; // cannot happen: the room is enough
    *end = '%';
    return std::string(text, end + 1);
}

Quivra::Quivra() : params_(qelt_core::ParamSet::with_channels(table, quivra::dsp::max_channels)) {
    for (std::size_t i = 0; i < table.size(); ++i)
        cells_[i] = &params_.at(i);
    state_.reset(state_.sample_rate);
}

qelt_core::Layout Quivra::layout() {
    return {.inputs = {{.name = "Main", .channels = qelt_core::Range{.lowest = 1, .highest = 64}}},
            .outputs = {{.name = "Main", .channels = qelt_core::MatchInput{}}}};
}

void Quivra::prepare(const qelt_core::Config& config) noexcept {
    // Any positive rate is accepted; one that arrives as zero or NaN would make every frame's
    // step infinite, and the clock would never recover. The smallest normal float keeps it finite.
    state_.reset(std::fmax(config.sample_rate, std::numeric_limits<float>::min()));
}

quivra::dsp::Controls Quivra::read_controls() const noexcept {
    quivra::dsp::Controls controls{.rate = cells_[rate]->get(),
                                   .depth = cells_[depth]->get(),
                                   .shape = cells_[shape]->get(),
                                   .sync = cells_[tempo_sync]->get(),
                                   .note = cells_[note]->get()};
    for (std::size_t c = 0; c < controls.phase.size(); ++c)
        controls.phase[c] = cells_[phase]->get_ch(c);
    return controls;
}

void Quivra::process(qelt_core::Slices slices, const qelt_core::Transport& transport) noexcept {
    const quivra::dsp::Controls controls = read_controls();
    quivra::dsp::process(state_, slices, controls, transport);
}
