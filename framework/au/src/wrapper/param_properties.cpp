// The parameter description properties: which ids exist, how each is named, scaled and shown,
// and value text in both directions.
#include "property_rows.hpp"
#include "qelt_core/utf8.hpp"
#include "sys/sys.hpp"
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt_au {
namespace {

using qelt_core::ParamInfo;
using qelt_core::ParamKind;

std::size_t id_count(const Instance& self, std::uint32_t channels) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < self.params.count(); ++i)
        count += self.params.at(i).info().per_channel ? channels : 1;
    return count;
}

const ParamInfo& info_of(const Instance& self, const Decoded& decoded) {
    return self.params.at(decoded.index).info();
}

// Channel c of a per-channel parameter is shown as channel c + 1.
std::string name_of(const ParamInfo& info, const Decoded& decoded) {
    std::string name(info.name);
    if (decoded.channel) {
        name += ' ';
        name += std::to_string(*decoded.channel + 1);
    }
    return name;
}

AudioUnitParameterUnit unit_of(const ParamInfo& info) {
    if (info.kind == ParamKind::Choice) return kAudioUnitParameterUnit_Indexed;
    if (info.kind == ParamKind::Toggle) return kAudioUnitParameterUnit_Boolean;
    static constexpr std::pair<std::string_view, AudioUnitParameterUnit> kUnits[] = {
        {"%", kAudioUnitParameterUnit_Percent},       {"s", kAudioUnitParameterUnit_Seconds},
        {"dB", kAudioUnitParameterUnit_Decibels},     {"Hz", kAudioUnitParameterUnit_Hertz},
        {"ms", kAudioUnitParameterUnit_Milliseconds}, {"°", kAudioUnitParameterUnit_Degrees},
    };
    for (const auto& [text, unit] : kUnits)
        if (info.unit == text) return unit;
    return kAudioUnitParameterUnit_Generic;
}

// Hosts read these bits literally: nothing beyond what the parameter really offers.
AudioUnitParameterOptions flags_of(const ParamInfo& info) {
    AudioUnitParameterOptions flags = kAudioUnitParameterFlag_IsReadable |
                                      kAudioUnitParameterFlag_HasCFNameString |
                                      kAudioUnitParameterFlag_CFNameRelease;
    switch (info.kind) {
    case ParamKind::Meter:
        flags |= kAudioUnitParameterFlag_MeterReadOnly;
        break;
    case ParamKind::Choice:
        flags |= kAudioUnitParameterFlag_IsWritable | kAudioUnitParameterFlag_ValuesHaveStrings;
        break;
    case ParamKind::Continuous:
    case ParamKind::Toggle:
        flags |= kAudioUnitParameterFlag_IsWritable;
        break;
    }
    if (info.curve == qelt_core::Curve::Log) flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
    return flags;
}

} // namespace

std::vector<AudioUnitParameterID> Instance::param_ids() const {
    const std::uint32_t channels = output_channels; // one reading for the whole list
    std::vector<AudioUnitParameterID> ids;
    ids.reserve(id_count(*this, channels));
    for (std::size_t i = 0; i < params.count(); ++i) {
        if (!params.at(i).info().per_channel) {
            ids.push_back(encode_id(i));
            continue;
        }
        for (std::uint32_t c = 0; c < channels; ++c)
            ids.push_back(encode_id(i, c));
    }
    return ids;
}

UInt32 parameter_list_size(const Instance& self, AudioUnitScope scope) {
    if (scope != kAudioUnitScope_Global) return 0;
    const std::uint32_t channels = self.output_channels;
    return static_cast<UInt32>(sizeof(AudioUnitParameterID) * id_count(self, channels));
}

// The size was answered from an earlier reading of the channel count: never write past it.
OSStatus get_parameter_list(Instance& self, const Address& at, void* data, UInt32& size) {
    if (at.scope != kAudioUnitScope_Global) {
        size = 0;
        return noErr;
    }
    const auto ids = self.param_ids();
    const auto bytes = std::min<std::size_t>(size, sizeof(AudioUnitParameterID) * ids.size()) /
                       sizeof(AudioUnitParameterID) * sizeof(AudioUnitParameterID);
    if (bytes > 0) std::memcpy(data, ids.data(), bytes);
    size = static_cast<UInt32>(bytes);
    return noErr;
}

OSStatus get_parameter_info(Instance& self, const Address& at, void* data, UInt32&) {
    const auto decoded = self.decode(at.element);
    if (!decoded) return kAudioUnitErr_InvalidParameter;
    const ParamInfo& info = info_of(self, *decoded);
    const std::string name = name_of(info, *decoded);

    AudioUnitParameterInfo out;
    std::memset(&out, 0, sizeof out);
    // The fixed field keeps its last byte for the terminating zero.
    std::memcpy(out.name, name.data(), qelt_core::utf8::cut_at_boundary(name, sizeof out.name - 1));
    out.cfNameString = cf_string(name); // the host releases it: CFNameRelease
    out.unit = unit_of(info);
    out.minValue = info.min;
    out.maxValue = info.max;
    out.defaultValue = info.default_value;
    out.flags = flags_of(info);
    to_bytes(data, out);
    return noErr;
}

OSStatus get_value_strings(Instance& self, const Address& at, void* data, UInt32&) {
    const auto decoded = self.decode(at.element);
    if (!decoded) return kAudioUnitErr_InvalidParameter;
    std::vector<const void*> names;
    for (const std::string_view choice : info_of(self, *decoded).choices)
        names.push_back(cf_string(choice));
    const CFArrayRef array =
        CFArrayCreate(kCFAllocatorDefault, names.data(), static_cast<CFIndex>(names.size()),
                      &kCFTypeArrayCallBacks);
    for (const void* name : names)
        CFRelease(name); // the array holds its own references
    to_bytes(data, array);
    return noErr;
}

// Any float may be asked for: the text is of the value as given, neither clamped nor checked.
OSStatus get_string_from_value(Instance& self, const Address&, void* data, UInt32&) {
    auto io = from_bytes<AudioUnitParameterStringFromValue>(data);
    const auto decoded = self.decode(io.inParamID);
    if (!decoded) return kAudioUnitErr_InvalidParameter;
    float value = 0.0f;
    if (io.inValue != nullptr) {
        value = from_bytes<float>(io.inValue);
    } else if (const auto current = self.get_value(io.inParamID)) {
        value = *current;
    } else {
        return kAudioUnitErr_InvalidParameter;
    }
    io.outString = cf_string(info_of(self, *decoded).display(value));
    to_bytes(data, io);
    return noErr;
}

// A positive desired length drops whole characters from the end until the name fits.
OSStatus get_id_name(Instance& self, const Address&, void* data, UInt32&) {
    auto io = from_bytes<AudioUnitParameterNameInfo>(data);
    const auto decoded = self.decode(io.inID);
    if (!decoded) return kAudioUnitErr_InvalidParameter;
    const std::string name = name_of(info_of(self, *decoded), *decoded);
    const std::size_t length =
        io.inDesiredLength > 0
            ? qelt_core::utf8::cut_at_boundary(name, static_cast<std::size_t>(io.inDesiredLength))
            : name.size();
    io.outName = cf_string(std::string_view(name).substr(0, length));
    to_bytes(data, io);
    return noErr;
}

// The value goes back unclamped: the host applies it through the parameter calls, which
// refuse, clamp and round as they do for every value.
OSStatus get_value_from_string(Instance& self, const Address&, void* data, UInt32&) {
    auto io = from_bytes<AudioUnitParameterValueFromString>(data);
    const auto decoded = self.decode(io.inParamID);
    if (!decoded) return kAudioUnitErr_InvalidParameter;
    const auto text = string_from_cf(io.inString);
    if (!text) return kAudioUnitErr_InvalidPropertyValue;
    const auto value = qelt_core::parse_value(info_of(self, *decoded), *text);
    if (!value) return kAudioUnitErr_InvalidPropertyValue;
    io.outValue = *value;
    to_bytes(data, io);
    return noErr;
}

} // namespace qelt_au
