// The runtime on the effect itself, with Gloamer.so loaded as a host loads it: its parameter
// ids, its refusal of MIDI, its channel rule, and what initialise and reset do to its signal
// memories.
#include "gloamer_module.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using qelt_testing::Unit;

// The frame count of each render; Block sizes its buffers by it, so the two must stay equal.
constexpr UInt32 kFrames = 512;

// The host's input callback: a deterministic signal that goes on across blocks.
struct Source {
    // Frames delivered so far, which is also the index of the next input sample.
    std::size_t position = 0;

    // Depends on nothing but the index, so sessions that start at the same position get identical
    // input.
    static float sample(std::size_t n) {
        // Loud for 350 frames, then quiet for 350. The first block, frames 0 to 511, turns quiet
        // at 350; the second, 512 to 1023, turns loud at 700. Both blocks thus contain a level
        // change.
        const float level = n % 700 < 350 ? 0.8f : 0.1f; // bursts move the follower
        return level * std::sin(0.07f * static_cast<float>(n));
    }
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 frames, AudioBufferList* list) {
        // The pointer registered with the callback must be a Source that outlives the renders.
        auto& self = *static_cast<Source*>(ref);
        for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(list->mBuffers[c].mData);
            // The position is read but not moved here, so each channel gets the same samples.
            for (UInt32 f = 0; f < frames; ++f)
                out[f] = sample(self.position + f);
        }
        // Advances once per call, after the channels are filled. Doing it inside the channel loop
        // would give the right channel later samples than the left.
        self.position += frames;
        return noErr;
    }
};

// Two channels of kFrames in the host's own memory.
struct Block {
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    // AudioBufferList already contains one AudioBuffer, so space for one more makes two. The
    // alignment allows the bytes to be used as the list.
    alignas(AudioBufferList) unsigned char storage[sizeof(AudioBufferList) + sizeof(AudioBuffer)];

    // Rebuilt on each call, which undoes any change a render made to sizes or pointers. The list
    // points into this Block, so it is valid only while the Block exists.
    AudioBufferList* list() {
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        list->mNumberBuffers = 2;
        // One interleaved channel per buffer, with 512 × 4 = 2048 bytes of 32-bit floats.
        list->mBuffers[0] = AudioBuffer{1, kFrames * 4, left.data()};
        list->mBuffers[1] = AudioBuffer{1, kFrames * 4, right.data()};
        return list;
    }
};

OSStatus render(AudioUnit unit, Block& block) {
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit, &flags, nullptr, 0, kFrames, block.list());
}

OSStatus set_parameter(AudioUnit unit, AudioUnitParameterID id, float value) {
    return AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
}

float parameter(AudioUnit unit, AudioUnitParameterID id) {
    float value = -1.0f;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value), noErr) << id;
    return value;
}

struct IdCase {
    const char* what;
    AudioUnitParameterID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    float write;
    // Kept apart because a parameter can be readable and still refuse a write, as env does.
    OSStatus get, set;
    float stored; // read back after the write (when the id reads)
};

TEST(GloamerParameters, PackedIdsOfTheNineParameters) {
    // An id is the parameter index times 128 plus a channel: 129 is index 1 with channel 1, and
    // 1152 = 9 × 128 is one past the last index. The case with both a wrong scope and a wrong
    // element expects the scope error, which fixes the order of the checks.
    const IdCase cases[] = {
        {"sensitivity", 0, 0, 0, 6.0f, noErr, noErr, 6.0f},
        {"mix is clamped", 896, 0, 0, 1e30f, noErr, noErr, 1.0f},
        {"direction is rounded", 768, 0, 0, 0.6f, noErr, noErr, 1.0f},
        {"env is only read", 1024, 0, 0, 0.5f, noErr, kAudioUnitErr_InvalidParameter, 0.0f},
        {"a global parameter with a channel", 129, 0, 0, 1.0f, kAudioUnitErr_InvalidParameter,
         kAudioUnitErr_InvalidParameter, 0.0f},
        {"index 9", 1152, 0, 0, 1.0f, kAudioUnitErr_InvalidParameter,
         kAudioUnitErr_InvalidParameter, 0.0f},
        {"scope before element", 0, 1, 1, 1.0f, kAudioUnitErr_InvalidScope,
         kAudioUnitErr_InvalidScope, 0.0f},
        {"element", 0, 0, 1, 1.0f, kAudioUnitErr_InvalidElement, kAudioUnitErr_InvalidElement,
         0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit(gloamer());
        // Written before it is read, so the value read back shows the clamping or rounding: 1e30
        // becomes 1.0, and 0.6 becomes 1.0.
        EXPECT_EQ(AudioUnitSetParameter(unit, c.id, c.scope, c.element, c.write, 0), c.set);
        float value = -1.0f;
        EXPECT_EQ(AudioUnitGetParameter(unit, c.id, c.scope, c.element, &value), c.get);
        if (c.get == noErr) {
            EXPECT_EQ(value, c.stored);
        }
    }
    Unit unit(gloamer());
    // Visits the nine ids 0, 128 and so on up to 1024. Zero is accepted by the first eight; only
    // env at 1024 refuses the write.
    for (AudioUnitParameterID id = 0; id <= 1024; id += 128)
        EXPECT_EQ(AudioUnitSetParameter(unit, id, 0, 0, 0.0f, 0),
                  id == 1024 ? kAudioUnitErr_InvalidParameter : noErr)
            << id;
}

TEST(GloamerMidi, BothSelectorsAreServedAndRefused) {
    Unit unit(gloamer());
    // A complete system exclusive message, from its start byte to its end byte.
    const UInt8 message[] = {0xF0, 0x7E, 0xF7};
    // A well-formed note-on, so the refusal is not about the message's content.
    EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(MusicDeviceSysEx(unit, message, 3), kAudioUnitErr_InvalidProperty);
}

TEST(GloamerLifecycle, UnequalChannelCountsAreRefused) {
    Unit unit(gloamer());
    // Only the input becomes mono. The format itself is accepted; the mismatch with the output is
    // found at initialise.
    ASSERT_EQ(qelt_testing::set(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                qelt_testing::float_format(1, 44100.0)),
              noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), kAudioUnitErr_FormatNotSupported);
    Block block;
    // The failed initialise must leave the unit uninitialised, so rendering is refused too.
    EXPECT_EQ(render(unit, block), kAudioUnitErr_Uninitialized);
}

TEST(GloamerLifecycle, TailFollowsThePreparedRate) {
    Unit unit(gloamer());
    // Before the first prepare the effect's own 48000 Hz gives 12000 frames.
    EXPECT_EQ(qelt_testing::get<Float64>(unit, kAudioUnitProperty_TailTime).value,
              12000.0 / 44100.0);
    // Preparing moves the effect to the stream's 44100 Hz, where the tail is 11025 frames, exactly
    // 0.25 seconds. Before that, 12000 frames over 44100 gave about 0.272.
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    EXPECT_EQ(qelt_testing::get<Float64>(unit, kAudioUnitProperty_TailTime).value, 0.25);
}

// What the host does between two blocks, and whether the second block then sounds like the
// continuation of the first or like a fresh start on the same input.
struct Between {
    const char* what;
    OSStatus (*action)(AudioUnit);
    // True when the second block must equal that of a session which never rendered a first one.
    bool fresh;
};

OSStatus initialize_again(AudioUnit unit) {
    return AudioUnitInitialize(unit);
}
OSStatus reset(AudioUnit unit) {
    return AudioUnitReset(unit, kAudioUnitScope_Global, 0);
}

TEST(GloamerLifecycle, ResetClearsTheSignalMemoriesAndASecondInitializeKeepsThem) {
    // Runs one whole session and returns the left channel of its second block. The skip_first flag
    // leaves out the first render but not its place in the input.
    const auto session = [](OSStatus (*between)(AudioUnit), bool skip_first) {
        Unit unit(gloamer());
        Source source;
        const AURenderCallbackStruct input{&Source::proc, &source};
        EXPECT_EQ(qelt_testing::set(unit, kAudioUnitProperty_SetRenderCallback,
                                    kAudioUnitScope_Input, 0, input),
                  noErr);
        EXPECT_EQ(set_parameter(unit, 5 * 128, 9.0f), noErr); // resonance
        EXPECT_EQ(set_parameter(unit, 7 * 128, 0.7f), noErr); // mix
        EXPECT_EQ(AudioUnitInitialize(unit), noErr);
        Block block;
        // Moves the source past the block that is not rendered. The compared block then gets input
        // frames 512 to 1023 in each session, so a difference can come only from what the effect
        // remembers.
        if (skip_first)
            source.position = kFrames;
        else
            EXPECT_EQ(render(unit, block), noErr);
        if (between != nullptr) {
            EXPECT_EQ(between(unit), noErr);
        }
        // Overwrites the first block's output, so only this render is compared.
        EXPECT_EQ(render(unit, block), noErr);
        // Parameter values are not signal state.
        EXPECT_EQ(parameter(unit, 5 * 128), 9.0f);
        EXPECT_EQ(parameter(unit, 7 * 128), 0.7f);
        return block.left;
    };
    const std::vector<float> continued = session(nullptr, false);
    const std::vector<float> fresh = session(nullptr, true);
    // If both references were equal, the cases below would pass whatever reset and initialise did.
    ASSERT_NE(continued, fresh) << "the first block must leave memories behind";

    const Between cases[] = {
        {"a second initialize", &initialize_again, false},
        {"reset", &reset, true},
    };
    for (const auto& c : cases) {
        // Exact equality is meant: the input and the steps are the same, so the samples should
        // match without a tolerance.
        EXPECT_EQ(session(c.action, false), c.fresh ? fresh : continued) << c.what;
    }
}

} // namespace
