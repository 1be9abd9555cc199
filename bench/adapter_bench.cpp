// What the adapter costs: a full render call through the component against process alone on
// the same block. The render call pulls the block through the host's input callback, brings
// the pre- and post-render notifications of a registered callback and applies three scheduled
// parameter events (queued between calls, untimed); process alone gets the same block copied
// in by the same code, so the difference is the adapter's own work.
#include "component.hpp"
#include "signal.hpp"
#include "timing.hpp"

#include "gloamer/gloamer.hpp"

#include <qelt_au/flush_to_zero.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr float rate = 48000.0f;

const bench::Channels& riff() {
    static const bench::Channels signal = bench::plucked_notes(64, 2 * 48000, rate, 4);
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

void bm_render(benchmark::State& st, std::size_t channels, std::size_t frames) {
    bench::Unit unit(static_cast<std::uint32_t>(channels), rate, 4096);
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
    bench::Samples samples;
    for (auto _ : st) {
        bench::check(
            AudioUnitScheduleParameters(unit, events.data(), static_cast<UInt32>(events.size())),
            "schedule");
        AudioUnitRenderActionFlags flags = 0;
        samples.time(st, [&] {
            bench::check(AudioUnitRender(unit, &flags, &stamp, 0, static_cast<UInt32>(frames),
                                         buffers.list()),
                         "render");
        });
        stamp.mSampleTime += static_cast<double>(frames);
    }
    if (notifications != 2 * static_cast<std::uint64_t>(st.iterations()))
        st.SkipWithError("the render notifications were not brought twice per call");
    samples.report_block(st, channels, frames);
}

void bm_process(benchmark::State& st, std::size_t channels, std::size_t frames) {
    Gloamer effect;
    effect.prepare({.max_frames = frames,
                    .sample_rate = rate,
                    .channels = static_cast<std::uint32_t>(channels)});
    Feed feed;
    HostBuffers buffers(channels, frames);
    qelt_core::Transport transport;
    transport.sample_rate = rate;
    bench::Samples samples;
    // The render call switches it on around process; here it stays on.
    const qelt_au::FlushToZero flush_to_zero;
    for (auto _ : st)
        samples.time(st, [&] {
            feed.copy(frames, buffers.pointers(), channels);
            effect.process(buffers.slices(), transport);
        });
    samples.report_block(st, channels, frames);
}

void register_all() {
    for (const auto& [channels, frames] :
         {std::pair<std::size_t, std::size_t>{2, 128}, {2, 512}, {64, 512}}) {
        const std::string shape =
            "/ch:" + std::to_string(channels) + "/frames:" + std::to_string(frames);
        benchmark::RegisterBenchmark(("adapter/render" + shape).c_str(), bm_render, channels,
                                     frames)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("adapter/process" + shape).c_str(), bm_process, channels,
                                     frames)
            ->UseManualTime();
    }
}

const bool registered = (register_all(), true);

} // namespace
