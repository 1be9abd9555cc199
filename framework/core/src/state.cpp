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

// Byte by byte, so the blob is little-endian whatever the host's byte order.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(word >> shift));
}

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
    std::size_t size = header_size;
    for (std::size_t i = 0; i < set.count(); ++i)
        size += 4 + 4 * set.at(i).slot_count();

    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const std::uint8_t byte : magic)
        out.push_back(byte);
    append_u32(out, version);
    append_u32(out, static_cast<std::uint32_t>(set.count()));
    for (std::size_t i = 0; i < set.count(); ++i) {
        const Param& param = set.at(i);
        append_u32(out, static_cast<std::uint32_t>(param.slot_count()));
        for (std::size_t slot = 0; slot < param.slot_count(); ++slot)
            append_u32(out, param.load_bits(slot));
    }
    return out;
}

bool load(const ParamSet& set, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    if (!starts_with(bytes, magic) && !starts_with(bytes, alternate_magic)) return false;
    if (bytes.size() < header_size) return false;
    if (read_u32(bytes, 4) != version) return false;
    const std::uint32_t records = read_u32(bytes, 8);

    // First pass: every announced record must fit, so a truncated blob changes nothing. The
    // count comes from outside; each record takes at least 4 bytes, so this loop is bounded by
    // the blob's length whatever it announces.
    std::size_t offset = header_size;
    for (std::uint32_t r = 0; r < records; ++r) {
        if (bytes.size() - offset < 4) return false;
        const std::uint64_t values_size = std::uint64_t{4} * read_u32(bytes, offset);
        offset += 4;
        if (bytes.size() - offset < values_size) return false;
        offset += static_cast<std::size_t>(values_size);
    }

    offset = header_size;
    for (std::uint32_t r = 0; r < records; ++r) {
        const std::uint32_t slots = read_u32(bytes, offset);
        offset += 4;
        const std::size_t values = offset;
        offset += std::size_t{4} * slots;
        if (r >= set.count()) continue;
        Param& param = set.at(r);
        // Meters report the effect's output; restoring one would show a stale level.
        if (param.info().kind == ParamKind::Meter) continue;
        const std::size_t applied = std::min<std::size_t>(slots, param.slot_count());
        for (std::size_t slot = 0; slot < applied; ++slot)
            param.set_ch(slot, std::bit_cast<float>(read_u32(bytes, values + 4 * slot)));
    }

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
