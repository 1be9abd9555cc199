/*
 * Renders audio through the built component inside the test process, using the AudioToolbox calls
 * directly. The component is loaded and registered once, and each render opens its own instance,
 * sets format, block size, bypass and parameters, then initializes it and pulls the output block
 * by block. The order matters: the settings come before AudioUnitInitialize, and the input
 * callback must be in place before the first render call. A failing call ends the render with an
 * exception that names the step.
 */
#include "api_render.hpp"

#include "component_facts.hpp"

#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <algorithm>
#include <stdexcept>

namespace host_test {
namespace {

void require(OSStatus status, const char* what) {
    if (status != noErr)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(status));
}

// The static local runs the loading and registration on the first call, and later calls return the
// same component. If the lambda throws, nothing is stored and the next call tries again.
AudioComponent built() {
    static const AudioComponent component = [] {
        const ComponentFacts& facts = built_component();
        std::string error;
        const auto factory =
            qelt_testing::load_factory(facts.module.string(), facts.factory, &error);
        if (factory == nullptr) throw std::runtime_error(error);
        // Any description: this registration is the test process's own.
        AudioComponentDescription desc{};
        desc.componentType = static_cast<UInt32>(ComponentFacts::code_number(facts.type));
        desc.componentSubType = static_cast<UInt32>(ComponentFacts::code_number(facts.subtype));
        desc.componentManufacturer =
            static_cast<UInt32>(ComponentFacts::code_number(facts.manufacturer));
        return qelt_testing::register_factory(desc, factory, nullptr, 1);
    }();
    return component;
}

// Asks for the size of the ID list, fetches the list, then reads each parameter's info until the
// name matches exactly, case included. An unknown name throws, so a misspelt test setting cannot
// pass unnoticed.
AudioUnitParameterID id_named(AudioUnit unit, const std::string& name) {
    UInt32 size = 0;
    require(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                     0, &size, nullptr),
            "ParameterList");
    // The size is in bytes and an ID takes 4, so a size of 12 means three parameters.
    std::vector<AudioUnitParameterID> ids(size / 4);
    require(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                 ids.data(), &size),
            "ParameterList");
    for (const AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        UInt32 info_size = sizeof info;
        require(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                                     id, &info, &info_size),
                "ParameterInfo");
        // With this flag set the caller owns the CFString and must release it, for the parameters
        // passed over as well. The comparison below uses the separate character array inside the
        // struct, which stays valid.
        if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0 && info.cfNameString)
            CFRelease(info.cfNameString);
        if (name == info.name) return id;
    }
    throw std::runtime_error("no parameter " + name);
}

} // namespace

// Needs at least one input channel, all of the same length, and a block size above 0, since the
// loop advances by it.
Planar render_through_api(const Planar& input, double rate, const ApiSettings& settings) {
    AudioUnit unit = nullptr;
    require(AudioComponentInstanceNew(built(), &unit), "AudioComponentInstanceNew");
    const auto channels = static_cast<UInt32>(input.size());
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    // In a non-interleaved format these sizes describe one channel's buffer, so they stay at 4
    // bytes for a 32-bit float whatever the channel count.
    format.mBytesPerPacket = format.mBytesPerFrame = 4;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    for (const AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        require(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                     sizeof format),
                "StreamFormat");
    // Must be no smaller than any render call below; the loop asks for at most this many frames.
    const UInt32 block = settings.block;
    require(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &block, sizeof block),
            "MaximumFramesPerSlice");
    const UInt32 bypass = settings.bypass ? 1 : 0;
    require(AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                 &bypass, sizeof bypass),
            "BypassEffect");
    for (const auto& [name, value] : settings.values)
        require(
            AudioUnitSetParameter(unit, id_named(unit, name), kAudioUnitScope_Global, 0, value, 0),
            "AudioUnitSetParameter");
    // The callback is given this object's address, so it has to outlive the last render call.
    qelt_testing::Playback playback{&input};
    require(qelt_testing::set_render_callback(unit, &qelt_testing::Playback::proc, &playback),
            "SetRenderCallback");
    require(AudioUnitInitialize(unit), "AudioUnitInitialize");

    const std::size_t frames = input[0].size();
    Planar output(channels, std::vector<float>(frames));
    // AudioBufferList is declared with room for one buffer, so the storage is sized by hand: on a
    // 64-bit platform two channels take 8 + 2 * 16 = 40 bytes.
    std::vector<std::byte> storage(offsetof(AudioBufferList, mBuffers) +
                                   channels * sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    for (std::size_t start = 0; start < frames; start += block) {
        // The last block may be short: 1000 frames at a block of 512 are rendered as 512 and then
        // 488.
        const auto n = static_cast<UInt32>(std::min<std::size_t>(block, frames - start));
        // The list is filled in again for each block because a render call may change its sizes
        // and pointers. The buffers point straight into the output, so no copy follows.
        list->mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            list->mBuffers[c] = AudioBuffer{1, n * 4, output[c].data() + start};
        // The read position and the time stamp are both set from the same start, so input and
        // output stay aligned.
        playback.position = start;
        AudioTimeStamp time{};
        time.mSampleTime = static_cast<Float64>(start);
        time.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        require(AudioUnitRender(unit, &flags, &time, 0, n, list), "AudioUnitRender");
    }
    AudioComponentInstanceDispose(unit);
    return output;
}

} // namespace host_test
