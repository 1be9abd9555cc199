// What the adapter costs: a full render call through the component against process alone on
// the same block, in one loop. The render call pulls the block through the host's input
// callback, brings the pre- and post-render notifications of a registered callback and applies
// three scheduled parameter events (queued between calls, untimed); process alone is the same
// instance's effect called directly (`Inner::process`, as the render call calls it), on the same
// buffers and the same stream, with the next block copied in by the same code. The two sides
// share the effect's state and every byte of its data, so what differs is the adapter's work, not
// where each side's memory happened to lie. Run by bench/run, the instance comes from the module
// users install, so its render call is the module's code as linked there.
#include "component.hpp"
#include "qelt_testing/signal.hpp"
#include "timing.hpp"

#include "gloamer/gloamer.hpp"

#include <qelt_core/flush_to_zero.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr float rate = 48000.0f;

const qelt_testing::Channels& riff() {
    static const qelt_testing::Channels signal =
        qelt_testing::plucked_notes(64, 2 * 48000, rate, 4);
    return signal;
}

// The host's input: the next block of the riff, into whatever buffers it is handed.
struct Feed {
    std::size_t cursor = 0;

    void copy(std::size_t frames, float* const* buffers, std::size_t channels) {
        if (cursor + frames > riff()[0].size()) cursor = 0;
        for (std::size_t c = 0; c < channels; ++c)
            std::copy_n(riff()[c].begin() + static_cast<std::ptrdiff_t>(cursor), frames,
                        buffers[c]);
        cursor += frames;
    }

    static OSStatus input(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                          UInt32 frames, AudioBufferList* list) {
        float* buffers[64];
        for (UInt32 c = 0; c < list->mNumberBuffers; ++c)
            buffers[c] = static_cast<float*>(list->mBuffers[c].mData);
        static_cast<Feed*>(ref)->copy(frames, buffers, list->mNumberBuffers);
        return noErr;
    }
};

OSStatus count_notification(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                            UInt32, AudioBufferList*) {
    ++*static_cast<std::uint64_t*>(ref);
    return noErr;
}

// A host's buffer list of `channels` buffers with their own memory.
class HostBuffers {
public:
    HostBuffers(std::size_t channels, std::size_t frames)
        : storage_((sizeof(AudioBufferList) + sizeof(AudioBuffer) * channels) /
                       sizeof(std::uint64_t) +
                   1),
          data_(channels, std::vector<float>(frames)) {
        list()->mNumberBuffers = static_cast<UInt32>(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            list()->mBuffers[c] = AudioBuffer{1, static_cast<UInt32>(frames * 4), data_[c].data()};
            pointers_.push_back(data_[c].data());
            slices_.emplace_back(data_[c]);
        }
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage_.data()); }
    float* const* pointers() const { return pointers_.data(); }
    qelt_core::Slices slices() const { return slices_; }

private:
    std::vector<std::uint64_t> storage_;
    std::vector<std::vector<float>> data_;
    std::vector<float*> pointers_;
    std::vector<qelt_core::Slice> slices_;
};

// The mean of the middle half. A virtual machine's clock may step by ten nanoseconds, a
// quarter of the overhead measured: the median of such samples jumps from step to step, while
// the mean of the middle half averages the steps out and still leaves out the calls that lost
// the processor.
double middle_mean(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t quarter = v.size() / 4;
    double sum = 0.0;
    for (std::size_t i = quarter; i < v.size() - quarter; ++i)
        sum += v[i];
    return sum / static_cast<double>(v.size() - 2 * quarter);
}

// Three changes a host automates between blocks, to the values the block is processed at
// anyway, so that the effect's work is the same as in process alone.
std::vector<AudioUnitParameterEvent> automation() {
    std::vector<AudioUnitParameterEvent> events;
    for (const Gloamer::Index index : {Gloamer::sensitivity, Gloamer::attack, Gloamer::mix}) {
        AudioUnitParameterEvent e{};
        e.scope = kAudioUnitScope_Global;
        e.parameter = static_cast<AudioUnitParameterID>(index) * 128;
        e.eventType = kParameterEvent_Immediate;
        e.eventValues.immediate = {0, Gloamer::table[index].default_value};
        events.push_back(e);
    }
    return events;
}

// Both in one loop, the order alternating, each timed per call. Every iteration is a pair:
// the render call's time over process's, and their difference; their means over the middle half
// of the pairs are the overhead.
void bm_overhead(benchmark::State& st, std::size_t channels, std::size_t frames) {
    // The module users install when bench/run names it, else the adapter linked in.
    const AudioComponent installed = bench::installed_component();
    bench::Unit unit(static_cast<std::uint32_t>(channels), static_cast<double>(rate), 4096,
                     installed != nullptr ? installed : bench::gloamer_component());
    st.SetLabel(installed != nullptr ? "installed module" : "adapter linked in");
    // One stream through one effect: each side takes the next block of it in turn.
    Feed feed;
    const AURenderCallbackStruct callback{&Feed::input, &feed};
    bench::check(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                      kAudioUnitScope_Input, 0, &callback, sizeof callback),
                 "input callback");
    std::uint64_t notifications = 0;
    bench::check(AudioUnitAddRenderNotify(unit, &count_notification, &notifications), "notify");
    HostBuffers buffers(channels, frames);
    const std::vector<AudioUnitParameterEvent> events = automation();
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;

    qelt_core::Inner& effect = unit.effect();
    qelt_core::Transport transport;
    transport.sample_rate = rate;

    using clock = bench::Samples::clock;
    const auto seconds = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    std::vector<double> render_times;
    std::vector<double> process_times;
    std::vector<double> percents;
    std::vector<double> differences;
    bool render_first = true;
    for (auto _ : st) {
        bench::check(
            AudioUnitScheduleParameters(unit, events.data(), static_cast<UInt32>(events.size())),
            "schedule");
        double render_time = 0.0;
        double process_time = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == render_first) {
                AudioUnitRenderActionFlags flags = 0;
                const auto start = clock::now();
                bench::check(AudioUnitRender(unit, &flags, &stamp, 0, static_cast<UInt32>(frames),
                                             buffers.list()),
                             "render");
                render_time = seconds(start, clock::now());
            } else {
                // The render call switches it on around process and back before it returns;
                // here it is switched alike, both ways inside the timed span.
                const auto start = clock::now();
                {
                    const qelt_core::FlushToZero flush_to_zero;
                    feed.copy(frames, buffers.pointers(), channels);
                    effect.process(buffers.slices(), transport);
                }
                process_time = seconds(start, clock::now());
            }
        }
        render_first = !render_first;
        stamp.mSampleTime += static_cast<double>(frames);
        st.SetIterationTime(render_time + process_time);
        render_times.push_back(render_time);
        process_times.push_back(process_time);
        percents.push_back((render_time / process_time - 1.0) * 100.0);
        differences.push_back((render_time - process_time) * 1e9);
    }
    if (notifications != 2 * static_cast<std::uint64_t>(st.iterations()))
        st.SkipWithError("the render notifications were not brought twice per call");
    const double ch_frames = static_cast<double>(channels * frames);
    st.counters["render"] = middle_mean(render_times) * 1e9 / ch_frames;
    st.counters["process"] = middle_mean(process_times) * 1e9 / ch_frames;
    // Both from the same pairs: a difference of two separate means would not match the
    // percentage beside it.
    st.counters["overhead %"] = middle_mean(percents);
    st.counters["overhead ns"] = middle_mean(differences);
}

void register_all() {
    for (const auto& [channels, frames] :
         {std::pair<std::size_t, std::size_t>{2, 32}, {2, 128}, {2, 512}, {64, 512}}) {
        const std::string name =
            "adapter/ch:" + std::to_string(channels) + "/frames:" + std::to_string(frames);
        benchmark::RegisterBenchmark(name.c_str(), bm_overhead, channels, frames)->UseManualTime();
    }
}

const bool registered = (register_all(), true);

} // namespace
