// Parameter model: constant descriptions, live value slots, and the shared set.
#pragma once

#include "qelt_core/realtime/value_slot.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelt_core {

enum class ParamKind : std::uint8_t { Continuous = 0, Choice = 1, Toggle = 2, Meter = 3 };

// A display hint only: storage and clamping ignore it.
enum class Curve : std::uint8_t { Linear = 0, Log = 1 };

// A fault in an effect's constant parameter table. what() is the exact message; nothing in
// the component catches it.
class TableError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Optional custom value-to-text function; null means absent.
using Formatter = std::string (*)(float value);

// The constant description of one parameter. The texts point at constants that live as long
// as the program (the effect's table is constexpr).
struct ParamInfo {
    std::string_view id{};          // stable key: hosts and saved states rely on it never changing
    std::string_view name{};        // display name
    std::string_view description{}; // one-line help text
    std::string_view unit{};        // empty: no unit
    std::string_view group{};
    std::span<const std::string_view> choices{}; // Choice only: value names, index 0 first
    Formatter formatter = nullptr;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f; // `default` in the system's words; also what replaces NaN
    ParamKind kind = ParamKind::Continuous;
    Curve curve = Curve::Linear;
    bool per_channel = false;

    // [any thread] pure; total over every float, NaN and infinities included. Its other way
    // is parse_value.
    [[nodiscard]] std::string display(float value) const;

    // NaN -> default; otherwise clamp, then round halves away from zero for Choice/Toggle.
    // Inline, as the value cells below: the render call applies every scheduled change here.
    [[nodiscard]] float sanitize(float value) const noexcept {
        if (std::isnan(value)) return default_value;
        value = value < min ? min : (max < value ? max : value); // std::clamp, on values
        // std::round rounds halves away from zero, which is the rule for indices and toggles.
        if (kind == ParamKind::Choice || kind == ParamKind::Toggle) value = std::round(value);
        return value;
    }
};

// [any thread] pure. Text a user typed to a value of the parameter; absent when the text gives
// no value. The result is not clamped: it may lie outside the range, be a fraction for a
// Choice, or be infinite or NaN.
[[nodiscard]] std::optional<float> parse_value(const ParamInfo& info, std::string_view text);

// The live cell of one parameter: its record and its value slots.
class Param {
public:
    // Checks the record (throws TableError) and fills every slot with the default.
    Param(const ParamInfo& info, std::size_t channel_capacity);

    // [any thread, render included] lock-free, allocation-free.
    [[nodiscard]] float get() const noexcept { return std::bit_cast<float>(load_bits(0)); }
    [[nodiscard]] float get_ch(std::size_t channel) const noexcept {
        return std::bit_cast<float>(load_bits(std::min(channel, count_ - 1)));
    }
    void set(float value) noexcept {
        const auto bits = std::bit_cast<std::uint32_t>(info_.sanitize(value));
        for (std::size_t slot = 0; slot < count_; ++slot)
            store_bits(slot, bits);
    }
    void set_ch(std::size_t channel, float value) noexcept {
        store_bits(std::min(channel, count_ - 1),
                   std::bit_cast<std::uint32_t>(info_.sanitize(value)));
    }

    [[nodiscard]] const ParamInfo& info() const noexcept { return info_; }
    [[nodiscard]] std::size_t slot_count() const noexcept { return count_; }

    // Raw bit patterns, for the state blob.
    [[nodiscard]] std::uint32_t load_bits(std::size_t slot) const noexcept {
        return values_[slot].load_bits();
    }
    void store_bits(std::size_t slot, std::uint32_t bits) noexcept {
        values_[slot].store_bits(bits);
    }

private:
    ParamInfo info_;
    std::size_t count_;
    std::unique_ptr<ValueSlot[]> values_;
};

class ParamSet;

// The block every handle of one set shares.
struct Shared {
    std::vector<Param> params; // parameter index = position
    std::size_t channel_capacity = 1;
    std::atomic<std::size_t> channels{1};
    std::function<void(ParamSet&)> on_load; // installed at most once; absent in this program
};

// A shared, reference-counted handle to one parameter set. Copying shares the block.
class ParamSet {
public:
    // Builds every Param, checks every record, then the ids; throws TableError.
    static ParamSet with_channels(std::span<const ParamInfo> table, std::size_t capacity);

    // index must be below count(); callers check it first. One that does not stops the program
    // here instead of reading and writing past the set, where no test would see it.
    [[nodiscard]] Param& at(std::size_t index) const noexcept {
        if (index >= shared_->params.size()) std::abort();
        return shared_->params[index];
    }
    [[nodiscard]] std::size_t count() const noexcept { return shared_->params.size(); }
    [[nodiscard]] std::size_t channel_capacity() const noexcept {
        return shared_->channel_capacity;
    }
    [[nodiscard]] std::size_t channels() const noexcept;
    void set_channels(std::size_t n) const noexcept; // clamped to 1..channel_capacity

    // Installs the load callback; only the first installation takes effect.
    void set_on_load(std::function<void(ParamSet&)> callback) const;
    [[nodiscard]] Shared& shared() const noexcept { return *shared_; }
    [[nodiscard]] long use_count() const noexcept { return shared_.use_count(); }

private:
    explicit ParamSet(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

} // namespace qelt_core
