// One instance of a component, seen through the published Audio Unit calls only.
#pragma once

#include "cf.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelt_host {

// A parameter as the component describes it.
struct Parameter {
    AudioUnitParameterID id = 0;
    std::string name;
    AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    AudioUnitParameterOptions flags = 0;
    std::vector<std::string> choices; // names of the values, from min upwards

    [[nodiscard]] bool is_meter() const noexcept {
        return (flags & kAudioUnitParameterFlag_MeterReadOnly) != 0 ||
               (flags & kAudioUnitParameterFlag_IsWritable) == 0;
    }
    [[nodiscard]] bool is_log() const noexcept {
        return (flags & kAudioUnitParameterFlag_DisplayLogarithmic) != 0;
    }
};

// The short unit label people write after a number ("ms", "Hz"); empty when there is none.
[[nodiscard]] std::string unit_label(AudioUnitParameterUnit unit);

// The canonical stream format: 32-bit float, non-interleaved.
[[nodiscard]] AudioStreamBasicDescription float_format(double sample_rate, UInt32 channels);

// Owns an AudioComponentInstance and disposes of it.
class Unit {
public:
    explicit Unit(AudioComponent component); // throws CallError
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    Unit(Unit&& other) noexcept;
    Unit& operator=(Unit&& other) noexcept;
    ~Unit();

    [[nodiscard]] AudioUnit get() const noexcept { return unit_; }

    template <class T>
    OSStatus get_property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                          T& out) const noexcept {
        UInt32 size = sizeof(T);
        return AudioUnitGetProperty(unit_, id, scope, element, &out, &size);
    }
    template <class T>
    OSStatus set_property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                          const T& value) const noexcept {
        return AudioUnitSetProperty(unit_, id, scope, element, &value, sizeof(T));
    }
    // Throwing forms for the global scope, element 0.
    template <class T>
    [[nodiscard]] T global(AudioUnitPropertyID id) const {
        T value{};
        require(get_property(id, kAudioUnitScope_Global, 0, value), id);
        return value;
    }

    // Sets both sides' formats and the slice size, then initialises. Throws CallError.
    void configure(double sample_rate, UInt32 channels, UInt32 max_frames) const;

    // The channel counts it supports ({-1, -1}: any, as many out as in); empty if it lists none.
    [[nodiscard]] std::vector<AUChannelInfo> channel_infos() const;
    [[nodiscard]] std::vector<AudioUnitParameterID> parameter_ids() const;
    [[nodiscard]] Parameter describe(AudioUnitParameterID id) const;
    [[nodiscard]] std::vector<Parameter> parameters() const;

    [[nodiscard]] float parameter(AudioUnitParameterID id) const;
    void set_parameter(AudioUnitParameterID id, float value) const;

    // The component's own value text and text reading; nothing when it refuses.
    [[nodiscard]] std::optional<std::string> text_of_value(AudioUnitParameterID id,
                                                           const float* value) const;
    [[nodiscard]] std::optional<float> value_of_text(AudioUnitParameterID id,
                                                     const std::string& text) const;

    [[nodiscard]] CfRef<CFPropertyListRef> class_info() const;
    OSStatus set_class_info(CFPropertyListRef info) const noexcept;
    void set_preset_name(const std::string& name) const;

private:
    static void require(OSStatus status, AudioUnitPropertyID id);
    AudioUnit unit_ = nullptr;
};

} // namespace qelt_host
