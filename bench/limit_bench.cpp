// The measured limit: what a block cannot cost less than on this machine, whatever the code,
// as long as it does the kernel's arithmetic in its order (the block algorithm's, with the
// filter update multiplied out as dsp::kernel::update has it, its products and sums fused
// where the kernel fuses them, on the instruction sets with FMA; no other contraction, no
// further reassociation). Four things bound it, each measured here alone:
//
//   follower     the level's chain, one frame after the other: compare, select, subtract,
//                multiply, add, each waiting for the one before;
//   recursion    one channel's filter update, frame after frame: the latency of its longest
//                chain through ic1 and ic2 (channels run side by side, so this holds for any
//                count);
//   coefficients every frame's power and tangent and its rows, vectorised over frames (on
//                x86-64 with glibc through libmvec's exp2f and tanf, elsewhere through
//                vector_math.hpp's own, as the kernel makes them), per frame;
//   filter       the arithmetic of every channel-frame (the peak's abs and max and the filter
//                update), with the channels in vector lanes and their memories in registers,
//                per frame of one vector of W channels, for every width W;
//   movement     what a host's planar buffers force besides: W channels' samples read, turned
//                into channel lanes and back through the kernel's own transposes at its
//                widths, and written, per frame of one vector of W channels.
//
// Each runs on every instruction set the processor has; the first three report the fastest.
// bench/report.py combines them per channel count C: the chains can overlap the arithmetic,
// and the two kinds of arithmetic share the same units, so per frame
//   limit(C) = max(follower, recursion, coefficients + min over W of ceil(C / W) * filter(W)),
// and the limit that counts what a host forces adds movement(W) to filter(W).
#include <gloamer/kernel.hpp>
#include <gloamer/vector_math.hpp>
#include <qelt_core/flush_to_zero.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define LIMIT_X86 1
#define LIMIT_TARGET(isa) __attribute__((target(isa)))
#endif

namespace {

constexpr float rate = 48000.0f;
constexpr float pi = 3.14159274f;
// Block constants at the effect's defaults (resonance 4, mix 1, 5 ms attack, 150 ms release).
constexpr float k = 0.25f;
// Read once per call, as the effect reads its control: a constant 1 would let the compiler drop
// the mix's multiply, which no block with a control it cannot see ahead of time may drop.
volatile float block_mix = 1.0f;
const float a_att = std::exp(-1.0f / (rate * 0.005f));
const float a_rel = std::exp(-1.0f / (rate * 0.150f));
constexpr float gain = 3.98107171f; // 12 dB
constexpr float min_freq = 300.0f;
constexpr float ratio = 2500.0f / 300.0f;
constexpr float f_limit = 0.45f * rate;

// Frames per timed pass, and per chunk of the coefficients and the filter (which stay in L1).
constexpr std::size_t pass = 4096;
constexpr std::size_t chunk = 64;

// GCC drops a vector attribute on an alias template, so the widths are spelt out.
template <std::size_t W>
struct VecOf;
template <>
struct VecOf<4> {
    using type = float __attribute__((vector_size(16)));
};
template <>
struct VecOf<8> {
    using type = float __attribute__((vector_size(32)));
};
template <>
struct VecOf<16> {
    using type = float __attribute__((vector_size(64)));
};
template <std::size_t W>
using Vec = typename VecOf<W>::type;

// By reference: a vector returned by value would change the ABI between instruction sets.
template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(float* p, const V& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// ---- The bodies, compiled once per instruction set below ----------------------------------

// The level's chain; the select is a vector mask (lane 0 carries the frame), as a branch would
// be mispredicted with every swing of the waveform.
[[gnu::always_inline]] inline float follower_body(const float* peak, std::size_t n,
                                                  float env) noexcept {
    using F4 = Vec<4>;
    const F4 attack = F4{} + a_att;
    const F4 release = F4{} + a_rel;
    F4 e = F4{} + env;
    for (std::size_t i = 0; i < n; ++i) {
        const F4 p = F4{} + peak[i];
        const F4 coefficient = p > e ? attack : release;
        e = p + (e - p) * coefficient;
    }
    return e[0];
}

struct Memories {
    float ic1 = 0.0f;
    float ic2 = 0.0f;
};

// One channel's update over fixed coefficients, in place.
template <bool Fuse>
[[gnu::always_inline]] inline void recursion_body(float* x, std::size_t n, float keep,
                                                  float twice_a2, float twice_a3,
                                                  Memories& m) noexcept {
    const float mix = block_mix;
    float ic1 = m.ic1;
    float ic2 = m.ic2;
    for (std::size_t i = 0; i < n; ++i)
        dsp::kernel::update<Fuse>(x[i], ic1, ic2, keep, twice_a2, twice_a3, 0.5f * k, mix);
    m.ic1 = ic1;
    m.ic2 = ic2;
}

struct Rows {
    alignas(64) float keep[chunk];
    alignas(64) float twice_a2[chunk];
    alignas(64) float twice_a3[chunk];
};

// Every frame's coefficients from its level, for a chunk.
template <std::size_t W>
[[gnu::always_inline]] inline void coefficients_body(const float* level, Rows& rows) noexcept {
    const double log2_ratio = std::log2(static_cast<double>(ratio));
#pragma omp simd simdlen(W)
    for (std::size_t j = 0; j < chunk; ++j) {
        const float scaled = gain * level[j];
        const float lower = scaled > 0.0f ? scaled : 0.0f;
        const float u = lower < 1.0f ? lower : 1.0f;
        const float power =
            dsp::vector_math::power_of_exponent(static_cast<double>(u) * log2_ratio);
        const float raw = min_freq * power;
        const float fc = raw < f_limit ? raw : f_limit;
        const float g = dsp::vector_math::tangent_of(fc * pi / rate);
        dsp::kernel::rows_of(g, k, rows.keep[j], rows.twice_a2[j], rows.twice_a3[j]);
    }
}

// Groups of W channels, frames interleaved (frame i of group g at (i * groups + g) * W), their
// memories in registers for the whole chunk, the peak over them taken along.
constexpr std::size_t groups = 4;

template <std::size_t W>
[[gnu::always_inline]] inline void filter_body(float* x, const Rows& rows, Vec<W> (&ic1)[groups],
                                               Vec<W> (&ic2)[groups], float* peak) noexcept {
    using V = Vec<W>;
    const float mix = block_mix;
    // The block's values in every lane, as the kernel's tiles take them: where vectors fuse a
    // product and a sum, they do so only between vectors.
    using dsp::kernel::splat;
    const V half_k = splat<V>(0.5f * k);
    const V mixes = splat<V>(mix);
    for (std::size_t i = 0; i < chunk; ++i) {
        const V keep = splat<V>(rows.keep[i]);
        const V twice_a2 = splat<V>(rows.twice_a2[i]);
        const V twice_a3 = splat<V>(rows.twice_a3[i]);
        V p{};
#pragma GCC unroll 4
        for (std::size_t g = 0; g < groups; ++g) {
            float* at = x + (i * groups + g) * W;
            V v;
            load(v, at);
            const V negated = -v;
            p = v > p ? v : p;
            p = negated > p ? negated : p;
            dsp::kernel::update<dsp::kernel::fuses<V>>(v, ic1[g], ic2[g], keep, twice_a2, twice_a3,
                                                       half_k, mixes);
            store(at, v);
        }
        // The lanes' peaks, kept whole: reducing them across lanes is work that a layout with
        // frames in the lanes does not need.
        store(peak + i * W, p);
    }
}

// Frames [0, n) of `groups` tiles of W planar channels into lanes and back, in place. An empty
// instruction between the two transposes holds the lanes in registers, as if updated there, so
// that the compiler cannot fold the pair away. 16 lanes go back as the kernel writes them.
template <std::size_t W>
[[gnu::always_inline]] inline void movement_body(float* const* rows, std::size_t n) noexcept {
    using V = Vec<W>;
    for (std::size_t i = 0; i < n; i += W)
#pragma GCC unroll 4
        for (std::size_t g = 0; g < groups; ++g) {
            float* const* row = rows + g * W;
            V r[W];
#pragma GCC unroll 16
            for (std::size_t l = 0; l < W; ++l)
                load(r[l], row[l] + i);
            dsp::kernel::transpose(r);
#pragma GCC unroll 16
            for (std::size_t l = 0; l < W; ++l)
                __asm__("" : "+v"(r[l]));
            dsp::kernel::transpose(r);
#pragma GCC unroll 16
            for (std::size_t l = 0; l < W; ++l)
                dsp::kernel::store_row(row[l] + i, r[l]);
        }
}

// ---- One function per instruction set -----------------------------------------------------

struct Variant {
    bool supported;
    std::size_t lanes;
    float (*follower)(const float*, std::size_t, float);
    void (*recursion)(float*, std::size_t, float, float, float, Memories&);
    void (*coefficients)(const float*, Rows&);
    // Runs `chunks` chunks over a buffer of chunk * groups * lanes floats, in place.
    void (*filter)(float*, const Rows&, std::size_t, float*);
    // Frames [0, n) of groups * lanes planar channels, in place.
    void (*movement)(float* const*, std::size_t);
};

template <std::size_t W>
void filter_chunks(float* x, const Rows& rows, std::size_t chunks, float* peak) noexcept {
    Vec<W> ic1[groups]{};
    Vec<W> ic2[groups]{};
    for (std::size_t c = 0; c < chunks; ++c)
        filter_body<W>(x, rows, ic1, ic2, peak);
    benchmark::DoNotOptimize(ic1);
    benchmark::DoNotOptimize(ic2);
}

float follower_base(const float* p, std::size_t n, float e) {
    return follower_body(p, n, e);
}
void recursion_base(float* x, std::size_t n, float r1, float r2, float r3, Memories& m) {
    recursion_body<false>(x, n, r1, r2, r3, m);
}
void coefficients_base(const float* l, Rows& r) {
    coefficients_body<4>(l, r);
}
void filter_base(float* x, const Rows& r, std::size_t n, float* p) {
    filter_chunks<4>(x, r, n, p);
}
void movement_base(float* const* rows, std::size_t n) {
    movement_body<4>(rows, n);
}

#ifdef LIMIT_X86
#define LIMIT_VARIANT(suffix, isa, W)                                                              \
    LIMIT_TARGET(isa) float follower_##suffix(const float* p, std::size_t n, float e) {            \
        return follower_body(p, n, e);                                                             \
    }                                                                                              \
    LIMIT_TARGET(isa)                                                                              \
    void recursion_##suffix(float* x, std::size_t n, float r1, float r2, float r3, Memories& m) {  \
        recursion_body<dsp::kernel::fuses<Vec<W>>>(x, n, r1, r2, r3, m);                           \
    }                                                                                              \
    LIMIT_TARGET(isa) void coefficients_##suffix(const float* l, Rows& r) {                        \
        coefficients_body<W>(l, r);                                                                \
    }                                                                                              \
    LIMIT_TARGET(isa) void filter_##suffix(float* x, const Rows& r, std::size_t n, float* p) {     \
        Vec<W> ic1[groups]{};                                                                      \
        Vec<W> ic2[groups]{};                                                                      \
        for (std::size_t c = 0; c < n; ++c)                                                        \
            filter_body<W>(x, r, ic1, ic2, p);                                                     \
        benchmark::DoNotOptimize(ic1);                                                             \
        benchmark::DoNotOptimize(ic2);                                                             \
    }                                                                                              \
    LIMIT_TARGET(isa) void movement_##suffix(float* const* rows, std::size_t n) {                  \
        movement_body<W>(rows, n);                                                                 \
    }
LIMIT_VARIANT(avx2, "avx2,fma", 8)
LIMIT_VARIANT(avx512, "avx512f,avx512bw,avx512dq,avx512vl,fma", 16)
#undef LIMIT_VARIANT
#endif

std::vector<Variant> variants() {
    std::vector<Variant> v{
        {true, 4, follower_base, recursion_base, coefficients_base, filter_base, movement_base}};
#ifdef LIMIT_X86
    __builtin_cpu_init();
    v.push_back({__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"), 8, follower_avx2,
                 recursion_avx2, coefficients_avx2, filter_avx2, movement_avx2});
    v.push_back({__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                     __builtin_cpu_supports("fma"),
                 16, follower_avx512, recursion_avx512, coefficients_avx512, filter_avx512,
                 movement_avx512});
#endif
    std::erase_if(v, [](const Variant& x) { return !x.supported; });
    return v;
}

// ---- Timing --------------------------------------------------------------------------------

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// Every iteration times one pass of each instruction set in turn. Reports the fastest one's
// median in ns per `per` items as "ns/frame"; with `each`, every instruction set's as
// "ns/frame xW" (W its lanes) instead.
void fastest(benchmark::State& st, double per, bool each,
             const std::function<void(const Variant&)>& run_pass) {
    using clock = std::chrono::steady_clock;
    const qelt_core::FlushToZero flush_to_zero;
    const std::vector<Variant> all = variants();
    std::vector<std::vector<double>> seconds(all.size());
    for (auto _ : st) {
        double total = 0.0;
        for (std::size_t v = 0; v < all.size(); ++v) {
            const auto start = clock::now();
            run_pass(all[v]);
            const double s = std::chrono::duration<double>(clock::now() - start).count();
            seconds[v].push_back(s);
            total += s;
        }
        st.SetIterationTime(total);
    }
    double best = 0.0;
    for (std::size_t v = 0; v < all.size(); ++v) {
        const double ns = median(seconds[v]) * 1e9 / per;
        if (each) st.counters["ns/frame x" + std::to_string(all[v].lanes)] = ns;
        if (v == 0 || ns < best) best = ns;
    }
    if (!each) st.counters["ns/frame"] = best;
}

// Levels and peaks as a player's would move: a decaying pluck every 1024 frames.
std::vector<float> levels() {
    std::vector<float> v(pass);
    for (std::size_t i = 0; i < pass; ++i)
        v[i] = 0.5f * std::exp(-static_cast<float>(i % 1024) / 300.0f) *
               std::fabs(std::sin(0.05f * static_cast<float>(i)));
    return v;
}

Rows default_rows() {
    Rows rows{};
    const std::vector<float> l = levels();
    coefficients_base(l.data(), rows);
    return rows;
}

void bm_follower(benchmark::State& st) {
    const std::vector<float> peak = levels();
    float env = 0.0f;
    fastest(st, pass, false, [&](const Variant& v) {
        env = v.follower(peak.data(), pass, env);
        benchmark::DoNotOptimize(env);
    });
}

void bm_recursion(benchmark::State& st) {
    const Rows rows = default_rows();
    std::vector<float> x = levels();
    Memories m;
    fastest(st, pass, false, [&](const Variant& v) {
        v.recursion(x.data(), pass, rows.keep[7], rows.twice_a2[7], rows.twice_a3[7], m);
        benchmark::ClobberMemory();
    });
}

void bm_coefficients(benchmark::State& st) {
    const std::vector<float> l = levels();
    Rows rows{};
    fastest(st, pass, false, [&](const Variant& v) {
        for (std::size_t from = 0; from < pass; from += chunk) {
            v.coefficients(l.data() + from, rows);
            benchmark::DoNotOptimize(rows);
        }
    });
}

// Per frame of one vector of channels, for every width: a pass over `groups` vectors, divided
// by them.
void bm_filter(benchmark::State& st) {
    const Rows rows = default_rows();
    const std::vector<float> source = levels();
    std::vector<float> x(chunk * groups * 16);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = source[i % source.size()];
    alignas(64) float peak[chunk * 16];
    constexpr std::size_t chunks = pass / chunk;
    fastest(st, static_cast<double>(pass * groups), true, [&](const Variant& v) {
        v.filter(x.data(), rows, chunks, peak);
        benchmark::DoNotOptimize(peak);
    });
}

// Per frame of one vector of channels, for every width: `groups` tiles of planar channels of a
// 512-frame block, each in a buffer of its own as a host allocates them, divided by the tiles.
void bm_movement(benchmark::State& st) {
    constexpr std::size_t block = 512;
    const std::vector<float> source = levels();
    std::vector<std::vector<float>> channels(groups * 16, std::vector<float>(block));
    std::vector<float*> rows;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(c), block, channels[c].begin());
        rows.push_back(channels[c].data());
    }
    fastest(st, static_cast<double>(pass * groups), true, [&](const Variant& v) {
        for (std::size_t from = 0; from < pass; from += block)
            v.movement(rows.data(), block);
        benchmark::ClobberMemory();
    });
}

void register_all() {
    benchmark::RegisterBenchmark("limit/follower", bm_follower)->UseManualTime();
    benchmark::RegisterBenchmark("limit/recursion", bm_recursion)->UseManualTime();
    benchmark::RegisterBenchmark("limit/coefficients", bm_coefficients)->UseManualTime();
    benchmark::RegisterBenchmark("limit/filter", bm_filter)->UseManualTime();
    benchmark::RegisterBenchmark("limit/movement", bm_movement)->UseManualTime();
}

const bool registered = (register_all(), true);

} // namespace
