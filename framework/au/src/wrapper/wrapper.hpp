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
// [render thread] From the first phase of a render call that brings notifications to the end of
// the call, a fault's unwinding included: a host thread's removal that finds it running waits
// for its end. One interlocked step per call: it is the dearest step of bringing them.
class NotifySpan {
public:
    explicit NotifySpan(std::atomic<std::uint32_t>& phases) noexcept : phases_(phases) {}
    NotifySpan(const NotifySpan&) = delete;
    NotifySpan& operator=(const NotifySpan&) = delete;
    // A plain store suffices at the end: a removal only ever adds 0, so nothing but this
    // thread changes the count.
    ~NotifySpan() {
        if (begun()) phases_.store(begun_ + 1, std::memory_order_release);
    }
    [[nodiscard]] bool begun() const noexcept { return begun_ % 2 != 0; }
    void begin() noexcept { begun_ = phases_.fetch_add(1, std::memory_order_acq_rel) + 1; }

private:
    std::atomic<std::uint32_t>& phases_;
    std::uint32_t begun_ = 0; // odd once begun
};

// [render thread] calls the last published list, waiting for no lock; edits a notification
// makes to the list take effect after its phase. Not noexcept: a callback that throws reaches
// the render call's catch (which breaks the list) instead of ending the host's process.
void run_notifies(Instance& self, NotifySpan& span, AudioUnitRenderActionFlags* flags,
                  const AudioTimeStamp* time_stamp, UInt32 frames, AudioBufferList* buffer_list,
                  AudioUnitRenderActionFlags action);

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
