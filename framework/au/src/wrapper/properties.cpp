// Placeholder until the property table lands.
#include "qelt_au/wrapper.hpp"

namespace qelt_au {

PropertyAnswer property_info(const Instance&, AudioUnitPropertyID, AudioUnitScope,
                             AudioUnitElement) {
    return OSStatus{kAudioUnitErr_InvalidProperty};
}
OSStatus get_property_info(Instance&, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                           UInt32*, Boolean*) noexcept {
    return kAudioUnitErr_InvalidProperty;
}
OSStatus get_property(Instance&, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*,
                      UInt32*) noexcept {
    return kAudioUnitErr_InvalidProperty;
}
OSStatus set_property(Instance&, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                      const void*, UInt32) noexcept {
    return kAudioUnitErr_InvalidProperty;
}

} // namespace qelt_au
