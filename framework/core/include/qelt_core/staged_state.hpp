// A whole state at once: a host thread stages a complete set of values (a restored blob, a
// preset, the defaults) and the render thread adopts it at a block boundary, so no block hears
// a mixture of old and new settings. Host-facing reads and writes go through here: they see a
// staged state at once, and a single write while one is staged is folded into it, never lost.
// The effect keeps reading its value slots directly; its render path is unchanged.
//
// How: one staged image of every slot, preallocated, and one word that says whether an image
// is staged, being written or being installed, which image it is (a generation: a value left
// in the image by an earlier one never counts), and a count that every change of the image
// bumps. The render thread copies the image, and installs the copy only if the word did not
// move meanwhile; a write that arrives while it installs bumps the count, so the render thread
// installs again, with it. Nothing waits, allocates or frees on either side, and a block with
// nothing staged costs one relaxed load.
#pragma once

#include "qelt_core/param.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace qelt_core {

class StagedState {
public:
    // [creation thread] room for an image of every slot of the set; may allocate.
    explicit StagedState(ParamSet set);
    StagedState(const StagedState&) = delete;
    StagedState& operator=(const StagedState&) = delete;

    // [host threads] Stages values in one image; host threads wait for each other. Published
    // when the object goes; slots it does not write keep their values.
    class Staging {
    public:
        Staging(const Staging&) = delete;
        Staging& operator=(const Staging&) = delete;
        ~Staging();
        // Sanitised as Param::set and Param::set_ch; a meter is the effect's, never staged.
        void set(std::size_t index, float value) noexcept;
        void set_ch(std::size_t index, std::size_t channel, float value) noexcept;
        // Every slot but the meters' at its parameter's default.
        void defaults() noexcept;

    private:
        friend class StagedState;
        explicit Staging(StagedState& state);
        void write(std::size_t index, std::size_t slot, float sanitised) noexcept;
        StagedState& state_;
        std::unique_lock<std::mutex> host_;
        std::uint32_t generation_ = 0;
    };
    [[nodiscard]] Staging stage() { return Staging(*this); }

    // [host threads] A state blob as a whole: false, staging nothing, for a blob that load
    // refuses. The set's load callback, if one is installed, is called as load calls it.
    [[nodiscard]] bool load(std::span<const std::uint8_t> bytes);
    // [host threads] The state of no blob: every parameter but the meters at its default.
    void reset_to_defaults();
    // [host threads] The blob of the values as hosts see them, a staged state included.
    [[nodiscard]] std::vector<std::uint8_t> save() const;

    // [any thread, render included] never waits or allocates; what a host reads and writes.
    // Inline: with nothing staged each is one load more than the value slot's own access, and
    // the render call applies every scheduled change here.
    [[nodiscard]] float get(std::size_t index) const noexcept { return get_ch(index, 0); }
    [[nodiscard]] float get_ch(std::size_t index, std::size_t channel) const noexcept {
        if ((word_.load(std::memory_order_acquire) & kPhases) == 0)
            return set_.at(index).get_ch(channel);
        return staged_get_ch(index, channel);
    }
    void set(std::size_t index, float value) noexcept { set(set_.at(index), index, value); }
    void set_ch(std::size_t index, std::size_t channel, float value) noexcept {
        set_ch(set_.at(index), index, channel, value);
    }
    // The same, for a caller that has the parameter at hand: `param` is the one at `index`.
    void set(Param& param, std::size_t index, float value) noexcept {
        if ((word_.load(std::memory_order_acquire) & (kPhases | kWriting)) == 0)
            return param.set(value);
        staged_set(index, value);
    }
    void set_ch(Param& param, std::size_t index, std::size_t channel, float value) noexcept {
        if ((word_.load(std::memory_order_acquire) & (kPhases | kWriting)) == 0)
            return param.set_ch(channel, value);
        staged_set_ch(index, channel, value);
    }

    // [render thread, at a block boundary] installs a staged image in the value slots, whole.
    // Inline: every block asks.
    void adopt() noexcept {
        if ((word_.load(std::memory_order_relaxed) & kPhases) != 0) adopt_staged();
    }
    // [host thread, while no block runs: prepare] installs a staged image at once.
    void settle() noexcept;
    // [any thread] whether an image waits for the render thread.
    [[nodiscard]] bool staged() const noexcept {
        return (word_.load(std::memory_order_acquire) & kPhases) != 0;
    }

private:
    // The word: a host thread writing the image, an image staged, the render thread installing
    // one; the count of changes to the image; the image's generation in the high half.
    static constexpr std::uint64_t kWriting = 1;
    static constexpr std::uint64_t kStaged = 2;
    static constexpr std::uint64_t kAdopting = 4;
    static constexpr std::uint64_t kPhases = kStaged | kAdopting;
    static constexpr std::uint64_t kChange = 8;
    static constexpr std::uint64_t kChanges = 0xFFFFFFF8u;
    static constexpr int kGenerationShift = 32;

    [[nodiscard]] static std::uint64_t changed(std::uint64_t word) noexcept {
        return (word & ~kChanges) | ((word + kChange) & kChanges);
    }
    [[nodiscard]] static std::uint32_t generation(std::uint64_t word) noexcept {
        return static_cast<std::uint32_t>(word >> kGenerationShift);
    }
    // An image slot: the value's bits in the low half, the generation that wrote it above.
    [[nodiscard]] static std::uint64_t entry(std::uint32_t generation, float value) noexcept;
    [[nodiscard]] std::size_t at(std::size_t index, std::size_t slot) const noexcept {
        return offsets_[index] + slot;
    }
    [[nodiscard]] float staged_get_ch(std::size_t index, std::size_t channel) const noexcept;
    void staged_set(std::size_t index, float value) noexcept;
    void staged_set_ch(std::size_t index, std::size_t channel, float value) noexcept;
    void write_slot(std::size_t index, std::size_t slot, float sanitised) noexcept;
    void adopt_staged() noexcept;
    bool install() noexcept; // one attempt; true when it left nothing staged
    void told_of_load(Staging& staging);

    ParamSet set_;
    std::vector<std::size_t> offsets_;                    // first image slot of each parameter
    std::unique_ptr<std::atomic<std::uint64_t>[]> image_; // entries; another generation's: none
    std::unique_ptr<std::uint64_t[]> copy_; // the render thread's copy while it installs
    std::size_t size_ = 0;
    std::atomic<std::uint64_t> word_{0};
    std::mutex host_; // host threads staging, one at a time
};

} // namespace qelt_core
