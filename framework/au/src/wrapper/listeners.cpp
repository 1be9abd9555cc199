// Placeholder until listeners land.
#include "qelt_au/wrapper.hpp"

namespace qelt_au {

OSStatus add_property_listener(Instance&, AudioUnitPropertyID, AudioUnitPropertyListenerProc,
                               void*) noexcept {
    return noErr;
}
OSStatus remove_property_listener(Instance&, AudioUnitPropertyID,
                                  AudioUnitPropertyListenerProc) noexcept {
    return noErr;
}
OSStatus remove_property_listener_with_user_data(Instance&, AudioUnitPropertyID,
                                                 AudioUnitPropertyListenerProc, void*) noexcept {
    return noErr;
}
void Instance::notify(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}

} // namespace qelt_au
