#include "qelt_core/state.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace qelt_core {
namespace {

constexpr std::array<std::uint8_t, 4> magic{'Q', 'E', 'L', 'T'};
// load takes this one as well; save never writes it.
constexpr std::array<std::uint8_t, 4> alternate_magic{'V', 'O', 'R', 'P'};
constexpr std::uint32_t version = 1;
constexpr std::size_t header_size = 12;

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 4>& tag) {
    return std::equal(tag.begin(), tag.end(), bytes.begin());
}

void notify_loaded(const ParamSet& set) {
    if (set.shared().on_load) {
        ParamSet handle = set;
        set.shared().on_load(handle);
    }
}

} // namespace

std::vector<std::uint8_t> save(const ParamSet& set) {
    return save_with(
        set, [&set](std::size_t index, std::size_t slot) { return set.at(index).load_bits(slot); });
}

std::optional<std::vector<SlotValue>> read_blob(const ParamSet& set,
                                                std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::nullopt;
    if (!starts_with(bytes, magic) && !starts_with(bytes, alternate_magic)) return std::nullopt;
    if (bytes.size() < header_size) return std::nullopt;
    if (read_u32(bytes, 4) != version) return std::nullopt;
    const std::uint32_t records = read_u32(bytes, 8);

    // First pass: every announced record must fit, so a truncated blob changes nothing. The
    // count comes from outside; each record takes at least 4 bytes, so this loop is bounded by
    // the blob's length whatever it announces.
    std::size_t offset = header_size;
    for (std::uint32_t r = 0; r < records; ++r) {
        if (bytes.size() - offset < 4) return std::nullopt;
        const std::uint64_t values_size = std::uint64_t{4} * read_u32(bytes, offset);
        offset += 4;
        if (bytes.size() - offset < values_size) return std::nullopt;
        offset += static_cast<std::size_t>(values_size);
    }

    std::vector<SlotValue> values;
    offset = header_size;
    for (std::uint32_t r = 0; r < records; ++r) {
        const std::uint32_t slots = read_u32(bytes, offset);
        offset += 4;
        const std::size_t at = offset;
        offset += std::size_t{4} * slots;
        if (r >= set.count()) continue;
        const Param& param = set.at(r);
        // Meters report the effect's output; restoring one would show a stale level.
        if (param.info().kind == ParamKind::Meter) continue;
        const std::size_t applied = std::min<std::size_t>(slots, param.slot_count());
        for (std::size_t slot = 0; slot < applied; ++slot)
            values.push_back(
                {r, slot,
                 param.info().sanitize(std::bit_cast<float>(read_u32(bytes, at + 4 * slot)))});
    }
    return values;
}

bool load(const ParamSet& set, std::span<const std::uint8_t> bytes) {
    const std::optional<std::vector<SlotValue>> values = read_blob(set, bytes);
    if (!values) return false;
    for (const SlotValue& v : *values)
        set.at(v.index).set_ch(v.slot, v.value);
    notify_loaded(set);
    return true;
}

void reset_to_defaults(const ParamSet& set) {
    for (std::size_t i = 0; i < set.count(); ++i) {
        Param& param = set.at(i);
        // Meters report the effect's output, as in load: never restored.
        if (param.info().kind != ParamKind::Meter) param.set(param.info().default_value);
    }
    notify_loaded(set);
}

} // namespace qelt_core
