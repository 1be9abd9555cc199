/*
 * Wraps a single Audio Unit instance from creation through configuration to disposal, and turns
 * its C property and parameter calls into C++ values. The calls share the one instance handle and
 * address the global scope, except for the two stream formats. Failures take one of three routes:
 * a thrown CallError where the caller cannot go on, an empty result where the component may
 * decline to answer, and a plain status from set_class_info. Parameters are discovered in two
 * steps, first the list of ids and then a description of each.
 */
#include "unit.hpp"

#include "status.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace qelt_host {

std::string unit_label(AudioUnitParameterUnit unit) {
    switch (unit) {
    case kAudioUnitParameterUnit_Percent:
        return "%";
    case kAudioUnitParameterUnit_Seconds:
        return "s";
    case kAudioUnitParameterUnit_SampleFrames:
        return "frames";
    case kAudioUnitParameterUnit_Phase:
        return "deg";
    case kAudioUnitParameterUnit_Hertz:
        return "Hz";
    case kAudioUnitParameterUnit_Cents:
        return "cents";
    case kAudioUnitParameterUnit_RelativeSemiTones:
        return "semitones";
    case kAudioUnitParameterUnit_Decibels:
        return "dB";
    case kAudioUnitParameterUnit_Degrees:
        return "°"; // as components write it in their value texts
    case kAudioUnitParameterUnit_Octaves:
        return "oct";
    case kAudioUnitParameterUnit_BPM:
        return "BPM";
    case kAudioUnitParameterUnit_Beats:
        return "beats";
    case kAudioUnitParameterUnit_Milliseconds:
        return "ms";
    default:
        return "";
    }
}

AudioStreamBasicDescription float_format(double sample_rate, UInt32 channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = sample_rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    // In a non-interleaved format the byte counts describe one channel's buffer, so they stay at 4
    // however many channels there are; stereo is two buffers of 4-byte frames.
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

Unit::Unit(AudioComponent component) {
    // When creation fails the exception leaves the constructor, so the destructor does not run and
    // there is nothing to dispose of.
    check(AudioComponentInstanceNew(component, &unit_), "AudioComponentInstanceNew");
}

// The source is left with a null handle, which its destructor skips, so the instance is disposed
// of once.
Unit::Unit(Unit&& other) noexcept : unit_(std::exchange(other.unit_, nullptr)) {}

Unit& Unit::operator=(Unit&& other) noexcept {
    // Without this test, moving a unit onto itself would dispose of the instance it is meant to
    // keep.
    if (this != &other) {
        if (unit_ != nullptr) AudioComponentInstanceDispose(unit_);
        unit_ = std::exchange(other.unit_, nullptr);
    }
    return *this;
}

Unit::~Unit() {
    if (unit_ != nullptr) AudioComponentInstanceDispose(unit_);
}

void Unit::require(OSStatus status, AudioUnitPropertyID id) {
    if (status != noErr) throw CallError("property " + std::to_string(id), status);
}

void Unit::configure(double sample_rate, UInt32 channels, UInt32 max_frames) const {
    // Formats and slice size go in before initialisation, because a component allocates for them
    // there and may refuse to change them afterwards. The first failure throws, leaving the
    // earlier settings in place and the unit uninitialised.
    const AudioStreamBasicDescription format = float_format(sample_rate, channels);
    check(set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format),
          "setting the input stream format");
    check(set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, format),
          "setting the output stream format");
    check(set_property(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                       max_frames),
          "setting MaximumFramesPerSlice");
    check(AudioUnitInitialize(unit_), "AudioUnitInitialize");
}

std::vector<AudioUnitParameterID> Unit::parameter_ids() const {
    UInt32 size = 0;
    check(AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                   0, &size, nullptr),
          "ParameterList size");
    // The size comes back in bytes: 12 bytes make room for three ids.
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (ids.empty()) return ids;
    check(AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                               ids.data(), &size),
          "ParameterList");
    // The second call writes back how many bytes it filled, so a list shorter than announced
    // leaves no zero ids at the end.
    ids.resize(size / sizeof(AudioUnitParameterID));
    return ids;
}

std::vector<AUChannelInfo> Unit::channel_infos() const {
    UInt32 size = 0;
    std::vector<AUChannelInfo> infos;
    // A component need not implement this property, so an error here means an empty list, not an
    // exception as in parameter_ids.
    if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_SupportedNumChannels,
                                 kAudioUnitScope_Global, 0, &size, nullptr) == noErr &&
        size >= sizeof(AUChannelInfo)) {
        infos.resize(size / sizeof(AUChannelInfo));
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_SupportedNumChannels,
                                 kAudioUnitScope_Global, 0, infos.data(), &size) != noErr)
            infos.clear();
    }
    return infos;
}

Parameter Unit::describe(AudioUnitParameterID id) const {
    AudioUnitParameterInfo info{};
    // For this property the parameter's id travels in the element argument.
    check(get_property(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, info),
          "ParameterInfo " + std::to_string(id));
    Parameter parameter;
    parameter.id = id;
    if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0 &&
        info.cfNameString != nullptr) {
        parameter.name = text_of(info.cfNameString).value_or("");
        // The flag says that the caller owns the name string. It is released only now that its
        // text has been copied into parameter.name.
        if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0) CFRelease(info.cfNameString);
    }
    // Falls back to the fixed 52-byte name field when there is no usable CFString. The bound stops
    // the read at the field's end if the name fills it without a terminator.
    if (parameter.name.empty()) parameter.name.assign(info.name, strnlen(info.name, 52));
    parameter.unit = info.unit;
    parameter.min = info.minValue;
    parameter.max = info.maxValue;
    parameter.default_value = info.defaultValue;
    parameter.flags = info.flags;

    if ((info.flags & kAudioUnitParameterFlag_ValuesHaveStrings) != 0) {
        CFArrayRef names = nullptr;
        if (get_property(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id,
                         names) == noErr &&
            names != nullptr) {
            // The caller has to release the array; the strings inside belong to it and are not
            // released one by one.
            const CfRef<CFArrayRef> owned(names);
            for (CFIndex i = 0; i < CFArrayGetCount(names); ++i)
                parameter.choices.push_back(
                    text_of(CFArrayGetValueAtIndex(names, i)).value_or("?"));
        }
    }
    return parameter;
}

std::vector<Parameter> Unit::parameters() const {
    std::vector<Parameter> result;
    for (const AudioUnitParameterID id : parameter_ids())
        result.push_back(describe(id));
    return result;
}

float Unit::parameter(AudioUnitParameterID id) const {
    AudioUnitParameterValue value = 0.0f;
    check(AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &value),
          "AudioUnitGetParameter " + std::to_string(id));
    return value;
}

void Unit::set_parameter(AudioUnitParameterID id, float value) const {
    // The last argument is the offset in frames into the next buffer, so 0 applies the value from
    // its start.
    check(AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0),
          "AudioUnitSetParameter " + std::to_string(id));
}

std::optional<std::string> Unit::text_of_value(AudioUnitParameterID id, const float* value) const {
    // The request struct goes both ways: the component reads the id and value from it and writes
    // the string into it, which is why a get call needs it filled first.
    AudioUnitParameterStringFromValue request{};
    request.inParamID = id;
    request.inValue = value;
    if (get_property(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0,
                     request) != noErr ||
        request.outString == nullptr)
        return std::nullopt;
    // The returned string is the caller's to release, and this holder does so once the text has
    // been converted.
    const CfRef<CFStringRef> text(request.outString);
    return text_of(text.get());
}

std::optional<float> Unit::value_of_text(AudioUnitParameterID id, const std::string& text) const {
    // The request carries only a bare pointer to this string, so the holder has to live until the
    // call returns.
    const auto string = cf_string(text);
    if (!string) return std::nullopt;
    AudioUnitParameterValueFromString request{};
    request.inParamID = id;
    request.inString = string.get();
    if (get_property(kAudioUnitProperty_ParameterValueFromString, kAudioUnitScope_Global, 0,
                     request) != noErr)
        return std::nullopt;
    return request.outValue;
}

CfRef<CFPropertyListRef> Unit::class_info() const {
    CFPropertyListRef info = nullptr;
    check(get_property(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, info),
          "getting ClassInfo");
    return CfRef<CFPropertyListRef>(info);
}

OSStatus Unit::set_class_info(CFPropertyListRef info) const noexcept {
    // What is passed is the address and size of the reference, not the contents of the property
    // list. The status goes back unthrown, so a caller can examine a refusal.
    return set_property(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, info);
}

void Unit::set_preset_name(const std::string& name) const {
    const auto text = cf_string(name);
    AUPreset preset{};
    // Negative numbers mark a user preset, known by its name; zero and up would select one of the
    // component's factory presets.
    preset.presetNumber = -1;
    preset.presetName = text.get();
    check(set_property(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset),
          "setting PresentPreset");
}

} // namespace qelt_host
