#include "qelt_lv2/instance.hpp"

#include <lv2/atom/util.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

namespace qelt_lv2 {

Instance::Instance(std::unique_ptr<qelt_core::Inner> inner, std::uint32_t channels, bool transport,
                   float sample_rate, LV2_URID_Map* map, const char* state_key)
    : inner_(std::move(inner)), shell_(*inner_),
      params_(inner_->params()), config_{.max_frames = chunk_frames,
                                         .sample_rate = sample_rate,
                                         .channels = channels},
      audio_in_(channels, nullptr), audio_out_(channels, nullptr),
      scratch_(std::size_t{channels} * chunk_frames, 0.0f),
      dry_(std::size_t{channels} * chunk_frames, 0.0f),
      timeline_(map, sample_rate), idle_transport_{.sample_time = std::nullopt,
                                                   .tempo = std::nullopt,
                                                   .beat = std::nullopt,
                                                   .sample_rate = sample_rate,
                                                   .playing = false} {
    for (std::size_t i = 0; i < params_.count(); ++i) {
        qelt_core::Param& param = params_.at(i);
        const std::uint32_t count = control_ports(param.info(), channels);
        for (std::uint32_t c = 0; c < count; ++c) {
            if (param.info().kind == qelt_core::ParamKind::Meter) {
                control_entry_.push_back(meter_bit |
                                         static_cast<std::uint32_t>(meter_outs_.size()));
                meter_outs_.push_back({.param = &param, .channel = c});
            } else {
                control_entry_.push_back(static_cast<std::uint32_t>(control_ins_.size()));
                control_ins_.push_back(
                    {.param = &param,
                     .channel = c,
                     .taken = param.load_bits(std::min<std::size_t>(c, param.slot_count() - 1)),
                     .per_channel = param.info().per_channel});
            }
        }
    }
    ports_ = {.controls = static_cast<std::uint32_t>(control_entry_.size()),
              .channels = channels,
              .transport = transport};
    if (map != nullptr) {
        chunk_type_ = map->map(map->handle, LV2_ATOM__Chunk);
        state_key_ = map->map(map->handle, state_key);
    }
    params_.set_channels(channels);
}

void Instance::connect(std::uint32_t port, void* data) noexcept {
    // Some hosts connect every port before every run: only a buffer that really moved costs a
    // new measurement.
    const auto attach = [this](auto& slot, auto* buffer) {
        if (slot != buffer) buffers_moved_ = true;
        slot = buffer;
    };
    if (port < ports_.controls) {
        const std::uint32_t entry = control_entry_[port];
        if ((entry & meter_bit) != 0)
            meter_outs_[entry & ~meter_bit].port = static_cast<float*>(data);
        else
            control_ins_[entry].port = static_cast<const float*>(data);
    } else if (port < ports_.output(0)) {
        attach(audio_in_[port - ports_.input(0)], static_cast<const float*>(data));
    } else if (port < ports_.enabled()) {
        attach(audio_out_[port - ports_.output(0)], static_cast<float*>(data));
    } else if (port == ports_.enabled()) {
        enabled_ = static_cast<const float*>(data);
    } else if (ports_.transport && port == ports_.time()) {
        time_ = static_cast<const LV2_Atom_Sequence*>(data);
    }
}

bool Instance::activate() noexcept {
    bypass_.prepare(config_.sample_rate);
    return shell_.prepare(config_);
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
        buffers_[2 * c] = {reinterpret_cast<std::uintptr_t>(audio_in_[c]), c, false};
        buffers_[2 * c + 1] = {reinterpret_cast<std::uintptr_t>(audio_out_[c]), c, true};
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

void Instance::take_controls() noexcept {
    for (ControlIn& control : control_ins_) {
        if (control.port == nullptr) continue;
        const float value = *control.port;
        const auto bits = std::bit_cast<std::uint32_t>(value);
        if (bits == control.taken) continue;
        control.taken = bits;
        // The core's sanitising of a host's value: NaN to the default, clamped, choices
        // rounded.
        if (control.per_channel)
            control.param->set_ch(control.channel, value);
        else
            control.param->set(value);
    }
}

void Instance::write_meters() noexcept {
    for (const MeterOut& meter : meter_outs_)
        if (meter.port != nullptr) *meter.port = meter.param->get_ch(meter.channel);
}

void Instance::run(std::uint32_t frames) noexcept {
    // Unconnected audio is a host fault: nothing to read from or write to, so nothing runs and
    // nothing is written.
    for (std::uint32_t c = 0; c < ports_.channels; ++c)
        if (audio_in_[c] == nullptr || audio_out_[c] == nullptr) return;
    shell_.run(
        [this, frames] {
            // A restored state whole, at this block's boundary; ports that moved since go on
            // top.
            shell_.state().adopt();
            take_controls();
            if (enabled_ != nullptr) bypass_.set(*enabled_);
            if (shell_.prepared())
                run_block(frames);
            else
                silence(frames);
            write_meters();
        },
        // A fault inside the plug-in: the block is silent rather than half processed.
        [this, frames]() noexcept {
            silence(frames);
            write_meters();
        });
}

void Instance::run_block(std::uint32_t frames) {
    if (buffers_moved_) {
        clearance_ = measure_clearance();
        buffers_moved_ = false;
    }
    // Beyond one piece this keeps exact sharing right, not every partial overlap: a piece's
    // outputs may land on the next piece's inputs. No host offsets its buffers that way.
    const bool direct = std::size_t{frames} * sizeof(float) <= clearance_;
    if (!ports_.transport && direct && frames <= chunk_frames && bypass_.processing()) {
        // The usual run, one piece where the host's buffers lie, takes the shortest way.
        for (std::uint32_t c = 0; c < ports_.channels; ++c) {
            if (audio_out_[c] != audio_in_[c] && frames > 0)
                std::memcpy(audio_out_[c], audio_in_[c], frames * sizeof(float));
            slices_[c] = qelt_core::Slice(audio_out_[c], frames);
        }
        inner_->process(qelt_core::Slices(slices_.data(), ports_.channels), idle_transport_);
        return;
    }
    std::uint32_t offset = 0;
    if (time_ != nullptr) {
        // A position event divides the run: the audio before it hears the transport as it was.
        // Events past the run's end count at its end, events out of order where the run has
        // got to. Only events that fit the sequence are read.
        const LV2_Atom_Sequence& sequence = *time_;
        if (sequence.atom.type != 0 && sequence.atom.type == timeline_.sequence_type() &&
            sequence.atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
            const bool in_frames =
                sequence.body.unit == 0 || sequence.body.unit == timeline_.frame_time();
            const auto* body = reinterpret_cast<const std::byte*>(&sequence.body);
            const std::size_t size = sequence.atom.size;
            std::size_t at = sizeof(LV2_Atom_Sequence_Body);
            while (at + sizeof(LV2_Atom_Event) <= size) {
                const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + at);
                if (event->body.size > size - at - sizeof(LV2_Atom_Event)) break;
                if (timeline_.is_position(event->body)) {
                    const std::int64_t time = in_frames ? event->time.frames : 0;
                    const auto until =
                        static_cast<std::uint32_t>(std::clamp<std::int64_t>(time, offset, frames));
                    if (until > offset) {
                        render(offset, until - offset, direct);
                        offset = until;
                    }
                    timeline_.take(event->body);
                }
                at += lv2_atom_pad_size(
                    static_cast<std::uint32_t>(sizeof(LV2_Atom_Event) + event->body.size));
            }
        }
    }
    if (offset < frames || offset == 0) render(offset, frames - offset, direct);
}

// Frames [offset, offset + frames) in pieces the plug-in was prepared for; a run of 0 frames
// still makes one process call, so meters and the plug-in's end-of-block work stay current.
void Instance::render(std::uint32_t offset, std::uint32_t frames, bool direct) {
    std::uint32_t done = 0;
    do {
        const std::uint32_t piece = std::min(frames - done, chunk_frames);
        process_piece(offset + done, piece, direct);
        timeline_.advance(piece);
        done += piece;
    } while (done < frames);
}

void Instance::process_piece(std::uint32_t offset, std::uint32_t frames, bool direct) {
    const std::uint32_t channels = ports_.channels;
    const bool bypassed = bypass_.bypassed();
    const bool ramp = !bypassed && !bypass_.processing();
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* in = audio_in_[c] + offset;
        float* out =
            direct ? audio_out_[c] + offset : scratch_.data() + std::size_t{c} * chunk_frames;
        if (frames > 0) {
            // Before any output is written: in place, the output is this very buffer.
            if (ramp)
                std::memcpy(dry_.data() + std::size_t{c} * chunk_frames, in,
                            frames * sizeof(float));
            if (out != in) std::memcpy(out, in, frames * sizeof(float));
        }
        slices_[c] = qelt_core::Slice(out, frames);
    }
    if (!bypassed)
        inner_->process(qelt_core::Slices(slices_.data(), channels), timeline_.transport());
    if (ramp) {
        for (std::uint32_t c = 0; c < channels; ++c)
            bypass_.mix(dry_.data() + std::size_t{c} * chunk_frames, slices_[c].data(), frames);
        bypass_.advance(frames);
    }
    if (direct) return;
    for (std::uint32_t c = 0; c < channels; ++c)
        if (frames > 0)
            std::memcpy(audio_out_[c] + offset, slices_[c].data(), frames * sizeof(float));
}

void Instance::silence(std::uint32_t frames) noexcept {
    for (float* out : audio_out_)
        std::fill_n(out, frames, 0.0f);
}

LV2_State_Status Instance::restore(LV2_State_Retrieve_Function retrieve,
                                   LV2_State_Handle handle) noexcept {
    if (state_key_ == 0) return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* value = retrieve(handle, state_key_, &size, &type, &flags);
    if (value == nullptr) return LV2_STATE_SUCCESS;
    if (type != chunk_type_) return LV2_STATE_ERR_BAD_TYPE;
    try {
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(value), size);
        return shell_.state().load(bytes) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

} // namespace qelt_lv2
