// The instance record: how the factory builds it, the channel bounds, and parameter ids.
#include "wrapper/instance.hpp"
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

namespace qelt_au {

static_assert(std::is_standard_layout_v<AudioComponentPlugInInterface>);

namespace {

std::uint32_t limited(std::uint32_t n) noexcept {
    return n == 0 ? 1 : std::min(n, kMaxChannels);
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> bounds(const qelt_core::Layout& layout) {
    const qelt_core::Bus* bus = nullptr;
    if (!layout.inputs.empty())
        bus = &layout.inputs.front();
    else if (!layout.outputs.empty())
        bus = &layout.outputs.front();
    if (bus == nullptr) return {1, kMaxChannels};

    if (const auto* fixed = std::get_if<qelt_core::Fixed>(&bus->channels)) {
        const std::uint32_t c = limited(fixed->count);
        return {c, c};
    }
    if (const auto* range = std::get_if<qelt_core::Range>(&bus->channels)) {
        const std::uint32_t lo = limited(range->lowest);
        const std::uint32_t hi = range->highest < lo ? lo : std::min(range->highest, kMaxChannels);
        return {lo, hi};
    }
    return {1, kMaxChannels};
}

std::uint32_t initial_channels(std::uint32_t min_channels, std::uint32_t max_channels) noexcept {
    return min_channels < 3 && max_channels >= 2 ? 2 : min_channels;
}

// Built in the factory's order; fields not set here keep their declared values.
Instance::Instance(const AudioComponentDescription& description,
                   std::unique_ptr<qelt_core::Inner> effect)
    : Instance(description, std::move(effect), bounds(effect->layout())) {}

Instance::Instance(const AudioComponentDescription& description,
                   std::unique_ptr<qelt_core::Inner>&& effect,
                   std::pair<std::uint32_t, std::uint32_t> channel_bounds)
    : interface {
    &au_open, &au_close, &au_lookup, nullptr
}, desc(description), inner(std::move(effect)), shell(*inner), params(inner->params()),
    min_channels(channel_bounds.first), max_channels(channel_bounds.second) {
    const std::uint32_t c0 = initial_channels(min_channels, max_channels);
    params.set_channels(c0);
    input_channels = c0;
    output_channels = c0;

    preset_name.unguarded() = "Untitled";
    midi_queue.unguarded().reserve(kMidiQueueLimit);
    notify_edits.reserve(kNotifyEditLimit);

    is_instrument = inner->is_instrument();
    light_phases = light_phases_available();
}

AudioComponentPlugInInterface* create_instance(const AudioComponentDescription* desc,
                                               std::unique_ptr<qelt_core::Inner> (*make_effect)()) {
    if (desc == nullptr) return nullptr;
    try {
        auto* instance = new Instance(*desc, make_effect());
        return &instance->interface;
    } catch (const std::bad_alloc&) {
        // No memory for the record: the host is told there is no instance. A fault in the
        // effect's constant tables is not caught: it stops the program.
        return nullptr;
    }
}

} // namespace qelt_au
