#include "qelt_core/param.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

namespace qelt_core {
namespace {

[[noreturn]] void table_fault(std::string_view id, std::string_view text) {
    std::string message(id);
    message += ": ";
    message += text;
    throw TableError(message);
}

// The record checks, in the order whose first failure names the fault. The comparisons are
// written so that a NaN fails them.
void check(const ParamInfo& info) {
    if (!(info.min < info.max)) table_fault(info.id, "min must be below max");
    if (!(info.min <= info.default_value && info.default_value <= info.max))
        table_fault(info.id, "default outside range");
    // Any non-zero curve byte asks the host for a log display, which needs a positive min.
    if (static_cast<std::uint8_t>(info.curve) != 0 && info.min <= 0.0f)
        table_fault(info.id, "a log curve needs min above zero");
    if (info.kind == ParamKind::Choice) {
        if (info.choices.size() < 2) table_fault(info.id, "a choice needs two or more names");
        const auto last = static_cast<float>(info.choices.size() - 1);
        if (info.min != 0.0f || info.max != last)
            table_fault(info.id, "a choice runs from 0 to its last index");
    }
    if (info.kind == ParamKind::Toggle && (info.min != 0.0f || info.max != 1.0f))
        table_fault(info.id, "a toggle runs from 0 to 1");
}

} // namespace

Param::Param(const ParamInfo& info, std::size_t channel_capacity)
    : info_(info), count_(info.per_channel && channel_capacity > 1 ? channel_capacity : 1) {
    check(info_);
    values_ = std::make_unique<ValueSlot[]>(count_);
    // The default is stored as the table gives it, without rounding.
    const auto bits = std::bit_cast<std::uint32_t>(info_.default_value);
    for (std::size_t slot = 0; slot < count_; ++slot)
        values_[slot].store_bits(bits);
}

ParamSet ParamSet::with_channels(std::span<const ParamInfo> table, std::size_t capacity) {
    if (capacity == 0) capacity = 1;

    std::vector<Param> params;
    params.reserve(table.size());
    for (const ParamInfo& info : table)
        params.emplace_back(info, capacity);

    // Only after every record passed its own checks, so a bad record is reported first even
    // when it comes after a duplicate.
    for (std::size_t i = 1; i < params.size(); ++i) {
        const std::string_view id = params[i].info().id;
        for (std::size_t j = 0; j < i; ++j) {
            if (params[j].info().id == id)
                throw TableError("duplicate parameter id " + std::string(id));
        }
    }

    auto shared = std::make_shared<Shared>();
    shared->params = std::move(params);
    shared->channel_capacity = capacity;
    return ParamSet(std::move(shared));
}

std::size_t ParamSet::channels() const noexcept {
    return shared_->channels.load(std::memory_order_relaxed);
}

void ParamSet::set_channels(std::size_t n) const noexcept {
    shared_->channels.store(std::clamp<std::size_t>(n, 1, shared_->channel_capacity),
                            std::memory_order_relaxed);
}

void ParamSet::set_on_load(std::function<void(ParamSet&)> callback) const {
    if (!shared_->on_load) shared_->on_load = std::move(callback);
}

} // namespace qelt_core
