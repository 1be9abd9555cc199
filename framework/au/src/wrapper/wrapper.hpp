// The Audio Unit adapter's operations. Each takes the instance first and returns a status;
// none throws. The lookup hands out thin trampolines that recover the instance and call these.
#pragma once

#include "qelt_au/factory.hpp"
#include "qelt_core/plugin.hpp"
#include "wrapper/instance.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace qelt_au {

// ---- Component entry ---------------------------------------------------------------------

// (min_channels, max_channels) from the first input bus, else the first output bus.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> bounds(const qelt_core::Layout& layout);
// Stereo when the bounds allow it, else the smallest accepted count.
[[nodiscard]] std::uint32_t initial_channels(std::uint32_t min_channels,
                                             std::uint32_t max_channels) noexcept;

// create_instance: in qelt_au/factory.hpp, the public face of the adapter.

OSStatus au_open(void* self, AudioComponentInstance component) noexcept; // [host] always 0
OSStatus au_close(void* self) noexcept;                                  // [host] always 0
AudioComponentMethod au_lookup(SInt16 selector) noexcept;                // [any] null if unknown

// ---- Lifecycle [host thread, never during a render call] --------------------------------

OSStatus initialize(Instance& self) noexcept;
OSStatus uninitialize(Instance& self) noexcept;
OSStatus reset(Instance& self, AudioUnitScope scope, AudioUnitElement element) noexcept;

// ---- Render [render thread] never allocates, never waits ---------------------------------

OSStatus render(Instance& self, AudioUnitRenderActionFlags* action_flags,
                const AudioTimeStamp* time_stamp, UInt32 bus, UInt32 frames,
                AudioBufferList* buffer_list) noexcept;

// ---- Parameters [any thread] lock-free ----------------------------------------------------

OSStatus get_parameter(Instance& self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue* value) noexcept;
OSStatus set_parameter(Instance& self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue value,
                       UInt32 buffer_offset) noexcept;

// [host thread] queues (id, value) pairs for the next render call.
OSStatus schedule_parameters(Instance& self, const AudioUnitParameterEvent* events,
                             UInt32 count) noexcept;

// ---- Render notifications -----------------------------------------------------------------

OSStatus add_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept;
OSStatus remove_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept;
// [host thread] Whether this process has a barrier that a host thread can raise on every thread
// of it at once; asked once per instance, at its creation (notifies.cpp).
[[nodiscard]] bool light_phases_available() noexcept;

// [render thread] One phase of notifications, from its start to its end, a fault's unwinding
// included: a host thread's removal that finds it running waits for its end. Only the phase:
// a host may remove a notification while holding a lock that the input pull, between the
// phases, waits for. With `light_phases` the start is a plain store, since the removal raises a
// barrier on the render thread itself before it reads the count; without, both sides begin
// with a read-modify-write of the count, so that one comes after the other.
class NotifySpan {
public:
    explicit NotifySpan(Instance& self) noexcept
        : self_(self), begun_(begin(self)), thread_(std::this_thread::get_id()) {}
    NotifySpan(const NotifySpan&) = delete;
    NotifySpan& operator=(const NotifySpan&) = delete;
    // A plain store suffices at the end: a removal only ever adds 0, so nothing but this
    // thread changes the count.
    ~NotifySpan() { self_.notify_phases.store(begun_ + 1, std::memory_order_release); }
    // The thread bringing the notifications.
    [[nodiscard]] std::thread::id thread() const noexcept { return thread_; }

private:
    static std::uint32_t begin(Instance& self) noexcept {
        if (!self.light_phases)
            return self.notify_phases.fetch_add(1, std::memory_order_acq_rel) + 1;
        const std::uint32_t begun = self.notify_phases.load(std::memory_order_relaxed) + 1;
        self.notify_phases.store(begun, std::memory_order_relaxed);
        // The list is read after the count is written; the removal's barrier orders the two
        // for the processor, this for the compiler.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return begun;
    }

    Instance& self_;
    std::uint32_t begun_; // odd
    std::thread::id thread_;
};

// The host's arguments of one render call, as the render call hands them on.
struct RenderCall {
    AudioUnitRenderActionFlags* flags; // never null: a local word stands in for the host's
    const AudioTimeStamp* time_stamp;
    UInt32 frames;
    AudioBufferList* list;
};

// [render thread] never wait, never allocate. A newly adopted copy of the list lacks the edits
// notifications made that no host edit took before publishing it; settling applies them where
// there is room (notifies.cpp).
void copy_adopted(Instance& self) noexcept;
void settle_edits(Instance& self) noexcept;

// [render thread] calls the last published list, waiting for no lock; edits a notification
// makes to the list take effect after its phase. Never allocates. Each callback sees exactly
// this phase's bit; any other bit it changes stays as it left it. Inline, as the render call
// brings two phases per block. Not noexcept: a callback that throws breaks the list and
// reaches the render call's catch instead of ending the host's process.
[[gnu::always_inline]] inline void run_notifies(Instance& self, const RenderCall& call,
                                                AudioUnitRenderActionFlags action) {
    auto& notifies = self.notifies;
    if (notifies.broken()) return;
    const auto& edits = self.notify_edits;
    // A phase that has nothing to call or settle need not be seen by a removal.
    if (notifies.current().empty() && !notifies.incoming() && edits.empty()) return;
    const NotifySpan span(self);
    if (notifies.adopt()) copy_adopted(self);
    if (!edits.empty()) settle_edits(self);

    const std::vector<Notify>& list = notifies.current();
    if (list.empty()) return;
    // Edits made from here on wait in `notify_edits`, so the list stays as it is while it runs.
    self.notifying.store(span.thread(), std::memory_order_relaxed);
    try {
        for (const Notify& notify : list) {
            if (notify.callback == nullptr) continue;
            *call.flags |= action;
            notify.callback(notify.reference, call.flags, call.time_stamp, 0, call.frames,
                            call.list);
            *call.flags &= ~action;
        }
    } catch (...) {
        // A fault leaves no guarantee about the list it interrupted.
        notifies.mark_broken();
        self.notifying.store(std::thread::id{}, std::memory_order_relaxed);
        throw;
    }
    self.notifying.store(std::thread::id{}, std::memory_order_relaxed);
    if (!edits.empty()) settle_edits(self);
}

// ---- MIDI [host thread] -------------------------------------------------------------------

OSStatus midi_event(Instance& self, UInt32 status, UInt32 data1, UInt32 data2,
                    UInt32 offset) noexcept;
OSStatus sysex(Instance& self, const UInt8* data, UInt32 length) noexcept;

// ---- Properties [host thread] -------------------------------------------------------------

// The answer of the property table for an address: a refusal code or (size, writable).
struct PropertyAccess {
    UInt32 size = 0;
    bool writable = false;
};
using PropertyAnswer = std::variant<OSStatus, PropertyAccess>;

[[nodiscard]] PropertyAnswer property_info(const Instance& self, AudioUnitPropertyID id,
                                           AudioUnitScope scope, AudioUnitElement element);
OSStatus get_property_info(Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element, UInt32* out_size,
                           Boolean* out_writable) noexcept;
OSStatus get_property(Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                      AudioUnitElement element, void* out_data, UInt32* io_size) noexcept;
OSStatus set_property(Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                      AudioUnitElement element, const void* in_data, UInt32 size) noexcept;

// Stream formats: acceptance carries (channel count, sample rate).
struct AcceptedFormat {
    std::uint32_t channels = 0;
    double sample_rate = 0.0;
};
[[nodiscard]] std::optional<AcceptedFormat> accept_format(const Instance& self,
                                                          const AudioStreamBasicDescription& f);
[[nodiscard]] std::vector<AUChannelInfo> channel_infos(const Instance& self);

// Listeners.
OSStatus add_property_listener(Instance& self, AudioUnitPropertyID id,
                               AudioUnitPropertyListenerProc proc, void* user_data) noexcept;
OSStatus remove_property_listener(Instance& self, AudioUnitPropertyID id,
                                  AudioUnitPropertyListenerProc proc) noexcept;
OSStatus remove_property_listener_with_user_data(Instance& self, AudioUnitPropertyID id,
                                                 AudioUnitPropertyListenerProc proc,
                                                 void* user_data) noexcept;

// Class info: borrowed dictionary in, 0 or kAudioUnitErr_InvalidPropertyValue out.
OSStatus apply_class_info(Instance& self, CFPropertyListRef list);

} // namespace qelt_au
