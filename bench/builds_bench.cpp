// The component users install against the same sources built Release: both modules loaded
// side by side (GLOAMER_COMPONENTS="<installed module>:<Release module>", as bench/run sets
// it), each opened through its factory and driven by full render calls on the same blocks of
// the riff, in turn, the order alternating. Without the variable nothing is registered.
#include "signal.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr float rate = 48000.0f;
constexpr std::size_t frames = 512;

const bench::Channels& riff() {
    static const bench::Channels signal = bench::plucked_notes(64, 2 * 48000, rate, 5);
    return signal;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "builds: %s\n", what.c_str());
    std::abort();
}

void check(OSStatus status, const char* what) {
    if (status != noErr) fail(std::string(what) + ": status " + std::to_string(status));
}

// One module, loaded once and registered under a subtype of its own.
AudioComponent load_component(const std::string& path, std::uint32_t subtype) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) fail(path + ": " + dlerror());
    void* factory = dlsym(module, "GloamerFactory");
    if (factory == nullptr) fail(path + ": no GloamerFactory");
    const AudioComponentDescription desc{kAudioUnitType_Effect, subtype, 0x51656C74 /* 'Qelt' */, 0,
                                         0};
    const CFStringRef name =
        CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    const AudioComponent component = AudioComponentRegister(
        &desc, name, 0x00010000, reinterpret_cast<AudioComponentFactoryFunction>(factory));
    CFRelease(name);
    if (component == nullptr) fail(path + ": not registered");
    return component;
}

// The host's input: the next block of the riff, into whatever buffers it is handed.
OSStatus feed(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 n,
              AudioBufferList* list) {
    auto& cursor = *static_cast<std::size_t*>(ref);
    if (cursor + n > riff()[0].size()) cursor = 0;
    for (UInt32 c = 0; c < list->mNumberBuffers; ++c)
        std::copy_n(riff()[c].begin() + static_cast<std::ptrdiff_t>(cursor), n,
                    static_cast<float*>(list->mBuffers[c].mData));
    cursor += n;
    return noErr;
}

// An open, initialised instance with its input, its buffers and its clock.
class Player {
public:
    Player(AudioComponent component, std::size_t channels)
        : storage_((sizeof(AudioBufferList) + sizeof(AudioBuffer) * channels) /
                       sizeof(std::uint64_t) +
                   1),
          data_(channels, std::vector<float>(frames)) {
        check(AudioComponentInstanceNew(component, &unit_), "open");
        const auto ch = static_cast<UInt32>(channels);
        const AudioStreamBasicDescription format{
            rate,
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
            4,
            1,
            4,
            ch,
            32,
            0};
        for (const AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
            check(AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                       sizeof format),
                  "stream format");
        const UInt32 max_frames = frames;
        check(AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &max_frames, sizeof max_frames),
              "maximum frames");
        const AURenderCallbackStruct callback{&feed, &cursor_};
        check(AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &callback, sizeof callback),
              "input callback");
        check(AudioUnitInitialize(unit_), "initialize");
        list()->mNumberBuffers = ch;
        for (std::size_t c = 0; c < channels; ++c)
            list()->mBuffers[c] = AudioBuffer{1, static_cast<UInt32>(frames * 4), data_[c].data()};
        stamp_.mFlags = kAudioTimeStampSampleTimeValid;
    }
    ~Player() { AudioComponentInstanceDispose(unit_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void render() {
        AudioUnitRenderActionFlags flags = 0;
        check(AudioUnitRender(unit_, &flags, &stamp_, 0, frames, list()), "render");
        stamp_.mSampleTime += frames;
    }

private:
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage_.data()); }

    AudioUnit unit_ = nullptr;
    std::vector<std::uint64_t> storage_;
    std::vector<std::vector<float>> data_;
    std::size_t cursor_ = 0;
    AudioTimeStamp stamp_{};
};

double median(std::vector<double> v) {
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// Counters: "shipped" and "release" in ns per channel-frame, "shipped:release" the median of
// the paired ratios.
void bm_builds(benchmark::State& st, std::array<AudioComponent, 2> components,
               std::size_t channels) {
    using clock = std::chrono::steady_clock;
    Player shipped(components[0], channels);
    Player release(components[1], channels);
    std::array<Player*, 2> players{&shipped, &release};
    // Batches of about 16 Ki channel-frames: long against the clock, short against the load.
    const std::size_t batch = std::max<std::size_t>(1, 16384 / (channels * frames));
    std::array<std::vector<double>, 2> seconds;
    std::vector<double> ratios;
    std::size_t turn = 0;
    for (auto _ : st) {
        std::array<double, 2> s{};
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t p = (turn + k) % 2;
            const auto start = clock::now();
            for (std::size_t b = 0; b < batch; ++b)
                players[p]->render();
            s[p] = std::chrono::duration<double>(clock::now() - start).count();
            seconds[p].push_back(s[p]);
        }
        ++turn;
        ratios.push_back(s[0] / s[1]);
        st.SetIterationTime(s[0] + s[1]);
    }
    const double per = 1e9 / static_cast<double>(batch * channels * frames);
    st.counters["shipped"] = median(seconds[0]) * per;
    st.counters["release"] = median(seconds[1]) * per;
    st.counters["shipped:release"] = median(ratios);
}

void register_all() {
    const char* paths = std::getenv("GLOAMER_COMPONENTS");
    if (paths == nullptr) return;
    const std::string both(paths);
    const std::size_t colon = both.find(':');
    if (colon == std::string::npos) fail("GLOAMER_COMPONENTS is <installed>:<Release>");
    const std::array<AudioComponent, 2> components{
        load_component(both.substr(0, colon), 0x476C6D31 /* 'Glm1' */),
        load_component(both.substr(colon + 1), 0x476C6D32 /* 'Glm2' */)};
    for (const std::size_t channels : {1u, 2u, 8u, 64u})
        benchmark::RegisterBenchmark(
            ("builds/ch:" + std::to_string(channels) + "/frames:512").c_str(), bm_builds,
            components, channels)
            ->UseManualTime();
}

const bool registered = (register_all(), true);

} // namespace
