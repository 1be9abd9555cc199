// Host access to parameter values by packed id. Lock-free: the values are atomic slots, so
// any thread may call these while the instance renders.
#include "wrapper/wrapper.hpp"

#include <cmath>

namespace qelt_au {

// [any thread] lock-free, never allocates
OSStatus get_parameter(Instance& self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue* value) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    const std::optional<float> current = self.get_value(id);
    if (!current) return kAudioUnitErr_InvalidParameter;
    if (value == nullptr) return kAudio_ParamError;
    *value = *current;
    return noErr;
}

// [any thread] lock-free, never allocates. The buffer offset is not honoured: the value is
// stored at once and the effect reads it at its next block.
OSStatus set_parameter(Instance& self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue value,
                       UInt32 /*buffer_offset*/) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (!std::isfinite(value)) return kAudioUnitErr_InvalidParameter;
    // Meters are the effect's output: the host only reads them.
    if (!self.set_value(id, value)) return kAudioUnitErr_InvalidParameter;
    return noErr;
}

} // namespace qelt_au
