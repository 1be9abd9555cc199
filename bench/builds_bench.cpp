// The component users install against the same sources built Release: both modules loaded
// side by side (GLOAMER_COMPONENTS="<installed module>:<Release module>", as bench/run sets
// it), each opened through its factory and driven by full render calls on the same blocks of
// the riff, in turn, the order alternating. Without the variable nothing is registered.
#include "modules.hpp"
#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"
#include "qelt_testing/signal.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr float rate = 48000.0f;
constexpr std::size_t frames = 512;

const qelt_testing::Channels& riff() {
    static const qelt_testing::Channels signal =
        qelt_testing::plucked_notes(64, 2 * 48000, rate, 5);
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
AudioComponent load_component(const std::string& path, const char (&subtype)[5]) {
    const AudioComponentDescription desc{kAudioUnitType_Effect, qelt_testing::fourcc(subtype),
                                         qelt_testing::fourcc("Qelt"), 0, 0};
    const AudioComponent component =
        qelt_testing::register_module(path, "GloamerFactory", desc, path.c_str());
    if (component == nullptr) fail(path + ": not loaded");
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

// An open, initialised instance with its input and its clock, rendering into the host's buffers.
class Player {
public:
    Player(AudioComponent component, std::size_t channels, qelt_testing::Buffers& buffers)
        : buffers_(buffers) {
        check(AudioComponentInstanceNew(component, &unit_), "open");
        for (const AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
            check(qelt_testing::set_format(unit_, scope, static_cast<UInt32>(channels),
                                           static_cast<Float64>(rate)),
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
        stamp_.mFlags = kAudioTimeStampSampleTimeValid;
    }
    ~Player() { AudioComponentInstanceDispose(unit_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void render() {
        AudioUnitRenderActionFlags flags = 0;
        check(qelt_testing::render(unit_, buffers_, frames, &flags, &stamp_), "render");
        stamp_.mSampleTime += frames;
    }

private:
    AudioUnit unit_ = nullptr;
    qelt_testing::Buffers& buffers_;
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
    // One set of buffers for both, so that where the host's memory happened to lie, which moves
    // a render of many channels by several per cent from one allocation to the next, is the
    // same for both modules.
    qelt_testing::Buffers buffers(static_cast<std::uint32_t>(channels), frames);
    Player shipped(components[0], channels, buffers);
    Player release(components[1], channels, buffers);
    std::array<Player*, 2> players{&shipped, &release};
    // Batches of about 16 Ki channel-frames: long against the clock, short against the load.
    const std::size_t batch = std::max<std::size_t>(1, 16384 / (channels * frames));
    // Both play the same blocks of the riff, so the one that goes second finds its block in
    // the cache: a sample is two turns, one in each order, and the cost of going first cancels
    // within it instead of splitting the ratios into two camps whose median jumps between them.
    std::array<std::vector<double>, 2> seconds;
    std::vector<double> ratios;
    std::array<double, 2> cycle{};
    std::size_t turn = 0;
    for (auto _ : st) {
        std::array<double, 2> s{};
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t p = (turn + k) % 2;
            const auto start = clock::now();
            for (std::size_t b = 0; b < batch; ++b)
                players[p]->render();
            s[p] = std::chrono::duration<double>(clock::now() - start).count();
            cycle[p] += s[p];
        }
        if (++turn % 2 == 0) {
            seconds[0].push_back(cycle[0] / 2.0);
            seconds[1].push_back(cycle[1] / 2.0);
            ratios.push_back(cycle[0] / cycle[1]);
            cycle = {};
        }
        st.SetIterationTime(s[0] + s[1]);
    }
    // The library's first probe of one iteration has a single turn: its sample is that turn.
    if (ratios.empty() && turn == 1) {
        seconds[0].push_back(cycle[0]);
        seconds[1].push_back(cycle[1]);
        ratios.push_back(cycle[0] / cycle[1]);
    }
    const double per = 1e9 / static_cast<double>(batch * channels * frames);
    st.counters["shipped"] = median(seconds[0]) * per;
    st.counters["release"] = median(seconds[1]) * per;
    st.counters["shipped:release"] = median(ratios);
}

void register_all() {
    const std::optional<bench::ModulePaths> paths = bench::module_paths();
    if (!paths) return;
    const std::array<AudioComponent, 2> components{load_component(paths->installed, "Glm1"),
                                                   load_component(paths->release, "Glm2")};
    for (const std::size_t channels : {1u, 2u, 8u, 64u})
        benchmark::RegisterBenchmark(
            ("builds/ch:" + std::to_string(channels) + "/frames:512").c_str(), bm_builds,
            components, channels)
            ->UseManualTime();
}

const bool registered = (register_all(), true);

} // namespace
