// Saved state, bypass and reset: what a host relies on to reopen a project and keep it quiet.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"
#include "../text_format.hpp"

#include <cstring>

namespace qelt_host {
namespace {

// Every parameter of `b` equal to that of `a`, meters aside.
void compare_values(const Unit& a, const Unit& b, const std::vector<Parameter>& writable,
                    Findings& problems) {
    // Bits are compared rather than values, so 0.0 against -0.0 counts as a change, while a NaN
    // that came back with the same bits does not.
    for (const Parameter& p : writable) {
        const float x = a.parameter(p.id);
        const float y = b.parameter(p.id);
        if (std::memcmp(&x, &y, sizeof x) != 0)
            problems.add(p.name + " " + short_number(x) + " came back as " + short_number(y));
    }
}

// Returns a shallow copy of `info` with only the subtype entry replaced, so the dictionary the
// caller holds stays as it was. `info` must be a dictionary, since the cast does not test it.
CfRef<CFPropertyListRef> with_subtype(CFPropertyListRef info, UInt32 subtype) {
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(info));
    const auto key = cf_string(kAUPresetSubtypeKey);
    // The number type below reads a signed 32-bit integer. The cast keeps all four bytes of the
    // code, even when the top bit is set.
    const auto bits = static_cast<SInt32>(subtype);
    const CfRef<CFNumberRef> value(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &bits));
    CFDictionarySetValue(copy, key.get(), value.get());
    return CfRef<CFPropertyListRef>(copy);
}

} // namespace

void check_state(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    const UInt32 ch = subject.channels;
    const auto writable = subject.writable();
    // Both rigs of a comparison are fed this one signal, so a difference in output comes from the
    // units and not from the input.
    const Signal input = noise(ch, 48000, 0.8f, 5);

    report.run("ClassInfo saved and restored into a fresh instance, identical output", [&] {
        Findings problems;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            Rig original(component, 48000.0, ch, 512);
            Dice dice(seed);
            randomise(original.unit, writable, dice);
            const auto info = original.unit.class_info();
            Rig restored(component, 48000.0, ch, 512);
            if (const OSStatus status = restored.unit.set_class_info(info.get()); status != noErr) {
                problems.add("restore refused: " + status_text(status));
                // Comparing after a refused restore would only bury the refusal under one finding
                // per parameter.
                continue;
            }
            compare_values(original.unit, restored.unit, writable, problems);
            // This is the first audio either rig processes, in equal blocks, so neither has any
            // history the other lacks. The match must be exact. Nine decimals keep even a rounding
            // step visible: 2^-24 prints as 0.000000060.
            const double diff =
                max_difference(original.process(input, 512), restored.process(input, 512));
            if (diff != 0.0) problems.add("output differs by " + fixed(diff, 9));
        }
        return problems.outcome("4 random settings, every value and sample equal");
    });

    report.run("ClassInfo set before the first initialise", [&] {
        Rig original(component, 48000.0, ch, 512);
        Dice dice(9);
        randomise(original.unit, writable, dice);
        const auto info = original.unit.class_info();

        // The order hosts use when they open a project: state first, then formats, then go.
        Rig restored(component, 48000.0, ch, 512, 0, [&](const Unit& unit) {
            check(unit.set_class_info(info.get()), "setting ClassInfo on a fresh instance");
        });
        Findings problems;
        // Read once the rig is fully set up, so a value that initialising put back to its default
        // shows here.
        compare_values(original.unit, restored.unit, writable, problems);
        const double diff =
            max_difference(original.process(input, 512), restored.process(input, 512));
        if (diff != 0.0) problems.add("output differs by " + fixed(diff, 9));
        return problems.outcome("values kept through initialise, identical output");
    });

    report.run("ClassInfo of another component refused", [&] {
        const Unit source(component);
        const auto info = source.class_info();
        // The XOR flips the lowest bit of each of the four characters, so the result can never
        // equal the real subtype: 'a' (0x61) becomes 0x60, for instance. Everything else in the
        // state stays valid, which leaves the subtype as the one reason to refuse it.
        const auto foreign =
            with_subtype(info.get(), subject.component.entry.desc.componentSubType ^ 0x01010101u);
        const Unit target(component);
        Dice dice(3);
        // The foreign state holds the values of an untouched instance. Moving the target away from
        // those makes a state that was applied in spite of an error visible.
        randomise(target, writable, dice);
        std::vector<float> before;
        for (const Parameter& p : writable)
            before.push_back(target.parameter(p.id));
        const OSStatus status = target.set_class_info(foreign.get());
        bool unchanged = true;
        for (std::size_t i = 0; i < writable.size(); ++i)
            unchanged = unchanged && target.parameter(writable[i].id) == before[i];
        // An error status alone is not enough: a unit that reports one after taking over some of
        // the values fails too.
        return Outcome{status != noErr && unchanged,
                       status == noErr ? std::string("accepted")
                                       : status_text(status) + (unchanged ? ", nothing changed"
                                                                          : ", values changed")};
    });

    report.run("bypass passes the input through", [&] {
        Rig rig(component, 48000.0, ch, 512);
        Dice dice(4);
        randomise(rig.unit, writable, dice);
        check(rig.unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                    UInt32{1}),
              "setting BypassEffect");
        // The comparison starts at the very first frame, so a delay or a fade from processed to
        // dry sound counts as a difference.
        const double diff = max_difference(input, rig.process(input, 512));
        return Outcome{diff == 0.0,
                       diff == 0.0 ? "sample for sample" : "differs by " + fixed(diff, 9)};
    });

    report.run("reset clears the tail and keeps the parameters", [&] {
        Rig used(component, 48000.0, ch, 512);
        Rig fresh(component, 48000.0, ch, 512);
        // Two dice with the same seed draw the same settings for both rigs. A single one would
        // carry on with other values for the second.
        Dice used_dice(6);
        Dice fresh_dice(6);
        (void)randomise(used.unit, writable, used_dice);
        (void)randomise(fresh.unit, writable, fresh_dice);
        // Read back from the unit instead of taken from the draw, so the comparison after the
        // reset is between two values the unit itself reported.
        std::vector<float> set;
        for (const Parameter& p : writable)
            set.push_back(used.unit.parameter(p.id));
        (void)used.process(noise(ch, 24000, 1.0f, 8), 512);
        check(AudioUnitReset(used.unit.get(), kAudioUnitScope_Global, 0), "AudioUnitReset");
        Findings problems;
        for (std::size_t i = 0; i < writable.size(); ++i)
            if (const float now = used.unit.parameter(writable[i].id); now != set[i])
                problems.add(writable[i].name + " was " + short_number(set[i]) + ", after reset " +
                             short_number(now));
        // The 4800 frames of silence (0.1 s) come first so that a leftover tail stands out on its
        // own. The noise after them shows whether older history still affects new input.
        const Signal after = joined(silence(ch, 4800), input);
        const double diff = max_difference(fresh.process(after, 512), used.process(after, 512));
        if (diff != 0.0) problems.add("differs from a fresh instance by " + fixed(diff, 9));
        return problems.outcome("renders as a fresh instance at the same settings");
    });
}

} // namespace qelt_host
