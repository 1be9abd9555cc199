// The state blob reader on arbitrary bytes, against the effect's set and against a set with
// every kind and per-channel slots. Properties checked for every input:
// - a refused blob changes no value; an accepted one leaves exactly the values that a reading
//   of the format by its own rules gives (records in order, surplus records and slots ignored,
//   meters never restored, NaN to the default, clamped, choices and toggles made whole);
// - every value is then in range, and whole for choices and toggles;
// - save after that load is accepted by load, and saving again gives the same bytes.
#include "check.hpp"
#include "tables.hpp"

#include <gloamer/gloamer.hpp>
#include <qelt_core/param.hpp>
#include <qelt_core/state.hpp>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using qelt_core::ParamKind;
using qelt_core::ParamSet;

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// Every slot of every parameter, parameter by parameter.
std::vector<std::vector<float>> values_of(const ParamSet& set) {
    std::vector<std::vector<float>> values(set.count());
    for (std::size_t i = 0; i < set.count(); ++i)
        for (std::size_t s = 0; s < set.at(i).slot_count(); ++s)
            values[i].push_back(std::bit_cast<float>(set.at(i).load_bits(s)));
    return values;
}

float sanitised(const qelt_core::ParamInfo& info, float value) {
    if (std::isnan(value)) return info.default_value;
    if (value < info.min) value = info.min;
    if (value > info.max) value = info.max;
    if (info.kind == ParamKind::Choice || info.kind == ParamKind::Toggle)
        value = std::round(value); // halves away from zero
    return value;
}

// The values the blob must leave, or nothing when it must be refused.
std::optional<std::vector<std::vector<float>>> expected_after(const ParamSet& set,
                                                              std::span<const std::uint8_t> b) {
    if (b.size() < 12) return std::nullopt;
    if (std::memcmp(b.data(), "QELT", 4) != 0 && std::memcmp(b.data(), "VORP", 4) != 0)
        return std::nullopt;
    if (u32_at(b, 4) != 1) return std::nullopt;
    auto values = values_of(set);
    const std::uint32_t records = u32_at(b, 8);
    std::size_t at = 12;
    struct Record {
        std::size_t first, count;
    };
    std::vector<Record> found;
    for (std::uint32_t r = 0; r < records; ++r) {
        if (b.size() - at < 4) return std::nullopt;
        const std::uint64_t count = u32_at(b, at);
        at += 4;
        if ((b.size() - at) / 4 < count) return std::nullopt;
        found.push_back({at, static_cast<std::size_t>(count)});
        at += 4 * count;
    }
    for (std::size_t i = 0; i < found.size() && i < set.count(); ++i) {
        const auto& info = set.at(i).info();
        if (info.kind == ParamKind::Meter) continue;
        for (std::size_t s = 0; s < found[i].count && s < values[i].size(); ++s)
            values[i][s] = sanitised(info, std::bit_cast<float>(u32_at(b, found[i].first + 4 * s)));
    }
    return values;
}

bool same(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t s = 0; s < a[i].size(); ++s)
            if (!(a[i][s] == b[i][s] || (std::isnan(a[i][s]) && std::isnan(b[i][s])))) return false;
    }
    return true;
}

// Off the defaults, so that a load that writes a default where it should not is seen.
void start_values(const ParamSet& set) {
    for (std::size_t i = 0; i < set.count(); ++i) {
        const auto& info = set.at(i).info();
        for (std::size_t s = 0; s < set.at(i).slot_count(); ++s) {
            float v = info.min + (info.max - info.min) * (0.3f + 0.05f * static_cast<float>(s));
            if (info.kind == ParamKind::Choice || info.kind == ParamKind::Toggle) v = info.max;
            set.at(i).store_bits(s, std::bit_cast<std::uint32_t>(v));
        }
    }
}

void check_against(const ParamSet& set, std::span<const std::uint8_t> blob) {
    start_values(set);
    const auto before = values_of(set);
    const auto expected = expected_after(set, blob);

    const bool accepted = qelt_core::load(set, blob);
    FUZZ_CHECK(accepted == expected.has_value());
    const auto after = values_of(set);
    FUZZ_CHECK(same(after, accepted ? *expected : before));

    for (std::size_t i = 0; i < set.count(); ++i) {
        const auto& info = set.at(i).info();
        for (float v : after[i]) {
            FUZZ_CHECK(v >= info.min && v <= info.max);
            if (info.kind == ParamKind::Choice || info.kind == ParamKind::Toggle)
                FUZZ_CHECK(v == std::round(v));
        }
    }

    std::size_t length = 12;
    for (std::size_t i = 0; i < set.count(); ++i)
        length += 4 + 4 * set.at(i).slot_count();
    const std::vector<std::uint8_t> saved = qelt_core::save(set);
    FUZZ_CHECK(saved.size() == length);
    FUZZ_CHECK(qelt_core::load(set, saved));
    FUZZ_CHECK(qelt_core::save(set) == saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Gloamer effect;
    static const ParamSet every_kind =
        ParamSet::with_channels(fuzz::kEveryKind, fuzz::kEveryKindChannels);
    const std::span<const std::uint8_t> blob(data, size);
    check_against(effect.params(), blob);
    check_against(every_kind, blob);
    return 0;
}
