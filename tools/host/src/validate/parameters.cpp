// Parameters: every one swept over its range, wild values, and value text both ways.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"
#include "../text_format.hpp"

#include <cmath>
#include <limits>

namespace qelt_host {
namespace {

// Exercises a component's parameters as a host would: it sets them directly, converts them to text
// and back, and schedules changes and ramps, reading the value back after each step. sweep_values
// supplies the test points for both the range sweep and the text test, and close_to decides
// whether a sweep value was read back correctly. The sweep and the scheduled events also render
// noise to see that the output stays finite. The random numbers come from Dice objects built with
// fixed arguments.
bool indexed(const Parameter& p) {
    return !p.choices.empty() || p.unit == kAudioUnitParameterUnit_Indexed ||
           p.unit == kAudioUnitParameterUnit_Boolean;
}

// `count` values from min to max, evenly in the parameter's own display curve.
std::vector<float> sweep_values(const Parameter& p, int count) {
    std::vector<float> values;
    if (indexed(p)) {
        // `count` plays no part here: the list is walked in whole steps, so a range of 0 to 3
        // gives four values.
        for (float v = p.min; v <= p.max; v += 1.0f)
            values.push_back(v);
        return values;
    }
    for (int i = 0; i < count; ++i) {
        // Runs from 0 to 1 inclusive, so `count` must be at least 2 or this divides by zero. With
        // 33 points, i = 16 gives 0.5.
        const double u = static_cast<double>(i) / (count - 1);
        const double low = static_cast<double>(p.min);
        const double high = static_cast<double>(p.max);
        // On a logarithmic parameter from 20 to 20000 the midpoint is 20 * sqrt(1000), about 632,
        // where the linear formula gives 10010. The curve needs a minimum above zero to form the
        // ratio; otherwise the linear formula is used.
        values.push_back(static_cast<float>(p.is_log() && low > 0.0 ? low * std::pow(high / low, u)
                                                                    : low + u * (high - low)));
    }
    // Rounding in pow and in the conversion to float can miss the limits by a hair, so both ends
    // are replaced with the exact values.
    values.front() = p.min;
    values.back() = p.max;
    return values;
}

bool close_to(float got, float wanted) {
    // The tolerance is 1e-6 for values up to 1 and grows with larger ones: 1e-3 at 1000. A NaN
    // makes the comparison false and so never counts as close.
    return std::fabs(got - wanted) <= 1e-6f * std::max(1.0f, std::fabs(wanted));
}

} // namespace

void check_parameters(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    const UInt32 ch = subject.channels;
    // The lambdas below hold this list by reference, so they have to run before the function
    // returns.
    const auto writable = subject.writable();

    for (const Parameter& p : writable)
        report.run(
            "sweep " + p.name + " over " + short_number(p.min) + " .. " + short_number(p.max), [&] {
                Rig rig(component, 48000.0, ch, 256);
                // 1 << 20 frames are enough for 4096 blocks of 256, so an indexed parameter with
                // many steps also has noise throughout its sweep.
                rig.source.signal = noise(ch, 1 << 20, 0.5f);
                const auto values = sweep_values(p, 33);
                Signal out = silence(ch, 256);
                std::vector<float*> pointers;
                for (auto& channel : out)
                    pointers.push_back(channel.data());
                for (const float v : values) {
                    rig.unit.set_parameter(p.id, v);
                    // Read before the render: a value set directly must be visible at once and not
                    // only after the next block.
                    const float got = rig.unit.parameter(p.id);
                    // An indexed parameter may settle on the nearest whole step, so the comparison
                    // is with the rounded value.
                    if (!close_to(got, indexed(p) ? std::round(v) : v))
                        return Outcome{false, "set " + short_number(v) + ", read back " +
                                                  short_number(got)};
                    AudioUnitRenderActionFlags flags = 0;
                    check(rig.render_call(256, pointers.data(), &flags), "AudioUnitRender");
                    if (!all_finite(out))
                        return Outcome{false, "output not finite at " + short_number(v)};
                }
                return Outcome{true,
                               std::to_string(values.size()) + " values read back, output finite"};
            });

    report.run("random and non-finite values refused or clamped", [&] {
        const Unit unit(component);
        Dice dice(11);
        Findings problems;
        std::size_t tried = 0;
        constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
        constexpr float kInf = std::numeric_limits<float>::infinity();
        for (const Parameter& p : writable) {
            std::vector<float> values{kNaN,
                                      kInf,
                                      -kInf,
                                      std::numeric_limits<float>::max(),
                                      -std::numeric_limits<float>::max(),
                                      std::numeric_limits<float>::denorm_min(),
                                      -0.0f};
            // The second factor spreads the magnitudes over decades instead of crowding them near
            // the top. Draws of 0.75 and 0.5 give 0.5 * 10^4 = 5000.
            for (int i = 0; i < 100; ++i)
                values.push_back(static_cast<float>((dice.uniform() * 2.0 - 1.0) *
                                                    std::pow(10.0, dice.uniform() * 8.0)));
            for (const float v : values) {
                ++tried;
                const float before = unit.parameter(p.id);
                // Calls the API directly to keep the status, because a refusal is an acceptable
                // answer here and not an error of the test.
                const OSStatus status =
                    AudioUnitSetParameter(unit.get(), p.id, kAudioUnitScope_Global, 0, v, 0);
                const float after = unit.parameter(p.id);
                // A refusal must leave the old value in place. NaN differs from itself, so a value
                // that was NaN before and after is excepted here; the next test reports it.
                if (status != noErr && after != before &&
                    !(std::isnan(after) && std::isnan(before)))
                    problems.add(p.name + ": refused " + short_number(v) + " yet changed");
                // Applies whether the value was accepted or refused. isfinite is needed because
                // NaN passes both range comparisons.
                if (!std::isfinite(after) || after < p.min || after > p.max)
                    problems.add(p.name + ": " + short_number(v) + " left " + short_number(after));
            }
        }
        // Goes through the full list instead of `writable` to find the meters. They must neither
        // be described as writable nor accept a value, even the harmless 0.5.
        for (const Parameter& p : subject.parameters)
            if (p.is_meter()) {
                if ((p.flags & kAudioUnitParameterFlag_IsWritable) != 0)
                    problems.add(p.name + ": a read-only meter described as writable");
                ++tried;
                if (AudioUnitSetParameter(unit.get(), p.id, kAudioUnitScope_Global, 0, 0.5f, 0) ==
                    noErr)
                    problems.add(p.name + ": a read-only meter accepted a value");
            }
        return problems.outcome(std::to_string(tried) + " values, every result within range");
    });

    report.run("value text round trip", [&] {
        const Unit unit(component);
        Findings problems;
        std::size_t tried = 0;
        for (const Parameter& p : writable)
            for (float v : sweep_values(p, 21)) {
                ++tried;
                const auto text = unit.text_of_value(p.id, &v);
                if (!text) {
                    problems.add(p.name + ": no text for " + short_number(v));
                    continue;
                }
                const auto back = unit.value_of_text(p.id, *text);
                if (!back) {
                    problems.add(p.name + ": \"" + *text + "\" not read back");
                    continue;
                }
                // text_of_value takes a pointer to the value, so it gets a copy and `back` stays
                // as it was for the message.
                float again_value = *back;
                const auto again = unit.text_of_value(p.id, &again_value);
                // Compares texts and not numbers, since text may round. If 0.1234 is shown as
                // "0.12", reading that gives 0.12, which must again be shown as "0.12". A missing
                // second text also counts as different, and the message then shows it as empty.
                if (again != text)
                    problems.add(p.name + ": \"" + *text + "\" read as " + short_number(*back) +
                                 ", shown as \"" + again.value_or("") + "\"");
            }
        return problems.outcome(std::to_string(tried) + " values: text, value, same text");
    });

    report.run("scheduled parameter changes and ramps applied by the next render", [&] {
        Rig rig(component, 48000.0, subject.channels, 512);
        Dice dice(12);
        Findings problems;
        const Signal block = noise(subject.channels, 512, 0.5f);
        // All the ramps come first, then all the immediate changes, on one rig. Values therefore
        // pile up, and each render runs with the targets of earlier events still in place.
        for (const bool ramp : {true, false})
            for (const Parameter& p : writable) {
                const float target = dice.value_in(p);
                AudioUnitParameterEvent event{};
                event.scope = kAudioUnitScope_Global;
                event.element = 0;
                event.parameter = p.id;
                if (ramp) {
                    event.eventType = kParameterEvent_Ramped;
                    event.eventValues.ramp.startBufferOffset = 0;
                    // As long as the one block rendered below, so the ramp has reached its end
                    // when the value is read back. A longer ramp would still be under way.
                    event.eventValues.ramp.durationInFrames = 512;
                    // Starts from the value now in force, so the ramp begins without a jump.
                    event.eventValues.ramp.startValue = rig.unit.parameter(p.id);
                    event.eventValues.ramp.endValue = target;
                } else {
                    event.eventType = kParameterEvent_Immediate;
                    event.eventValues.immediate.bufferOffset = 0;
                    event.eventValues.immediate.value = target;
                }
                const std::string what =
                    p.name + (ramp ? " ramp to " : " change to ") + short_number(target);
                // A refused event is reported once and the rest is skipped, as its target cannot
                // be expected afterwards.
                if (const OSStatus status = AudioUnitScheduleParameters(rig.unit.get(), &event, 1);
                    status != noErr) {
                    problems.add(what + ": " + status_text(status));
                    continue;
                }
                if (!all_finite(rig.process(block, 512)))
                    problems.add(what + ": output not finite");
                // Compared exactly, unlike the sweep: the target was handed over as a float and
                // must come back as the same float.
                if (const float now = rig.unit.parameter(p.id); now != target)
                    problems.add(what + ": reads " + short_number(now) + " after the render");
            }
        // The refusal must come from the scheduling call itself, as no render follows. The test
        // relies on no parameter using this id.
        AudioUnitParameterEvent unknown{};
        unknown.scope = kAudioUnitScope_Global;
        unknown.parameter = 0x7FFFFF00;
        unknown.eventType = kParameterEvent_Immediate;
        if (AudioUnitScheduleParameters(rig.unit.get(), &unknown, 1) == noErr)
            problems.add("an event for an unknown parameter accepted");
        return problems.outcome(std::to_string(2 * writable.size()) +
                                " events, each value read back after the next render");
    });
}

} // namespace qelt_host
