// The calls every adapter makes around an effect, written once: prepare and whether it took,
// one block with flush-to-zero on and every exception caught, and the answers the host reads
// after a block (latency, tail, the meters). Nothing here is virtual and nothing is done per
// block that the adapter does not ask for, so an adapter pays only for the steps it takes.
#pragma once

#include "qelt_core/flush_to_zero.hpp"
#include "qelt_core/param.hpp"
#include "qelt_core/plugin.hpp"
#include "qelt_core/staged_state.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace qelt_core {

class RunShell {
public:
    // [creation thread] takes the effect's first answers for latency and tail; may allocate.
    explicit RunShell(Inner& inner);
    RunShell(const RunShell&) = delete;
    RunShell& operator=(const RunShell&) = delete;

    // [host thread, never during a block] installs a staged state, prepares the effect, then
    // asks it for latency and tail again, as both may follow the new settings. A fault is
    // caught: false, and the effect counts as unprepared until a later prepare succeeds.
    bool prepare(const Config& config) noexcept;
    // [any thread that prepares or runs blocks] whether the last prepare succeeded.
    [[nodiscard]] bool prepared() const noexcept { return prepared_; }

    // [render thread] one block: `block` runs with flush-to-zero on, and the caller's
    // floating-point control state is back on every way out. Its result is the block's; an
    // exception from it is caught and `on_fault` (which cannot throw) answers instead, with
    // flush-to-zero still on. Adds nothing to a block but the control word's save and restore:
    // no exception ever reaches the host, which would end its process.
    template <class Block, class Fault>
    auto run(Block&& block, Fault&& on_fault) noexcept -> std::invoke_result_t<Block&> {
        static_assert(std::is_nothrow_invocable_v<Fault&>);
        const FlushToZero flush_to_zero;
        try {
            return block();
        } catch (...) {
            return on_fault();
        }
    }

    // [render thread, after the effect's process] the effect may change both from block to
    // block; two calls into the effect, so an adapter that reports neither skips it. Throws
    // what the effect throws: call it inside `run`.
    void refresh() {
        tail_.store(inner_.tail(), std::memory_order_relaxed);
        latency_.store(inner_.latency(), std::memory_order_relaxed);
    }
    // [any thread] the effect's latest answers, in frames.
    [[nodiscard]] std::uint32_t latency() const noexcept {
        return latency_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint32_t tail() const noexcept {
        return tail_.load(std::memory_order_relaxed);
    }

    // The effect's values as hosts read, write and restore them (see StagedState); the render
    // thread adopts a staged state at its block boundary.
    [[nodiscard]] StagedState& state() noexcept { return state_; }
    [[nodiscard]] const StagedState& state() const noexcept { return state_; }

    // [any thread] the indices of the effect's meters, in parameter order: what an adapter
    // hands back to the host after a block, found once rather than per block.
    [[nodiscard]] std::span<const std::uint32_t> meters() const noexcept { return meters_; }

private:
    Inner& inner_;
    StagedState state_;
    bool prepared_ = false; // only the host's prepare and the render thread, never together
    std::atomic<std::uint32_t> latency_{0};
    std::atomic<std::uint32_t> tail_{0};
    std::vector<std::uint32_t> meters_;
};

} // namespace qelt_core
