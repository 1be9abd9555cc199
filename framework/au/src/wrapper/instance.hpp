// The record behind every component instance. Its first field is the component plug-in
// interface, so the factory's result is both the interface and the instance.
#pragma once

#include "qelt_core/param.hpp"
#include "qelt_core/plugin.hpp"
#include "qelt_core/realtime/guarded.hpp"
#include "qelt_core/realtime/handover.hpp"
#include "qelt_core/realtime/published.hpp"
#include "qelt_core/run_shell.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qelt_au {

// The host's input callback. A null function is stored as absent.
struct RenderInput {
    AURenderCallback proc = nullptr;
    void* ref = nullptr;
};

// The upstream unit to pull input from.
struct Connection {
    AudioUnit source = nullptr;
    std::uint32_t output = 0; // the upstream's output bus
};

// One render notification registration.
struct Notify {
    AURenderCallback callback = nullptr;
    void* reference = nullptr;
};

// A registration or removal that a notification asked for while its phase ran.
struct NotifyEdit {
    Notify notify;
    bool add = false;      // else remove every equal registration
    bool copied = false;   // already in the render thread's copy of the list
    std::uint64_t seq = 0; // its place among all such edits, from 0
};

// One property listener registration.
struct Listener {
    AudioUnitPropertyListenerProc proc = nullptr;
    void* user_data = nullptr; // handed back, never dereferenced
    AudioUnitPropertyID property_id = 0;
};

// One queued MIDI channel message.
struct MidiEvent {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t offset = 0; // frame within the next block
};

// A scheduled parameter change: the id exactly as the host gave it.
struct PendingChange {
    AudioUnitParameterID id = 0;
    float value = 0.0f;
};

// A parameter id's two fields: bits 7 and up are the parameter index, bits 0 to 6 the channel.
// Hosts store ids: the layout must never change.
inline constexpr std::uint32_t kChannelBits = 7;
inline constexpr std::uint32_t kChannelMask = (1u << kChannelBits) - 1;

// The id of parameter `index`, or of one channel of a per-channel parameter.
[[nodiscard]] constexpr AudioUnitParameterID encode_id(std::size_t index,
                                                       std::uint32_t channel = 0) noexcept {
    return static_cast<AudioUnitParameterID>(index << kChannelBits) | channel;
}

// A parameter id split into its parameter index and, for a per-channel parameter, its channel.
struct Decoded {
    std::size_t index = 0;
    std::optional<std::uint32_t> channel;
};

// A parameter set's cells with the output channel count, taken once for a run of ids: the set
// never changes size, and the count only while not initialised. Inline: the render call decodes
// every scheduled change again.
struct ParamCells {
    std::span<qelt_core::Param> all;
    qelt_core::StagedState* state = nullptr; // host-facing values: a staged state included
    std::uint32_t channels = 0;

    // [any thread] no lock, no allocation.
    [[nodiscard]] std::optional<Decoded> decode(AudioUnitParameterID id) const noexcept {
        const std::size_t index = id >> kChannelBits;
        const std::uint32_t channel = id & kChannelMask;
        if (index >= all.size()) return std::nullopt;
        if (all[index].info().per_channel) {
            if (channel >= channels) return std::nullopt;
            return Decoded{index, channel};
        }
        if (channel != 0) return std::nullopt;
        return Decoded{index, std::nullopt};
    }
    // [any thread] no lock, no allocation.
    [[nodiscard]] std::optional<float> get_value(AudioUnitParameterID id) const noexcept {
        const auto decoded = decode(id);
        if (!decoded) return std::nullopt;
        return decoded->channel ? state->get_ch(decoded->index, *decoded->channel)
                                : state->get(decoded->index);
    }
    // [any thread] no lock, no allocation. Stores the value as given (the parameter clamps);
    // false, storing nothing, for an id that does not decode or names a meter, which is the
    // effect's output. Decodes as `decode` does, without building its answer: the render call
    // applies every scheduled change here.
    [[nodiscard]] bool set_value(AudioUnitParameterID id, float value) const noexcept {
        const std::size_t index = id >> kChannelBits;
        const std::uint32_t channel = id & kChannelMask;
        if (index >= all.size()) return false;
        qelt_core::Param& param = all[index];
        const qelt_core::ParamInfo& info = param.info();
        if (info.kind == qelt_core::ParamKind::Meter) return false;
        if (!info.per_channel) {
            if (channel != 0) return false;
            state->set(param, index, value);
        } else {
            if (channel >= channels) return false;
            state->set_ch(param, index, channel, value);
        }
        return true;
    }
};

inline constexpr std::uint32_t kMaxChannels = 64;
inline constexpr std::size_t kMidiQueueLimit = 1024;
// Registrations that notifications may add from inside their calls before the render thread's
// copy, or the master list, is out of room: the rest wait for a host thread's next edit.
inline constexpr std::size_t kNotifyEditRoom = 16;
// Edits from inside notifications that may wait at once, for the render thread's copy and for
// the master. Adds leave the last kNotifyRemovalRoom places to removals: an add past its room
// is refused (kAudio_MemFullError), since taking it would allocate on the render thread, but a
// removal must always take effect, as the host may free what the notification refers to.
inline constexpr std::size_t kNotifyEditLimit = 256;
inline constexpr std::size_t kNotifyRemovalRoom = 64;

// The views of one block, one per channel: room for every channel inside the instance, so
// filling it is a few stores.
class SliceList {
public:
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return views_.size(); }
    void clear() noexcept { count_ = 0; }
    // One view per buffer of a block, in place of what was there. Never more than
    // kMaxChannels: the render call checks the channel count first.
    void assign(const AudioBuffer* buffers, std::size_t count, std::size_t frames) noexcept {
        if (count > views_.size()) std::abort();
        for (std::size_t i = 0; i < count; ++i)
            views_[i] = {static_cast<float*>(buffers[i].mData), frames};
        count_ = count;
    }
    [[nodiscard]] operator qelt_core::Slices() const noexcept { return {views_.data(), count_}; }

private:
    std::array<qelt_core::Slice, kMaxChannels> views_{};
    std::size_t count_ = 0;
};

// Threads: the host's render thread calls only `render`; every other operation comes from
// other host threads, possibly while a render call runs. Host threads wait for the locks of
// the guarded fields; the render thread reads the published ones and takes the handed-over
// changes without a lock, and only tries the MIDI queue's (and the notifications' list's, to
// apply edits that notifications made). A host thread's removal of a notification waits for
// the render call that is bringing notifications. Parameter values go through the shell's
// state, where a restored state waits whole for the render call's next block boundary.
// `inner`, `buffers` and `slices` carry no lock: the host never initialises, resets or closes
// an instance while it renders.
struct Instance {
    AudioComponentPlugInInterface interface; // must stay first
    AudioComponentDescription desc;
    AudioComponentInstance component = nullptr;
    std::unique_ptr<qelt_core::Inner> inner;
    qelt_core::RunShell shell; // around every call into `inner`; holds its latency and tail
    std::vector<std::vector<float>> buffers; // one per output channel, max_frames long
    SliceList slices;                        // empty between render calls
    qelt_core::ParamSet params;
    std::uint32_t min_channels = 1;
    std::uint32_t max_channels = kMaxChannels;
    std::uint32_t input_channels = 2;           // change only while not initialised
    std::uint32_t output_channels = 2;          // change only while not initialised
    double sample_rate = 44100.0;               // change only while not initialised
    std::uint32_t max_frames = 1156;            // change only while not initialised
    std::atomic<bool> initialized{false};       // release on write, acquire on read
    std::atomic<bool> bypass{false};            // relaxed
    std::atomic<OSStatus> last_render_error{0}; // relaxed
    std::atomic<std::int32_t> preset_number{-1};
    qelt_core::Guarded<std::string> preset_name;
    qelt_core::Published<std::optional<RenderInput>> render_callback;
    qelt_core::Published<std::optional<Connection>> connection;
    qelt_core::Published<std::optional<HostCallbackInfo>> host_callbacks;
    qelt_core::Guarded<std::vector<Listener>> listeners;
    qelt_core::Published<std::vector<Notify>, kNotifyEditRoom> notifies;
    // Edits asked for from inside a notification that a published copy may still lack; the
    // render call applies them to its copy once the phase's callbacks have returned. Only the
    // thread bringing the notifications (the one `notifying` names) touches them; room for
    // kNotifyEditLimit.
    std::vector<NotifyEdit> notify_edits;
    // The render thread's copy lacks an add that found no room in it: later adds wait for the
    // next published copy too, so the copy keeps the order of arrival.
    bool notify_copy_full = false;
    // The same edits on their way to the master, in order: the render thread appends (the one
    // producer), the holder of the master's lock takes (the one consumer), and a host thread's
    // edit takes them all before its own, so an edit made later wins. Each side publishes its
    // running count with a release store; edit `seq` lives at `seq % kNotifyEditLimit`.
    std::array<NotifyEdit, kNotifyEditLimit> notify_ring{};
    std::atomic<std::uint64_t> notify_ring_written{0};
    std::atomic<std::uint64_t> notify_ring_taken{0};
    std::atomic<std::thread::id> notifying{};
    // Odd while the render thread brings a phase of notifications: a removal from a host thread
    // waits until the phase that may still call the removed registration has returned.
    std::atomic<std::uint32_t> notify_phases{0};
    // A removal raises a barrier on every thread of the process instead of the render thread
    // beginning each phase with a locked operation; fixed at creation.
    bool light_phases = false;
    qelt_core::Handover<PendingChange> pending;
    bool is_instrument = false;
    // Never above kMidiQueueLimit; room reserved.
    qelt_core::Guarded<std::vector<MidiEvent>> midi_queue;

    Instance(const AudioComponentDescription& description,
             std::unique_ptr<qelt_core::Inner> effect);
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // [any thread] no lock, no allocation; output_channels is read once.
    [[nodiscard]] ParamCells cells() noexcept {
        return ParamCells{params.shared().params, &shell.state(), output_channels};
    }
    [[nodiscard]] std::optional<Decoded> decode(AudioUnitParameterID id) const noexcept {
        return ParamCells{params.shared().params, nullptr, output_channels}.decode(id);
    }
    [[nodiscard]] std::optional<float> get_value(AudioUnitParameterID id) noexcept {
        return cells().get_value(id);
    }
    // [any thread] no lock, no allocation; see ParamCells::set_value.
    [[nodiscard]] bool set_value(AudioUnitParameterID id, float value) noexcept {
        return cells().set_value(id, value);
    }

    // [host thread] every valid id, in parameter order; per-channel ones per output channel.
    [[nodiscard]] std::vector<AudioUnitParameterID> param_ids() const;

    // [host thread, no lock of the instance held] calls the listeners of one property from a
    // snapshot; a listener may call back into the instance.
    void notify(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);

private:
    // The bounds come from the layout before the parameter handle is taken.
    Instance(const AudioComponentDescription& description,
             std::unique_ptr<qelt_core::Inner>&& effect,
             std::pair<std::uint32_t, std::uint32_t> channel_bounds);
};

inline Instance& instance_of(void* self) noexcept {
    return *static_cast<Instance*>(self);
}

} // namespace qelt_au
