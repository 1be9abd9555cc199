// A host session with Gloamer.so from start to end, through the published calls only:
// configure, feed input, render with automation, read the meter, save the class info, and
// restore it into a second instance that must then render the same input to the same samples.
#include "gloamer_module.hpp"
#include "qelt_testing/blob.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using namespace qelt_testing;

// One slice size serves the whole file: the maximum announced to the unit, the frames asked for in
// each render, and the length of the output buffers. They have to agree, because the buffers have
// no room for a longer slice.
constexpr UInt32 kBlock = 512;

// Plucked notes, a different pitch on every channel, so the envelope has something to follow.
struct Signal {
    // Pluck times and pitches are worked out from this rate, so it has to equal the unit's rate
    // for the notes to sound as intended. configure() copies it from the format.
    Float64 rate = 44100.0;
    // Frames handed out so far. Only proc() moves it during rendering, so setting it back to 0
    // replays the same input from the start.
    std::uint64_t position = 0;

    // The value depends only on the rate, the frame and the channel, so a replay or a dry
    // comparison gets identical samples. At 44100 Hz, channel 1 sounds at 110 * 1.5 = 165 Hz, and
    // frame 11025 is t = 0.25, where the next pluck begins.
    float at(std::uint64_t n, UInt32 channel) const {
        const double t = static_cast<double>(n) / rate;
        // Time since the last pluck, which restarts every quarter second. By then the envelope has
        // fallen to exp(-3), about 5 percent of its peak.
        const double since_pluck = std::fmod(t, 0.25);
        const double pitch = 110.0 * (1.0 + 0.5 * channel);
        return static_cast<float>(0.8 * std::exp(-12.0 * since_pluck) *
                                  std::sin(2.0 * std::numbers::pi * pitch * t));
    }

    static OSStatus proc(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32 bus,
                         UInt32 frames, AudioBufferList* list) {
        auto& s = *static_cast<Signal*>(self);
        if (bus != 0) return kAudioUnitErr_InvalidElement;
        // Each buffer is filled as one non-interleaved channel, written through the pointer the
        // caller supplied.
        for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            auto* samples = static_cast<float*>(list->mBuffers[c].mData);
            for (UInt32 f = 0; f < frames; ++f)
                samples[f] = s.at(s.position + f, c);
        }
        // Advanced once per call, after all channels are filled. Inside the channel loop it would
        // start channel 1 a whole slice later than channel 0.
        s.position += frames;
        return noErr;
    }
};

// The host's own non-interleaved output buffers.
class Output {
public:
    explicit Output(UInt32 channels)
        : storage_(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * channels),
          samples_(channels, std::vector<float>(kBlock)) {}

    // The list is filled in again for each render, since a render call may write to the sizes and
    // pointers it is given. Each buffer is described as one channel of 512 * 4 = 2048 bytes. The
    // pointer returned refers to this object's storage and is valid only while the object lives.
    AudioBufferList* list() {
        auto* list = reinterpret_cast<AudioBufferList*>(storage_.data());
        list->mNumberBuffers = static_cast<UInt32>(samples_.size());
        for (std::size_t c = 0; c < samples_.size(); ++c)
            list->mBuffers[c] = AudioBuffer{1, kBlock * 4, samples_[c].data()};
        return list;
    }
    // Reading the result here relies on the unit writing into the supplied buffers instead of
    // pointing the list at its own.
    const std::vector<std::vector<float>>& samples() const { return samples_; }

private:
    // Raw memory for a list with a variable number of buffers. The 64-bit elements give it the
    // alignment that the pointers inside the list need.
    std::vector<std::uint64_t> storage_;
    std::vector<std::vector<float>> samples_;
};

// Block numbers become sample times, so consecutive numbers give timestamps without gaps: block 3
// starts at 3 * 512 = 1536.
OSStatus render(AudioUnit unit, Output& out, std::uint64_t block) {
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp stamp{};
    stamp.mSampleTime = static_cast<Float64>(block * kBlock);
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    return AudioUnitRender(unit, &flags, &stamp, 0, kBlock, out.list());
}

// Every block's samples, channel after channel.
using Take = std::vector<float>;

// A stereo block adds 512 left samples and then 512 right ones. The first kBlock samples of a take
// are therefore the first block of channel 0, which the dry comparison below depends on.
void append(Take& take, const Output& out) {
    for (const auto& channel : out.samples())
        take.insert(take.end(), channel.begin(), channel.end());
}

struct Format {
    UInt32 channels;
    Float64 rate;
};

// The assertions need a function returning void, and a failing one leaves only this helper, with
// the failure recorded against the test.
void configure(AudioUnit unit, const Format& format, Signal& signal) {
    for (const AudioUnitScope scope : {In, Out})
        ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, scope, 0,
                      float_format(format.channels, format.rate)),
                  noErr);
    ASSERT_EQ(set(unit, kAudioUnitProperty_MaximumFramesPerSlice, kBlock), noErr);
    signal.rate = format.rate;
    // The unit is given the address of the signal, so the signal has to stay alive and in place
    // for every later render.
    ASSERT_EQ(set(unit, kAudioUnitProperty_SetRenderCallback, In, 0,
                  AURenderCallbackStruct{&Signal::proc, &signal}),
              noErr);
    // This comes last because the format and the maximum slice size are settings a unit takes
    // before it is initialised.
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
}

// Timestamps restart at 0 on each call, while the input carries on from wherever Signal::position
// stands. A caller that wants the same input again has to rewind the signal itself.
Take render_blocks(AudioUnit unit, UInt32 channels, int blocks) {
    Output out(channels);
    Take take;
    for (int b = 0; b < blocks; ++b) {
        EXPECT_EQ(render(unit, out, static_cast<std::uint64_t>(b)), noErr);
        append(take, out);
    }
    return take;
}

// The bytes are copied out, so the result outlives the dictionary. The looked-up data is borrowed
// and not released, whereas the key was made here and is.
std::vector<std::uint8_t> blob_of(CFDictionaryRef info) {
    const CFStringRef key = qelt_testing::cf("data");
    const auto data = static_cast<CFDataRef>(CFDictionaryGetValue(info, key));
    CFRelease(key);
    // A missing entry or one of another type gives an empty vector, which then fails the callers'
    // comparisons instead of being read as bytes.
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID()) return {};
    return {CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)};
}

// The dictionary comes with a reference that the caller has to release.
CFDictionaryRef save(AudioUnit unit) {
    const auto got = get<CFPropertyListRef>(unit, kAudioUnitProperty_ClassInfo);
    EXPECT_EQ(got.status, noErr);
    return static_cast<CFDictionaryRef>(got.value);
}

float parameter(AudioUnit unit, AudioUnitParameterID id) {
    // A starting value that a failed read leaves in place, so that it is not mistaken for a
    // reading of zero.
    AudioUnitParameterValue value = -1.0f;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, G, 0, &value), noErr);
    return value;
}

class HostSession : public testing::TestWithParam<Format> {};

TEST_P(HostSession, RenderAutomateSaveAndRestoreToTheSameSamples) {
    const Format format = GetParam();
    Unit first(gloamer());
    Signal signal;
    configure(first, format, signal);
    EXPECT_EQ(get<Float64>(first, kAudioUnitProperty_SampleRate, Out).value, format.rate);
    EXPECT_EQ(get<AudioStreamBasicDescription>(first, kAudioUnitProperty_StreamFormat, Out)
                  .value.mChannelsPerFrame,
              format.channels);

    // Automation: sensitivity swept block by block, mix and direction scheduled mid-way.
    Output out(format.channels);
    float loudest_meter = 0.0f;
    // The sweep runs from 6.0 at block 0 to 6.0 + 0.4 * 39 = 21.6 at block 39, so the state saved
    // later differs from the defaults.
    for (std::uint64_t b = 0; b < 40; ++b) {
        ASSERT_EQ(AudioUnitSetParameter(first, 0, G, 0, 6.0f + 0.4f * static_cast<float>(b), 0),
                  noErr);
        // The events are queued ahead of block 20, with a zero buffer offset, so they belong to
        // the start of that slice. The second is a copy of the first with only the parameter and
        // value replaced.
        if (b == 20) {
            AudioUnitParameterEvent events[2] = {};
            events[0].scope = G;
            events[0].parameter = 896; // mix
            events[0].eventType = kParameterEvent_Immediate;
            events[0].eventValues.immediate.value = 0.7f;
            events[1] = events[0];
            events[1].parameter = 768; // direction
            events[1].eventValues.immediate.value = 1.0f;
            ASSERT_EQ(AudioUnitScheduleParameters(first, events, 2), noErr);
        }
        ASSERT_EQ(render(first, out, b), noErr);
        for (const auto& channel : out.samples())
            for (const float x : channel)
                ASSERT_TRUE(std::isfinite(x));
        // The peak over all blocks is kept, because a single reading could fall in the quiet
        // stretch before the next pluck.
        loudest_meter = std::max(loudest_meter, parameter(first, 1024));
    }
    EXPECT_GT(loudest_meter, 0.0f); // the meter followed the plucks
    EXPECT_EQ(parameter(first, 896), 0.7f);
    EXPECT_EQ(parameter(first, 768), 1.0f);
    EXPECT_EQ(get<OSStatus>(first, kAudioUnitProperty_LastRenderError).value, noErr);

    const CFDictionaryRef info = save(first);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(blob_of(info).size(), 84u);

    // The second instance takes the state before it is configured, as a host opening a project.
    Unit second(gloamer());
    Recorder recorder;
    // Listening starts before the restore, so the count of one below covers exactly that set.
    recorder.listen(second, kAudioUnitProperty_ClassInfo);
    EXPECT_EQ(set(second, kAudioUnitProperty_ClassInfo, CFPropertyListRef{info}), noErr);
    EXPECT_EQ(recorder.heard.size(), 1u);
    // The ids are 128 apart. The meter at 1024 is left out, since it follows the audio and is not
    // a setting to restore.
    for (const AudioUnitParameterID id : {0u, 128u, 256u, 384u, 512u, 640u, 768u, 896u})
        EXPECT_EQ(parameter(second, id), parameter(first, id)) << id;
    Signal second_signal;
    configure(second, format, second_signal);

    // Both from a cleared state, the same input: the same samples, bit for bit.
    ASSERT_EQ(AudioUnitReset(first, G, 0), noErr);
    signal.position = 0;
    const Take a = render_blocks(first, format.channels, 24);
    const Take b = render_blocks(second, format.channels, 24);
    ASSERT_EQ(a.size(), b.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different
    // here.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    // And the effect did something to the input.
    Signal dry{format.rate};
    // Only the first 512 samples are compared with the dry signal, which are channel 0 of block 0.
    double difference = 0.0;
    for (std::size_t i = 0; i < kBlock; ++i)
        difference += static_cast<double>(std::fabs(a[i] - dry.at(i, 0)));
    EXPECT_GT(difference, 0.0);
    CFRelease(info);
}

// The generated names may hold only letters, digits and underscores, so the rate is cut to an
// integer, as in 6_channels_96000_Hz.
INSTANTIATE_TEST_SUITE_P(Formats, HostSession,
                         testing::Values(Format{1, 44100.0}, Format{2, 44100.0}, Format{6, 96000.0},
                                         Format{2, 96000.0}),
                         [](const testing::TestParamInfo<Format>& p) {
                             return std::to_string(p.param.channels) + "_channels_" +
                                    std::to_string(static_cast<int>(p.param.rate)) + "_Hz";
                         });

// Rates the format accepts however small: once narrowed to a 32-bit float they are zero or a
// denormal, which flush-to-zero reads as zero. The audio and the timing answers stay finite.
TEST(HostSessionRate, TinyAcceptedRatesGiveFiniteAudioTailAndLatency) {
    // As a 32-bit float, 1e-40 is a denormal, while 1e-300 and 5e-324, the smallest positive
    // double, become zero.
    for (const Float64 rate : {1e-40, 1e-300, 5e-324}) {
        // The rate reaches the unit by two routes: inside the stream format, or through the sample
        // rate property after an ordinary 44100 Hz format.
        for (const bool as_stream_format : {true, false}) {
            SCOPED_TRACE(testing::Message() << rate << (as_stream_format ? " format" : " rate"));
            Unit unit(gloamer());
            for (const AudioUnitScope scope : {In, Out})
                ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, scope, 0,
                              float_format(2, as_stream_format ? rate : 44100.0)),
                          noErr);
            if (!as_stream_format) {
                ASSERT_EQ(set(unit, kAudioUnitProperty_SampleRate, Out, 0, rate), noErr);
            }
            ASSERT_EQ(set(unit, kAudioUnitProperty_MaximumFramesPerSlice, kBlock), noErr);
            Signal signal; // plucks timed at 44100 Hz, whatever the unit is told
            ASSERT_EQ(set(unit, kAudioUnitProperty_SetRenderCallback, In, 0,
                          AURenderCallbackStruct{&Signal::proc, &signal}),
                      noErr);
            // Dividing by a rate that had been narrowed to zero would give infinity or NaN, so
            // both times are checked before initialising and again after rendering.
            const auto finite_timing = [&unit](const char* when) {
                for (const AudioUnitPropertyID id :
                     {kAudioUnitProperty_TailTime, kAudioUnitProperty_Latency}) {
                    const auto seconds = get<Float64>(unit, id);
                    EXPECT_EQ(seconds.status, noErr);
                    EXPECT_TRUE(std::isfinite(seconds.value))
                        << when << ", property " << id << ": " << seconds.value;
                }
            };
            finite_timing("before initialising");
            ASSERT_EQ(AudioUnitInitialize(unit), noErr);
            // The rate has to come back as the exact double. Had it been kept as a float, 1e-300
            // would read as 0.
            ASSERT_EQ(get<Float64>(unit, kAudioUnitProperty_SampleRate, Out).value, rate);
            const Take take = render_blocks(unit, 2, 4);
            // Counting over the 4 * 2 * 512 = 4096 samples gives one failure with a number instead
            // of one for each bad sample.
            EXPECT_EQ(
                std::count_if(take.begin(), take.end(), [](float x) { return !std::isfinite(x); }),
                0);
            EXPECT_TRUE(std::isfinite(parameter(unit, 1024)));
            finite_timing("after rendering");
        }
    }
}

// A fresh instance's state as hosts store it: the exact blob.
TEST(HostSessionState, AFreshInstanceSavesTheDefaultBlobByteForByte) {
    Unit unit(gloamer());
    const CFDictionaryRef info = save(unit);
    EXPECT_EQ(blob_of(info), std::vector<std::uint8_t>(kFreshBlob.begin(), kFreshBlob.end()));
    CFRelease(info);
}

// A refused restore leaves the instance exactly as it was: same state, same name, no call.
TEST(HostSessionState, ForeignOrMalformedClassInfoIsRefusedWithoutAChange) {
    // Registered once per process under its own subtype, so its class info belongs to a different
    // component.
    static const AudioComponent other = register_gloamer(
        {kAudioUnitType_Effect, qelt_testing::fourcc("Glm3"), qelt_testing::fourcc("Qelt"), 0, 0});
    Unit foreign(other);
    // The foreign mix of 0.1 differs from the 0.6 set below, so a restore taken by mistake would
    // show in the parameter.
    ASSERT_EQ(AudioUnitSetParameter(foreign, 896, G, 0, 0.1f, 0), noErr);
    const CFDictionaryRef foreign_info = save(foreign);

    Unit unit(gloamer());
    ASSERT_EQ(AudioUnitSetParameter(unit, 896, G, 0, 0.6f, 0), noErr);
    const CFDictionaryRef before = save(unit);
    // Working on a copy keeps the dictionary in before unchanged for the comparison at the end.
    const CFMutableDictionaryRef truncated = CFDictionaryCreateMutableCopy(nullptr, 0, before);
    const std::vector<std::uint8_t> blob = blob_of(before);
    // Four bytes short of the 84 that a saved state holds.
    const CFDataRef short_data = CFDataCreate(nullptr, blob.data(), 80);
    const CFStringRef data_key = qelt_testing::cf("data");
    CFDictionarySetValue(truncated, data_key, short_data);
    CFRelease(data_key);
    const CFStringRef name_key = qelt_testing::cf("name");
    const CFStringRef new_name = qelt_testing::cf("Half restored");
    CFDictionarySetValue(truncated, name_key, new_name); // must not be taken either
    CFRelease(name_key);
    CFRelease(new_name);
    CFRelease(short_data);

    Recorder recorder;
    recorder.listen_to_all(unit);
    // Three kinds of refusal: state from another component, a blob cut short beside a new name,
    // and a null property list.
    for (const CFPropertyListRef refused :
         {CFPropertyListRef{foreign_info}, CFPropertyListRef{truncated}, CFPropertyListRef{}}) {
        EXPECT_EQ(set(unit, kAudioUnitProperty_ClassInfo, refused),
                  kAudioUnitErr_InvalidPropertyValue);
    }
    EXPECT_TRUE(recorder.heard.empty());
    const CFDictionaryRef after = save(unit);
    EXPECT_EQ(blob_of(after), blob_of(before));
    EXPECT_EQ(parameter(unit, 896), 0.6f);
    // The name is checked apart from the blob, because a restore that took the name before
    // rejecting the data would leave the instance half changed. The preset name arrives with a
    // reference, released below.
    auto preset = get<AUPreset>(unit, kAudioUnitProperty_PresentPreset).value;
    EXPECT_EQ(qelt_testing::text_of(preset.presetName), "Untitled");
    CFRelease(preset.presetName);
    for (const CFTypeRef object :
         {CFTypeRef{foreign_info}, CFTypeRef{before}, CFTypeRef{after}, CFTypeRef{truncated}}) {
        // A count of one means that only this test's reference is left, so the refused sets and
        // the saves kept none.
        EXPECT_EQ(CFGetRetainCount(object), 1);
        CFRelease(object);
    }
}

} // namespace
