// The property table: what a host reads and sets, what it must be refused, and the listeners
// it registers.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qelt_host {
namespace {

enum class Writable { yes, no, either };

struct Row {
    AudioUnitPropertyID id;
    const char* name;
    AudioUnitScope scope;
    UInt32 size; // 0: variable, a multiple of 4
    Writable writable;
};

// What every effect answers and the published size of each record.
constexpr std::array<Row, 22> kRows{{
    {kAudioUnitProperty_ClassInfo, "ClassInfo", kAudioUnitScope_Global, 8, Writable::yes},
    {kAudioUnitProperty_SampleRate, "SampleRate (input)", kAudioUnitScope_Input, 8, Writable::yes},
    {kAudioUnitProperty_SampleRate, "SampleRate (output)", kAudioUnitScope_Output, 8,
     Writable::yes},
    {kAudioUnitProperty_ParameterList, "ParameterList", kAudioUnitScope_Global, 0, Writable::no},
    {kAudioUnitProperty_StreamFormat, "StreamFormat (input)", kAudioUnitScope_Input, 40,
     Writable::yes},
    {kAudioUnitProperty_StreamFormat, "StreamFormat (output)", kAudioUnitScope_Output, 40,
     Writable::yes},
    {kAudioUnitProperty_ElementCount, "ElementCount (input)", kAudioUnitScope_Input, 4,
     Writable::either},
    {kAudioUnitProperty_ElementCount, "ElementCount (output)", kAudioUnitScope_Output, 4,
     Writable::either},
    {kAudioUnitProperty_Latency, "Latency", kAudioUnitScope_Global, 8, Writable::no},
    {kAudioUnitProperty_SupportedNumChannels, "SupportedNumChannels", kAudioUnitScope_Global, 0,
     Writable::no},
    {kAudioUnitProperty_MaximumFramesPerSlice, "MaximumFramesPerSlice", kAudioUnitScope_Global, 4,
     Writable::yes},
    {kAudioUnitProperty_TailTime, "TailTime", kAudioUnitScope_Global, 8, Writable::either},
    {kAudioUnitProperty_BypassEffect, "BypassEffect", kAudioUnitScope_Global, 4, Writable::yes},
    {kAudioUnitProperty_LastRenderError, "LastRenderError", kAudioUnitScope_Global, 4,
     Writable::either},
    {kAudioUnitProperty_SetRenderCallback, "SetRenderCallback", kAudioUnitScope_Input, 16,
     Writable::yes},
    {kAudioUnitProperty_MakeConnection, "MakeConnection", kAudioUnitScope_Input, 16, Writable::yes},
    {kAudioUnitProperty_HostCallbacks, "HostCallbacks", kAudioUnitScope_Global, 40, Writable::yes},
    {kAudioUnitProperty_InPlaceProcessing, "InPlaceProcessing", kAudioUnitScope_Global, 4,
     Writable::either},
    {kAudioUnitProperty_PresentPreset, "PresentPreset", kAudioUnitScope_Global, 16, Writable::yes},
    {kAudioUnitProperty_ParameterStringFromValue, "ParameterStringFromValue",
     kAudioUnitScope_Global, 24, Writable::no},
    {kAudioUnitProperty_ParameterValueFromString, "ParameterValueFromString",
     kAudioUnitScope_Global, 24, Writable::no},
    {kAudioUnitProperty_ParameterIDName, "ParameterIDName", kAudioUnitScope_Global, 16,
     Writable::no},
}};

// Gets a row's value the way a host does and releases whatever CF object comes with it.
std::string read_row(const Unit& unit, const Row& row, AudioUnitParameterID first_id) {
    UInt32 size = 0;
    Boolean writable = 0;
    OSStatus status = AudioUnitGetPropertyInfo(unit.get(), row.id, row.scope, 0, &size, &writable);
    if (status != noErr) return "info " + status_text(status);
    if (row.size != 0 ? size != row.size : size % 4 != 0)
        return "size " + std::to_string(size) +
               (row.size != 0 ? ", published " + std::to_string(row.size) : "");
    if ((row.writable == Writable::yes && writable == 0) ||
        (row.writable == Writable::no && writable != 0))
        return writable != 0 ? "writable" : "not writable";

    std::vector<std::byte> buffer(std::max<UInt32>(size, 8));
    switch (row.id) {
    case kAudioUnitProperty_ParameterStringFromValue: {
        AudioUnitParameterStringFromValue request{first_id, nullptr, nullptr};
        std::memcpy(buffer.data(), &request, sizeof request);
        break;
    }
    case kAudioUnitProperty_ParameterValueFromString: {
        const auto text = cf_string("0");
        AudioUnitParameterValueFromString request{first_id, text.get(), 0.0f};
        std::memcpy(buffer.data(), &request, sizeof request);
        UInt32 io = size;
        status = AudioUnitGetProperty(unit.get(), row.id, row.scope, 0, buffer.data(), &io);
        // "0" may be no value of the first parameter; the row still has to answer.
        return status == noErr || status == kAudioUnitErr_InvalidPropertyValue
                   ? ""
                   : "get " + status_text(status);
    }
    case kAudioUnitProperty_ParameterIDName: {
        AudioUnitParameterNameInfo request{first_id, kAudioUnitParameterName_Full, nullptr};
        std::memcpy(buffer.data(), &request, sizeof request);
        break;
    }
    default:
        break;
    }
    UInt32 io = size;
    status = AudioUnitGetProperty(unit.get(), row.id, row.scope, 0,
                                  size == 0 ? nullptr : buffer.data(), &io);
    if (status != noErr) return "get " + status_text(status);
    if (io != size) return "get answered " + std::to_string(io) + " bytes";

    CFTypeRef owned = nullptr;
    switch (row.id) {
    case kAudioUnitProperty_ClassInfo:
        std::memcpy(&owned, buffer.data(), 8);
        break;
    case kAudioUnitProperty_PresentPreset:
        owned = reinterpret_cast<AUPreset*>(buffer.data())->presetName;
        break;
    case kAudioUnitProperty_ParameterStringFromValue:
        owned = reinterpret_cast<AudioUnitParameterStringFromValue*>(buffer.data())->outString;
        break;
    case kAudioUnitProperty_ParameterIDName:
        owned = reinterpret_cast<AudioUnitParameterNameInfo*>(buffer.data())->outName;
        break;
    default:
        break;
    }
    if (owned != nullptr) CFRelease(owned);

    switch (row.id) {
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime: {
        Float64 value = 0;
        std::memcpy(&value, buffer.data(), 8);
        const bool ok = std::isfinite(value) &&
                        (row.id == kAudioUnitProperty_SampleRate ? value > 0.0 : value >= 0.0);
        return ok ? "" : "value " + std::to_string(value);
    }
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription f{};
        std::memcpy(&f, buffer.data(), sizeof f);
        const bool ok = f.mFormatID == kAudioFormatLinearPCM && f.mBitsPerChannel == 32 &&
                        (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
                        (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 &&
                        f.mChannelsPerFrame >= 1 && f.mSampleRate > 0.0;
        return ok ? "" : "not canonical 32-bit float non-interleaved";
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        UInt32 frames = 0;
        std::memcpy(&frames, buffer.data(), 4);
        return frames >= 1 ? "" : "0 frames";
    }
    default:
        return "";
    }
}

struct Refusal {
    const char* what;
    std::function<OSStatus(const Unit&)> call;
    std::vector<OSStatus> expected; // empty: any refusal
};

struct Heard {
    std::vector<std::array<UInt32, 3>> calls; // (id, scope, element)
    AudioUnit unit = nullptr;
    bool wrong_unit = false;
    static void proc(void* ref, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element) {
        auto& heard = *static_cast<Heard*>(ref);
        if (unit != heard.unit) heard.wrong_unit = true;
        heard.calls.push_back({id, scope, element});
    }
};

} // namespace

void check_properties(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    const AudioUnitParameterID first_id = subject.parameters.empty() ? 0 : subject.parameters[0].id;

    report.run("property table answers (" + std::to_string(kRows.size()) + " properties)", [&] {
        Findings problems;
        for (const bool initialised : {false, true}) {
            const Unit unit(component);
            if (initialised) unit.configure(48000.0, subject.channels, 512);
            for (const Row& row : kRows)
                if (const std::string problem = read_row(unit, row, first_id); !problem.empty())
                    problems.add(std::string(row.name) + ": " + problem +
                                 (initialised ? " (initialised)" : ""));
        }
        for (const Parameter& p : subject.parameters) {
            const Unit unit(component);
            AudioUnitParameterInfo info{};
            const OSStatus status = unit.get_property(kAudioUnitProperty_ParameterInfo,
                                                      kAudioUnitScope_Global, p.id, info);
            if (status != noErr)
                problems.add("ParameterInfo " + std::to_string(p.id) + ": " + status_text(status));
            else if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0 &&
                     info.cfNameString != nullptr)
                CFRelease(info.cfNameString);
        }
        return problems.outcome("sizes, writability and values as published");
    });

    const UInt32 ch = subject.channels;
    const std::vector<Refusal> refusals{
        {"unknown property (info)",
         [](const Unit& u) {
             UInt32 size = 0;
             return AudioUnitGetPropertyInfo(u.get(), 1000, kAudioUnitScope_Global, 0, &size,
                                             nullptr);
         },
         {kAudioUnitErr_InvalidProperty}},
        {"unknown property (get)",
         [](const Unit& u) {
             UInt32 value = 0;
             return u.get_property(1000, kAudioUnitScope_Global, 0, value);
         },
         {kAudioUnitErr_InvalidProperty}},
        {"unknown property (set)",
         [](const Unit& u) { return u.set_property(1000, kAudioUnitScope_Global, 0, UInt32{1}); },
         {kAudioUnitErr_InvalidProperty}},
        {"set of read-only Latency",
         [](const Unit& u) {
             return u.set_property(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                   Float64{0.5});
         },
         {kAudioUnitErr_PropertyNotWritable}},
        {"global property in the input scope",
         [](const Unit& u) {
             UInt32 frames = 0;
             return u.get_property(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input,
                                   0, frames);
         },
         {kAudioUnitErr_InvalidScope}},
        {"stream format of element 1",
         [](const Unit& u) {
             AudioStreamBasicDescription f{};
             return u.get_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, f);
         },
         {kAudioUnitErr_InvalidElement}},
        {"get with a null size pointer",
         [](const Unit& u) {
             Float64 rate = 0;
             return AudioUnitGetProperty(u.get(), kAudioUnitProperty_SampleRate,
                                         kAudioUnitScope_Output, 0, &rate, nullptr);
         },
         {kAudio_ParamError}},
        {"get into a buffer too small, nothing written past it",
         [](const Unit& u) -> OSStatus {
             std::array<unsigned char, 16> bytes{};
             bytes.fill(0xA5);
             UInt32 size = 4;
             const OSStatus status =
                 AudioUnitGetProperty(u.get(), kAudioUnitProperty_SampleRate,
                                      kAudioUnitScope_Output, 0, bytes.data(), &size);
             for (std::size_t i = 4; i < bytes.size(); ++i)
                 if (bytes[i] != 0xA5) return noErr; // an overrun counts as accepting
             return status;
         },
         {}},
        {"set with the wrong size",
         [](const Unit& u) {
             const std::uint64_t value = 1;
             return AudioUnitSetProperty(u.get(), kAudioUnitProperty_BypassEffect,
                                         kAudioUnitScope_Global, 0, &value, sizeof value);
         },
         {kAudioUnitErr_InvalidPropertyValue}},
        {"set with null data",
         [](const Unit& u) {
             return AudioUnitSetProperty(u.get(), kAudioUnitProperty_BypassEffect,
                                         kAudioUnitScope_Global, 0, nullptr, 4);
         },
         {kAudioUnitErr_InvalidPropertyValue}},
        {"16-bit integer interleaved stream format",
         [ch](const Unit& u) {
             AudioStreamBasicDescription f = float_format(48000.0, ch);
             f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             f.mBitsPerChannel = 16;
             f.mBytesPerFrame = f.mBytesPerPacket = 2 * ch;
             return u.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, f);
         },
         {kAudioUnitErr_FormatNotSupported}},
        {"zero and NaN sample rates",
         [](const Unit& u) -> OSStatus {
             for (const Float64 rate : {0.0, std::numeric_limits<double>::quiet_NaN(), -48000.0})
                 if (u.set_property(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0,
                                    rate) == noErr)
                     return noErr;
             return kAudioUnitErr_InvalidPropertyValue;
         },
         {}},
        {"ParameterInfo of an id not in the list",
         [&](const Unit& u) {
             AudioUnitParameterID unused = 0x7FFFFF00;
             while (std::any_of(subject.parameters.begin(), subject.parameters.end(),
                                [&](const Parameter& p) { return p.id == unused; }))
                 ++unused;
             AudioUnitParameterInfo info{};
             return u.get_property(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, unused,
                                   info);
         },
         {kAudioUnitErr_InvalidParameter}},
        {"format change while initialised",
         [ch](const Unit& u) {
             u.configure(48000.0, ch, 512);
             return u.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                   float_format(44100.0, ch));
         },
         {kAudioUnitErr_Initialized}},
    };
    report.run("property refusals (" + std::to_string(refusals.size()) + " cases)", [&] {
        Findings problems;
        for (const Refusal& r : refusals) {
            const Unit unit(component);
            const OSStatus status = r.call(unit);
            const bool ok = r.expected.empty() ? status != noErr
                                               : std::find(r.expected.begin(), r.expected.end(),
                                                           status) != r.expected.end();
            if (!ok)
                problems.add(std::string(r.what) + ": " +
                             (status == noErr ? "accepted" : status_text(status)));
        }
        return problems.outcome("each with its published code");
    });

    report.run("listeners called for the changes they registered", [&] {
        const Unit unit(component);
        Heard bypass{{}, unit.get()};
        Heard format{{}, unit.get()};
        check(AudioUnitAddPropertyListener(unit.get(), kAudioUnitProperty_BypassEffect,
                                           &Heard::proc, &bypass),
              "AudioUnitAddPropertyListener");
        check(AudioUnitAddPropertyListener(unit.get(), kAudioUnitProperty_StreamFormat,
                                           &Heard::proc, &format),
              "AudioUnitAddPropertyListener");
        Findings problems;
        const auto expect = [&](const char* what, const Heard& heard, std::size_t calls) {
            if (heard.calls.size() != calls)
                problems.add(std::string(what) + ": " + std::to_string(heard.calls.size()) +
                             " calls, wanted " + std::to_string(calls));
        };
        check(unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                UInt32{1}),
              "setting BypassEffect");
        expect("bypass set", bypass, 1);
        expect("bypass set, format listener", format, 0);
        if (!bypass.calls.empty() &&
            bypass.calls[0] !=
                std::array<UInt32, 3>{kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0})
            problems.add("bypass listener told another address");
        check(unit.set_property(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                UInt32{1024}),
              "setting MaximumFramesPerSlice");
        expect("unregistered change", bypass, 1);
        check(unit.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                float_format(96000.0, subject.channels)),
              "setting the output format");
        if (format.calls.empty()) problems.add("format set: format listener not called");
        const std::size_t heard = format.calls.size();
        (void)unit.set_property(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0,
                                Float64{0.0});
        expect("refused set", format, heard);
        check(AudioUnitRemovePropertyListenerWithUserData(
                  unit.get(), kAudioUnitProperty_BypassEffect, &Heard::proc, &bypass),
              "AudioUnitRemovePropertyListenerWithUserData");
        check(unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                UInt32{0}),
              "setting BypassEffect");
        expect("after removal", bypass, 1);
        if (bypass.wrong_unit || format.wrong_unit) problems.add("a listener got another unit");
        return problems.outcome("registered ids only, right address, none after removal");
    });
}

} // namespace qelt_host
