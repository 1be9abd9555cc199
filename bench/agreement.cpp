// The long comparison: the fast kernel against the literal reference over seconds of the
// plucked riff, on every instruction-set path this processor has, at the default settings, at
// both extremes and at settings redrawn for every block. Prints the largest differences and
// fails if the audio or the memories (weighed as the output hears them) drift by more than
// 1e-5, or if the meter differs at all.
#include "gloamer_testing/controls.hpp"
#include "qelt_testing/signal.hpp"

#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer/kernel.hpp"

#include <qelt_core/flush_to_zero.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using dsp::kernel::Isa;

constexpr float rate = 48000.0f;
constexpr double tolerance = 1e-5;

// Every control at the end of its range that drives the filter hardest, and at the other.
dsp::Controls hard() {
    const auto& t = Gloamer::table;
    return {.attack = t[Gloamer::attack].min,
            .release = t[Gloamer::release].min,
            .sensitivity = t[Gloamer::sensitivity].max,
            .min_freq = t[Gloamer::min_freq].min,
            .max_freq = t[Gloamer::max_freq].max,
            .resonance = t[Gloamer::resonance].max,
            .direction = 0.0f,
            .mix = 1.0f};
}
dsp::Controls soft() {
    const auto& t = Gloamer::table;
    return {.attack = t[Gloamer::attack].max,
            .release = t[Gloamer::release].max,
            .sensitivity = t[Gloamer::sensitivity].min,
            .min_freq = t[Gloamer::min_freq].max,
            .max_freq = t[Gloamer::max_freq].min,
            .resonance = t[Gloamer::resonance].min,
            .direction = 1.0f,
            .mix = 0.5f};
}

struct Drift {
    double audio = 0.0;
    double memory = 0.0;
    bool meter_equal = true;
};

Drift compare(Isa isa, const qelt_testing::Channels& riff, std::size_t channels, std::size_t block,
              const std::function<dsp::Controls()>& controls) {
    qelt_testing::Channels want(riff.begin(), riff.begin() + static_cast<std::ptrdiff_t>(channels));
    qelt_testing::Channels got = want;
    dsp::State reference;
    dsp::State fast;
    reference.reset(rate);
    fast.reset(rate);
    Drift drift;
    std::vector<qelt_core::Slice> want_slices(channels);
    std::vector<qelt_core::Slice> got_slices(channels);
    const std::size_t frames = riff[0].size();
    for (std::size_t from = 0; from < frames; from += block) {
        const std::size_t n = std::min(block, frames - from);
        for (std::size_t c = 0; c < channels; ++c) {
            want_slices[c] = qelt_core::Slice(want[c].data() + from, n);
            got_slices[c] = qelt_core::Slice(got[c].data() + from, n);
        }
        const dsp::Controls c = controls();
        const float want_meter = dsp::process_reference(reference, want_slices, c);
        const float got_meter = dsp::kernel::process(isa, fast, got_slices, c);
        drift.meter_equal = drift.meter_equal && want_meter == got_meter;
        // The memories reach about 2 / k times the input at the centre frequency and are heard
        // through k * bp: their drift is weighed by k, as it reaches the output.
        const double k = 1.0 / std::max(static_cast<double>(c.resonance), 0.1);
        const auto heard = [k](float got_memory, float want_memory) {
            return k *
                   std::fabs(static_cast<double>(got_memory) - static_cast<double>(want_memory));
        };
        for (std::size_t ch = 0; ch < channels; ++ch) {
            drift.memory = std::max(drift.memory, heard(fast.ic1[ch], reference.ic1[ch]));
            drift.memory = std::max(drift.memory, heard(fast.ic2[ch], reference.ic2[ch]));
        }
    }
    for (std::size_t ch = 0; ch < channels; ++ch)
        for (std::size_t i = 0; i < frames; ++i)
            drift.audio = std::max<double>(
                drift.audio, static_cast<double>(std::fabs(got[ch][i] - want[ch][i])));
    return drift;
}

} // namespace

int main() {
    // As in a render call.
    const qelt_core::FlushToZero flush_to_zero;
    const qelt_testing::Channels riff = qelt_testing::plucked_notes(64, 6 * 48000, rate, 2);
    std::vector<Isa> paths;
    for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512})
        if (dsp::kernel::supported(isa)) paths.push_back(isa);

    std::printf("kernel vs reference over 6 s of the riff (max |difference|, limit %.0e)\n",
                tolerance);
    std::printf("%-9s %-9s %3s %6s %12s %12s %s\n", "path", "settings", "ch", "block", "audio",
                "memories*k", "meter");
    bool ok = true;
    for (const Isa isa : paths)
        for (const std::size_t channels : {1u, 2u, 8u, 64u})
            for (const std::size_t block : {64u, 512u, 333u}) {
                std::mt19937 random(static_cast<std::uint32_t>(channels * block));
                const struct {
                    const char* name;
                    std::function<dsp::Controls()> controls;
                } settings[] = {
                    {"default", gloamer_testing::default_controls},
                    {"hard", hard},
                    {"soft", soft},
                    {"random", [&] { return gloamer_testing::random_controls(random); }}};
                for (const auto& s : settings) {
                    const Drift d = compare(isa, riff, channels, block, s.controls);
                    const bool pass =
                        d.audio <= tolerance && d.memory <= tolerance && d.meter_equal;
                    ok = ok && pass;
                    std::printf("%-9s %-9s %3zu %6zu %12.3g %12.3g %s%s\n", dsp::kernel::name(isa),
                                s.name, channels, block, d.audio, d.memory,
                                d.meter_equal ? "equal" : "DIFFERS", pass ? "" : "  <-- FAIL");
                }
            }
    std::printf(ok ? "agreement: ok\n" : "agreement: FAILED\n");
    return ok ? 0 : 1;
}
