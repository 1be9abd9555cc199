// Class info and the present preset. The dictionary layout and the blob inside "data" are
// what hosts keep in projects and preset files: they must never change.
#include "property_rows.hpp"
#include "qelt_core/state.hpp"
#include "sys/sys.hpp"
#include "wrapper/wrapper.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt_au {
namespace {

// [host thread] a copy taken under the lock; empty if the name became unavailable.
std::string preset_name_of(Instance& self) {
    if (auto held = self.preset_name.lock()) return *held;
    return {};
}

void set_preset_name(Instance& self, std::string name) {
    if (auto held = self.preset_name.lock()) *held = std::move(name);
}

// Four-character codes travel as the signed number with the same bits.
CFNumberRef cf_number(SInt32 value) {
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
}

// Takes over `value`: the dictionary keeps its own references to key and value.
void insert(CFMutableDictionaryRef dictionary, std::string_view key, CFTypeRef value) {
    const CFStringRef cf_key = cf_string(key);
    CFDictionarySetValue(dictionary, cf_key, value);
    CFRelease(cf_key);
    CFRelease(value);
}

// Borrowed from the host's dictionary; null when missing.
CFTypeRef value_of(CFDictionaryRef dictionary, std::string_view key) {
    const CFStringRef cf_key = cf_string(key);
    const void* value = CFDictionaryGetValue(dictionary, cf_key);
    CFRelease(cf_key);
    return value;
}

bool holds_code(CFDictionaryRef dictionary, std::string_view key, UInt32 code) {
    const CFTypeRef value = value_of(dictionary, key);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
    SInt32 number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
        return false;
    return static_cast<UInt32>(number) == code;
}

} // namespace

OSStatus get_class_info(Instance& self, const Address&, void* data, UInt32&) {
    const CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    insert(dictionary, "version", cf_number(0));
    insert(dictionary, "type", cf_number(static_cast<SInt32>(self.desc.componentType)));
    insert(dictionary, "subtype", cf_number(static_cast<SInt32>(self.desc.componentSubType)));
    insert(dictionary, "manufacturer",
           cf_number(static_cast<SInt32>(self.desc.componentManufacturer)));
    insert(dictionary, "name", cf_string(preset_name_of(self)));
    const std::vector<std::uint8_t> blob = self.shell.state().save();
    insert(dictionary, "data",
           CFDataCreate(kCFAllocatorDefault, blob.data(), static_cast<CFIndex>(blob.size())));
    to_bytes(data, static_cast<CFPropertyListRef>(dictionary));
    return noErr;
}

// All or nothing: identity first, so a dictionary of another component changes nothing; the
// blob, which `load` takes whole or not at all, before the name, so a refused blob does not
// leave the instance renamed after a preset it never took.
OSStatus apply_class_info(Instance& self, CFPropertyListRef list) {
    if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
    const auto dictionary = static_cast<CFDictionaryRef>(list);
    if (!holds_code(dictionary, "type", self.desc.componentType) ||
        !holds_code(dictionary, "subtype", self.desc.componentSubType) ||
        !holds_code(dictionary, "manufacturer", self.desc.componentManufacturer))
        return kAudioUnitErr_InvalidPropertyValue;

    if (const CFTypeRef blob = value_of(dictionary, "data"); blob != nullptr) {
        if (CFGetTypeID(blob) != CFDataGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
        const auto bytes = static_cast<CFDataRef>(blob);
        const std::span<const std::uint8_t> view(CFDataGetBytePtr(bytes),
                                                 static_cast<std::size_t>(CFDataGetLength(bytes)));
        // Reaches the render thread whole, at a block boundary; host threads read it at once.
        if (!self.shell.state().load(view)) return kAudioUnitErr_InvalidPropertyValue;
    }

    // A name that is no readable text is ignored, never a reason to refuse.
    if (auto name = string_from_cf(value_of(dictionary, "name")))
        set_preset_name(self, std::move(*name));
    return noErr;
}

SetOutcome set_class_info(Instance& self, const Address&, const void* data) {
    return {apply_class_info(self, from_bytes<CFPropertyListRef>(data))};
}

OSStatus get_present_preset(Instance& self, const Address&, void* data, UInt32&) {
    AUPreset out{};
    out.presetNumber = self.preset_number.load(std::memory_order_relaxed);
    out.presetName = cf_string(preset_name_of(self));
    to_bytes(data, out);
    return noErr;
}

// There are no factory presets: the number is kept, and it selects nothing.
SetOutcome set_present_preset(Instance& self, const Address&, const void* data) {
    const auto in = from_bytes<AUPreset>(data);
    self.preset_number.store(in.presetNumber, std::memory_order_relaxed);
    if (auto name = string_from_cf(in.presetName)) set_preset_name(self, std::move(*name));
    return {};
}

} // namespace qelt_au
