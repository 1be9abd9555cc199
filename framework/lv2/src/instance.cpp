#include "qelt_lv2/instance.hpp"
#include "qelt_core/flush_to_zero.hpp"
#include "qelt_core/state.hpp"

#include <lv2/atom/atom.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace qelt_lv2 {

Instance::Instance(std::unique_ptr<qelt_core::Inner> inner, std::uint32_t channels,
                   float sample_rate, LV2_URID_Map* map, const char* state_key)
    : inner_(std::move(inner)),
      params_(inner_->params()), ports_{.params = static_cast<std::uint32_t>(params_.count()),
                                        .channels = channels},
      config_{.max_frames = chunk_frames, .sample_rate = sample_rate, .channels = channels},
      controls_(params_.count(), nullptr), inputs_(channels, nullptr), outputs_(channels, nullptr),
      scratch_(std::size_t{channels} * chunk_frames, 0.0f) {
    if (map != nullptr) {
        chunk_type_ = map->map(map->handle, LV2_ATOM__Chunk);
        state_key_ = map->map(map->handle, state_key);
    }
    params_.set_channels(channels);
    inner_->prepare(config_);
    prepared_ = true;
}

void Instance::connect(std::uint32_t port, void* data) noexcept {
    // Some hosts connect every port before every run: only a buffer that really moved costs a
    // new measurement.
    const auto attach = [this](auto& slot, auto* buffer) {
        if (slot != buffer) buffers_moved_ = true;
        slot = buffer;
    };
    if (port < ports_.params)
        controls_[port] = static_cast<float*>(data);
    else if (port < ports_.output(0))
        attach(inputs_[port - ports_.input(0)], static_cast<const float*>(data));
    else if (port < ports_.count())
        attach(outputs_[port - ports_.output(0)], static_cast<float*>(data));
}

void Instance::activate() noexcept {
    prepared_ = false;
    try {
        inner_->prepare(config_);
        prepared_ = true;
    } catch (...) {
    }
}

// In place is fine, and so are separate buffers; what the direct path cannot take is an output
// that shares memory with another channel's input or output, or with its own input other than
// exactly: writing it would change what a later channel reads, or copy over itself. Every buffer
// of a run spans the same bytes, so two overlap exactly when their starts are closer than that.
// Sorted by address, the buffer nearest an output on either side is its neighbour, or the one
// after when the neighbour is its own input in place: O(C log C), and only after a change.
std::size_t Instance::measure_clearance() noexcept {
    const std::uint32_t channels = ports_.channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        buffers_[2 * c] = {reinterpret_cast<std::uintptr_t>(inputs_[c]), c, false};
        buffers_[2 * c + 1] = {reinterpret_cast<std::uintptr_t>(outputs_[c]), c, true};
    }
    const auto first = buffers_.begin();
    const auto last = first + 2 * std::ptrdiff_t{channels};
    std::sort(first, last, [](const Buffer& a, const Buffer& b) { return a.address < b.address; });
    const std::size_t count = 2 * std::size_t{channels};
    std::size_t clearance = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < count; ++i) {
        const Buffer& out = buffers_[i];
        if (!out.output) continue;
        const auto in_place = [&out](const Buffer& other) {
            return !other.output && other.channel == out.channel && other.address == out.address;
        };
        std::size_t right = i + 1;
        if (right < count && in_place(buffers_[right])) ++right;
        if (right < count) clearance = std::min(clearance, buffers_[right].address - out.address);
        std::size_t left = i; // one past the candidate, so that it cannot wrap below zero
        if (left > 0 && in_place(buffers_[left - 1])) --left;
        if (left > 0) clearance = std::min(clearance, out.address - buffers_[left - 1].address);
    }
    return clearance;
}

void Instance::run(std::uint32_t frames) noexcept {
    const qelt_core::FlushToZero flush_to_zero;

    // Unconnected audio is a host fault: nothing to read from or write to, so nothing runs.
    for (std::uint32_t c = 0; c < ports_.channels; ++c)
        if (inputs_[c] == nullptr || outputs_[c] == nullptr) return;

    for (std::uint32_t i = 0; i < ports_.params; ++i) {
        const float* port = controls_[i];
        qelt_core::Param& param = params_.at(i);
        // set() is the core's sanitising of a host's value: NaN to the default, clamped,
        // choices rounded.
        if (port != nullptr && param.info().kind != qelt_core::ParamKind::Meter) param.set(*port);
    }

    if (!prepared_) {
        silence(frames);
        return;
    }
    if (buffers_moved_) {
        clearance_ = measure_clearance();
        buffers_moved_ = false;
    }
    // Beyond one piece this keeps exact sharing right, not every partial overlap: a piece's
    // outputs may land on the next piece's inputs. No host offsets its buffers that way.
    const bool direct = std::size_t{frames} * sizeof(float) <= clearance_;
    try {
        std::uint32_t offset = 0;
        do {
            const std::uint32_t piece = std::min(frames - offset, chunk_frames);
            process_piece(offset, piece, direct);
            offset += piece;
        } while (offset < frames);
    } catch (...) {
        // A fault inside the plug-in: the block is silent rather than half processed.
        silence(frames);
    }

    for (std::uint32_t i = 0; i < ports_.params; ++i) {
        qelt_core::Param& param = params_.at(i);
        if (controls_[i] != nullptr && param.info().kind == qelt_core::ParamKind::Meter)
            *controls_[i] = param.get();
    }
}

// One process call over frames [offset, offset + frames); a run of 0 frames still makes one,
// so meters and the plug-in's end-of-block work stay current.
void Instance::process_piece(std::uint32_t offset, std::uint32_t frames, bool direct) {
    const std::uint32_t channels = ports_.channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* in = inputs_[c] + offset;
        float* out =
            direct ? outputs_[c] + offset : scratch_.data() + std::size_t{c} * chunk_frames;
        if (out != in && frames > 0) std::memcpy(out, in, frames * sizeof(float));
        slices_[c] = qelt_core::Slice(out, frames);
    }
    // LV2 core carries no transport: position and tempo are absent, as for a host that says none.
    const qelt_core::Transport transport{.sample_time = std::nullopt,
                                         .tempo = std::nullopt,
                                         .beat = std::nullopt,
                                         .sample_rate = config_.sample_rate};
    inner_->process(qelt_core::Slices(slices_.data(), channels), transport);
    if (direct) return;
    for (std::uint32_t c = 0; c < channels; ++c)
        if (frames > 0)
            std::memcpy(outputs_[c] + offset, slices_[c].data(), frames * sizeof(float));
}

void Instance::silence(std::uint32_t frames) noexcept {
    for (float* out : outputs_)
        std::fill_n(out, frames, 0.0f);
}

LV2_State_Status Instance::save(LV2_State_Store_Function store,
                                LV2_State_Handle handle) const noexcept {
    if (state_key_ == 0) return LV2_STATE_ERR_NO_FEATURE;
    try {
        const std::vector<std::uint8_t> blob = qelt_core::save(params_);
        return store(handle, state_key_, blob.data(), blob.size(), chunk_type_,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Instance::restore(LV2_State_Retrieve_Function retrieve,
                                   LV2_State_Handle handle) noexcept {
    if (state_key_ == 0) return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* value = retrieve(handle, state_key_, &size, &type, &flags);
    if (value == nullptr) {
        // An empty state is how a host resets a plug-in: every parameter to its default.
        try {
            qelt_core::reset_to_defaults(params_);
        } catch (...) {
            return LV2_STATE_ERR_UNKNOWN;
        }
        return LV2_STATE_SUCCESS;
    }
    if (type != chunk_type_) return LV2_STATE_ERR_BAD_TYPE;
    try {
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(value), size);
        return qelt_core::load(params_, bytes) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

} // namespace qelt_lv2
