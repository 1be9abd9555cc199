// One block of process, raced against the literal reference kernel, the floor (the follower and
// the recursions alone, coefficients given) and, when built, the Faust peer, block for block on
// the same plucked riff at 48 kHz. `kernel` is Gloamer::process on the widest instruction set
// the processor has, `baseline` the kernel on the one every processor of the architecture has.
#include "blocks.hpp"
#include "floor.hpp"
#include "qelt_testing/signal.hpp"

#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer/kernel.hpp"

#include "peer.hpp"

#include <benchmark/benchmark.h>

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

// Faust renders out of place: into hot, reused buffers, as a host's would be.
class FaustEntrant {
public:
    FaustEntrant(std::size_t channels, std::size_t frames)
        : peer_(make_peer(channels)), frames_(frames), out_(channels, std::vector<float>(frames)) {
        for (auto& o : out_)
            outputs_.push_back(o.data());
    }
    [[nodiscard]] bool built() const noexcept { return peer_ != nullptr; }
    void operator()(bench::Block& b) {
        peer_->compute(static_cast<int>(frames_), b.pointers(), outputs_.data());
    }

private:
    static std::shared_ptr<faust_peer::Peer> make_peer(std::size_t channels) {
#ifdef QELT_BENCH_FAUST
        const int sample_rate = static_cast<int>(rate);
        switch (channels) {
        case 1:
            return faust_peer::make_autowah<1>(sample_rate);
        case 2:
            return faust_peer::make_autowah<2>(sample_rate);
        case 8:
            return faust_peer::make_autowah<8>(sample_rate);
        case 64:
            return faust_peer::make_autowah<64>(sample_rate);
        default:
            break;
        }
#endif
        (void)channels;
        return nullptr;
    }

    std::shared_ptr<faust_peer::Peer> peer_;
    std::size_t frames_;
    std::vector<std::vector<float>> out_;
    std::vector<float*> outputs_;
};

void race(benchmark::State& st, std::size_t channels, std::size_t frames) {
    const dsp::Controls controls = default_controls();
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

    auto baseline = std::make_shared<dsp::State>();
    baseline->reset(rate);
    r.enter("baseline", [baseline, controls](bench::Block& b) {
        benchmark::DoNotOptimize(
            dsp::kernel::process(dsp::kernel::Isa::baseline, *baseline, b.slices(), controls));
    });

    auto reference = std::make_shared<dsp::State>();
    reference->reset(rate);
    r.enter("reference", [reference, controls](bench::Block& b) {
        benchmark::DoNotOptimize(dsp::process_reference(*reference, b.slices(), controls));
    });

    auto floor = std::make_shared<bench::Floor>(riff()[0], rate, controls);
    r.enter("floor", [floor](bench::Block& b) { floor->process(b.slices(), b.position()); });

    auto faust = std::make_shared<FaustEntrant>(channels, frames);
    if (faust->built()) r.enter("faust", [faust](bench::Block& b) { (*faust)(b); });

    r.run(st);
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
