// The render thread under a busy host: no allocation, no waiting, while another thread changes
// parameters and properties as fast as it can.
#include "rig.hpp"
#include "validate.hpp"

#include "../realtime_watch.hpp"
#include "../text_format.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qelt_host {
namespace {

// Reports a playing host at sample 0 that is not cycling. A unit may pass null for what it does
// not want, so each pointer is tested. The unnamed cycle bounds stay unwritten.
OSStatus transport(void*, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                   Float64*, Float64*) {
    if (playing != nullptr) *playing = 1;
    if (changed != nullptr) *changed = 0;
    if (sample != nullptr) *sample = 0.0;
    if (cycling != nullptr) *cycling = 0;
    return noErr;
}

OSStatus tempo(void*, Float64* beat, Float64* bpm) {
    if (beat != nullptr) *beat = 0.0;
    if (bpm != nullptr) *bpm = 120.0;
    return noErr;
}

OSStatus notified(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                  AudioBufferList*) {
    return noErr;
}

void heard(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}

// One round of what a host's other threads do: automation, preset handling, queries.
void host_round(const Unit& unit, const std::vector<Parameter>& parameters, Dice& dice) {
    for (const Parameter& p : parameters) {
        // A meter is only asked for its text. Every other parameter is written twice a round,
        // directly and as a scheduled event, each time with a fresh draw.
        if (p.is_meter()) {
            (void)unit.text_of_value(p.id, nullptr);
            continue;
        }
        (void)AudioUnitSetParameter(unit.get(), p.id, kAudioUnitScope_Global, 0, dice.value_in(p),
                                    0);
        AudioUnitParameterEvent event{};
        event.scope = kAudioUnitScope_Global;
        event.parameter = p.id;
        event.eventType = kParameterEvent_Immediate;
        event.eventValues.immediate.value = dice.value_in(p);
        (void)AudioUnitScheduleParameters(unit.get(), &event, 1);
    }
    // Procs not assigned below stay null, as does the user data, which neither callback reads.
    HostCallbackInfo callbacks{};
    callbacks.beatAndTempoProc = &tempo;
    callbacks.transportStateProc = &transport;
    (void)unit.set_property(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, callbacks);
    (void)AudioUnitAddRenderNotify(unit.get(), &notified, nullptr);
    (void)AudioUnitRemoveRenderNotify(unit.get(), &notified, nullptr);
    (void)AudioUnitAddPropertyListener(unit.get(), kAudioUnitProperty_BypassEffect, &heard,
                                       nullptr);
    (void)AudioUnitRemovePropertyListenerWithUserData(unit.get(), kAudioUnitProperty_BypassEffect,
                                                      &heard, nullptr);
    unit.set_preset_name("busy");
    // The state is read and written straight back while the other thread renders. The object must
    // outlive the call that borrows its pointer.
    const auto info = unit.class_info();
    (void)unit.set_class_info(info.get());
}

struct Measured {
    int calls = 0;
    int failed = 0;
    std::uint64_t allocations = 0, frees = 0, locks = 0, host_rounds = 0;
    double median_ms = 0.0, worst_ms = 0.0, budget_ms = 0.0;
};

Measured measure_render_thread(const Subject& subject) {
    const UInt32 ch = subject.channels;
    constexpr UInt32 kFrames = 256;
    Measured m;
    m.calls = 20000;
    // 256 frames at 48000 Hz last 1000 * 256 / 48000 = 5.33 ms, the time one call may take in real
    // time.
    m.budget_ms = 1000.0 * kFrames / 48000.0;

    Rig rig(subject.component.component, 48000.0, ch, kFrames);
    // Set after the constructor, which leaves the source with empty channels. 20000 calls of 256
    // frames take 5120000 samples per channel when each call pulls once.
    rig.source.signal = noise(ch, static_cast<std::size_t>(kFrames) * m.calls, 0.8f);
    Signal out = silence(ch, kFrames);
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    std::vector<double> durations;
    // Room for every duration up front, so push_back never reallocates on the render thread.
    durations.reserve(static_cast<std::size_t>(m.calls));
    std::atomic<bool> rendering{true};
    // The totals are differences between two readings, so the first is taken before the render
    // thread starts.
    const Watched before = watched();

    std::thread render_thread([&] {
        for (int i = 0; i < m.calls; ++i) {
            AudioUnitRenderActionFlags flags = 0;
            const auto start = std::chrono::steady_clock::now();
            OSStatus status = noErr;
            {
                // The inner scope ends the watch right after the render call and keeps the
                // bookkeeping below out of it.
                const RealtimeWatch watch;
                status = rig.render_call(kFrames, pointers.data(), &flags);
            }
            durations.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            // Only this thread writes failed and only the other writes host_rounds; both are read
            // after the join.
            if (status != noErr) ++m.failed;
        }
        rendering.store(false);
    });
    Dice dice(17);
    try {
        while (rendering.load()) {
            host_round(rig.unit, subject.parameters, dice);
            ++m.host_rounds;
        }
    } catch (...) {
        // Destroying a joinable thread would terminate the program, and this one uses locals by
        // reference. Its loop ends after a fixed number of calls, so the join returns.
        render_thread.join();
        throw;
    }
    render_thread.join();
    const Watched after = watched();

    m.allocations = after.allocations - before.allocations;
    m.frees = after.frees - before.frees;
    m.locks = after.blocking_locks - before.blocking_locks;
    std::sort(durations.begin(), durations.end());
    // Of 20000 sorted durations this takes index 10000, the upper of the middle two.
    m.median_ms = durations[durations.size() / 2];
    m.worst_ms = durations.back();
    return m;
}

} // namespace

void check_realtime(const Subject& subject, Report& report) {
    Measured m;
    std::string trouble;
    try {
        // One measurement serves both reports; an exception is kept as text so that each can fail
        // with it.
        m = measure_render_thread(subject);
    } catch (const std::exception& e) {
        trouble = e.what();
    }
    report.run("render thread allocates nothing (parameter changes from another thread)", [&] {
        // Without this, the zeros of an unfilled Measured would count as a pass.
        if (!trouble.empty()) return Outcome{false, trouble};
        return Outcome{m.allocations == 0 && m.frees == 0 && m.failed == 0,
                       std::to_string(m.allocations) + " allocations, " + std::to_string(m.frees) +
                           " frees in " + std::to_string(m.calls) + " render calls" +
                           (m.failed > 0 ? ", " + std::to_string(m.failed) + " failed" : "")};
    });
    report.run("render thread never waits (property calls from another thread)", [&] {
        if (!trouble.empty()) return Outcome{false, trouble};
        const std::string timing = "worst call " + fixed(m.worst_ms, 3) + " ms, median " +
                                   fixed(m.median_ms, 4) + " ms, against " +
                                   std::to_string(m.host_rounds) + " rounds of host calls";
        // Where lock calls can be counted, the count decides and the timing is only reported.
        // Otherwise the slowest call must stay under the budget: 5.2 ms passes, 5.4 ms fails.
        if (sees_locks())
            return Outcome{m.locks == 0,
                           std::to_string(m.locks) + " blocking lock calls; " + timing};
        return Outcome{m.worst_ms < m.budget_ms,
                       timing + " (budget " + fixed(m.budget_ms, 2) + " ms)"};
    });
}

} // namespace qelt_host
