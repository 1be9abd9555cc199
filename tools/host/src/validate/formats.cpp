// Channel configurations, sample rates, slice sizes and buffers without data.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"
#include "../text_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qelt_host {
namespace {

// Runs a component through its listed channel layouts, ordinary and extreme sample rates, maximum
// slice sizes, and buffers that arrive without memory, looking for failed calls and samples that
// are not finite. check_formats passes each test to the report as a lambda, and the tests build
// new Rig objects for their cases, so one case leaves no state behind for the next. Loops over
// cases collect what they find in a Findings object and carry on, so a single run can name several
// failing cases. render_at serves both sample rate tests, while configuration_text only shapes the
// title of the first test.
std::string configuration_text(const std::vector<std::pair<UInt32, UInt32>>& configs) {
    if (configs.empty()) return "none";
    bool matching = true;
    for (const auto& [in, out] : configs)
        matching = matching && in == out;
    // Compares just the two ends with the count, so it relies on the pairs being in ascending
    // order without repeats. Pairs 1/1 to 8/8 give 8 - 1 + 1 = 8 and read "1 to 8 in, as many
    // out"; 1/1, 2/2 and 4/4 give 4 against 3 entries and fall through to "3 pairs".
    if (matching && configs.back().first - configs.front().first + 1 == configs.size())
        return std::to_string(configs.front().first) + " to " +
               std::to_string(configs.back().first) + " in, as many out";
    return std::to_string(configs.size()) + " pairs";
}

// Renders noise at `rate` and notes what is wrong: output that is not finite, a latency or a
// tail that is not a time.
void render_at(AudioComponent component, double rate, UInt32 channels, std::size_t frames,
               Findings& problems) {
    const std::string name = short_number(static_cast<float>(rate)) + " Hz";
    Rig rig(component, rate, channels, 512);
    if (!all_finite(rig.process(noise(channels, frames, 0.9f), 512)))
        problems.add(name + ": output not finite");
    const auto tail = rig.unit.global<Float64>(kAudioUnitProperty_TailTime);
    const auto latency = rig.unit.global<Float64>(kAudioUnitProperty_Latency);
    // NaN compares false with 0, so the sign tests alone would let it through; isfinite catches it
    // and also rejects an endless tail. Zero is a valid answer for both.
    if (!std::isfinite(tail) || !std::isfinite(latency) || tail < 0 || latency < 0)
        problems.add(name + ": latency or tail not a time");
}

} // namespace

void check_formats(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    const UInt32 ch = subject.channels;

    report.run("every supported channel configuration (" +
                   configuration_text(subject.configurations) + ")",
               [&] {
                   Findings problems;
                   for (const auto& [in, out] : subject.configurations) {
                       const std::string name = std::to_string(in) + "->" + std::to_string(out);
                       try {
                           // The output count comes third and the input count last. The noise has
                           // `in` channels to match, and its 1536 frames make three blocks of 512.
                           Rig rig(component, 48000.0, out, 512, in);
                           if (!all_finite(rig.process(noise(in, 1536, 0.5f), 512)))
                               problems.add(name + ": output not finite");
                       } catch (const std::exception& e) {
                           // Turns a configuration that throws into one finding, so the remaining
                           // pairs are still tried.
                           problems.add(name + ": " + e.what());
                       }
                   }
                   return problems.outcome(std::to_string(subject.configurations.size()) +
                                           " configurations initialise and render");
               });

    constexpr std::array<double, 11> kRates{8000,  11025, 16000, 22050,  32000, 44100,
                                            48000, 88200, 96000, 176400, 192000};
    report.run("sample rates 8 kHz to 192 kHz", [&] {
        Findings problems;
        // A quarter of a second at each rate: 2000 frames at 8 kHz, 48000 at 192 kHz. The cast
        // drops the fraction, so 11025 Hz gives 2756.
        for (const double rate : kRates)
            render_at(component, rate, ch, static_cast<std::size_t>(rate / 4), problems);
        return problems.outcome(std::to_string(kRates.size()) + " rates render finite output");
    });

    // Rates hosts rarely use: whatever the format accepts must render.
    constexpr std::array<double, 10> kExtremes{1.0,      10.0,     100.0,     1000.0, 2000.0,
                                               384000.0, 768000.0, 1536000.0, 1e7,    1e9};
    report.run("very small and very large sample rates the format accepts", [&] {
        Findings problems;
        std::vector<double> accepted;
        for (const double rate : kExtremes) {
            {
                // The probe is destroyed at the end of this inner block, before render_at builds
                // its own rig. A refused format just skips the rate and is not a finding.
                const Unit probe(component);
                if (probe.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                       float_format(rate, ch)) != noErr)
                    continue;
            }
            accepted.push_back(rate);
            try {
                // An eighth of a second, held between 2048 and 48000 frames. At 1 Hz the division
                // gives 0 frames, which would test nothing, and at 1e9 Hz it gives 125 million, so
                // both ends need the limit.
                render_at(component, rate, ch,
                          std::clamp<std::size_t>(static_cast<std::size_t>(rate / 8), 2048, 48000),
                          problems);
            } catch (const std::exception& e) {
                problems.add(short_number(static_cast<float>(rate)) + " Hz: accepted, then " +
                             e.what());
            }
        }
        // kExtremes is in ascending order, so front and back are the lowest and highest accepted
        // rates. The empty case is handled first because neither may be called on an empty vector.
        return problems.outcome(
            accepted.empty() ? std::string("none accepted")
                             : std::to_string(accepted.size()) + " accepted (" +
                                   short_number(static_cast<float>(accepted.front())) + " to " +
                                   short_number(static_cast<float>(accepted.back())) +
                                   " Hz) render finite output");
    });

    constexpr std::array<UInt32, 12> kSlices{1,   2,    3,    64,   160,  441,
                                             512, 1024, 1156, 2048, 4095, 4096};
    report.run("maximum frames 1 to 4096, renders of 0, 1, odd and maximum frames", [&] {
        Findings problems;
        for (const UInt32 max : kSlices) {
            Rig rig(component, 48000.0, ch, max);
            // The four renders below ask for 0 + 1 + odd + max frames, at most 2 * max + 1, so the
            // source holds more than they use.
            rig.source.signal = noise(ch, 4 * max + 2, 0.5f);
            // The largest odd count that fits: 511 for 512, and 1 for 1.
            const UInt32 odd = max % 2 == 1 ? max : max - 1;
            Signal out = silence(ch, max);
            std::vector<float*> pointers;
            for (auto& channel : out)
                pointers.push_back(channel.data());
            // A render of 0 frames has to return noErr like the others. The four sizes run on the
            // same rig, so each one follows whatever the previous left in the unit.
            for (const UInt32 frames : {0u, 1u, odd, max}) {
                AudioUnitRenderActionFlags flags = 0;
                const OSStatus status = rig.render_call(frames, pointers.data(), &flags);
                if (status != noErr)
                    problems.add("max " + std::to_string(max) + ", " + std::to_string(frames) +
                                 " frames: " + status_text(status));
                else if (!all_finite(out))
                    problems.add("max " + std::to_string(max) + ": output not finite");
            }
        }
        return problems.outcome(std::to_string(kSlices.size()) + " slice sizes");
    });

    report.run("buffers with null data", [&] {
        Rig given(component, 48000.0, ch, 512);
        Rig lent(component, 48000.0, ch, 512);
        lent.null_data = true;
        const Signal input = noise(ch, 4096, 0.7f);
        const Signal expected = given.process(input, 512);
        const Signal got = lent.process(input, 512);
        // Tested before the comparison, because a buffer still without data is a failure whatever
        // the samples say.
        if (lent.handed_back_null) return Outcome{false, "the unit left a buffer without data"};
        const double diff = max_difference(expected, got);
        // Both rigs are new and get the same input in the same blocks, so the samples must match
        // exactly, with no tolerance.
        return Outcome{diff == 0.0, diff == 0.0 ? "the unit's own buffers, same output"
                                                : "differs from host buffers by " + fixed(diff, 9)};
    });
}

} // namespace qelt_host
