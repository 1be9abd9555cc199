// One block of process, raced block for block on the same plucked riff at 48 kHz against the
// literal reference (`reference`) and, when faust is installed, the same algorithm written in
// Faust (`faust`) and Faust's per-channel ve.autowah (`autowah`). `kernel` is Gloamer::process
// on the widest instruction set the processor has; every narrower path it has races under its
// own name ("baseline": the one every processor of the architecture has).
#include "blocks.hpp"
#include "gloamer_testing/controls.hpp"
#include "qelt_testing/signal.hpp"

#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer/kernel.hpp"

#include "peer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float rate = 48000.0f;
constexpr std::size_t channel_counts[] = {1, 2, 8, 64};
constexpr std::size_t block_sizes[] = {32, 128, 512, 4096};

const qelt_testing::Channels& riff() {
    static const qelt_testing::Channels signal = qelt_testing::plucked_notes(64, 2 * 48000, rate);
    return signal;
}

enum class Algorithm { envelope_filter, autowah };

// Faust renders out of place: into hot, reused buffers, as a host's would be.
class FaustEntrant {
public:
    FaustEntrant(Algorithm algorithm, std::size_t channels, std::size_t frames)
        : peer_(make_peer(algorithm, channels)), frames_(frames),
          out_(channels, std::vector<float>(frames)) {
        for (auto& o : out_)
            outputs_.push_back(o.data());
    }
    [[nodiscard]] bool built() const noexcept { return peer_ != nullptr; }

    // The largest difference from the literal reference over the first second of the riff, in
    // blocks of this race's size, from a fresh start; for a check that the peer computes what
    // the effect computes (Faust reorders the arithmetic, so not bit for bit).
    static float distance(Algorithm algorithm, std::size_t channels, std::size_t frames) {
        FaustEntrant peer(algorithm, channels, frames);
        dsp::State state;
        state.reset(rate);
        bench::Block block(channels, frames);
        float largest = 0.0f;
        for (std::size_t at = 0; at + frames <= 48000; at += frames) {
            block.fill(riff(), at);
            peer(block);
            (void)dsp::process_reference(state, block.slices(),
                                         gloamer_testing::default_controls());
            for (std::size_t c = 0; c < channels; ++c)
                for (std::size_t i = 0; i < frames; ++i)
                    largest = std::max(largest, std::fabs(peer.out_[c][i] - block.slices()[c][i]));
        }
        return largest;
    }
    void operator()(bench::Block& b) {
        peer_->compute(static_cast<int>(frames_), b.pointers(), outputs_.data());
    }

private:
    static std::shared_ptr<faust_peer::Peer> make_peer(Algorithm algorithm, std::size_t channels) {
#ifdef QELT_BENCH_FAUST
        const int sample_rate = static_cast<int>(rate);
        const bool same = algorithm == Algorithm::envelope_filter;
        switch (channels) {
        case 1:
            return same ? faust_peer::make_envelope_filter<1>(sample_rate)
                        : faust_peer::make_autowah<1>(sample_rate);
        case 2:
            return same ? faust_peer::make_envelope_filter<2>(sample_rate)
                        : faust_peer::make_autowah<2>(sample_rate);
        case 8:
            return same ? faust_peer::make_envelope_filter<8>(sample_rate)
                        : faust_peer::make_autowah<8>(sample_rate);
        case 64:
            return same ? faust_peer::make_envelope_filter<64>(sample_rate)
                        : faust_peer::make_autowah<64>(sample_rate);
        default:
            break;
        }
#endif
        (void)algorithm;
        (void)channels;
        return nullptr;
    }

    std::shared_ptr<faust_peer::Peer> peer_;
    std::size_t frames_;
    std::vector<std::vector<float>> out_;
    std::vector<float*> outputs_;
};

void race(benchmark::State& st, std::size_t channels, std::size_t frames) {
    const dsp::Controls controls = gloamer_testing::default_controls();
    bench::Race r(riff(), channels, frames);

    // Gloamer::process, the parameters read and the meter written as the adapter's call does.
    auto effect = std::make_shared<Gloamer>();
    effect->prepare({.max_frames = frames,
                     .sample_rate = rate,
                     .channels = static_cast<std::uint32_t>(channels)});
    r.enter("kernel", [effect](bench::Block& b) {
        qelt_core::Transport transport;
        transport.sample_rate = rate;
        effect->process(b.slices(), transport);
    });

    // Every narrower path the processor has, under its own name.
    using dsp::kernel::Isa;
    for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
        if (isa == dsp::kernel::widest() || !dsp::kernel::supported(isa)) continue;
        auto state = std::make_shared<dsp::State>();
        state->reset(rate);
        r.enter(dsp::kernel::name(isa), [isa, state, controls](bench::Block& b) {
            benchmark::DoNotOptimize(dsp::kernel::process(isa, *state, b.slices(), controls));
        });
    }

    auto reference = std::make_shared<dsp::State>();
    reference->reset(rate);
    r.enter("reference", [reference, controls](bench::Block& b) {
        benchmark::DoNotOptimize(dsp::process_reference(*reference, b.slices(), controls));
    });

    auto faust = std::make_shared<FaustEntrant>(Algorithm::envelope_filter, channels, frames);
    if (faust->built()) {
        if (FaustEntrant::distance(Algorithm::envelope_filter, channels, frames) > 1e-4f) {
            st.SkipWithError("the Faust peer does not compute the effect's algorithm");
            return;
        }
        r.enter("faust", [faust](bench::Block& b) { (*faust)(b); });
    }
    auto autowah = std::make_shared<FaustEntrant>(Algorithm::autowah, channels, frames);
    if (autowah->built()) r.enter("autowah", [autowah](bench::Block& b) { (*autowah)(b); });

    r.run(st);
    // Asked here, not while benchmarks register: the kernel chooses its path as it is loaded.
    st.SetLabel(std::string("kernel path ") + dsp::kernel::name(dsp::kernel::widest()));
}

void register_all() {
    for (std::size_t channels : channel_counts)
        for (std::size_t frames : block_sizes) {
            const std::string name =
                "process/ch:" + std::to_string(channels) + "/frames:" + std::to_string(frames);
            benchmark::RegisterBenchmark(name.c_str(), race, channels, frames)->UseManualTime();
        }
}

const bool registered = (register_all(), true);

} // namespace
