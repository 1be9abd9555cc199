// The plug-in interface: open, close, and the selector table. Each entry has the exact
// signature of its published call with the instance in front, recovers the instance and
// hands over to the operation that does the checks and the work.
#include "wrapper/wrapper.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qelt_au {
namespace {

template <class T>
void release(T& value) noexcept {
    T().swap(value);
}

// [host thread, not initialised or initialised]
OSStatus initialize_entry(void* self) noexcept {
    return initialize(instance_of(self));
}
OSStatus uninitialize_entry(void* self) noexcept {
    return uninitialize(instance_of(self));
}
OSStatus reset_entry(void* self, AudioUnitScope scope, AudioUnitElement element) noexcept {
    return reset(instance_of(self), scope, element);
}

// [host thread] may wait for the lock of the property it touches.
OSStatus get_property_info_entry(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, UInt32* out_size,
                                 Boolean* out_writable) noexcept {
    return get_property_info(instance_of(self), id, scope, element, out_size, out_writable);
}
OSStatus get_property_entry(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                            AudioUnitElement element, void* out_data, UInt32* io_size) noexcept {
    return get_property(instance_of(self), id, scope, element, out_data, io_size);
}
OSStatus set_property_entry(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                            AudioUnitElement element, const void* in_data, UInt32 size) noexcept {
    return set_property(instance_of(self), id, scope, element, in_data, size);
}
OSStatus add_property_listener_entry(void* self, AudioUnitPropertyID id,
                                     AudioUnitPropertyListenerProc proc, void* user_data) noexcept {
    return add_property_listener(instance_of(self), id, proc, user_data);
}
OSStatus remove_property_listener_entry(void* self, AudioUnitPropertyID id,
                                        AudioUnitPropertyListenerProc proc) noexcept {
    return remove_property_listener(instance_of(self), id, proc);
}
OSStatus remove_property_listener_with_user_data_entry(void* self, AudioUnitPropertyID id,
                                                       AudioUnitPropertyListenerProc proc,
                                                       void* user_data) noexcept {
    return remove_property_listener_with_user_data(instance_of(self), id, proc, user_data);
}

// [any thread] lock-free
OSStatus get_parameter_entry(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                             AudioUnitElement element, AudioUnitParameterValue* value) noexcept {
    return get_parameter(instance_of(self), id, scope, element, value);
}
OSStatus set_parameter_entry(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                             AudioUnitElement element, AudioUnitParameterValue value,
                             UInt32 buffer_offset) noexcept {
    return set_parameter(instance_of(self), id, scope, element, value, buffer_offset);
}

// [render thread, initialized] never allocates, never waits
OSStatus render_entry(void* self, AudioUnitRenderActionFlags* action_flags,
                      const AudioTimeStamp* time_stamp, UInt32 bus, UInt32 frames,
                      AudioBufferList* buffer_list) noexcept {
    return render(instance_of(self), action_flags, time_stamp, bus, frames, buffer_list);
}

// [host thread] waits for the lock of its list
OSStatus add_render_notify_entry(void* self, AURenderCallback callback, void* reference) noexcept {
    return add_render_notify(instance_of(self), callback, reference);
}
OSStatus remove_render_notify_entry(void* self, AURenderCallback callback,
                                    void* reference) noexcept {
    return remove_render_notify(instance_of(self), callback, reference);
}
OSStatus schedule_parameters_entry(void* self, const AudioUnitParameterEvent* events,
                                   UInt32 count) noexcept {
    return schedule_parameters(instance_of(self), events, count);
}
OSStatus midi_event_entry(void* self, UInt32 status, UInt32 data1, UInt32 data2,
                          UInt32 offset) noexcept {
    return midi_event(instance_of(self), status, data1, data2, offset);
}
OSStatus sysex_entry(void* self, const UInt8* data, UInt32 length) noexcept {
    return sysex(instance_of(self), data, length);
}

// The host calls each entry back through its selector's function type; naming that type here
// makes the compiler hold every entry to the published signature.
template <class Proc>
AudioComponentMethod method(Proc entry) noexcept {
    return reinterpret_cast<AudioComponentMethod>(entry);
}

} // namespace

// [host thread, before any other operation]
OSStatus au_open(void* self, AudioComponentInstance component) noexcept {
    instance_of(self).component = component;
    return noErr;
}

// [host thread, last call; never during a render call] tells nobody: no listener,
// notification or host callback is called.
OSStatus au_close(void* self) noexcept {
    Instance* instance = &instance_of(self);
    // The effect's own clean-up runs first, while everything it might look at still exists.
    instance->inner.reset();
    release(instance->buffers);
    instance->slices.clear();
    // The parameter handle has no empty state: it goes with the record, after the effect's,
    // so the shared block is freed there.
    release(instance->preset_name.unguarded());
    instance->render_callback.unguarded().reset();
    instance->connection.unguarded().reset();
    instance->host_callbacks.unguarded().reset();
    release(instance->listeners.unguarded());
    release(instance->notifies.unguarded());
    instance->pending.clear();
    release(instance->midi_queue.unguarded());
    delete instance;
    return noErr;
}

// [any thread] pure
AudioComponentMethod au_lookup(SInt16 selector) noexcept {
    // Hosts look the render call up on every block, so it comes before the table.
    if (selector == kAudioUnitRenderSelect) return method<AudioUnitRenderProc>(&render_entry);
    switch (static_cast<std::int32_t>(selector)) {
    case kAudioUnitInitializeSelect:
        return method<AudioUnitInitializeProc>(&initialize_entry);
    case kAudioUnitUninitializeSelect:
        return method<AudioUnitUninitializeProc>(&uninitialize_entry);
    case kAudioUnitGetPropertyInfoSelect:
        return method<AudioUnitGetPropertyInfoProc>(&get_property_info_entry);
    case kAudioUnitGetPropertySelect:
        return method<AudioUnitGetPropertyProc>(&get_property_entry);
    case kAudioUnitSetPropertySelect:
        return method<AudioUnitSetPropertyProc>(&set_property_entry);
    case kAudioUnitGetParameterSelect:
        return method<AudioUnitGetParameterProc>(&get_parameter_entry);
    case kAudioUnitSetParameterSelect:
        return method<AudioUnitSetParameterProc>(&set_parameter_entry);
    case kAudioUnitResetSelect:
        return method<AudioUnitResetProc>(&reset_entry);
    case kAudioUnitAddPropertyListenerSelect:
        return method<AudioUnitAddPropertyListenerProc>(&add_property_listener_entry);
    case kAudioUnitRemovePropertyListenerSelect:
        return method<AudioUnitRemovePropertyListenerProc>(&remove_property_listener_entry);
    case kAudioUnitRenderSelect:
        return method<AudioUnitRenderProc>(&render_entry);
    case kAudioUnitAddRenderNotifySelect:
        return method<AudioUnitAddRenderNotifyProc>(&add_render_notify_entry);
    case kAudioUnitRemoveRenderNotifySelect:
        return method<AudioUnitRemoveRenderNotifyProc>(&remove_render_notify_entry);
    case kAudioUnitScheduleParametersSelect:
        return method<AudioUnitScheduleParametersProc>(&schedule_parameters_entry);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return method<AudioUnitRemovePropertyListenerWithUserDataProc>(
            &remove_property_listener_with_user_data_entry);
    case kMusicDeviceMIDIEventSelect:
        return method<MusicDeviceMIDIEventProc>(&midi_event_entry);
    case kMusicDeviceSysExSelect:
        return method<MusicDeviceSysExProc>(&sysex_entry);
    default:
        return nullptr;
    }
}

} // namespace qelt_au
