// Where a block's time goes: each stage of the kernel alone over chunks of the riff, in ns per
// frame. The follower's chain, the coefficients and the recursions are the parts the kernel is
// built around; the sum is more than a block costs, because the follower's chain runs beside
// the recursions there.
#include "gloamer_testing/controls.hpp"
#include "qelt_testing/signal.hpp"

#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer/kernel.hpp"

#include <qelt_core/flush_to_zero.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using dsp::kernel::chunk;

constexpr float rate = 48000.0f;

const qelt_testing::Channels& riff() {
    static const qelt_testing::Channels signal = qelt_testing::plucked_notes(64, 48000, rate, 3);
    return signal;
}

dsp::Coefficients default_coefficients() {
    return dsp::coefficients(gloamer_testing::default_controls(), rate);
}

// A chunk of the riff's channels in hot buffers, refilled (untimed) from a moving position.
struct Chunk {
    explicit Chunk(std::size_t channels) : data(channels, std::vector<float>(chunk)) {
        for (auto& d : data)
            slices.emplace_back(d);
    }
    // The views follow the buffers.
    Chunk(const Chunk& other) : Chunk(other.data.size()) {}
    void fill(std::size_t position) {
        for (std::size_t c = 0; c < data.size(); ++c)
            for (std::size_t i = 0; i < chunk; ++i)
                data[c][i] = riff()[c][position + i];
    }
    qelt_testing::Channels data;
    std::vector<qelt_core::Slice> slices;
    std::vector<float> level; // the stage's own input, where it needs one
};

// Runs `stage` on batches of 16 successive chunks, each made ready by `prepare` (untimed);
// reports the median batch in ns per frame.
template <class Prepare, class Stage>
void per_frame(benchmark::State& st, std::size_t channels, Prepare&& prepare, Stage&& stage) {
    using clock = std::chrono::steady_clock;
    constexpr std::size_t batch = 16;
    const qelt_core::FlushToZero flush_to_zero;
    std::vector<Chunk> chunks(batch, Chunk(channels));
    std::vector<double> per_frame_ns;
    std::size_t position = 0;
    for (auto _ : st) {
        for (Chunk& c : chunks) {
            position = position + 2 * chunk > riff()[0].size() ? 0 : position + chunk;
            c.fill(position);
            prepare(c);
        }
        const auto start = clock::now();
        for (Chunk& c : chunks)
            stage(c);
        const auto stop = clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        st.SetIterationTime(seconds);
        per_frame_ns.push_back(seconds * 1e9 / (batch * chunk));
    }
    const auto middle = per_frame_ns.begin() + static_cast<std::ptrdiff_t>(per_frame_ns.size() / 2);
    std::nth_element(per_frame_ns.begin(), middle, per_frame_ns.end());
    st.counters["ns/frame"] = *middle;
}

const auto nothing = [](Chunk&) {};

// The peaks and the level's chain, alone.
void bm_follow(benchmark::State& st) {
    const dsp::Coefficients co = default_coefficients();
    alignas(64) float peak[chunk];
    alignas(64) float level[chunk];
    dsp::kernel::Follower f{.peak = peak, .level = level, .a_att = co.a_att, .a_rel = co.a_rel};
    per_frame(st, 1, nothing, [&](Chunk& c) {
        dsp::kernel::peaks(c.slices, 1, 0, chunk, peak);
        f.n = chunk;
        dsp::kernel::follow(f);
        benchmark::DoNotOptimize(f.env);
    });
}

// Every frame's power, tangent and rows from the levels of one chunk.
void bm_sweep(benchmark::State& st) {
    const dsp::Coefficients co = default_coefficients();
    alignas(64) float peak[chunk];
    dsp::kernel::Rows rows;
    dsp::kernel::Follower f{.peak = peak, .a_att = co.a_att, .a_rel = co.a_rel};
    per_frame(
        st, 1,
        [&](Chunk& c) {
            c.level.resize(chunk);
            f.level = c.level.data();
            dsp::kernel::peaks(c.slices, 1, 0, chunk, peak);
            f.n = chunk;
            dsp::kernel::follow(f);
        },
        [&](Chunk& c) {
            dsp::kernel::sweep(co, rate, c.level.data(), chunk, rows);
            benchmark::DoNotOptimize(rows);
        });
}

// The channels' recursions alone, over fixed coefficients.
void bm_filter(benchmark::State& st, std::size_t channels) {
    const dsp::Coefficients co = default_coefficients();
    dsp::State state;
    state.reset(rate);
    dsp::kernel::Rows rows;
    alignas(64) float level[chunk];
    for (std::size_t i = 0; i < chunk; ++i)
        level[i] = 0.05f * static_cast<float>(i % 16);
    dsp::kernel::sweep(co, rate, level, chunk, rows);
    dsp::kernel::Follower none{};
    per_frame(st, channels, nothing, [&](Chunk& c) {
        dsp::kernel::filter(state, c.slices, channels, 0, chunk, rows, co, none);
    });
}

void register_all() {
    benchmark::RegisterBenchmark("stage/follower", bm_follow)->UseManualTime();
    benchmark::RegisterBenchmark("stage/coefficients", bm_sweep)->UseManualTime();
    for (const std::size_t channels : {1u, 2u, 8u, 64u})
        benchmark::RegisterBenchmark(("stage/recursions/ch:" + std::to_string(channels)).c_str(),
                                     bm_filter, channels)
            ->UseManualTime();
}

const bool registered = (register_all(), true);

} // namespace
