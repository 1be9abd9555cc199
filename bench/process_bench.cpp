// One block of process, raced in one run against the literal reference kernel, the floor (the
// follower and the recursions alone, coefficients given) and, when built, the Faust peer; all
// on the same plucked riff at 48 kHz. `kernel` is Gloamer::process on the widest instruction set
// the processor has, `baseline` the kernel on the one every processor of the architecture has.
#include "blocks.hpp"
#include "floor.hpp"
#include "signal.hpp"

#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer/kernel.hpp"

#ifdef QELT_BENCH_FAUST
#include "peer.hpp"
#endif

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float rate = 48000.0f;
constexpr std::size_t channel_counts[] = {1, 2, 8, 64};
constexpr std::size_t block_sizes[] = {32, 128, 512, 4096};

const bench::Channels& riff() {
    static const bench::Channels signal = bench::plucked_notes(64, 2 * 48000, rate);
    return signal;
}

dsp::Controls default_controls() {
    const auto& t = Gloamer::table;
    return {.attack = t[Gloamer::attack].default_value,
            .release = t[Gloamer::release].default_value,
            .sensitivity = t[Gloamer::sensitivity].default_value,
            .min_freq = t[Gloamer::min_freq].default_value,
            .max_freq = t[Gloamer::max_freq].default_value,
            .resonance = t[Gloamer::resonance].default_value,
            .direction = t[Gloamer::direction].default_value,
            .mix = t[Gloamer::mix].default_value};
}

void bm_kernel(benchmark::State& st, std::size_t channels, std::size_t frames) {
    bench::Blocks blocks(riff(), channels, frames);
    Gloamer effect;
    effect.prepare({.max_frames = frames,
                    .sample_rate = rate,
                    .channels = static_cast<std::uint32_t>(channels)});
    qelt_core::Transport transport;
    transport.sample_rate = rate;
    blocks.run(st, [&](bench::Block& b) { effect.process(b.slices(), transport); });
}

void bm_reference(benchmark::State& st, std::size_t channels, std::size_t frames) {
    bench::Blocks blocks(riff(), channels, frames);
    dsp::State state;
    state.reset(rate);
    const dsp::Controls controls = default_controls();
    blocks.run(st, [&](bench::Block& b) {
        benchmark::DoNotOptimize(dsp::process_reference(state, b.slices(), controls));
    });
}

// The kernel confined to the instruction set every processor of the architecture has.
void bm_baseline(benchmark::State& st, std::size_t channels, std::size_t frames) {
    bench::Blocks blocks(riff(), channels, frames);
    dsp::State state;
    state.reset(rate);
    const dsp::Controls controls = default_controls();
    blocks.run(st, [&](bench::Block& b) {
        benchmark::DoNotOptimize(
            dsp::kernel::process(dsp::kernel::Isa::baseline, state, b.slices(), controls));
    });
}

void bm_floor(benchmark::State& st, std::size_t channels, std::size_t frames) {
    bench::Blocks blocks(riff(), channels, frames);
    bench::Floor floor(riff()[0], rate, default_controls());
    blocks.run(st, [&](bench::Block& b) { floor.process(b.slices(), b.position()); });
}

#ifdef QELT_BENCH_FAUST
std::unique_ptr<faust_peer::Peer> make_peer(std::size_t channels) {
    switch (channels) {
    case 1:
        return faust_peer::make_autowah<1>(static_cast<int>(rate));
    case 2:
        return faust_peer::make_autowah<2>(static_cast<int>(rate));
    case 8:
        return faust_peer::make_autowah<8>(static_cast<int>(rate));
    case 64:
        return faust_peer::make_autowah<64>(static_cast<int>(rate));
    default:
        return nullptr;
    }
}

void bm_faust(benchmark::State& st, std::size_t channels, std::size_t frames) {
    bench::Blocks blocks(riff(), channels, frames);
    const std::unique_ptr<faust_peer::Peer> peer = make_peer(channels);
    // Faust renders out of place; the outputs are hot, reused buffers, as a host's would be.
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    std::vector<float*> outputs;
    for (auto& o : out)
        outputs.push_back(o.data());
    blocks.run(st, [&](bench::Block& b) {
        peer->compute(static_cast<int>(frames), b.pointers(), outputs.data());
    });
}
#endif

void register_all() {
    using Body = void (*)(benchmark::State&, std::size_t, std::size_t);
    struct Variant {
        const char* name;
        Body body;
    };
    const Variant variants[] = {
        {"kernel", bm_kernel},       {"baseline", bm_baseline},
        {"reference", bm_reference}, {"floor", bm_floor},
#ifdef QELT_BENCH_FAUST
        {"faust", bm_faust},
#endif
    };
    for (const Variant& v : variants)
        for (std::size_t channels : channel_counts)
            for (std::size_t frames : block_sizes) {
                const std::string name = std::string("process/") + v.name +
                                         "/ch:" + std::to_string(channels) +
                                         "/frames:" + std::to_string(frames);
                benchmark::RegisterBenchmark(name.c_str(), v.body, channels, frames)
                    ->UseManualTime();
            }
}

const bool registered = (register_all(), true);

} // namespace
