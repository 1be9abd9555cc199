// Quivra.so as an Audio Unit host meets it, through the published calls only: its parameters
// with one id per channel for the phase, the depth's own text both ways, rendered audio equal
// to the effect run directly, and a synced cycle driven by the host's callbacks.
#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"
#include "qelt_testing/parameter_calls.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace qelt_testing;

constexpr AudioComponentDescription kQuivraDesc{kAudioUnitType_Effect, fourcc("Qvra"),
                                                fourcc("Qelt"), 0, 0};

// Found as a host finds it: the module's one export under its published codes, which hosts
// store in sessions.
AudioComponent quivra() {
    static const AudioComponent component =
        register_module(QUIVRA_MODULE, "QuivraFactory", kQuivraDesc, "Qelt: Quivra");
    return component;
}

// The ids a host uses: row * 128, plus the channel for the per-channel phase.
constexpr AudioUnitParameterID rate_id = 0, depth_id = 128, shape_id = 256, phase_id = 384,
                               sync_id = 512, note_id = 640;

constexpr UInt32 kBlock = 512;
constexpr Float64 kRate = 48000.0;

// An instance of `channels` in and out at 48 kHz, initialised, fed a constant 1: what it
// renders is its gain.
struct Session {
    Unit unit{quivra()};
    Input input{.value = 1.0f};
    Buffers out;
    std::uint64_t frames = 0;

    explicit Session(UInt32 channels) : out(channels, kBlock) {
        EXPECT_EQ(set_format(unit, In, channels, kRate), noErr);
        EXPECT_EQ(set_format(unit, Out, channels, kRate), noErr);
        input.attach(unit);
    }
    void initialize() { ASSERT_EQ(AudioUnitInitialize(unit), noErr); }
    void set(AudioUnitParameterID id, float value) {
        ASSERT_EQ(AudioUnitSetParameter(unit, id, G, 0, value, 0), noErr) << id;
    }
    // One block; its samples appended per channel.
    void render(std::vector<std::vector<float>>& gains) {
        AudioTimeStamp stamp{};
        stamp.mSampleTime = static_cast<Float64>(frames);
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(qelt_testing::render(unit, out, kBlock, nullptr, &stamp), noErr);
        gains.resize(out.list()->mNumberBuffers);
        for (UInt32 c = 0; c < out.list()->mNumberBuffers; ++c)
            gains[c].insert(gains[c].end(), out.samples(c), out.samples(c) + kBlock);
        frames += kBlock;
    }
};

TEST(QuivraModule, OnePhaseIdPerChannelAndTheRestOnce) {
    Session s(2);
    EXPECT_EQ(get_list<AudioUnitParameterID>(s.unit, kAudioUnitProperty_ParameterList),
              (std::vector<AudioUnitParameterID>{rate_id, depth_id, shape_id, phase_id,
                                                 phase_id + 1, sync_id, note_id}));
    const struct {
        AudioUnitParameterID id;
        const char* name;
        AudioUnitParameterUnit unit;
        float min, max, default_value;
    } cases[] = {
        {rate_id, "Rate", kAudioUnitParameterUnit_Hertz, 0.1f, 20.0f, 5.0f},
        {depth_id, "Depth", kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 50.0f},
        {shape_id, "Shape", kAudioUnitParameterUnit_Indexed, 0.0f, 2.0f, 0.0f},
        {phase_id, "Phase 1", kAudioUnitParameterUnit_Degrees, 0.0f, 360.0f, 0.0f},
        {phase_id + 1, "Phase 2", kAudioUnitParameterUnit_Degrees, 0.0f, 360.0f, 0.0f},
        {sync_id, "Tempo Sync", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 0.0f},
        {note_id, "Note", kAudioUnitParameterUnit_Indexed, 0.0f, 14.0f, 6.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Described d = describe(s.unit, c.id);
        ASSERT_EQ(d.status, noErr);
        EXPECT_EQ(take_cf_name(d.info), c.name);
        EXPECT_EQ(d.info.unit, c.unit);
        EXPECT_EQ(d.info.minValue, c.min);
        EXPECT_EQ(d.info.maxValue, c.max);
        EXPECT_EQ(d.info.defaultValue, c.default_value);
    }
    // A third channel's phase is no parameter of a stereo instance; the others have no channel.
    for (const AudioUnitParameterID id : {phase_id + 2, depth_id + 1}) {
        EXPECT_EQ(AudioUnitSetParameter(s.unit, id, G, 0, 90.0f, 0), kAudioUnitErr_InvalidParameter)
            << id;
    }
    // Each channel's slot is its own.
    s.set(phase_id + 1, 270.0f);
    AudioUnitParameterValue left = -1.0f, right = -1.0f;
    ASSERT_EQ(AudioUnitGetParameter(s.unit, phase_id, G, 0, &left), noErr);
    ASSERT_EQ(AudioUnitGetParameter(s.unit, phase_id + 1, G, 0, &right), noErr);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 270.0f);
}

TEST(QuivraModule, TheHostShowsAndReadsTheDepthAsAWholePercent) {
    Session s(1);
    EXPECT_EQ(string_from_value(s.unit, depth_id, 37.6f).text, "38%");
    EXPECT_EQ(string_from_value(s.unit, depth_id, std::nullopt).text, "50%");
    const CFStringRef typed = CFStringCreateWithCString(nullptr, "38%", kCFStringEncodingUTF8);
    const Parsed back = value_from_string(s.unit, depth_id, typed);
    CFRelease(typed);
    EXPECT_EQ(back.status, noErr);
    EXPECT_EQ(back.value, 38.0f);
    std::vector<std::string> notes(Quivra::note_choices.begin(), Quivra::note_choices.end());
    EXPECT_EQ(value_strings(s.unit, note_id), notes);
    EXPECT_EQ(value_strings(s.unit, shape_id),
              (std::vector<std::string>{"Sine", "Triangle", "Square"}));
}

// The module renders what the effect renders, sample for sample, and the right channel half a
// cycle after the left: at full depth a triangle's two gains then sum to 1.
TEST(QuivraModule, RendersTheEffectWithEachChannelAtItsPhase) {
    Session s(2);
    s.initialize();
    s.set(rate_id, 7.0f);
    s.set(depth_id, 100.0f);
    s.set(shape_id, 1.0f);
    s.set(phase_id + 1, 180.0f);
    std::vector<std::vector<float>> gains;
    for (int block = 0; block < 20; ++block)
        s.render(gains);

    Quivra effect;
    effect.params().at(Quivra::rate).set(7.0f);
    effect.params().at(Quivra::depth).set(100.0f);
    effect.params().at(Quivra::shape).set(1.0f);
    effect.params().at(Quivra::phase).set_ch(1, 180.0f);
    effect.prepare({.max_frames = kBlock, .sample_rate = 48000.0f, .channels = 2});
    std::vector<std::vector<float>> want(2, std::vector<float>(20 * kBlock, 1.0f));
    std::vector<qelt_core::Slice> slices(2);
    for (std::size_t start = 0; start < want[0].size(); start += kBlock) {
        for (std::size_t c = 0; c < 2; ++c)
            slices[c] = qelt_core::Slice(want[c].data() + start, kBlock);
        effect.process(slices, qelt_core::Transport{});
    }
    EXPECT_EQ(gains, want);
    for (std::size_t i = 0; i < gains[0].size(); ++i)
        ASSERT_NEAR(gains[0][i] + gains[1][i], 1.0f, 1e-5f) << i;
}

// A host at 150 BPM, playing: its beat-and-tempo callback says where the block starts.
struct Host {
    Float64 tempo = 150.0;
    Float64 first_beat = 0.37; // of the timeline's sample 0
    Float64 sample = 0.0;      // where the timeline stands at the block being rendered
    [[nodiscard]] Float64 beat_at(Float64 at) const {
        return first_beat + at / kRate * tempo / 60.0;
    }
    static OSStatus beat_and_tempo(void* self, Float64* beat, Float64* tempo) {
        const auto& h = *static_cast<Host*>(self);
        if (beat != nullptr) *beat = h.beat_at(h.sample);
        if (tempo != nullptr) *tempo = h.tempo;
        return noErr;
    }
    static OSStatus transport_state(void* self, Boolean* playing, Boolean* changed, Float64* sample,
                                    Boolean* cycling, Float64* cycle_start, Float64* cycle_end) {
        const auto& h = *static_cast<Host*>(self);
        if (playing != nullptr) *playing = 1;
        if (changed != nullptr) *changed = 0;
        if (sample != nullptr) *sample = h.sample;
        if (cycling != nullptr) *cycling = 0;
        if (cycle_start != nullptr) *cycle_start = 0.0;
        if (cycle_end != nullptr) *cycle_end = 0.0;
        return noErr;
    }
};

// With sync on, a quarter-note cycle peaks on every beat of the host's timeline and dips to
// silence half-way between; when the host loops back, the cycle follows the beat there after
// a 20 ms fade, with no step on the way.
TEST(QuivraModule, ASyncedCycleStaysOnTheHostsBeat) {
    Session s(1);
    Host host;
    HostCallbackInfo callbacks{};
    callbacks.hostUserData = &host;
    callbacks.beatAndTempoProc = &Host::beat_and_tempo;
    callbacks.transportStateProc = &Host::transport_state;
    ASSERT_EQ(set_host_callbacks(s.unit, callbacks), noErr);
    s.initialize();
    s.set(sync_id, 1.0f);
    s.set(note_id, 3.0f); // 1/4
    s.set(depth_id, 100.0f);
    std::vector<std::vector<float>> gains;
    std::vector<Float64> timeline; // the timeline's sample at each rendered frame
    const std::uint64_t loop_at = 80, loop_to = 7;
    for (std::uint64_t block = 0; block < 160; ++block) {
        const std::uint64_t at = block < loop_at ? block : loop_to + block - loop_at;
        host.sample = static_cast<Float64>(at * kBlock);
        s.render(gains);
        for (UInt32 f = 0; f < kBlock; ++f)
            timeline.push_back(host.sample + f);
    }
    const std::size_t fade_from = loop_at * kBlock, fade_to = fade_from + 960;
    double largest_step = 0.0;
    for (std::size_t i = 0; i < gains[0].size(); ++i) {
        if (i > 0)
            largest_step = std::max(largest_step, std::abs(static_cast<double>(gains[0][i]) -
                                                           static_cast<double>(gains[0][i - 1])));
        if (i >= fade_from && i < fade_to) continue;
        const double beat = host.beat_at(timeline[i]);
        const double want = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * beat);
        ASSERT_NEAR(gains[0][i], want, 1e-4) << "frame " << i << ", beat " << beat;
    }
    EXPECT_LT(largest_step, 0.01);
}

} // namespace
