#include "qelt_core/staged_state.hpp"
#include "qelt_core/state.hpp"

#include <algorithm>
#include <bit>

namespace qelt_core {

StagedState::StagedState(ParamSet set) : set_(std::move(set)) {
    offsets_.reserve(set_.count());
    for (std::size_t i = 0; i < set_.count(); ++i) {
        offsets_.push_back(size_);
        size_ += set_.at(i).slot_count();
    }
    // Generation 0 is never staged: the first staging makes generation 1.
    image_ = std::make_unique<std::atomic<std::uint64_t>[]>(size_);
    copy_ = std::make_unique<std::uint64_t[]>(size_);
}

std::uint64_t StagedState::entry(std::uint32_t generation, float value) noexcept {
    return std::uint64_t{generation} << kGenerationShift | std::bit_cast<std::uint32_t>(value);
}

StagedState::Staging::Staging(StagedState& state) : state_(state), host_(state.host_) {
    // Only stagings set the writing bit, and they come one at a time. With nothing staged this
    // one starts the next generation, in which no slot is written yet; otherwise it builds on
    // the staged image, which the render thread leaves alone while the bit is set.
    std::uint64_t word = state_.word_.load(std::memory_order_relaxed);
    std::uint64_t writing = 0;
    do {
        writing = word + kWriting;
        if ((word & kPhases) == 0) writing += std::uint64_t{1} << kGenerationShift;
    } while (!state_.word_.compare_exchange_weak(word, writing, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed));
    generation_ = generation(writing);
}

StagedState::Staging::~Staging() {
    std::uint64_t word = state_.word_.load(std::memory_order_relaxed);
    while (!state_.word_.compare_exchange_weak(word, changed(word - kWriting) | kStaged,
                                               std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
    }
}

void StagedState::Staging::write(std::size_t index, std::size_t slot, float sanitised) noexcept {
    state_.image_[state_.at(index, slot)].store(entry(generation_, sanitised),
                                                std::memory_order_relaxed);
}

void StagedState::Staging::set(std::size_t index, float value) noexcept {
    const Param& param = state_.set_.at(index);
    if (param.info().kind == ParamKind::Meter) return;
    const float sanitised = param.info().sanitize(value);
    for (std::size_t slot = 0; slot < param.slot_count(); ++slot)
        write(index, slot, sanitised);
}

void StagedState::Staging::set_ch(std::size_t index, std::size_t channel, float value) noexcept {
    const Param& param = state_.set_.at(index);
    if (param.info().kind == ParamKind::Meter) return;
    write(index, std::min(channel, param.slot_count() - 1), param.info().sanitize(value));
}

void StagedState::Staging::defaults() noexcept {
    for (std::size_t i = 0; i < state_.set_.count(); ++i)
        set(i, state_.set_.at(i).info().default_value);
}

// An effect that installs a load callback expects the values in its slots when the callback
// runs, and may change them there: for it the values go into the slots at once, as a plain
// load does, and the image staged is what the slots hold after the callback. Such a load can
// reach a block half applied; nothing but a test's effect installs one.
void StagedState::told_of_load(Staging& staging) {
    ParamSet handle = set_;
    set_.shared().on_load(handle);
    for (std::size_t i = 0; i < set_.count(); ++i) {
        const Param& param = set_.at(i);
        if (param.info().kind == ParamKind::Meter) continue;
        for (std::size_t slot = 0; slot < param.slot_count(); ++slot)
            staging.write(i, slot, std::bit_cast<float>(param.load_bits(slot)));
    }
}

bool StagedState::load(std::span<const std::uint8_t> bytes) {
    const std::optional<std::vector<SlotValue>> values = read_blob(set_, bytes);
    if (!values) return false;
    Staging staging = stage();
    const bool told = static_cast<bool>(set_.shared().on_load);
    for (const SlotValue& v : *values) {
        staging.write(v.index, v.slot, v.value);
        if (told) set_.at(v.index).set_ch(v.slot, v.value);
    }
    if (told) told_of_load(staging);
    return true;
}

void StagedState::reset_to_defaults() {
    Staging staging = stage();
    staging.defaults();
    if (!set_.shared().on_load) return;
    for (std::size_t i = 0; i < set_.count(); ++i) {
        Param& param = set_.at(i);
        if (param.info().kind != ParamKind::Meter) param.set(param.info().default_value);
    }
    told_of_load(staging);
}

std::vector<std::uint8_t> StagedState::save() const {
    return save_with(set_, [this](std::size_t index, std::size_t slot) {
        return std::bit_cast<std::uint32_t>(get_ch(index, slot));
    });
}

float StagedState::staged_get_ch(std::size_t index, std::size_t channel) const noexcept {
    const Param& param = set_.at(index);
    const std::size_t slot = std::min(channel, param.slot_count() - 1);
    const std::uint64_t word = word_.load(std::memory_order_acquire);
    if ((word & kPhases) != 0) {
        const std::uint64_t staged = image_[at(index, slot)].load(std::memory_order_relaxed);
        if (staged >> kGenerationShift == generation(word))
            return std::bit_cast<float>(static_cast<std::uint32_t>(staged));
    }
    return param.get_ch(slot);
}

// With nothing staged or being written a write goes to the value slot, as it always did: a
// staging that starts after it either writes the slot too (and is later) or keeps it.
// Otherwise it goes into the image of the generation the word names (while a first image is
// being written, to the slot as well, which readers consult meanwhile), and holds only if the
// word did not move between the look and the count's bump: then that image is still the one
// staged, and a render thread installing it meanwhile sees the bump and installs again. If
// the word moved it looks again; what it left in the image is another generation's, or is
// written again.
void StagedState::write_slot(std::size_t index, std::size_t slot, float sanitised) noexcept {
    Param& param = set_.at(index);
    const auto bits = std::bit_cast<std::uint32_t>(sanitised);
    std::uint64_t word = word_.load(std::memory_order_acquire);
    for (;;) {
        if ((word & kPhases) == 0) {
            param.store_bits(slot, bits);
            if ((word & kWriting) == 0) return;
        }
        image_[at(index, slot)].store(entry(generation(word), sanitised),
                                      std::memory_order_relaxed);
        if (word_.compare_exchange_weak(word, changed(word), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return;
    }
}

void StagedState::staged_set(std::size_t index, float value) noexcept {
    Param& param = set_.at(index);
    // Meters are the effect's output: never staged.
    if (param.info().kind == ParamKind::Meter) return param.set(value);
    const float sanitised = param.info().sanitize(value);
    for (std::size_t slot = 0; slot < param.slot_count(); ++slot)
        write_slot(index, slot, sanitised);
}

void StagedState::staged_set_ch(std::size_t index, std::size_t channel, float value) noexcept {
    Param& param = set_.at(index);
    if (param.info().kind == ParamKind::Meter) return param.set_ch(channel, value);
    write_slot(index, std::min(channel, param.slot_count() - 1), param.info().sanitize(value));
}

bool StagedState::install() noexcept {
    std::uint64_t word = word_.load(std::memory_order_acquire);
    if ((word & kPhases) == 0) return true;
    if ((word & kWriting) != 0) return false; // a host thread is midway: the next block
    for (std::size_t k = 0; k < size_; ++k)
        copy_[k] = image_[k].load(std::memory_order_relaxed);
    // The copy is whole only if nothing changed the image while it was taken.
    const std::uint64_t adopting = (word & ~kStaged) | kAdopting;
    if (!word_.compare_exchange_strong(word, adopting, std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
        return false;
    const std::uint32_t current = generation(word);
    for (std::size_t i = 0; i < set_.count(); ++i) {
        Param& param = set_.at(i);
        for (std::size_t slot = 0; slot < param.slot_count(); ++slot)
            if (const std::uint64_t staged = copy_[at(i, slot)];
                staged >> kGenerationShift == current)
                param.store_bits(slot, static_cast<std::uint32_t>(staged));
    }
    std::uint64_t expected = adopting;
    return word_.compare_exchange_strong(expected, adopting & ~kAdopting, std::memory_order_acq_rel,
                                         std::memory_order_relaxed);
}

void StagedState::adopt_staged() noexcept {
    // A few attempts at most: writes that keep coming leave the image for the next block, and
    // every attempt that got as far as the value slots left a whole image in them.
    for (int attempt = 0; attempt < 4; ++attempt)
        if (install()) return;
}

void StagedState::settle() noexcept {
    // No block runs; a host thread still staging finishes first.
    const std::lock_guard host(host_);
    while (!install()) {
    }
}

} // namespace qelt_core
