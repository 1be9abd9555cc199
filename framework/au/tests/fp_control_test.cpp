// The processor's floating-point control word around a render call, read from inside the call
// (by the effect, a render notification and the input callback) and after it: flush-to-zero
// on during the call (FZ in FPCR on arm64, FTZ and DAZ in MXCSR on x86_64) with the caller's
// other settings kept, and exactly the caller's word back after it, on every way out.
#include "hosted.hpp"

#include "qelt_core/flush_to_zero.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using qelt_core::FlushToZero;
using qelt_test::Buffers;
using qelt_test::Hosted;
using Word = FlushToZero::Word;

#if defined(__x86_64__) || defined(__aarch64__)

void write_control(Word word) {
#if defined(__x86_64__)
    _mm_setcsr(word);
#else
    __asm__ __volatile__("msr fpcr, %0" : : "r"(word));
#endif
}

// A caller's word that differs from the default in more than flush-to-zero: rounding toward
// zero (MXCSR RC = 11, FPCR RMode = 11), flush-to-zero off, exception flags clear.
#if defined(__x86_64__)
constexpr Word kRoundTowardZero = Word{3} << 13;
constexpr Word kExceptionFlags = 0x3F; // sticky: any arithmetic may raise them
#else
constexpr Word kRoundTowardZero = Word{3} << 22;
constexpr Word kExceptionFlags = 0; // FPCR holds no flags
#endif

// Sets the caller's word for the test, with flush-to-zero off or already on, and puts the
// original back afterwards.
class CallerControl {
public:
    explicit CallerControl(bool flushing) : original_(FlushToZero::read()) {
        word_ = (original_ & ~FlushToZero::kBits & ~kExceptionFlags) | kRoundTowardZero;
        if (flushing) word_ |= FlushToZero::kBits;
        write_control(word_);
    }
    ~CallerControl() { write_control(original_); }
    CallerControl(const CallerControl&) = delete;
    CallerControl& operator=(const CallerControl&) = delete;
    Word word() const { return word_; }

private:
    Word original_;
    Word word_;
};

// What the call saw, at the places the render call reaches.
struct Seen {
    std::optional<Word> effect, notification, input;
};
Seen seen;

void note(std::optional<Word>& where) {
    where = FlushToZero::read() & ~kExceptionFlags;
}

enum class Fault { None, Process, ProcessNonStandard };

// An effect that reads the control word in every block and can fail there.
class ControlProbe {
public:
    ControlProbe() : params_(qelt_core::ParamSet::with_channels(table, 1)) {}
    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 8}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {
        note(seen.effect);
        // Raises the inexact flag, which the caller's word must not carry afterwards.
        volatile float third = 1.0f;
        third = third / 3.0f;
        if (fault == Fault::Process) throw std::runtime_error("process fault");
        if (fault == Fault::ProcessNonStandard) throw 7;
    }

    static constexpr std::array<qelt_core::ParamInfo, 1> table{{{.id = "gain", .name = "Gain"}}};
    Fault fault = Fault::None;

private:
    qelt_core::ParamSet params_;
};

struct Source {
    OSStatus status = noErr;
    bool take_data = false;

    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList* list) {
        note(seen.input);
        const auto& self = *static_cast<Source*>(ref);
        if (self.take_data) list->mBuffers[0].mData = nullptr;
        return self.status;
    }
};

OSStatus notification(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                      UInt32, AudioBufferList*) {
    if ((*flags & kAudioUnitRenderAction_PreRender) != 0) note(seen.notification);
    return noErr;
}

struct ReturnPath {
    const char* what;
    OSStatus status;
    bool initialized = true;
    UInt32 bus = 0;
    UInt32 frames = 32;
    bool null_list = false;
    std::uint32_t buffers = 2;
    bool lend = false;          // buffers without data, for the instance to lend its own
    bool break_buffers = false; // more channels than internal buffers: only a broken invariant
    bool input = true;
    Source source{};
    Fault fault = Fault::None;
    // Where the call gets before it returns.
    bool reaches_notification = true, reaches_input = true, reaches_effect = true;
};

TEST(FpControl, FlushToZeroDuringTheRenderCallAndTheCallersWordAfterOnEveryReturn) {
    const ReturnPath paths[] = {
        {.what = "success", .status = noErr},
        {.what = "effect fault", .status = kAudio_ParamError, .fault = Fault::Process},
        {.what = "effect fault of another type",
         .status = kAudio_ParamError,
         .fault = Fault::ProcessNonStandard},
        {.what = "buffer count",
         .status = kAudioUnitErr_FormatNotSupported,
         .buffers = 1,
         .reaches_notification = false,
         .reaches_input = false,
         .reaches_effect = false},
        {.what = "no internal buffer to lend",
         .status = kAudioUnitErr_Uninitialized,
         .buffers = 3,
         .lend = true,
         .break_buffers = true,
         .reaches_notification = false,
         .reaches_input = false,
         .reaches_effect = false},
        {.what = "input status", .status = -1, .source = {.status = -1}, .reaches_effect = false},
        {.what = "no input source",
         .status = kAudioUnitErr_NoConnection,
         .input = false,
         .reaches_input = false,
         .reaches_effect = false},
        {.what = "data taken away",
         .status = kAudio_ParamError,
         .source = {.take_data = true},
         .reaches_effect = false},
        // Refused before the guard: the word is never touched.
        {.what = "not initialised",
         .status = kAudioUnitErr_Uninitialized,
         .initialized = false,
         .reaches_notification = false,
         .reaches_input = false,
         .reaches_effect = false},
        {.what = "bus",
         .status = kAudioUnitErr_InvalidElement,
         .bus = 1,
         .reaches_notification = false,
         .reaches_input = false,
         .reaches_effect = false},
        {.what = "frames",
         .status = kAudioUnitErr_TooManyFramesToProcess,
         .frames = 5000,
         .reaches_notification = false,
         .reaches_input = false,
         .reaches_effect = false},
        {.what = "no buffer list",
         .status = kAudio_ParamError,
         .null_list = true,
         .reaches_notification = false,
         .reaches_input = false,
         .reaches_effect = false},
    };
    for (const bool flushing : {false, true})
        for (const ReturnPath& path : paths) {
            SCOPED_TRACE(path.what);
            SCOPED_TRACE(flushing ? "caller flushing already" : "caller not flushing");
            Hosted<ControlProbe> host;
            host.plugin().fault = path.fault;
            Source source = path.source;
            if (path.input) {
                const AURenderCallbackStruct callback{&Source::proc, &source};
                ASSERT_EQ(AudioUnitSetProperty(host.unit(), kAudioUnitProperty_SetRenderCallback,
                                               kAudioUnitScope_Input, 0, &callback,
                                               sizeof callback),
                          noErr);
            }
            ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &notification, nullptr), noErr);
            if (path.initialized) {
                ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
            }
            if (path.break_buffers) host.instance().output_channels = path.buffers;
            Buffers buffers(path.buffers, path.frames, !path.lend);
            seen = {};

            OSStatus status;
            Word after;
            Word caller;
            {
                const CallerControl control(flushing);
                caller = control.word();
                AudioUnitRenderActionFlags flags = 0;
                status = AudioUnitRender(host.unit(), &flags, nullptr, path.bus, path.frames,
                                         path.null_list ? nullptr : buffers.list());
                after = FlushToZero::read();
            }

            EXPECT_EQ(status, path.status);
            EXPECT_EQ(after, caller) << std::hex << "after " << after << ", caller's " << caller;
            const Word during = caller | FlushToZero::kBits;
            const std::array<std::pair<const char*, std::pair<bool, const std::optional<Word>*>>, 3>
                places{{{"notification", {path.reaches_notification, &seen.notification}},
                        {"input", {path.reaches_input, &seen.input}},
                        {"effect", {path.reaches_effect, &seen.effect}}}};
            for (const auto& [where, expected] : places) {
                const auto& [reached, word] = expected;
                EXPECT_EQ(word->has_value(), reached) << where;
                if (reached && word->has_value()) {
                    EXPECT_EQ(**word, during) << std::hex << where << " saw " << **word;
                }
            }
        }
}

#endif

} // namespace
