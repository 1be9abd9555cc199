// Opening, closing and initialising instances, one at a time and many at once.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"
#include "../text_format.hpp"

#include <chrono>
#include <memory>

namespace qelt_host {
namespace {

// Times how long instances take to open and close, and checks that they refuse to render too
// early, survive being initialised again, and do not disturb each other in numbers. Bare Unit
// objects serve where an uninitialised instance is wanted, and Rig objects where audio has to
// flow. The cold time is read from the subject and not measured here, since a later open could no
// longer count as the first. The warm test takes its own times with the steady clock, which
// changes to the system time do not affect.
double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

void check_lifecycle(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;

    // Limits far above any sound component, under valgrind too: a host scanning a folder of
    // components waits on each open, and one that takes this long stalls the scan.
    constexpr double kColdLimitMs = 500.0;
    constexpr double kWarmLimitMs = 50.0;

    report.run("open and close, cold", [&] {
        return Outcome{subject.cold_open_ms < kColdLimitMs, fixed(subject.cold_open_ms, 3) +
                                                                " ms (limit " +
                                                                fixed(kColdLimitMs, 0) + " ms)"};
    });

    report.run("open and close, warm (200 times)", [&] {
        // Each pass creates a Unit in a scope of its own and destroys it there, so the time covers
        // closing as well as opening.
        const auto start = std::chrono::steady_clock::now();
        int opened = 0;
        // Stops once the mean of at least 5 is over the limit: a slow component fails quickly.
        while (opened < 200) {
            { const Unit unit(component); }
            ++opened;
            // At 60 ms each the loop ends after 5 passes, about 0.3 s, instead of 12 s for all
            // 200. Waiting for five keeps one slow open from deciding the result.
            if (opened >= 5 && milliseconds_since(start) / opened > kWarmLimitMs) break;
        }
        const double each = milliseconds_since(start) / opened;
        return Outcome{each <= kWarmLimitMs,
                       fixed(each, 3) + " ms each" +
                           (opened < 200 ? " over the first " + std::to_string(opened) : "") +
                           " (limit " + fixed(kWarmLimitMs, 0) + " ms)"};
    });

    report.run("render before initialise is refused", [&] {
        const Unit unit(component);
        // One block holds every channel, 64 samples apiece: with two channels it has 128 floats
        // and channel 1 starts at 64. It must not be resized once the pointers are taken.
        std::vector<float> room(64 * subject.channels);
        BufferList list(subject.channels);
        std::vector<float*> out;
        for (UInt32 c = 0; c < subject.channels; ++c)
            out.push_back(room.data() + 64 * c);
        list.point(out, 0, 64);
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp time{};
        // Marks the sample time as the one valid field; its value stays 0 from the initialisation
        // above.
        time.mFlags = kAudioTimeStampSampleTimeValid;
        const OSStatus status = AudioUnitRender(unit.get(), &flags, &time, 0, 64, list.get());
        // Any error will do, since the test asks for a refusal and not for a particular code.
        return Outcome{status != noErr, status_text(status)};
    });

    report.run("initialise, uninitialise and initialise again", [&] {
        Rig rig(component, 48000.0, subject.channels, 512);
        const Signal input = noise(subject.channels, 2048, 0.5f);
        const Signal first = rig.process(input, 512);
        // The unit is already initialised here, and the repeated calls in both directions go
        // through the same check as the necessary ones. The last call must be an initialise,
        // because the render after it needs an initialised unit.
        check(AudioUnitInitialize(rig.unit.get()), "a second AudioUnitInitialize");
        check(AudioUnitUninitialize(rig.unit.get()), "AudioUnitUninitialize");
        check(AudioUnitUninitialize(rig.unit.get()), "a second AudioUnitUninitialize");
        check(AudioUnitInitialize(rig.unit.get()), "AudioUnitInitialize after uninitialising");
        const Signal again = rig.process(input, 512);
        // Only finiteness is judged. The two renders are not compared with each other, so a unit
        // may carry state across without failing here.
        const bool before = all_finite(first), after = all_finite(again);
        std::string found = "both renders finite";
        if (!before)
            found = after ? "the first render is not finite" : "neither render is finite";
        else if (!after)
            found = "the render after initialising again is not finite";
        return Outcome{before && after, found};
    });

    report.run("many instances at once (64, initialised, rendering)", [&] {
        // Held by pointer, so that growing the vector leaves each Rig at its address.
        std::vector<std::unique_ptr<Rig>> rigs;
        for (int i = 0; i < 64; ++i)
            rigs.push_back(std::make_unique<Rig>(component, 48000.0, subject.channels, 256));
        const Signal input = noise(subject.channels, 1024, 0.5f);
        // Interleave the instances' blocks, as a host running several tracks does.
        std::vector<Signal> outputs(rigs.size(), silence(subject.channels, 1024));
        for (auto& rig : rigs)
            rig->source.signal = input;
        std::vector<float*> out(subject.channels);
        // Four rounds of 256 frames, and in each round all the instances render once. State shared
        // between instances would be overwritten by the next one and show up in the comparison
        // below.
        for (std::size_t start = 0; start < 1024; start += 256)
            for (std::size_t r = 0; r < rigs.size(); ++r) {
                // The pointers are set again for each instance and round; in the third round
                // `start` is 512, so the block lands behind the 512 frames already written.
                for (UInt32 c = 0; c < subject.channels; ++c)
                    out[c] = outputs[r][c].data() + start;
                AudioUnitRenderActionFlags flags = 0;
                check(rigs[r]->render_call(256, out.data(), &flags), "AudioUnitRender");
            }
        // Same input and same settings must give the same samples. Comparing each output with the
        // first is enough, because outputs equal to the first are equal to each other.
        double spread = 0.0;
        for (const Signal& output : outputs)
            spread = std::max(spread, max_difference(output, outputs.front()));
        return Outcome{spread == 0.0,
                       "64 instances, largest difference between them " + fixed(spread, 9)};
    });
}

} // namespace qelt_host
