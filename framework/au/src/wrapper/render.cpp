// The render call. It runs on the host's real-time thread while other threads may call
// anything else, so it takes the registrations as last published and the scheduled changes as
// handed over (neither needs a lock), only tries the MIDI queue's lock (and the notifications'
// list's, for edits notifications made), copies what it needs out before calling the host
// back, and allocates nothing.
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace qelt_au {
namespace {

// Runs `use` of one shared value; a fault inside marks that value broken on its way to the
// render call's catch, since it leaves no guarantee about the value it interrupted. Costs
// nothing when no fault comes.
template <class Value, class Use>
void breaking_on_fault(Value& value, Use&& use) {
    try {
        use();
    } catch (...) {
        value.mark_broken();
        throw;
    }
}

AudioBuffer* buffers_of(AudioBufferList* list) noexcept {
    return list->mBuffers;
}

UInt32 byte_size(UInt32 frames) noexcept {
    return frames * static_cast<UInt32>(sizeof(float));
}

// The input pull: straight into the output buffers, since processing is in place.
OSStatus pull_input(Instance& self, const RenderCall& call, UInt32 channels) {
    if (self.is_instrument) {
        // A pre-render callback may have taken a pointer away: the check after the pull
        // reports that, so nothing is written through it here.
        AudioBuffer* buffers = buffers_of(call.list);
        for (UInt32 i = 0; i < channels; ++i)
            if (buffers[i].mData != nullptr)
                std::memset(buffers[i].mData, 0, byte_size(call.frames));
        return noErr;
    }
    // The render thread's own copies: nothing else writes them, so no copy is needed here.
    if (const std::optional<Connection>& connection = self.connection.read())
        return AudioUnitRender(connection->source, call.flags, call.time_stamp, connection->output,
                               call.frames, call.list);
    const std::optional<RenderInput>& callback = self.render_callback.read();
    if (callback && callback->proc != nullptr)
        return callback->proc(callback->ref, call.flags, call.time_stamp, 0, call.frames,
                              call.list);
    return kAudioUnitErr_NoConnection;
}

// Queued changes take effect for the whole block; one being queued at this very moment waits
// for the next call.
void apply_pending(Instance& self) noexcept {
    // An id that no longer decodes (the channel count changed since it was queued) is dropped.
    const ParamCells cells = self.cells();
    self.pending.take([&cells](const PendingChange& change) noexcept {
        (void)cells.set_value(change.id, change.value);
    });
}

qelt_core::Transport transport_of(Instance& self, const AudioTimeStamp* time_stamp) {
    qelt_core::Transport transport;
    transport.sample_rate = static_cast<float>(self.sample_rate);
    if (time_stamp != nullptr && (time_stamp->mFlags & kAudioTimeStampSampleTimeValid) != 0)
        transport.sample_time = time_stamp->mSampleTime;

    const std::optional<HostCallbackInfo>& host = self.host_callbacks.read();
    if (!host) return transport;
    if (host->transportStateProc != nullptr) {
        Boolean playing = 0;
        Boolean changed = 0;
        Float64 sample = 0.0;
        Boolean cycling = 0;
        Float64 cycle_start = 0.0;
        Float64 cycle_end = 0.0;
        if (host->transportStateProc(host->hostUserData, &playing, &changed, &sample, &cycling,
                                     &cycle_start, &cycle_end) == noErr) {
            transport.playing = playing != 0;
            transport.sample_time = sample;
        }
    }
    if (host->beatAndTempoProc != nullptr) {
        Float64 beat = 0.0;
        Float64 tempo = 0.0;
        if (host->beatAndTempoProc(host->hostUserData, &beat, &tempo) == noErr) {
            if (tempo > 0.0) transport.tempo = tempo; // a NaN fails the comparison: absent
            // Zero and a count-in's negative beats are positions as well.
            if (std::isfinite(beat)) transport.beat = beat;
        }
    }
    return transport;
}

// The effect decides where in the block each event falls; offsets past the end are held to
// the last frame.
void deliver_midi(Instance& self, UInt32 frames) {
    auto queue = self.midi_queue.try_lock();
    if (!queue) return;
    const std::uint32_t last = frames == 0 ? 0 : frames - 1;
    for (const MidiEvent& event : *queue)
        self.inner->midi(event.status, event.data1, event.data2, std::min(event.offset, last));
    queue->clear(); // keeps its memory
}

// Everything after the argument checks; a non-zero result is recorded by the caller.
OSStatus render_block(Instance& self, const RenderCall& call) {
    const std::uint32_t c = self.output_channels;
    AudioBufferList* list = call.list;
    if (c > kMaxChannels || list->mNumberBuffers != c) return kAudioUnitErr_FormatNotSupported;

    AudioBuffer* buffers = buffers_of(list);
    const UInt32 bytes = byte_size(call.frames);
    for (UInt32 i = 0; i < c; ++i) {
        if (buffers[i].mData == nullptr) {
            if (i >= self.buffers.size()) return kAudioUnitErr_Uninitialized;
            buffers[i].mData = self.buffers[i].data();
        }
        buffers[i].mNumberChannels = 1;
        buffers[i].mDataByteSize = bytes;
    }

    run_notifies(self, call, kAudioUnitRenderAction_PreRender);

    if (const OSStatus status = pull_input(self, call, c); status != noErr) return status;

    // A whole restored state first, at this block's boundary; changes scheduled since go on top.
    self.shell.state().adopt();
    apply_pending(self);

    for (UInt32 i = 0; i < c; ++i) {
        // The upstream may have swapped the data pointers for its own.
        if (buffers[i].mData == nullptr) return kAudio_ParamError;
        buffers[i].mDataByteSize = bytes;
    }
    self.slices.assign(buffers, c, call.frames);

    if (!self.bypass.load(std::memory_order_relaxed)) {
        const qelt_core::Transport transport = transport_of(self, call.time_stamp);
        if (self.is_instrument)
            breaking_on_fault(self.midi_queue, [&self, &call] { deliver_midi(self, call.frames); });
        self.inner->process(self.slices, transport);
        self.shell.refresh();
    }

    self.slices.clear();
    *call.flags &= ~static_cast<AudioUnitRenderActionFlags>(kAudioUnitRenderAction_OutputIsSilence);

    run_notifies(self, call, kAudioUnitRenderAction_PostRender);
    return noErr;
}

} // namespace

// [render thread, initialized] never allocates, never waits
OSStatus render(Instance& self, AudioUnitRenderActionFlags* action_flags,
                const AudioTimeStamp* time_stamp, UInt32 bus, UInt32 frames,
                AudioBufferList* buffer_list) noexcept {
    if (!self.initialized.load(std::memory_order_acquire)) return kAudioUnitErr_Uninitialized;
    if (bus != 0) return kAudioUnitErr_InvalidElement;
    if (frames > self.max_frames) return kAudioUnitErr_TooManyFramesToProcess;
    if (buffer_list == nullptr) return kAudio_ParamError;

    AudioUnitRenderActionFlags local_flags = 0;
    const RenderCall call{action_flags != nullptr ? action_flags : &local_flags, time_stamp, frames,
                          buffer_list};
    const OSStatus status = self.shell.run([&self, &call] { return render_block(self, call); },
                                           [&self]() noexcept {
                                               // What the fault interrupted was marked broken
                                               // on the way here.
                                               self.slices.clear();
                                               return OSStatus{kAudio_ParamError};
                                           });
    if (status != noErr) self.last_render_error.store(status, std::memory_order_relaxed);
    return status;
}

} // namespace qelt_au
