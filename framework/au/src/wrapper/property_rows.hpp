// What one row of the property table is made of, and the row functions that live beside the
// content they serve (stream formats, parameter descriptions, class info).
#pragma once

#include "wrapper/instance.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <cstring>

namespace qelt_au {

struct Address {
    AudioUnitPropertyID id = 0;
    AudioUnitScope scope = 0;
    AudioUnitElement element = 0;
};

// What a set did: a refusal, or success and whether the parameter list changed with it.
struct SetOutcome {
    OSStatus status = noErr;
    bool parameter_list_changed = false;
};

// [host thread] pure; the row's data size for an address its rule accepted.
using Sizer = UInt32 (*)(const Instance&, AudioUnitScope);
// [host thread] fills `data`, which holds at least `size` bytes (the row's size); may lower
// `size` to what it wrote. A refusal writes nothing and creates nothing that outlives it.
using Getter = OSStatus (*)(Instance&, const Address&, void* data, UInt32& size);
// [host thread] applies data of exactly the row's size; a refusal changes nothing.
using Setter = SetOutcome (*)(Instance&, const Address&, const void* data);

// Host buffers carry no alignment promise: every record goes in and out by copy.
template <class T>
[[nodiscard]] T from_bytes(const void* data) noexcept {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}
template <class T>
void to_bytes(void* data, const T& value) noexcept {
    std::memcpy(data, &value, sizeof value);
}

// Stream formats and channel capabilities.
OSStatus get_stream_format(Instance&, const Address&, void*, UInt32&);
SetOutcome set_stream_format(Instance&, const Address&, const void*);
OSStatus get_element_count(Instance&, const Address&, void*, UInt32&);
UInt32 supported_channels_size(const Instance&, AudioUnitScope);
OSStatus get_supported_channels(Instance&, const Address&, void*, UInt32&);

// Parameter descriptions.
UInt32 parameter_list_size(const Instance&, AudioUnitScope);
OSStatus get_parameter_list(Instance&, const Address&, void*, UInt32&);
OSStatus get_parameter_info(Instance&, const Address&, void*, UInt32&);
OSStatus get_value_strings(Instance&, const Address&, void*, UInt32&);
OSStatus get_string_from_value(Instance&, const Address&, void*, UInt32&);
OSStatus get_id_name(Instance&, const Address&, void*, UInt32&);
OSStatus get_value_from_string(Instance&, const Address&, void*, UInt32&);

// Class info and presets.
OSStatus get_class_info(Instance&, const Address&, void*, UInt32&);
SetOutcome set_class_info(Instance&, const Address&, const void*);
OSStatus get_present_preset(Instance&, const Address&, void*, UInt32&);
SetOutcome set_present_preset(Instance&, const Address&, const void*);

} // namespace qelt_au
