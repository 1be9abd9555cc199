// Faults injected where the adapter must absorb them: every allocation that initialize makes
// (this binary links the replaced allocator to fail one on demand), the effect's prepare,
// process and midi, and host callbacks that throw. After each, the faulting call has answered
// its status, the floating-point control word is the caller's, and the instance answers every
// other call exactly as an instance that never faulted does.
#include "hosted.hpp"
#include "qelt_testing/allocations.hpp"

#include "qelt_core/flush_to_zero.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using qelt_core::FlushToZero;
using qelt_test::Buffers;
using qelt_test::Hosted;
using qelt_test::Input;

// Drives two instances of the same plug-in side by side, one made to fault and one left healthy,
// and compares what they answer afterwards. `inject` arms a fault, makes the one call that should
// absorb it, clears the cause, then runs `every_other_call` on both and renders again. The second
// test follows the same pattern but lets the allocator fail at a later point in each round. Faults
// in the effect are switched through the public `fault` field, which the test reaches directly
// behind the adapter's back, so it must be set after any setup call that would trip over it.
enum class Fault { None, Prepare, Process, ProcessNonStandard, Midi };

inline constexpr std::array<std::string_view, 2> kModes{"A", "B"};
inline constexpr std::array<qelt_core::ParamInfo, 2> kTable{{
    {.id = "gain", .name = "Gain", .max = 4.0f, .default_value = 1.0f},
    {.id = "mode", .name = "Mode", .choices = kModes, .kind = qelt_core::ParamKind::Choice},
}};

// An effect, or an instrument, that fails where it is told to, and whose prepare allocates
// its working memory as effects commonly do.
template <bool Instrument>
class Faulty {
public:
    Faulty() : params_(qelt_core::ParamSet::with_channels(kTable, 8)) {}
    static qelt_core::Layout layout() {
        // An instrument declares no input bus, which is why `inject` attaches an input callback to
        // effects alone.
        if constexpr (Instrument) return {{}, {{"Out", qelt_core::Range{1, 8}}}};
        return {{{"Main", qelt_core::Range{1, 8}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }
    bool is_instrument() const { return Instrument; }

    void prepare(const qelt_core::Config& config) {
        // Throws before touching `scratch_`, so a failed prepare leaves the memory of the previous
        // one as it was.
        if (fault == Fault::Prepare) throw std::runtime_error("prepare fault");
        // Nothing reads this memory; it is here so that initialize has an allocation inside the
        // effect that can be made to fail.
        scratch_.assign(config.max_frames * config.channels, 0.0f);
    }
    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
        if (fault == Fault::Process) throw std::runtime_error("process fault");
        // An int is not derived from `std::exception`, so a handler for that type alone would let
        // it through.
        if (fault == Fault::ProcessNonStandard) throw 42;
        const float gain = params_.at(0).get();
        for (const auto& slice : slices)
            for (float& x : slice)
                x *= gain;
    }
    void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t) {
        if (fault == Fault::Midi) throw std::runtime_error("midi fault");
    }

    static constexpr bool kInstrument = Instrument;
    Fault fault = Fault::None;

private:
    qelt_core::ParamSet params_;
    std::vector<float> scratch_;
};

using Effect = Faulty<false>;
using Instrument = Faulty<true>;

// Host callbacks that throw where the render call reaches them.
OSStatus throwing_notify(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList*) {
    // Notifications run both before and after rendering; throwing in the first phase alone means
    // the fault arrives before the effect has processed the block.
    if ((*flags & kAudioUnitRenderAction_PreRender) != 0)
        throw std::runtime_error("notification fault");
    return noErr;
}
OSStatus throwing_tempo(void*, Float64*, Float64*) {
    throw std::runtime_error("tempo fault");
}

void count_heard(void* ref, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
    ++*static_cast<int*>(ref);
}
OSStatus quiet_notify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                      AudioBufferList*) {
    return noErr;
}

template <class T>
OSStatus set(AudioUnit unit, AudioUnitPropertyID id, const T& value,
             AudioUnitScope scope = kAudioUnitScope_Global) {
    return AudioUnitSetProperty(unit, id, scope, 0, &value, sizeof value);
}
template <class T>
OSStatus get(AudioUnit unit, AudioUnitPropertyID id, T& value,
             AudioUnitScope scope = kAudioUnitScope_Global) {
    UInt32 size = sizeof value;
    return AudioUnitGetProperty(unit, id, scope, 0, &value, &size);
}

// What an instance answers to every call but the faulting ones, with the values it gives back.
struct Answers {
    // One entry per call in call order, so a call that one instance skips shows up as a difference
    // in length as well as in content.
    std::vector<OSStatus> statuses;
    std::vector<double> values;
    bool operator==(const Answers&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when `EXPECT_EQ` fails, so the
// two lists can be compared by eye.
void PrintTo(const Answers& a, std::ostream* os) {
    *os << "statuses";
    for (OSStatus s : a.statuses)
        *os << ' ' << s;
    *os << ", values";
    for (double v : a.values)
        *os << ' ' << v;
}

// Statuses are recorded, not asserted: a call that an instance refuses, such as MIDI sent to an
// effect, is fine as long as its twin refuses it the same way. The calls change the instance
// (sample rate, slice size, preset), so both twins must go through the whole sequence equally
// often.
Answers every_other_call(AudioUnit unit) {
    Answers a;
    const auto answer = [&](OSStatus status) { a.statuses.push_back(status); };

    Float64 rate = 0.0;
    answer(get(unit, kAudioUnitProperty_SampleRate, rate, kAudioUnitScope_Output));
    a.values.push_back(rate);
    answer(set(unit, kAudioUnitProperty_SampleRate, Float64{48000.0}, kAudioUnitScope_Output));
    answer(set(unit, kAudioUnitProperty_MaximumFramesPerSlice, UInt32{512}));
    answer(set(unit, kAudioUnitProperty_BypassEffect, UInt32{1}));
    answer(set(unit, kAudioUnitProperty_BypassEffect, UInt32{0}));
    // A faulted render leaves its error recorded while the healthy twin has none; writing zero
    // first puts both on the same footing before the value is read back.
    answer(set(unit, kAudioUnitProperty_LastRenderError, OSStatus{0}));
    // Starts at a value other than the one just written, so a read that fills in nothing cannot
    // pass for a zero.
    OSStatus last_error = 1;
    answer(get(unit, kAudioUnitProperty_LastRenderError, last_error));
    a.values.push_back(last_error);

    CFPropertyListRef saved = nullptr;
    answer(get(unit, kAudioUnitProperty_ClassInfo, saved));
    if (saved != nullptr) {
        answer(set(unit, kAudioUnitProperty_ClassInfo, saved));
        // The property read hands the caller a reference of its own, which has to be released
        // here.
        CFRelease(saved);
    }
    const CFStringRef name = CFStringCreateWithCString(nullptr, "After", kCFStringEncodingUTF8);
    answer(set(unit, kAudioUnitProperty_PresentPreset, AUPreset{3, name}));
    // Our reference goes before the preset is read back, so the read cannot lean on this function
    // keeping the name alive.
    CFRelease(name);
    AUPreset preset{};
    answer(get(unit, kAudioUnitProperty_PresentPreset, preset));
    a.values.push_back(preset.presetNumber);
    if (preset.presetName != nullptr) CFRelease(preset.presetName);

    UInt32 size = 0;
    answer(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                    0, &size, nullptr));
    a.values.push_back(size);
    answer(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 9.0f, 0));
    AudioUnitParameterValue value = 0.0f;
    answer(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value));
    a.values.push_back(static_cast<double>(value));
    const AudioUnitParameterEvent event{
        kAudioUnitScope_Global, 0, 128, kParameterEvent_Immediate, {.immediate = {0, 1.0f}}};
    answer(AudioUnitScheduleParameters(unit, &event, 1));

    int heard = 0;
    answer(
        AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &count_heard, &heard));
    // Writes the value that bypass already has. Whether that counts as a change is left open: the
    // number of notifications heard is recorded and must match the twin's.
    answer(set(unit, kAudioUnitProperty_BypassEffect, UInt32{0}));
    // The listener holds the address of the local `heard`, so it has to be gone before this
    // function returns.
    answer(AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_BypassEffect,
                                                       &count_heard, &heard));
    a.values.push_back(heard);
    answer(AudioUnitAddRenderNotify(unit, &quiet_notify, nullptr));
    answer(AudioUnitRemoveRenderNotify(unit, &quiet_notify, nullptr));
    answer(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0));
    answer(AudioUnitReset(unit, kAudioUnitScope_Global, 0));
    return a;
}

// Rows are filled by position, so the order of the fields matters: `call` and `answer` come last
// and have no default, and each row must name them.
struct InjectedFault {
    const char* what;
    bool instrument;
    Fault effect_fault = Fault::None;
    bool throwing_notification = false, throwing_tempo = false;
    enum Call { Initialize, Reset, Render } call;
    OSStatus answer;
};

template <class P>
void inject(const InjectedFault& f) {
    SCOPED_TRACE(f.what);
    Hosted<P> faulted, healthy;
    Input input, healthy_input;
    if constexpr (!P::kInstrument) {
        input.attach(faulted.unit());
        healthy_input.attach(healthy.unit());
    }
    if (f.throwing_notification) {
        ASSERT_EQ(AudioUnitAddRenderNotify(faulted.unit(), &throwing_notify, nullptr), noErr);
    }
    if (f.throwing_tempo) {
        const HostCallbackInfo callbacks{nullptr, &throwing_tempo, nullptr, nullptr, nullptr};
        ASSERT_EQ(set(faulted.unit(), kAudioUnitProperty_HostCallbacks, callbacks), noErr);
    }
    // For a fault in initialize, both instances stay uninitialised here, so the later comparison
    // is between two instances in the same state.
    if (f.call != InjectedFault::Initialize) {
        ASSERT_EQ(AudioUnitInitialize(faulted.unit()), noErr);
        ASSERT_EQ(AudioUnitInitialize(healthy.unit()), noErr);
    }
    // The event is only queued at this point and answers noErr; the effect's `midi` runs when the
    // render call delivers the queue.
    if (f.effect_fault == Fault::Midi) {
        ASSERT_EQ(MusicDeviceMIDIEvent(faulted.unit(), 0x90, 60, 100, 0), noErr);
    }
    // Armed after the setup above. Any earlier, the prepare fault meant for reset would already
    // make the initialize call fail.
    faulted.plugin().fault = f.effect_fault;

    Buffers buffers(2, 64);
    // Read right before the call under test and compared right after it, so a difference can be
    // put down to that call.
    const auto control = FlushToZero::read();
    OSStatus status = noErr;
    switch (f.call) {
    case InjectedFault::Initialize:
        status = AudioUnitInitialize(faulted.unit());
        break;
    case InjectedFault::Reset:
        status = AudioUnitReset(faulted.unit(), kAudioUnitScope_Global, 0);
        break;
    case InjectedFault::Render:
        status = qelt_test::render(faulted.unit(), buffers, 64);
        break;
    }
    EXPECT_EQ(status, f.answer);
    EXPECT_EQ(FlushToZero::read(), control);
    // Only a failed initialize leaves the instance uninitialised; a fault in reset or render must
    // not take that state away.
    EXPECT_EQ(faulted.instance().initialized.load(), f.call != InjectedFault::Initialize);
    if (f.call == InjectedFault::Render) {
        EXPECT_EQ(faulted.instance().last_render_error.load(), kAudio_ParamError);
    }
    if (f.call == InjectedFault::Initialize) {
        EXPECT_EQ(qelt_test::render(faulted.unit(), buffers, 64), kAudioUnitErr_Uninitialized);
    }

    // The cause goes away; the instance answers as if it had never been there.
    faulted.plugin().fault = Fault::None;
    if (f.throwing_tempo) {
        ASSERT_EQ(set(faulted.unit(), kAudioUnitProperty_HostCallbacks, HostCallbackInfo{}), noErr);
    }
    EXPECT_EQ(every_other_call(faulted.unit()), every_other_call(healthy.unit()));

    // And it renders again.
    ASSERT_EQ(AudioUnitUninitialize(faulted.unit()), noErr);
    ASSERT_EQ(AudioUnitUninitialize(healthy.unit()), noErr);
    EXPECT_EQ(AudioUnitInitialize(faulted.unit()), noErr);
    EXPECT_EQ(AudioUnitInitialize(healthy.unit()), noErr);
    Buffers healthy_buffers(2, 64);
    // Compares the two statuses, not the samples.
    EXPECT_EQ(qelt_test::render(faulted.unit(), buffers, 64),
              qelt_test::render(healthy.unit(), healthy_buffers, 64));
}

TEST(FaultInjection, AfterAFaultTheInstanceAnswersEveryOtherCallAsAHealthyOne) {
    using F = InjectedFault;
    const InjectedFault faults[] = {
        {"prepare during initialize", false, Fault::Prepare, false, false, F::Initialize,
         kAudioUnitErr_FailedInitialization},
        {"prepare during reset", false, Fault::Prepare, false, false, F::Reset, noErr},
        {"process", false, Fault::Process, false, false, F::Render, kAudio_ParamError},
        {"process, not a std::exception", false, Fault::ProcessNonStandard, false, false, F::Render,
         kAudio_ParamError},
        {"pre-render notification", false, Fault::None, true, false, F::Render, kAudio_ParamError},
        {"beat and tempo callback", false, Fault::None, false, true, F::Render, kAudio_ParamError},
        {"midi", true, Fault::Midi, false, false, F::Render, kAudio_ParamError},
        {"prepare of an instrument", true, Fault::Prepare, false, false, F::Initialize,
         kAudioUnitErr_FailedInitialization},
    };
    for (const auto& f : faults) {
        // The plug-in type is a template argument, so the flag in the row has to be turned into
        // one of two instantiations here.
        if (f.instrument)
            inject<Instrument>(f);
        else
            inject<Effect>(f);
    }
}

// Each allocation that initialize makes, in turn, fails: each time initialize answers -10875,
// the instance stays uninitialised and keeps answering, until one runs with no failure.
TEST(FaultInjection, EveryAllocationOfInitializeMayFail) {
    int failures = 0;
    // `n` moves the failure one allocation further each round. If initialize made three
    // allocations, rounds 0, 1 and 2 would each fail one and round 3 would run through and end the
    // loop with `failures` at 3.
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        // New instances each round, so memory kept from an earlier initialize cannot change how
        // many allocations the next one makes.
        Hosted<Effect> faulted, healthy;
        Input input, healthy_input;
        input.attach(faulted.unit());
        healthy_input.attach(healthy.unit());
        ASSERT_EQ(set(faulted.unit(), kAudioUnitProperty_MaximumFramesPerSlice, UInt32{256}),
                  noErr);
        ASSERT_EQ(set(healthy.unit(), kAudioUnitProperty_MaximumFramesPerSlice, UInt32{256}),
                  noErr);

        const auto control = FlushToZero::read();
        // Nothing but initialize belongs between arming and disarming: a GoogleTest macro or a
        // string built here could allocate and take the failure instead.
        qelt_testing::allocations::fail_after(n);
        const OSStatus status = AudioUnitInitialize(faulted.unit());
        qelt_testing::allocations::fail_after(-1);
        EXPECT_EQ(FlushToZero::read(), control);
        // Asked after disarming, so the allocator's record of a failure has to outlast the call
        // with -1.
        if (!qelt_testing::allocations::failed()) {
            EXPECT_EQ(status, noErr);
            break;
        }
        ++failures;
        EXPECT_EQ(status, kAudioUnitErr_FailedInitialization);
        EXPECT_FALSE(faulted.instance().initialized.load());
        EXPECT_EQ(every_other_call(faulted.unit()), every_other_call(healthy.unit()));
        // The same instance, not a new one, must initialize once memory is available again.
        EXPECT_EQ(AudioUnitInitialize(faulted.unit()), noErr);
        Buffers buffers(2, 64);
        EXPECT_EQ(qelt_test::render(faulted.unit(), buffers, 64), noErr);
        // Stops the loop if some allocation fails in each round without end.
        ASSERT_LT(n, 1000) << "initialize never finished without a failed allocation";
    }
    // Without this the test would pass having tried nothing, for example if the replaced allocator
    // were not in effect and round 0 succeeded at once.
    EXPECT_GE(failures, 2) << "the buffers and the effect's memory each take one at least";
}

} // namespace
