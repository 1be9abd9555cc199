// The orders and cases real hosts produce around a render call.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"
#include "../text_format.hpp"

namespace qelt_host {

// Plays the part of a host around AudioUnitRender: it changes block sizes, makes the input fail,
// asks for too many frames and passes in stale flags, then looks at the returned status, the
// samples and what the input source counted. Each test builds its own Rig, whose source stands in
// for upstream and records the pulls and whether their sizes were right. Most tests use
// render_call instead of process, because they need the raw status or the flags of a single call.
// The noise made at the top is shared by several tests and is not changed.
void check_host_cases(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    const UInt32 ch = subject.channels;
    const Signal input = noise(ch, 8192, 0.8f, 21);

    report.run("one 512-frame render equals eight 64-frame renders", [&] {
        Rig whole(component, 48000.0, ch, 512);
        Rig split(component, 48000.0, ch, 512);
        // 8192 frames make 16 renders of 512 here and 128 renders of 64 below. With an exact
        // comparison, any state that advances per block instead of per sample shows up as a
        // difference.
        const Signal a = whole.process(input, 512);
        const Signal b = split.process(input, 64);
        const double diff = max_difference(a, b);
        return Outcome{diff == 0.0, diff == 0.0 ? "16 blocks, continuous time stamps, same samples"
                                                : "differs by " + fixed(diff, 9)};
    });

    report.run("input callback sees frames x 4 bytes on every pull", [&] {
        // The limit equals the largest request in the list, so the 1024-frame call also tests the
        // full slice. The seven requests add up to 2621 frames, well within the 8192 of the input.
        Rig rig(component, 48000.0, ch, 1024);
        rig.source.signal = input;
        Signal out = silence(ch, 1024);
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        unsigned calls = 0;
        for (const UInt32 frames : {1u, 17u, 512u, 1024u, 3u, 1000u, 64u}) {
            // The host's list says nothing useful about the size: the unit sets it.
            AudioUnitRenderActionFlags flags = 0;
            check(rig.render_call(frames, pointers.data(), &flags), "AudioUnitRender");
            ++calls;
        }
        // Demands exactly one pull per render: seven calls, seven pulls. A unit that skips the
        // input or asks for it in pieces fails even when the sizes are right.
        const bool ok = rig.source.sizes_ok && rig.source.pulls == calls;
        return Outcome{ok, std::to_string(rig.source.pulls) + " pulls for " +
                               std::to_string(calls) + " render calls" +
                               (rig.source.sizes_ok ? "" : ", a pull saw the wrong size")};
    });

    report.run("input callback's error comes back out of the render call", [&] {
        Rig rig(component, 48000.0, ch, 512);
        constexpr OSStatus kUpstream = -12345;
        // The status must come back unchanged, so a unit that replaces it with an error code of
        // its own fails.
        rig.source.fail_with = kUpstream;
        Signal out = silence(ch, 512);
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = rig.render_call(512, pointers.data(), &flags);
        return Outcome{status == kUpstream, status_text(status)};
    });

    report.run("MaximumFramesPerSlice + 1 refused without pulling input", [&] {
        Rig rig(component, 48000.0, ch, 512);
        // Room for 513 frames, one over the limit, so a unit that renders them anyway still writes
        // inside the buffers.
        Signal out = silence(ch, 513);
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = rig.render_call(513, pointers.data(), &flags);
        // The code alone is not enough: a unit that pulls first and refuses afterwards has already
        // used up input that the host cannot give again.
        return Outcome{status == kAudioUnitErr_TooManyFramesToProcess && rig.source.pulls == 0,
                       status_text(status) + ", " + std::to_string(rig.source.pulls) + " pulls"};
    });

    report.run("host's and upstream's flags do not leak into the silence flag", [&] {
        Findings problems;
        // The flag reaches the unit by two routes: set in the host's argument before the call, or
        // raised by the source during the pull. Each route gets a new rig, so the first cannot
        // affect the second.
        for (const bool from_host : {true, false}) {
            Rig rig(component, 48000.0, ch, 512);
            rig.source.signal = input;
            if (!from_host) rig.source.raise_flags = kAudioUnitRenderAction_OutputIsSilence;
            Signal out = silence(ch, 512);
            std::vector<float*> pointers;
            for (auto& channel : out)
                pointers.push_back(channel.data());
            AudioUnitRenderActionFlags flags =
                from_host ? AudioUnitRenderActionFlags{kAudioUnitRenderAction_OutputIsSilence} : 0u;
            check(rig.render_call(512, pointers.data(), &flags), "AudioUnitRender");
            // The flag is wrong only beside audible samples. If the output really is silent, the
            // unit may leave it set.
            if ((flags & kAudioUnitRenderAction_OutputIsSilence) != 0 && peak(out) > 0.0)
                problems.add(std::string(from_host ? "host's" : "upstream's") +
                             " silence flag left on audible output");
        }
        return problems.outcome("cleared for audible output");
    });
}

} // namespace qelt_host
