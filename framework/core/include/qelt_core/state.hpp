// The state blob: a set's parameter values as bytes, and back; and the state of no blob.
#pragma once

#include "qelt_core/param.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qelt_core {

// [host thread] "QELT", version 1, one record of slots per parameter, little-endian.
[[nodiscard]] std::vector<std::uint8_t> save(const ParamSet& set);

// [host thread] The same blob of the bit patterns `bits(index, slot)` gives for every slot of
// the set: for a set whose values are on their way, as a host is to see them.
template <class Bits>
[[nodiscard]] std::vector<std::uint8_t> save_with(const ParamSet& set, Bits&& bits);

// One value of a blob for one slot, sanitised as Param::set_ch would store it.
struct SlotValue {
    std::size_t index = 0; // parameter
    std::size_t slot = 0;  // below the parameter's slot count
    float value = 0.0f;
};

// [host thread] What load would store, in the order it stores it; absent when load would
// refuse the blob. Meter records, records past the set and values past a parameter's slots
// are left out.
[[nodiscard]] std::optional<std::vector<SlotValue>> read_blob(const ParamSet& set,
                                                              std::span<const std::uint8_t> bytes);

// [host thread] Reads the whole blob before applying any of it: a refused blob (false)
// changes nothing. Values are sanitised; meter records are skipped.
[[nodiscard]] bool load(const ParamSet& set, std::span<const std::uint8_t> bytes);

// [host thread] Every slot of every parameter but the meters back to its default: the state a
// host restores when it restores nothing. Calls the load callback afterwards, as load does.
void reset_to_defaults(const ParamSet& set);

namespace detail {
// Byte by byte, so the blob is little-endian whatever the host's byte order.
inline void append_u32(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(word >> shift));
}
} // namespace detail

template <class Bits>
std::vector<std::uint8_t> save_with(const ParamSet& set, Bits&& bits) {
    std::size_t size = 12;
    for (std::size_t i = 0; i < set.count(); ++i)
        size += 4 + 4 * set.at(i).slot_count();
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const char byte : {'Q', 'E', 'L', 'T'})
        out.push_back(static_cast<std::uint8_t>(byte));
    detail::append_u32(out, 1);
    detail::append_u32(out, static_cast<std::uint32_t>(set.count()));
    for (std::size_t i = 0; i < set.count(); ++i) {
        const std::size_t slots = set.at(i).slot_count();
        detail::append_u32(out, static_cast<std::uint32_t>(slots));
        for (std::size_t slot = 0; slot < slots; ++slot)
            detail::append_u32(out, bits(i, slot));
    }
    return out;
}

} // namespace qelt_core
