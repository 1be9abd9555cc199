// The fast block kernel. Every step computes what the literal algorithm computes, in its order
// and on 32-bit floats; only the power of a frame is taken as exp2(t log2(ratio)) in double,
// which rounds to within one ulp of powf, and the tangent comes from the vector library where
// there is one. This translation unit is built with -fopenmp-simd -fno-math-errno and
// -ffp-contract=off, never -ffast-math: the NaN rules of the min and max steps matter.
#include "gloamer/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

// glibc's libmvec: vector tanf and exp2, which GCC calls from `omp simd` loops once they are
// declared SIMD-callable. math.h declares them so only under -ffast-math; this code cannot use
// that, so it declares them itself. Elsewhere (macOS, clang, arm64 without libmvec) the
// coefficients take the scalar functions of the literal algorithm.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__)
#if __GLIBC_PREREQ(2, 35)
#define GLOAMER_LIBMVEC 1
extern "C" {
__attribute__((simd("notinbranch"))) double exp2(double) noexcept;
__attribute__((simd("notinbranch"))) float tanf(float) noexcept;
}
#endif
#endif

// On x86-64 the baseline build runs anywhere; an AVX2 path is taken only when the processor
// has it, checked once when the library is loaded.
#if defined(__x86_64__) && defined(__GNUC__)
#define GLOAMER_AVX2 1
#endif

namespace dsp::kernel {

namespace {

// pi rounded to the nearest 32-bit float, as in the literal algorithm.
constexpr float pi = 3.14159274f;

// Frames per vector pass of the coefficients: a multiple of every lane count, so that the
// compiler emits no scalar remainder and every frame takes the same routine.
constexpr std::size_t sweep_group = 16;

using F4 = float __attribute__((vector_size(16)));
#ifdef GLOAMER_AVX2
using F8 = float __attribute__((vector_size(32)));
#endif

template <class V>
inline constexpr std::size_t lanes = sizeof(V) / sizeof(float);

// Unaligned moves between a channel's samples and a vector (a single instruction).
template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(float* p, const V& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// r[c] holds frames i..i+3 of channel c; afterwards r[j] holds frame i+j of channels 0..3.
// The same exchange turns frames back into channels.
[[gnu::always_inline]] inline void transpose(F4 (&r)[4]) noexcept {
    const F4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const F4 t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const F4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const F4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

#ifdef GLOAMER_AVX2
// The 8 x 8 exchange in three rounds, each a single AVX instruction per pair.
[[gnu::always_inline]] inline void transpose(F8 (&r)[8]) noexcept {
    F8 t[8];
#pragma GCC unroll 8
    for (std::size_t p = 0; p < 8; p += 2) {
        t[p] = __builtin_shufflevector(r[p], r[p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[p + 1] = __builtin_shufflevector(r[p], r[p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    F8 u[8];
#pragma GCC unroll 8
    for (std::size_t q = 0; q < 8; q += 4)
#pragma GCC unroll 8
        for (std::size_t h = 0; h < 2; ++h) {
            u[q + 2 * h] =
                __builtin_shufflevector(t[q + h], t[q + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[q + 2 * h + 1] =
                __builtin_shufflevector(t[q + h], t[q + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 4; ++j) {
        r[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
#endif

// ---- The follower ---------------------------------------------------------------------------

// The peak of each frame over the channels, one channel at a time across L frames.
// max(peak, x, -x) is fmax(peak, |x|): `a > peak ? a : peak` passes over a NaN as fmax does
// (peak starts at 0 and is never NaN), and it is one max instruction on x86.
template <class V>
[[gnu::always_inline]] inline void peaks_body(qelt_core::Slices slices, std::size_t channels,
                                              std::size_t from, std::size_t n,
                                              float* peak) noexcept {
    constexpr std::size_t L = lanes<V>;
    const std::size_t whole = n - n % L;
    std::fill_n(peak, n, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* x = slices[c].data() + from;
        for (std::size_t i = 0; i < whole; i += L) {
            V v;
            V p;
            load(v, x + i);
            load(p, peak + i);
            const V negated = -v;
            p = v > p ? v : p;
            p = negated > p ? negated : p;
            store(peak + i, p);
        }
        for (std::size_t i = whole; i < n; ++i) {
            const float a = std::fabs(x[i]);
            peak[i] = a > peak[i] ? a : peak[i];
        }
    }
}

// One frame of the level: a chain of a compare, a subtract, a multiply and an add. The compare
// flips with every swing of the waveform, too often for a branch to be predicted, so the
// coefficient is chosen with a vector mask (lane 0 carries the frame).
[[gnu::always_inline]] inline void step(Follower& f, std::size_t i) noexcept {
    const float p = f.peak[i];
    F4 peak{};
    F4 env{};
    peak[0] = p;
    env[0] = f.env;
    const F4 attack = F4{} + f.a_att;
    const F4 release = F4{} + f.a_rel;
    const F4 coefficient = peak > env ? attack : release;
    f.env = p + (f.env - p) * coefficient[0];
    f.level[i] = f.env;
}

[[gnu::always_inline]] inline void follow_body(Follower& f) noexcept {
    for (std::size_t i = 0; i < f.n; ++i)
        step(f, i);
}

// ---- The coefficients -----------------------------------------------------------------------

// min(max(x, 0), 1) with fmax's and fmin's NaN rule: a NaN level gives 0.
[[gnu::always_inline]] inline float unit(float x) noexcept {
    const float lower = x > 0.0f ? x : 0.0f;
    return lower < 1.0f ? lower : 1.0f;
}

[[gnu::always_inline]] inline void sweep_body(const Coefficients& co, float fs, const float* level,
                                              std::size_t n, Rows& rows) noexcept {
    const float gain = co.gain;
    const float min_freq = co.min_freq;
    const float f_limit = co.f_limit;
    const float k = co.k;
    const bool down = co.down;
#ifdef GLOAMER_LIBMVEC
    const double log2_ratio = std::log2(static_cast<double>(co.ratio));
#endif
    for (std::size_t base = 0; base < n; base += sweep_group) {
        const float* in = level + base;
        float* a1 = rows.a1.data() + base;
        float* a2 = rows.a2.data() + base;
        float* a3 = rows.a3.data() + base;
        // Without the vector library the loop calls the scalar functions, which no compiler
        // vectorises (clang would warn that it could not).
#ifdef GLOAMER_LIBMVEC
#pragma omp simd
#endif
        for (std::size_t j = 0; j < sweep_group; ++j) {
            const float u = unit(gain * in[j]);
            const float t = down ? 1.0f - u : u;
#ifdef GLOAMER_LIBMVEC
            // ratio^t as exp2(t log2 ratio) in double: within one ulp of powf after rounding
            // (exp2f of a float product drifts several ulps).
            const float power = static_cast<float>(::exp2(static_cast<double>(t) * log2_ratio));
            const float raw = min_freq * power;
            const float fc = raw < f_limit ? raw : f_limit;
            const float g = ::tanf(fc * pi / fs);
#else
            const float raw = min_freq * std::pow(co.ratio, t);
            const float fc = raw < f_limit ? raw : f_limit;
            const float g = std::tan(fc * pi / fs);
#endif
            const float c1 = 1.0f / (g * (k + g) + 1.0f);
            const float c2 = g * c1;
            a1[j] = c1;
            a2[j] = c2;
            a3[j] = g * c2;
        }
    }
}

// ---- The recursions -------------------------------------------------------------------------

// A channel's recursion is a chain of about 20 cycles per frame, the follower's of about 13.
// Independent chains overlap, so the recursions of a chunk run with the follower of the next
// chunk stepping along beside them (`next`, frame i with frame i), and many channels run as
// several tiles side by side.

// One or two channels: plain scalar chains, nothing to transpose.
template <std::size_t C>
[[gnu::always_inline]] inline void
filter_few(float* const* x, float* ic1, float* ic2, std::size_t n, const float* a1, const float* a2,
           const float* a3, float k, float mix, Follower& next) noexcept {
    float s1[C];
    float s2[C];
    for (std::size_t c = 0; c < C; ++c) {
        s1[c] = ic1[c];
        s2[c] = ic2[c];
    }
    const bool wet = mix != 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float c1 = a1[i];
        const float c2 = a2[i];
        const float c3 = a3[i];
#pragma GCC unroll 2
        for (std::size_t c = 0; c < C; ++c) {
            const float in = x[c][i];
            const float d = in - s2[c];
            const float bp = c1 * s1[c] + c2 * d;
            const float lp = c3 * d + (s2[c] + c2 * s1[c]);
            s1[c] = 2.0f * bp - s1[c];
            s2[c] = 2.0f * lp - s2[c];
            if (wet) x[c][i] = in + mix * (k * bp - in);
        }
        if (i < next.n) step(next, i);
    }
    for (std::size_t i = n; i < next.n; ++i)
        step(next, i);
    for (std::size_t c = 0; c < C; ++c) {
        ic1[c] = s1[c];
        ic2[c] = s2[c];
    }
}

// M tiles of L channels each, side by side. `x` holds a pointer per lane to frame `from` of its
// channel; a lane without a channel points at a zero row and keeps a zero state, so it computes
// zeros and writes zeros back into that row. tile[m][i] holds frame i of tile m's channels.
// With mix 0 nothing is written back: the dry signal stays bit for bit.
template <class V, std::size_t M>
[[gnu::always_inline]] inline void filter_tiles(float* const* x, float* ic1, float* ic2,
                                                std::size_t used, std::size_t n, const float* a1,
                                                const float* a2, const float* a3, float k,
                                                float mix, Follower& next) noexcept {
    constexpr std::size_t L = lanes<V>;
    alignas(64) V tile[M][chunk];
    const std::size_t whole = n - n % L;

#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        float* const* row = x + m * L;
        for (std::size_t i = 0; i < whole; i += L) {
            V r[L];
#pragma GCC unroll 8
            for (std::size_t l = 0; l < L; ++l)
                load(r[l], row[l] + i);
            transpose(r);
#pragma GCC unroll 8
            for (std::size_t l = 0; l < L; ++l)
                tile[m][i + l] = r[l];
        }
        for (std::size_t i = whole; i < n; ++i)
#pragma GCC unroll 8
            for (std::size_t l = 0; l < L; ++l)
                tile[m][i][l] = row[l][i];
    }

    V s1[M] = {};
    V s2[M] = {};
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m)
#pragma GCC unroll 8
        for (std::size_t l = 0; l < L; ++l) {
            const std::size_t c = m * L + l;
            s1[m][l] = c < used ? ic1[c] : 0.0f;
            s2[m][l] = c < used ? ic2[c] : 0.0f;
        }

    const V two = V{} + 2.0f;
    const V kv = V{} + k;
    const V mixv = V{} + mix;
    for (std::size_t i = 0; i < n; ++i) {
        const V c1 = V{} + a1[i];
        const V c2 = V{} + a2[i];
        const V c3 = V{} + a3[i];
#pragma GCC unroll 8
        for (std::size_t m = 0; m < M; ++m) {
            const V in = tile[m][i];
            const V d = in - s2[m];
            const V bp = c1 * s1[m] + c2 * d;
            const V lp = c3 * d + (s2[m] + c2 * s1[m]);
            s1[m] = two * bp - s1[m];
            s2[m] = two * lp - s2[m];
            tile[m][i] = in + mixv * (kv * bp - in);
        }
        if (i < next.n) step(next, i);
    }
    for (std::size_t i = n; i < next.n; ++i)
        step(next, i);

#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m)
#pragma GCC unroll 8
        for (std::size_t l = 0; l < L; ++l) {
            const std::size_t c = m * L + l;
            if (c < used) {
                ic1[c] = s1[m][l];
                ic2[c] = s2[m][l];
            }
        }

    if (mix == 0.0f) return;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        float* const* row = x + m * L;
        for (std::size_t i = 0; i < whole; i += L) {
            V r[L];
#pragma GCC unroll 8
            for (std::size_t l = 0; l < L; ++l)
                r[l] = tile[m][i + l];
            transpose(r);
#pragma GCC unroll 8
            for (std::size_t l = 0; l < L; ++l)
                store(row[l] + i, r[l]);
        }
        for (std::size_t i = whole; i < n; ++i)
#pragma GCC unroll 8
            for (std::size_t l = 0; l < L; ++l)
                row[l][i] = tile[m][i][l];
    }
}

// Channels in groups of up to four tiles; the next chunk's follower steps along in the first.
template <class V>
[[gnu::always_inline]] inline void
filter_body(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
            std::size_t n, const float* a1, const float* a2, const float* a3, float k, float mix,
            Follower& next) noexcept {
    constexpr std::size_t L = lanes<V>;
    constexpr std::size_t group = 4 * L;
    alignas(64) float zeros[chunk] = {};
    float* x[group];
    Follower idle{};
    for (std::size_t c0 = 0; c0 < channels; c0 += group) {
        const std::size_t used = std::min(channels - c0, group);
        for (std::size_t l = 0; l < group; ++l)
            x[l] = l < used ? slices[c0 + l].data() + from : zeros;
        float* ic1 = state.ic1.data() + c0;
        float* ic2 = state.ic2.data() + c0;
        Follower& f = c0 == 0 ? next : idle;
        switch (used <= 2 ? used : 2 + (used + L - 1) / L) {
        case 1:
            filter_few<1>(x, ic1, ic2, n, a1, a2, a3, k, mix, f);
            break;
        case 2:
            filter_few<2>(x, ic1, ic2, n, a1, a2, a3, k, mix, f);
            break;
        case 3:
            filter_tiles<V, 1>(x, ic1, ic2, used, n, a1, a2, a3, k, mix, f);
            break;
        case 4:
            filter_tiles<V, 2>(x, ic1, ic2, used, n, a1, a2, a3, k, mix, f);
            break;
        case 5:
            filter_tiles<V, 3>(x, ic1, ic2, used, n, a1, a2, a3, k, mix, f);
            break;
        default:
            filter_tiles<V, 4>(x, ic1, ic2, used, n, a1, a2, a3, k, mix, f);
            break;
        }
    }
    // No channel at all: the follower still has to run.
    if (channels == 0) follow_body(next);
}

// ---- A whole block --------------------------------------------------------------------------

// The first chunk's follower runs alone; each later one runs beside the recursions of the
// chunk before it, and its coefficients follow once those recursions are done with theirs.
template <class V>
[[gnu::always_inline]] inline float process_body(State& state, qelt_core::Slices slices,
                                                 std::size_t channels, std::size_t frames,
                                                 const Coefficients& co) noexcept {
    const float fs = state.sample_rate;
    alignas(64) float peak[chunk];
    // Zeroed once: the coefficients of a last, short chunk read a few levels past its end.
    alignas(64) float level[chunk] = {};
    Rows rows;
    Follower next{
        .peak = peak, .level = level, .env = state.env, .a_att = co.a_att, .a_rel = co.a_rel};
    if (frames > 0) {
        next.n = std::min(chunk, frames);
        peaks_body<V>(slices, channels, 0, next.n, peak);
        follow_body(next);
        sweep_body(co, fs, level, next.n, rows);
    }
    for (std::size_t from = 0; from < frames; from += chunk) {
        const std::size_t n = std::min(chunk, frames - from);
        const std::size_t after = from + chunk;
        next.n = after < frames ? std::min(chunk, frames - after) : 0;
        if (next.n > 0) peaks_body<V>(slices, channels, after, next.n, peak);
        filter_body<V>(state, slices, channels, from, n, rows.a1.data(), rows.a2.data(),
                       rows.a3.data(), co.k, co.mix, next);
        if (next.n > 0) sweep_body(co, fs, level, next.n, rows);
    }
    state.env = next.env;
    return finish_block(state, channels);
}

// One out-of-line copy of each stage per instruction set.
float process_base(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t frames,
                   const Coefficients& co) noexcept {
    return process_body<F4>(state, slices, channels, frames, co);
}
void peaks_base(qelt_core::Slices slices, std::size_t channels, std::size_t from, std::size_t n,
                float* peak) noexcept {
    peaks_body<F4>(slices, channels, from, n, peak);
}
void sweep_base(const Coefficients& co, float fs, const float* level, std::size_t n,
                Rows& rows) noexcept {
    sweep_body(co, fs, level, n, rows);
}
void filter_base(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
                 std::size_t n, const float* a1, const float* a2, const float* a3, float k,
                 float mix, Follower& next) noexcept {
    filter_body<F4>(state, slices, channels, from, n, a1, a2, a3, k, mix, next);
}

#ifdef GLOAMER_AVX2
[[gnu::target("avx2")]] float process_avx2(State& state, qelt_core::Slices slices,
                                           std::size_t channels, std::size_t frames,
                                           const Coefficients& co) noexcept {
    return process_body<F8>(state, slices, channels, frames, co);
}
[[gnu::target("avx2")]] void peaks_avx2(qelt_core::Slices slices, std::size_t channels,
                                        std::size_t from, std::size_t n, float* peak) noexcept {
    peaks_body<F8>(slices, channels, from, n, peak);
}
[[gnu::target("avx2")]] void sweep_avx2(const Coefficients& co, float fs, const float* level,
                                        std::size_t n, Rows& rows) noexcept {
    sweep_body(co, fs, level, n, rows);
}
[[gnu::target("avx2")]] void filter_avx2(State& state, qelt_core::Slices slices,
                                         std::size_t channels, std::size_t from, std::size_t n,
                                         const float* a1, const float* a2, const float* a3, float k,
                                         float mix, Follower& next) noexcept {
    filter_body<F8>(state, slices, channels, from, n, a1, a2, a3, k, mix, next);
}

// Read at load time, before any render thread exists; the render path only reads the flag.
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#endif

} // namespace

void peaks(qelt_core::Slices slices, std::size_t channels, std::size_t from, std::size_t n,
           float* peak) noexcept {
#ifdef GLOAMER_AVX2
    if (has_avx2) return peaks_avx2(slices, channels, from, n, peak);
#endif
    peaks_base(slices, channels, from, n, peak);
}

void follow(Follower& f) noexcept {
    follow_body(f);
}

void sweep(const Coefficients& co, float fs, const float* level, std::size_t n,
           Rows& rows) noexcept {
#ifdef GLOAMER_AVX2
    if (has_avx2) return sweep_avx2(co, fs, level, n, rows);
#endif
    sweep_base(co, fs, level, n, rows);
}

void filter(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
            std::size_t n, const float* a1, const float* a2, const float* a3, float k, float mix,
            Follower& next) noexcept {
#ifdef GLOAMER_AVX2
    if (has_avx2) return filter_avx2(state, slices, channels, from, n, a1, a2, a3, k, mix, next);
#endif
    filter_base(state, slices, channels, from, n, a1, a2, a3, k, mix, next);
}

bool supported(Isa isa) noexcept {
#ifdef GLOAMER_AVX2
    if (isa == Isa::avx2) return has_avx2;
#endif
    return isa == Isa::baseline;
}

float process([[maybe_unused]] Isa isa, State& state, qelt_core::Slices slices,
              const Controls& controls) noexcept {
    const std::size_t channels = std::min(slices.size(), max_channels);
    // As the literal algorithm: only the frames every processed slice has.
    std::size_t frames = channels == 0 ? 0 : slices[0].size();
    for (std::size_t c = 1; c < channels; ++c)
        frames = std::min(frames, slices[c].size());
    const Coefficients co = coefficients(controls, state.sample_rate);
#ifdef GLOAMER_AVX2
    if (isa == Isa::avx2 && has_avx2) return process_avx2(state, slices, channels, frames, co);
#endif
    return process_base(state, slices, channels, frames, co);
}

} // namespace dsp::kernel

namespace dsp {

float process(State& state, qelt_core::Slices slices, const Controls& controls) noexcept {
    using kernel::Isa;
    return kernel::process(kernel::supported(Isa::avx2) ? Isa::avx2 : Isa::baseline, state, slices,
                           controls);
}

} // namespace dsp
