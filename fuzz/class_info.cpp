// The ClassInfo set with property lists built from the input: dictionaries with any mix of
// keys and value types, nested, huge names, strings holding U+0000 and bytes that are not
// UTF-8, and objects that are no dictionary at all. Properties checked for every input:
// - the set answers 0 or -10851, and notifies (0, global, 0) exactly when it answers 0;
// - a list without this component's identity (type, subtype, manufacturer, each a number
//   exactly representable as a signed 32-bit integer equal to the code) is refused and
//   changes neither the preset name nor any parameter value;
// - otherwise the answer follows "data" (absent: 0; not data: -10851; else what load says),
//   the values are those load leaves on a set like the instance's, and when it answers 0 a
//   readable "name" becomes the preset name (any other leaves it; a refusal changes nothing);
// - the instance keeps no reference to what it was given and releases none (retain counts
//   unchanged); LeakSanitizer reports anything it leaks;
// - the ClassInfo it then answers is a dictionary that restores to the same state.
#include "check.hpp"
#include "host.hpp"
#include "reader.hpp"

#include <gloamer/gloamer.hpp>
#include <qelt_core/state.hpp>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::string_view, 6> kKeys{"version",      "type", "subtype",
                                                "manufacturer", "name", "data"};
constexpr std::size_t kMostObjects = 512;
constexpr int kDeepest = 4;

// Makes property lists from the input. Every object made is kept with one reference of its
// own, so the checks can see that the instance retained or released none of them.
class Builder {
public:
    explicit Builder(fuzz::Reader& in) : in_(in) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder() {
        for (CFTypeRef object : made_)
            CFRelease(object);
    }

    CFTypeRef top() {
        switch (in_.u8() % 8) {
        case 6:
            return value(0);
        case 7:
            return nullptr;
        default:
            return dictionary(0);
        }
    }

    // Retain counts of everything made, in the order made.
    [[nodiscard]] std::vector<CFIndex> counts() const {
        std::vector<CFIndex> counts;
        for (CFTypeRef object : made_)
            counts.push_back(CFGetRetainCount(object));
        return counts;
    }

private:
    CFTypeRef keep(CFTypeRef object) {
        if (object != nullptr) made_.push_back(object);
        return object;
    }

    CFTypeRef number(CFNumberType type, const void* value) {
        return keep(CFNumberCreate(nullptr, type, value));
    }

    CFTypeRef string(std::span<const std::uint8_t> bytes, CFStringEncoding encoding) {
        return keep(CFStringCreateWithBytes(nullptr, bytes.data(),
                                            static_cast<CFIndex>(bytes.size()), encoding, false));
    }

    // Lengths around the 1023-byte limit of names and far past it.
    CFTypeRef long_string() {
        const std::size_t length =
            in_.u8() % 2 == 0 ? 1000 + in_.u8() % 48 : 1u << (10 + in_.u8() % 7);
        std::string text(length, 'a');
        const auto pattern = in_.bytes(in_.u8() % 8);
        for (std::size_t i = 0; i < pattern.size() && i < length; ++i)
            text[length - 1 - i] = static_cast<char>(pattern[i]);
        return string({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                      kCFStringEncodingUTF8);
    }

    CFTypeRef identity_code() {
        const std::array<OSType, 3> codes{fuzz::kGloamerDesc.componentType,
                                          fuzz::kGloamerDesc.componentSubType,
                                          fuzz::kGloamerDesc.componentManufacturer};
        const auto code = static_cast<SInt32>(codes[in_.u8() % 3]);
        switch (in_.u8() % 3) {
        case 0:
            return number(kCFNumberSInt32Type, &code);
        case 1: {
            const SInt64 wide = code;
            return number(kCFNumberSInt64Type, &wide);
        }
        default: {
            const double real = code;
            return number(kCFNumberFloat64Type, &real);
        }
        }
    }

    // The effect's default blob with a few bytes changed, so that load is reached often.
    CFTypeRef near_valid_blob() {
        static const std::vector<std::uint8_t> fresh = qelt_core::save(Gloamer{}.params());
        std::vector<std::uint8_t> blob = fresh;
        for (int n = in_.u8() % 4; n > 0; --n)
            blob[in_.u8() % blob.size()] = in_.u8();
        blob.resize(blob.size() - in_.u8() % 4);
        return keep(CFDataCreate(nullptr, blob.data(), static_cast<CFIndex>(blob.size())));
    }

    CFTypeRef value(int depth) {
        if (made_.size() >= kMostObjects) return nullptr;
        switch (in_.u8() % 16) {
        case 0: {
            const SInt32 v = static_cast<SInt32>(in_.u32());
            return number(kCFNumberSInt32Type, &v);
        }
        case 1: {
            const SInt64 v = static_cast<SInt64>(in_.u64());
            return number(kCFNumberSInt64Type, &v);
        }
        case 2: {
            const double v = in_.f64();
            return number(kCFNumberFloat64Type, &v);
        }
        case 3: {
            const float v = in_.f32();
            return number(kCFNumberFloat32Type, &v);
        }
        case 4: {
            const SInt16 v = static_cast<SInt16>(in_.u16());
            return number(in_.u8() % 2 == 0 ? kCFNumberSInt16Type : kCFNumberSInt8Type, &v);
        }
        case 5:
            return identity_code();
        case 6:
            return string(in_.bytes(in_.u8()), kCFStringEncodingUTF8);
        case 7:
            return string(in_.bytes(in_.u8()), kCFStringEncodingISOLatin1);
        case 8:
            return string(in_.bytes(in_.u8() & ~1u), kCFStringEncodingUTF16LE);
        case 9:
            return long_string();
        case 10: {
            const auto bytes = in_.bytes(in_.u16() % 512);
            return keep(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
        }
        case 11:
            return near_valid_blob();
        case 12:
            return depth < kDeepest ? array(depth + 1) : nullptr;
        case 13:
            return depth < kDeepest ? dictionary(depth + 1) : nullptr;
        case 14:
            return in_.u8() % 2 == 0 ? CFTypeRef{kCFNull} : CFTypeRef{kCFBooleanTrue};
        default:
            return nullptr;
        }
    }

    CFTypeRef key() {
        const std::uint8_t pick = in_.u8();
        if (pick % 8 < kKeys.size()) {
            const std::string_view name = kKeys[pick % 8];
            return string({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()},
                          kCFStringEncodingUTF8);
        }
        return pick % 8 == 6 ? (pick & 0x80 ? long_string() : value(kDeepest)) : value(kDeepest);
    }

    CFTypeRef array(int depth) {
        std::vector<const void*> values;
        for (int n = in_.u8() % 8; n > 0; --n)
            if (const CFTypeRef v = value(depth)) values.push_back(v);
        return keep(CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()),
                                  &kCFTypeArrayCallBacks));
    }

    CFTypeRef dictionary(int depth) {
        const CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        keep(dict);
        for (int n = in_.u8() % 12; n > 0; --n) {
            const CFTypeRef k = key();
            const CFTypeRef v = value(depth);
            if (k != nullptr && v != nullptr) CFDictionarySetValue(dict, k, v);
        }
        return dict;
    }

    fuzz::Reader& in_;
    std::vector<CFTypeRef> made_;
};

CFTypeRef entry(CFTypeRef list, std::string_view key) {
    const CFStringRef cf_key =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(key.data()),
                                static_cast<CFIndex>(key.size()), kCFStringEncodingUTF8, false);
    const void* value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), cf_key);
    CFRelease(cf_key);
    return value;
}

bool has_identity(CFTypeRef list) {
    if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID()) return false;
    const std::array<std::pair<std::string_view, OSType>, 3> codes{{
        {"type", fuzz::kGloamerDesc.componentType},
        {"subtype", fuzz::kGloamerDesc.componentSubType},
        {"manufacturer", fuzz::kGloamerDesc.componentManufacturer},
    }};
    for (const auto& [key, code] : codes) {
        const CFTypeRef value = entry(list, key);
        SInt32 number = 0;
        if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number) ||
            static_cast<OSType>(number) != code)
            return false;
    }
    return true;
}

// The name a restore takes from the list: the text up to its first U+0000, when its UTF-8
// form fits in 1023 bytes.
std::optional<std::string> readable_name(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    char buffer[1024] = {};
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                            kCFStringEncodingUTF8))
        return std::nullopt;
    return std::string(buffer);
}

OSStatus set_class_info(AudioUnit unit, CFTypeRef list) {
    const CFPropertyListRef value = list;
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                &value, sizeof value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in({data, size});
    Builder builder(in);
    const CFTypeRef list = builder.top();

    const fuzz::Unit unit;
    fuzz::Heard heard;
    FUZZ_CHECK(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_ClassInfo, &fuzz::Heard::proc,
                                            &heard) == noErr);
    const std::string name_before = fuzz::preset_name(unit);
    const auto values_before = fuzz::parameter_values(unit);
    const std::vector<CFIndex> counts_before = builder.counts();

    const OSStatus status = set_class_info(unit, list);

    FUZZ_CHECK(status == noErr || status == kAudioUnitErr_InvalidPropertyValue);
    FUZZ_CHECK(builder.counts() == counts_before);
    FUZZ_CHECK(heard.count == (status == noErr ? 1 : 0));
    if (status == noErr)
        FUZZ_CHECK(heard.last_id == kAudioUnitProperty_ClassInfo &&
                   heard.last_scope == kAudioUnitScope_Global && heard.last_element == 0);

    const std::string name_after = fuzz::preset_name(unit);
    const auto values_after = fuzz::parameter_values(unit);
    if (!has_identity(list)) {
        FUZZ_CHECK(status == kAudioUnitErr_InvalidPropertyValue);
        FUZZ_CHECK(name_after == name_before);
        FUZZ_CHECK(values_after == values_before);
    } else {
        // A restore is all or nothing: a refused one keeps the old name too.
        const auto name = readable_name(entry(list, "name"));
        FUZZ_CHECK(name_after == (status == noErr ? name.value_or(name_before) : name_before));

        // What load leaves on a set like the instance's, from the same starting values.
        const Gloamer reference;
        OSStatus expected = noErr;
        if (const CFTypeRef blob = entry(list, "data")) {
            if (CFGetTypeID(blob) != CFDataGetTypeID()) {
                expected = kAudioUnitErr_InvalidPropertyValue;
            } else {
                const auto bytes = static_cast<CFDataRef>(blob);
                const bool loaded = qelt_core::load(
                    reference.params(),
                    {CFDataGetBytePtr(bytes), static_cast<std::size_t>(CFDataGetLength(bytes))});
                if (!loaded) expected = kAudioUnitErr_InvalidPropertyValue;
            }
        }
        FUZZ_CHECK(status == expected);
        for (std::size_t i = 0; i < values_after.size(); ++i)
            FUZZ_CHECK(values_after[i] == reference.params().at(i).get());
    }

    // What the instance answers now restores to the same state, on it and on a new instance.
    CFPropertyListRef saved = nullptr;
    UInt32 saved_size = sizeof saved;
    FUZZ_CHECK(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                    &saved, &saved_size) == noErr);
    FUZZ_CHECK(saved != nullptr && CFGetTypeID(saved) == CFDictionaryGetTypeID());
    const fuzz::Unit other;
    FUZZ_CHECK(set_class_info(other, saved) == noErr);
    FUZZ_CHECK(fuzz::preset_name(other) == name_after);
    FUZZ_CHECK(fuzz::parameter_values(other) == values_after);
    FUZZ_CHECK(CFGetRetainCount(saved) == 1);
    CFRelease(saved);

    FUZZ_CHECK(AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_ClassInfo,
                                                           &fuzz::Heard::proc, &heard) == noErr);
    return 0;
}
