// What comes out for hard inputs: finite output, a non-finite sample gone by the next block, no
// subnormals after a burst, and a tail that covers the longest ring-out.
#include "rig.hpp"
#include "validate.hpp"

#include "../param_args.hpp"
#include "../text_format.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace qelt_host {
namespace {

constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr UInt32 kBlock = 512;

struct Sprinkled {
    Signal signal;
    std::size_t last = 0; // the last frame holding a sprinkled sample
};

// `signal` with `value` in place of every 97th frame of its first quarter second, and of the
// last frame of the first block and the first of the second in the last channel: the edges of a
// block and of the channels are where clearing is most easily missed. Alternating in sign, as
// either may come.
Sprinkled sprinkled(Signal signal, float value) {
    const auto stretch = static_cast<std::size_t>(0.25 * kRate);
    Sprinkled result;
    const auto put = [&](std::vector<float>& channel, std::size_t i, std::size_t& count) {
        channel[i] = count++ % 2 == 1 ? -value : value;
        result.last = std::max(result.last, i);
    };
    for (auto& channel : signal) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < stretch; i += 97)
            put(channel, i, count);
    }
    std::size_t count = 1;
    for (const std::size_t i : {std::size_t{kBlock - 1}, std::size_t{kBlock}})
        put(signal.back(), i, count);
    result.signal = std::move(signal);
    return result;
}

// Settings that push the processing to its edges: defaults, every parameter at its minimum,
// every one at its maximum, and a few drawn at random.
std::vector<std::vector<float>> corners(const std::vector<Parameter>& writable) {
    std::vector<std::vector<float>> result(3);
    for (const Parameter& p : writable) {
        result[0].push_back(p.default_value);
        result[1].push_back(p.min);
        result[2].push_back(p.max);
    }
    Dice dice(7);
    for (int i = 0; i < 4; ++i) {
        result.emplace_back();
        for (const Parameter& p : writable)
            result.back().push_back(dice.value_in(p));
    }
    return result;
}

void apply(const Unit& unit, const std::vector<Parameter>& writable,
           const std::vector<float>& values) {
    for (std::size_t i = 0; i < writable.size(); ++i)
        unit.set_parameter(writable[i].id, values[i]);
}

std::string settings_text(const Unit& unit, const std::vector<Parameter>& writable,
                          const std::vector<float>& values) {
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < writable.size(); ++i)
        if (values[i] != writable[i].default_value)
            changed.push_back(parameter_key(writable[i].name) + " " +
                              unit.text_of_value(writable[i].id, &values[i]).value_or("?"));
    return changed.empty() ? "defaults" : joined(changed, ", ");
}

struct Ring {
    double seconds = 0.0; // from the end of the burst to the last sample above -60 dB
    std::vector<float> settings;
};

// How long the output rings after a noise burst stops, to 60 dB below its peak.
double ring_out(const Subject& subject, const std::vector<float>& values, double horizon) {
    const auto writable = subject.writable();
    Rig rig(subject.component.component, kRate, subject.channels, 512);
    apply(rig.unit, writable, values);
    const auto burst = static_cast<std::size_t>(0.3 * kRate);
    const auto quiet = static_cast<std::size_t>(horizon * kRate);
    const Signal out = rig.process(
        joined(noise(subject.channels, burst, 0.5f), silence(subject.channels, quiet)), 512);
    double loudest = 0.0;
    for (const auto& channel : out)
        for (std::size_t i = 0; i < burst; ++i)
            loudest = std::max(loudest, std::fabs(static_cast<double>(channel[i])));
    const double threshold = loudest * 1e-3;
    std::size_t last = burst;
    for (const auto& channel : out)
        for (std::size_t i = burst; i < channel.size(); ++i)
            if (std::fabs(static_cast<double>(channel[i])) > threshold) last = std::max(last, i);
    return static_cast<double>(last - burst) / kRate;
}

// Coordinate ascent over each parameter's minimum, maximum, default and choices.
Ring longest_ring(const Subject& subject, double horizon) {
    const auto writable = subject.writable();
    Ring best;
    for (const Parameter& p : writable)
        best.settings.push_back(p.default_value);
    best.seconds = ring_out(subject, best.settings, horizon);
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < writable.size(); ++i) {
            std::vector<float> candidates{writable[i].min, writable[i].max,
                                          writable[i].default_value};
            for (std::size_t c = 0; c < writable[i].choices.size(); ++c)
                candidates.push_back(writable[i].min + static_cast<float>(c));
            for (const float value : candidates) {
                std::vector<float> trial = best.settings;
                trial[i] = value;
                if (const double s = ring_out(subject, trial, horizon); s > best.seconds)
                    best = {s, trial};
            }
        }
    return best;
}

} // namespace

void check_signals(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    const UInt32 ch = subject.channels;
    const auto writable = subject.writable();
    const auto settings = corners(writable);
    const std::size_t second = static_cast<std::size_t>(kRate);

    struct Input {
        const char* name;
        std::function<Signal()> make;
    };
    const std::vector<Input> inputs{
        {"silence", [&] { return silence(ch, second); }},
        {"full-scale noise", [&] { return noise(ch, second, 1.0f); }},
        {"DC at full scale", [&] { return constant(ch, second, 1.0f); }},
        {"DC at minus full scale", [&] { return constant(ch, second, -1.0f); }},
        {"impulses", [&] { return impulses(ch, second, 4801); }},
        {"very large input (noise at 1e6)", [&] { return noise(ch, second, 1e6f); }},
        {"very large input (noise at 1e30)", [&] { return noise(ch, second, 1e30f); }},
        {"subnormal input (noise at 1e-39)", [&] { return noise(ch, second, 1e-39f); }},
    };
    for (const Input& input : inputs)
        report.run(std::string("finite output: ") + input.name, [&] {
            const Signal in = input.make();
            double loudest = 0.0;
            for (std::size_t s = 0; s < settings.size(); ++s) {
                Rig rig(component, kRate, ch, kBlock);
                apply(rig.unit, writable, settings[s]);
                const Signal out = rig.process(in, kBlock);
                if (!all_finite(out))
                    return Outcome{false, "not finite at " +
                                              settings_text(rig.unit, writable, settings[s])};
                loudest = std::max(loudest, peak(out));
            }
            return Outcome{true, std::to_string(settings.size()) + " settings, peak " +
                                     (loudest > 1e3 ? short_number(static_cast<float>(loudest))
                                                    : dbfs(loudest))};
        });

    // What a broken upstream unit or a damaged file hands over. An effect with a dry path passes
    // such a sample on; what a host can rely on is that it does not outlast its block, so that
    // one bad sample does not silence the track for good.
    const std::vector<std::pair<const char*, float>> non_finite{{"NaN", kNaN}, {"infinite", kInf}};
    for (const auto& input : non_finite) // clang before 16 cannot capture a structured binding
        report.run(std::string("non-finite input does not outlast its block: ") + input.first, [&] {
            const Sprinkled in = sprinkled(noise(ch, second, 0.5f), input.second);
            const std::size_t from = (in.last / kBlock + 1) * kBlock;
            double loudest = 0.0;
            for (const auto& values : settings) {
                Rig rig(component, kRate, ch, kBlock);
                apply(rig.unit, writable, values);
                const Signal out = rig.process(in.signal, kBlock);
                for (std::size_t c = 0; c < out.size(); ++c)
                    for (std::size_t i = from; i < out[c].size(); ++i) {
                        if (!std::isfinite(out[c][i]))
                            return Outcome{false, "not finite at frame " + std::to_string(i) +
                                                      " of channel " + std::to_string(c + 1) +
                                                      " at " +
                                                      settings_text(rig.unit, writable, values) +
                                                      " (last non-finite input at frame " +
                                                      std::to_string(in.last) + ")"};
                        loudest = std::max(loudest, std::fabs(static_cast<double>(out[c][i])));
                    }
            }
            return Outcome{true, std::to_string(settings.size()) +
                                     " settings, finite from the next block on (frame " +
                                     std::to_string(from) + "), peak " + dbfs(loudest)};
        });

    report.run("no subnormal output after a loud burst and 5 s of silence", [&] {
        std::size_t subnormal = 0;
        for (const auto& values : settings) {
            Rig rig(component, kRate, ch, 512);
            apply(rig.unit, writable, values);
            const Signal out =
                rig.process(joined(noise(ch, second / 2, 1.0f), silence(ch, 5 * second)), 512);
            for (const auto& channel : out)
                for (const float x : channel)
                    if (std::fpclassify(x) == FP_SUBNORMAL) ++subnormal;
        }
        return Outcome{subnormal == 0, std::to_string(subnormal) + " subnormal samples over " +
                                           std::to_string(settings.size()) + " settings"};
    });

    report.run("tail covers the ring-out at the most resonant settings", [&] {
        const Ring ring = longest_ring(subject, 2.0);
        // The tail may follow the parameters: ask for it at the settings that ring longest,
        // after a render call has let the unit refresh it.
        Rig probe(component, kRate, ch, 512);
        apply(probe.unit, writable, ring.settings);
        probe.process(silence(ch, 512), 512);
        const auto tail = probe.unit.global<Float64>(kAudioUnitProperty_TailTime);
        return Outcome{tail >= ring.seconds,
                       "ring-out to -60 dB " + fixed(ring.seconds * 1000.0, 1) + " ms, tail " +
                           fixed(tail * 1000.0, 1) + " ms (" +
                           settings_text(probe.unit, writable, ring.settings) + ")"};
    });
}

} // namespace qelt_host
