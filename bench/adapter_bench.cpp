// What the adapters cost, in nanoseconds over the effect's process on the same block, each figure
// from pairs of calls timed in one loop, the order alternating, so that the load of a shared
// machine falls on both sides alike:
//
//   adapter/full          a render call with everything a host brings (the input callback, the
//                         pre- and post-render notification of a registered callback, three
//                         scheduled parameter events) against process alone;
//   adapter/input         a render call with the input callback only, against process alone;
//   adapter/events        the same render call after three scheduled parameter events against
//                         one after none: the cost of each event;
//   adapter/notification  the same render call with one render notification registered against
//                         one with none: what a notification costs (both its phases);
//   adapter/notification/more  two against one: what each further one adds;
//   lv2/run               the LV2 adapter's run, its ports at their defaults and its audio in
//                         place, against process alone: what a run costs when nothing changed.
//
// Process alone is the same instance's effect called directly (`Inner::process`, as the adapter
// calls it), on the same buffers and the same stream, with the next block copied in by the same
// code. The two sides share the effect's state and every byte of its data, so what differs is
// the adapter's work, not where each side's memory happened to lie. Run by bench/run, the AU
// instance comes from the module users install, so its render call is the module's code as
// linked there; the LV2 instance is the adapter linked into this program.
#include "component.hpp"
#include "qelt_testing/signal.hpp"
#include "timing.hpp"

#include "gloamer/gloamer.hpp"

#include <qelt_core/flush_to_zero.hpp>
#ifdef QELT_BENCH_LV2
#include <qelt_lv2/instance.hpp>
#endif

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

// The figures of pairs: a side's time against the other's, as the means of the middle half.
class Pairs {
public:
    // Times `a` and `b` once each, in alternating order; `before` runs untimed ahead of `a`,
    // `after` untimed behind it.
    template <class A, class B, class Before, class After>
    void pair(benchmark::State& st, A&& a, B&& b, Before&& before, After&& after) {
        using clock = bench::Samples::clock;
        double a_time = 0.0;
        double b_time = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == a_first_) {
                before();
                const auto start = clock::now();
                a();
                a_time = std::chrono::duration<double>(clock::now() - start).count();
                after();
            } else {
                const auto start = clock::now();
                b();
                b_time = std::chrono::duration<double>(clock::now() - start).count();
            }
        }
        a_first_ = !a_first_;
        st.SetIterationTime(a_time + b_time);
        a_.push_back(a_time);
        b_.push_back(b_time);
        percents_.push_back((a_time / b_time - 1.0) * 100.0);
        differences_.push_back((a_time - b_time) * 1e9);
    }

    // "overhead ns" and "overhead %" (both from the same pairs: a difference of two separate
    // means would not match the percentage beside it), and each side in ns per channel-frame;
    // with `per` > 1, "ns each" too, the difference shared among that many items.
    void report(benchmark::State& st, std::size_t channels, std::size_t frames,
                double per = 1.0) const {
        const double ch_frames = static_cast<double>(channels * frames);
        st.counters["a"] = middle_mean(a_) * 1e9 / ch_frames;
        st.counters["b"] = middle_mean(b_) * 1e9 / ch_frames;
        st.counters["overhead %"] = middle_mean(percents_);
        st.counters["overhead ns"] = middle_mean(differences_);
        if (per > 1.0) st.counters["ns each"] = middle_mean(differences_) / per;
    }

private:
    bool a_first_ = true;
    std::vector<double> a_;
    std::vector<double> b_;
    std::vector<double> percents_;
    std::vector<double> differences_;
};

// One AU instance with the host's input callback, its buffers, the stream and the effect.
class AuHost {
public:
    AuHost(std::size_t channels, std::size_t frames)
        : unit_(static_cast<std::uint32_t>(channels), static_cast<double>(rate), 4096, component()),
          buffers_(channels, frames), channels_(channels), frames_(frames) {
        const AURenderCallbackStruct callback{&Feed::input, &feed_};
        bench::check(AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback,
                                          kAudioUnitScope_Input, 0, &callback, sizeof callback),
                     "input callback");
        stamp_.mFlags = kAudioTimeStampSampleTimeValid;
        transport_.sample_rate = rate;
    }
    // The module users install when bench/run names it, else the adapter linked in.
    static AudioComponent component() {
        const AudioComponent installed = bench::installed_component();
        return installed != nullptr ? installed : bench::gloamer_component();
    }
    static const char* label() {
        return bench::installed_component() != nullptr ? "installed module" : "adapter linked in";
    }

    void render() {
        AudioUnitRenderActionFlags flags = 0;
        bench::check(AudioUnitRender(unit_, &flags, &stamp_, 0, static_cast<UInt32>(frames_),
                                     buffers_.list()),
                     "render");
        stamp_.mSampleTime += static_cast<double>(frames_);
    }
    // The render call switches flush-to-zero on around process and back before it returns;
    // here it is switched alike, both ways inside the timed span.
    void process() {
        const qelt_core::FlushToZero flush_to_zero;
        feed_.copy(frames_, buffers_.pointers(), channels_);
        unit_.effect().process(buffers_.slices(), transport_);
    }
    void schedule(const std::vector<AudioUnitParameterEvent>& events) {
        bench::check(
            AudioUnitScheduleParameters(unit_, events.data(), static_cast<UInt32>(events.size())),
            "schedule");
    }
    void add_notification() {
        bench::check(AudioUnitAddRenderNotify(unit_, &count_notification, &notifications_),
                     "notify");
    }
    void remove_notification() {
        bench::check(AudioUnitRemoveRenderNotify(unit_, &count_notification, &notifications_),
                     "remove notify");
    }
    [[nodiscard]] std::uint64_t notifications() const { return notifications_; }
    [[nodiscard]] AudioUnit unit() const { return unit_; }

private:
    bench::Unit unit_;
    Feed feed_;
    HostBuffers buffers_;
    std::size_t channels_;
    std::size_t frames_;
    AudioTimeStamp stamp_{};
    qelt_core::Transport transport_;
    std::uint64_t notifications_ = 0;
};

void nothing() {}

// Everything a host brings against process alone.
void bm_full(benchmark::State& st, std::size_t channels, std::size_t frames) {
    AuHost host(channels, frames);
    st.SetLabel(AuHost::label());
    host.add_notification();
    const std::vector<AudioUnitParameterEvent> events = automation();
    Pairs pairs;
    for (auto _ : st)
        pairs.pair(
            st, [&] { host.render(); }, [&] { host.process(); }, [&] { host.schedule(events); },
            nothing);
    if (host.notifications() != 2 * static_cast<std::uint64_t>(st.iterations()))
        st.SkipWithError("the render notifications were not brought twice per call");
    pairs.report(st, channels, frames);
}

// The render call with the input callback only against process alone.
void bm_input(benchmark::State& st, std::size_t channels, std::size_t frames) {
    AuHost host(channels, frames);
    st.SetLabel(AuHost::label());
    Pairs pairs;
    for (auto _ : st)
        pairs.pair(
            st, [&] { host.render(); }, [&] { host.process(); }, nothing, nothing);
    pairs.report(st, channels, frames);
}

// Three scheduled events before the render call against none.
void bm_events(benchmark::State& st, std::size_t channels, std::size_t frames) {
    AuHost host(channels, frames);
    st.SetLabel(AuHost::label());
    const std::vector<AudioUnitParameterEvent> events = automation();
    Pairs pairs;
    for (auto _ : st)
        pairs.pair(
            st, [&] { host.render(); }, [&] { host.render(); }, [&] { host.schedule(events); },
            nothing);
    pairs.report(st, channels, frames, static_cast<double>(events.size()));
}

// One registered notification against none: it is added before the one call and removed after
// it, so that each call takes up a changed registration, as the other does after the removal.
void bm_notification(benchmark::State& st, std::size_t channels, std::size_t frames) {
    AuHost host(channels, frames);
    st.SetLabel(AuHost::label());
    Pairs pairs;
    for (auto _ : st)
        pairs.pair(
            st, [&] { host.render(); }, [&] { host.render(); }, [&] { host.add_notification(); },
            [&] { host.remove_notification(); });
    if (host.notifications() != 2 * static_cast<std::uint64_t>(st.iterations()))
        st.SkipWithError("the render notification was not brought twice per call");
    pairs.report(st, channels, frames);
}

// A second notification against the first alone, which stays registered throughout.
void bm_more_notifications(benchmark::State& st, std::size_t channels, std::size_t frames) {
    AuHost host(channels, frames);
    st.SetLabel(AuHost::label());
    std::uint64_t first = 0;
    bench::check(AudioUnitAddRenderNotify(host.unit(), &count_notification, &first), "notify");
    Pairs pairs;
    for (auto _ : st)
        pairs.pair(
            st, [&] { host.render(); }, [&] { host.render(); }, [&] { host.add_notification(); },
            [&] { host.remove_notification(); });
    if (first != 4 * static_cast<std::uint64_t>(st.iterations()))
        st.SkipWithError("the first render notification was not brought in every phase");
    pairs.report(st, channels, frames);
}

#ifdef QELT_BENCH_LV2
// The LV2 adapter linked in, over an effect whose process the other side calls directly: its
// controls at their defaults and never changed, its audio in place in the same buffers.
void bm_lv2_run(benchmark::State& st, std::size_t channels, std::size_t frames) {
    auto made = std::make_unique<qelt_core::PluginInner<Gloamer>>();
    qelt_core::Inner& effect = *made;
    const auto count = static_cast<std::uint32_t>(channels);
    qelt_lv2::Instance instance(std::move(made), count, false, rate, nullptr, "urn:bench:state");
    const auto ports = qelt_lv2::Ports::of(Gloamer::table, count, false);
    std::vector<float> controls(ports.controls);
    for (std::uint32_t i = 0; i < ports.controls; ++i) {
        controls[i] = Gloamer::table[i].default_value;
        instance.connect(i, &controls[i]);
    }
    float enabled = 1.0f;
    instance.connect(ports.enabled(), &enabled);
    HostBuffers buffers(channels, frames);
    for (std::uint32_t c = 0; c < count; ++c) {
        instance.connect(ports.input(c), buffers.pointers()[c]);
        instance.connect(ports.output(c), buffers.pointers()[c]);
    }
    instance.activate();
    Feed feed;
    qelt_core::Transport transport;
    transport.sample_rate = rate;
    Pairs pairs;
    for (auto _ : st)
        pairs.pair(
            st,
            [&] {
                feed.copy(frames, buffers.pointers(), channels);
                instance.run(static_cast<std::uint32_t>(frames));
            },
            [&] {
                const qelt_core::FlushToZero flush_to_zero;
                feed.copy(frames, buffers.pointers(), channels);
                effect.process(buffers.slices(), transport);
            },
            nothing, nothing);
    st.SetLabel("adapter linked in");
    pairs.report(st, channels, frames);
}
#endif

void register_all() {
    const auto add = [](const char* what, auto function, std::size_t channels, std::size_t frames) {
        const std::string name = std::string(what) + "/ch:" + std::to_string(channels) +
                                 "/frames:" + std::to_string(frames);
        benchmark::RegisterBenchmark(name.c_str(), function, channels, frames)->UseManualTime();
    };
    for (const auto& [channels, frames] :
         {std::pair<std::size_t, std::size_t>{2, 32}, {2, 128}, {2, 512}, {64, 512}})
        add("adapter/full", bm_full, channels, frames);
    add("adapter/input", bm_input, 2, 32);
    add("adapter/events", bm_events, 2, 32);
    add("adapter/notification", bm_notification, 2, 32);
    add("adapter/notification/more", bm_more_notifications, 2, 32);
#ifdef QELT_BENCH_LV2
    add("lv2/run", bm_lv2_run, 2, 32);
    add("lv2/run", bm_lv2_run, 2, 128);
#endif
}

const bool registered = (register_all(), true);

} // namespace
