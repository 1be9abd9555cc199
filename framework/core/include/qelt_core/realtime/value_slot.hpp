// A value slot: one 32-bit float held as its bit pattern in an atomic word, loaded and stored
// with relaxed order. Any thread may read or write it at any time, the render thread included:
// a value is never torn, and no access waits, allocates or orders anything else.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace qelt_core {

class ValueSlot {
public:
    ValueSlot() noexcept = default;
    explicit ValueSlot(float value) noexcept : bits_(std::bit_cast<std::uint32_t>(value)) {}
    ValueSlot(const ValueSlot&) = delete;
    ValueSlot& operator=(const ValueSlot&) = delete;

    // [any thread] lock-free, allocation-free.
    [[nodiscard]] float load() const noexcept { return std::bit_cast<float>(load_bits()); }
    void store(float value) noexcept { store_bits(std::bit_cast<std::uint32_t>(value)); }

    // The exact bit pattern, NaN payloads included: what the state blob carries.
    [[nodiscard]] std::uint32_t load_bits() const noexcept {
        return bits_.load(std::memory_order_relaxed);
    }
    void store_bits(std::uint32_t bits) noexcept { bits_.store(bits, std::memory_order_relaxed); }

private:
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
    std::atomic<std::uint32_t> bits_{0};
};

} // namespace qelt_core
