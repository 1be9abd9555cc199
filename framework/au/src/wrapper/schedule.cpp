// Scheduled parameter events: validated here, applied by the next render call for its whole
// block. Offsets and ramps are not honoured; a ramp counts as its end value.
#include "wrapper/wrapper.hpp"

#include <cmath>

namespace qelt_au {

// [host thread] waits for other host threads' appends only, once per event; may allocate
OSStatus schedule_parameters(Instance& self, const AudioUnitParameterEvent* events,
                             UInt32 count) noexcept {
    if (events == nullptr && count != 0) return kAudio_ParamError;
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& event = events[i];
        if (event.scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (event.element != 0) return kAudioUnitErr_InvalidElement;
        if (!self.decode(event.parameter)) return kAudioUnitErr_InvalidParameter;

        float value = 0.0f;
        if (event.eventType == kParameterEvent_Immediate)
            value = event.eventValues.immediate.value;
        else if (event.eventType == kParameterEvent_Ramped)
            value = event.eventValues.ramp.endValue;
        else
            return kAudioUnitErr_InvalidPropertyValue;
        if (!std::isfinite(value)) return kAudioUnitErr_InvalidParameter;

        // The earlier events of a call that fails later stay queued: there is no rollback.
        // Clamping and the meter's refusal wait for the render call, which applies by kind.
        self.pending.append(PendingChange{event.parameter, value});
    }
    return noErr;
}

} // namespace qelt_au
