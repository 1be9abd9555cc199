// The fast kernel. Every step computes what the literal algorithm computes, in its order and on
// 32-bit floats, but the filter update, multiplied out (kernel.hpp); the power of a frame is taken
// as 2^(t log2(ratio)), the exponent in double, within one ulp of powf, and the power and the
// tangent come from the vector library where there is one, elsewhere from vector_math.hpp's own.
// The effect's library is built with -O3 -fopenmp-simd -fno-math-errno -fno-trapping-math and
// -ffp-contract=off, never -ffast-math: the NaN rules of the min and max steps matter, and the
// follower must give the literal's bits. With our own power and tangent and no fused update
// (clang builds, arm64) every path gives the same bits; libmvec's variants for each instruction
// set round their own ways, and the paths that fuse the update round it once, so there the paths
// differ by an ulp or two in some samples.
#include "gloamer/kernel.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gloamer/vector_math.hpp"

// On x86-64 the baseline build runs anywhere; the AVX2 and AVX-512 paths are taken only where
// the processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
#define GLOAMER_X86 1
#endif

namespace dsp::kernel {

namespace {

// Frames per vector pass of the coefficients: a multiple of every lane count, so that the
// compiler emits no scalar remainder and every frame takes the same routine.
constexpr std::size_t group = 16;
static_assert(chunk % group == 0);

// |v| in every lane: the sign bit cleared, one instruction (a NaN stays a NaN).
[[gnu::always_inline]] inline F4 magnitude(F4 v) noexcept {
    using U = std::uint32_t __attribute__((vector_size(16)));
    return reinterpret_cast<F4>(reinterpret_cast<U>(v) & 0x7fffffffu);
}
#ifdef GLOAMER_X86
[[gnu::always_inline]] inline F8 magnitude(F8 v) noexcept {
    using U = std::uint32_t __attribute__((vector_size(32)));
    return reinterpret_cast<F8>(reinterpret_cast<U>(v) & 0x7fffffffu);
}
[[gnu::always_inline]] inline F16 magnitude(F16 v) noexcept {
    using U = std::uint32_t __attribute__((vector_size(64)));
    return reinterpret_cast<F16>(reinterpret_cast<U>(v) & 0x7fffffffu);
}
#endif

// The narrower tile a few channels take on a wide path: up to 8 channels in 8 lanes, rather
// than half of 16 lanes idle, transposed at three shuffles per vector instead of four.
template <class V>
struct HalfOf {
    using type = V;
};
#ifdef GLOAMER_X86
template <>
struct HalfOf<F16> {
    using type = F8;
};
#endif
template <class V>
using Half = typename HalfOf<V>::type;

// ---- The follower ---------------------------------------------------------------------------

// The level's chain: a compare, a subtract, a multiply and an add per frame. The compare flips
// with every swing of the waveform, too often for a branch to be predicted, so the coefficient
// is chosen with a vector mask; every lane holds the level, so nothing moves in or out of a
// vector on the chain, and it stays in a register for as long as it runs.
struct Chain {
    F4 env;
    F4 attack;
    F4 release;

    Chain(float level, float a_att, float a_rel) noexcept
        : env(F4{} + level), attack(F4{} + a_att), release(F4{} + a_rel) {}

    // The level after a frame with this peak.
    [[gnu::always_inline]] float step(float peak) noexcept {
        const F4 p = F4{} + peak;
        const F4 coefficient = p > env ? attack : release;
        env = p + (env - p) * coefficient;
        return env[0];
    }
};

// A Follower's chain, stepped frame by frame beside other work; the level goes back into the
// Follower at the end.
class Stepper {
public:
    explicit Stepper(Follower& f) noexcept
        : f_(f), peak_(f.peak), level_(f.level), n_(f.n), chain_(f.env, f.a_att, f.a_rel) {}
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;
    ~Stepper() { f_.env = chain_.env[0]; }

    [[gnu::always_inline]] void at(std::size_t i) noexcept {
        if (i < n_) level_[i] = chain_.step(peak_[i]);
    }
    // Every frame from `from` on.
    [[gnu::always_inline]] void rest(std::size_t from) noexcept {
        for (std::size_t i = from; i < n_; ++i)
            level_[i] = chain_.step(peak_[i]);
    }

private:
    Follower& f_;
    const float* peak_;
    float* level_;
    std::size_t n_;
    Chain chain_;
};

[[gnu::always_inline]] inline void follow_body(Follower& f) noexcept {
    Stepper(f).rest(0);
}

// The peak of each frame over the channels, one channel at a time across L frames.
// max(peak, x, -x) is the larger of peak and |x|: `a > peak ? a : peak` passes over a NaN (peak
// starts at 0 and is never NaN), and it is one max instruction on x86.
template <class V>
[[gnu::always_inline]] inline void peaks_body(qelt_core::Slices slices, std::size_t channels,
                                              std::size_t from, std::size_t n,
                                              float* peak) noexcept {
    constexpr std::size_t L = lanes<V>;
    const std::size_t whole = n - n % L;
    for (std::size_t i = 0; i < n; ++i)
        peak[i] = 0.0f;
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

// ---- The coefficients -----------------------------------------------------------------------

// What a frame's coefficients take besides its level. The position on the sweep is
// base + sign * u: u upwards, 1 - u downwards, exactly, and without a branch in the loop.
struct Sweep {
    float gain;
    float base;
    float sign;
    float min_freq;
    float f_limit;
    float k;
    float fs;
    double log2_ratio;
};

Sweep sweep_of(const Coefficients& co, float fs, double log2_ratio) noexcept {
    return {.gain = co.gain,
            .base = co.down ? 1.0f : 0.0f,
            .sign = co.down ? -1.0f : 1.0f,
            .min_freq = co.min_freq,
            .f_limit = co.f_limit,
            .k = co.k,
            .fs = fs,
            .log2_ratio = log2_ratio};
}

// A frame's coefficients in three steps, each written once and used both by the one vector
// pass over a group that many channels take, and by the one-or-two-channel pipeline, which
// spreads them among the frames of a recursion: the power, then the tangent, then the rows.
// The record's fields come in as values, copied into locals by each loop, so that no loop
// reads the record through a pointer the rows might alias.

// The position on the sweep of every level of a group, in a pass of its own: GCC vectorises
// its two selects, but not alongside the vector calls.
template <std::size_t N = group>
[[gnu::always_inline]] inline void positions(const Sweep& s, const float* level,
                                             float* position) noexcept {
    const float gain = s.gain;
    const float base = s.base;
    const float sign = s.sign;
#pragma omp simd
    for (std::size_t j = 0; j < N; ++j) {
        const float u = smaller(larger(gain * level[j], 0.0f), 1.0f);
        position[j] = base + sign * u;
    }
}

// ratio^t as 2^(t log2 ratio) with the exponent in double: within one ulp of powf after
// rounding (an exponent rounded to float drifts several ulps).
[[gnu::always_inline]] inline float power_at(float t, double log2_ratio) noexcept {
    return vector_math::power_of_exponent(static_cast<double>(t) * log2_ratio);
}

[[gnu::always_inline]] inline float tangent_at(float power, float min_freq, float f_limit,
                                               float fs) noexcept {
    const float fc = smaller(min_freq * power, f_limit);
    return vector_math::tangent_of(fc * pi / fs);
}

// The coefficients of `group` frames, from their levels into the rows at the same offsets.
[[gnu::always_inline]] inline void sweep_group(const Sweep& s, const float* level, float* keep,
                                               float* twice_a2, float* twice_a3) noexcept {
    const double ratio = s.log2_ratio;
    const float min_freq = s.min_freq;
    const float f_limit = s.f_limit;
    const float fs = s.fs;
    const float k = s.k;
    alignas(64) float position[group];
    positions(s, level, position);
#pragma omp simd
    for (std::size_t j = 0; j < group; ++j)
        rows_of(tangent_at(power_at(position[j], ratio), min_freq, f_limit, fs), k, keep[j],
                twice_a2[j], twice_a3[j]);
}

// The same in three steps through small buffers: the power of each level of a group,
template <std::size_t N = group>
[[gnu::always_inline]] inline void sweep_power(const Sweep& s, const float* level,
                                               float* power) noexcept {
    const double ratio = s.log2_ratio;
    alignas(64) float position[N];
    positions<N>(s, level, position);
#pragma omp simd
    for (std::size_t j = 0; j < N; ++j)
        power[j] = power_at(position[j], ratio);
}

// the tangent of the centre each power sets,
template <std::size_t N = group>
[[gnu::always_inline]] inline void sweep_tangent(const Sweep& s, const float* power,
                                                 float* tangent) noexcept {
    const float min_freq = s.min_freq;
    const float f_limit = s.f_limit;
    const float fs = s.fs;
#pragma omp simd
    for (std::size_t j = 0; j < N; ++j)
        tangent[j] = tangent_at(power[j], min_freq, f_limit, fs);
}

// and the rows from the tangents.
template <std::size_t N = group>
[[gnu::always_inline]] inline void sweep_rows_of(const Sweep& s, const float* tangent, float* keep,
                                                 float* twice_a2, float* twice_a3) noexcept {
    const float k = s.k;
#pragma omp simd
    for (std::size_t j = 0; j < N; ++j)
        rows_of(tangent[j], k, keep[j], twice_a2[j], twice_a3[j]);
}

[[gnu::always_inline]] inline void sweep_body(const Sweep& s, const float* level, std::size_t n,
                                              Rows& rows) noexcept {
    for (std::size_t base = 0; base < n; base += group)
        sweep_group(s, level + base, rows.keep.data() + base, rows.twice_a2.data() + base,
                    rows.twice_a3.data() + base);
}

// The coefficients of a last, short group read the levels past the block's end up to the
// group's; a block shorter than the ring of levels leaves those unwritten, a longer one has
// written every slot by then. Only they are zeroed: zeroing the ring cost a short block more
// than its recursion of a frame.
[[gnu::always_inline]] inline void clear_past_end(float* level, std::size_t frames) noexcept {
    for (std::size_t f = frames; f < chunk && f % group != 0; ++f)
        level[f] = 0.0f;
}

// ---- One or two channels --------------------------------------------------------------------

// The peak of frame f over C channels.
template <std::size_t C>
[[gnu::always_inline]] inline float frame_peak(float* const* x, std::size_t f) noexcept {
    float peak = 0.0f;
    for (std::size_t c = 0; c < C; ++c) {
        const float a = std::fabs(x[c][f]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

// The peaks of frames [from, from + n) over C channels (n <= group), whole vectors at a time and
// the rest frame by frame: a few instructions per vector rather than per frame, which a frame
// of one or two channels, short of instructions, feels. The same values as frame_peak's.
template <class V, std::size_t C>
[[gnu::always_inline]] inline void group_peaks(float* const* x, std::size_t from, std::size_t n,
                                               float* peak) noexcept {
    constexpr std::size_t L = lanes<V>;
    std::size_t i = 0;
    for (; i + L <= n; i += L) {
        V p{};
#pragma GCC unroll 2
        for (std::size_t c = 0; c < C; ++c) {
            V v;
            load(v, x[c] + from + i);
            const V a = magnitude(v);
            p = a > p ? a : p;
        }
        store(peak + i, p);
    }
    for (; i < n; ++i)
        peak[i] = frame_peak<C>(x, from + i);
}

// Groups the follower runs ahead of the recursions: the power of group g + 2 is made while
// group g is filtered, so its levels must be done by then.
constexpr std::size_t lead = 3;
static_assert(chunk >= (lead + 1) * group, "a group's levels are read while the follower is on");

// A channel's recursion and the follower are chains of 8 to 10 cycles per frame, and the
// coefficients of a frame take more work than both, though none of it waits on them.
// So a block runs as a pipeline of groups of frames: while group g is filtered, the follower
// steps through group g + 3 alongside, and the coefficients are made in three steps spread
// among the frames: the tangent and the rows of group g + 1, and the power of group g + 2.
// Made in one burst, they overflow the processor's window, their calls waiting on each other
// while the chains behind them stall; spread out, each step's inputs have long been made when
// it starts, so it runs in the shadow of the chains. The levels and rows live in rings of one
// chunk, frame f at f % chunk.
template <class V, std::size_t C>
[[gnu::always_inline]] inline void few_body(State& state, qelt_core::Slices slices,
                                            std::size_t frames, const Coefficients& co,
                                            const Sweep& s) noexcept {
    alignas(64) float level[chunk];
    clear_past_end(level, frames);
    Rows rows;
    float* x[C];
    // The memories: of one channel as scalars, of two in the first lanes of a vector (one
    // update for both).
    float m1 = state.ic1[0];
    float m2 = state.ic2[0];
    F4 s1{};
    F4 s2{};
    for (std::size_t c = 0; c < C; ++c) {
        x[c] = slices[c].data();
        s1[c] = state.ic1[c];
        s2[c] = state.ic2[c];
    }
    Chain chain(state.env, co.a_att, co.a_rel);
    const std::size_t groups = (frames + group - 1) / group;
    // The power and tangent of one group, between the steps that make and use them.
    alignas(64) float power[group];
    alignas(64) float tangent[group];
    // The follower's head start: the levels of the first `lead` groups, with the coefficients
    // of group 0 and the power of group 1 between its groups so that they overlap. A block of
    // a group or two has nothing else to overlap them with; giving its recursions a start
    // instead, by having the follower catch up among them, measured slower.
    std::size_t followed = 0;
    // Frame by frame: peaks made as vectors and read back at once would wait for their store.
    const auto follow_to = [&](std::size_t end) __attribute__((always_inline)) {
        for (; followed < end && followed < frames; ++followed)
            level[followed] = chain.step(frame_peak<C>(x, followed));
    };
    // The three steps of group g. A last group of half a group or less takes them on half a
    // group where that is the same routine, in vector calls of the same width (not on
    // AVX-512, where a group is one call): 11 % less time for a block of 20 frames.
    constexpr std::size_t half = group / 2;
    const bool short_last = lanes<V> <= half && frames - (groups - 1) * group <= half;
    const auto halved = [&](std::size_t g) __attribute__((always_inline)) {
        return short_last && g + 1 == groups;
    };
    const auto power_of = [&](std::size_t g) __attribute__((always_inline)) {
        const float* l = level + g * group % chunk;
        if (halved(g))
            sweep_power<half>(s, l, power);
        else
            sweep_power(s, l, power);
    };
    const auto tangent_of = [&](std::size_t g) __attribute__((always_inline)) {
        if (halved(g))
            sweep_tangent<half>(s, power, tangent);
        else
            sweep_tangent(s, power, tangent);
    };
    const auto rows_for = [&](std::size_t g) __attribute__((always_inline)) {
        const std::size_t at = g * group % chunk;
        float* keep = rows.keep.data() + at;
        float* twice_a2 = rows.twice_a2.data() + at;
        float* twice_a3 = rows.twice_a3.data() + at;
        if (halved(g))
            sweep_rows_of<half>(s, tangent, keep, twice_a2, twice_a3);
        else
            sweep_rows_of(s, tangent, keep, twice_a2, twice_a3);
    };
    follow_to(group);
    power_of(0);
    follow_to(2 * group);
    tangent_of(0);
    rows_for(0);
    if (groups > 1) power_of(1);
    follow_to(3 * group);
    // Copies: the samples written may alias the record, which would be read again every frame.
    const float mix = co.mix;
    const bool wet = mix != 0.0f;
    const float half_k = 0.5f * co.k;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t from = g * group;
        const std::size_t n = frames - from < group ? frames - from : group;
        // The peaks of the group the follower steps through alongside, read a few frames on.
        alignas(64) float peak[group];
        const std::size_t ahead = from + lead * group;
        if (ahead < frames)
            group_peaks<V, C>(x, ahead, frames - ahead < group ? frames - ahead : group, peak);
        // Frames [first, last) of the group: the recursions, and the follower `lead` groups
        // ahead. Inlined at every call, where it takes the path's instruction set: a lambda's
        // own body is built for the baseline.
        const auto run = [&](std::size_t first, std::size_t last) __attribute__((always_inline)) {
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t f = from + i;
                const std::size_t r = f % chunk;
                const float keep = rows.keep[r];
                const float twice_a2 = rows.twice_a2[r];
                const float twice_a3 = rows.twice_a3[r];
                if constexpr (C == 1) {
                    float out = x[0][f];
                    update<fuses<V>>(out, m1, m2, keep, twice_a2, twice_a3, half_k, mix);
                    if (wet) x[0][f] = out;
                } else {
                    F4 in{};
                    in[0] = x[0][f];
                    in[1] = x[1][f];
                    update<fuses<V>>(in, s1, s2, keep, twice_a2, twice_a3, half_k, mix);
                    if (wet) {
                        x[0][f] = in[0];
                        x[1][f] = in[1];
                    }
                }
                const std::size_t a = f + lead * group;
                if (a < frames) level[a % chunk] = chain.step(peak[i]);
            }
        };
        if (g + 1 == groups) {
            run(0, n);
            break;
        }
        // A whole group. The steps come about as far apart as each one takes, each once its
        // inputs are made: the power of a group once the follower is through it; the rows go
        // where the next group's are read.
        if (g + 2 < groups) {
            tangent_of(g + 1);
            run(0, 6);
            power_of(g + 2);
        } else {
            // The last group's power was the last step made, so its tangent would wait in
            // the processor's window in front of recursions that can run now.
            run(0, 6);
            tangent_of(g + 1);
        }
        run(6, 11);
        rows_for(g + 1);
        run(11, group);
    }
    if constexpr (C == 1) {
        state.ic1[0] = m1;
        state.ic2[0] = m2;
    } else {
        for (std::size_t c = 0; c < C; ++c) {
            state.ic1[c] = s1[c];
            state.ic2[c] = s2[c];
        }
    }
    state.env = chain.env[0];
}

// ---- Many channels --------------------------------------------------------------------------

// The recursions of one or two channels over frames of a chunk given their rows, for the
// filter stage: plain scalar chains, nothing to transpose.
template <class V, std::size_t C>
[[gnu::always_inline]] inline void filter_few(float* const* x, float* ic1, float* ic2,
                                              std::size_t n, const Rows& rows,
                                              const Coefficients& co, Follower& next) noexcept {
    float s1[C];
    float s2[C];
    for (std::size_t c = 0; c < C; ++c) {
        s1[c] = ic1[c];
        s2[c] = ic2[c];
    }
    const float mix = co.mix;
    const bool wet = mix != 0.0f;
    const float half_k = 0.5f * co.k;
    Stepper follower(next);
    for (std::size_t i = 0; i < n; ++i) {
#pragma GCC unroll 2
        for (std::size_t c = 0; c < C; ++c) {
            float out = x[c][i];
            update<fuses<V>>(out, s1[c], s2[c], rows.keep[i], rows.twice_a2[i], rows.twice_a3[i],
                             half_k, mix);
            if (wet) x[c][i] = out;
        }
        follower.at(i);
    }
    follower.rest(n);
    for (std::size_t c = 0; c < C; ++c) {
        ic1[c] = s1[c];
        ic2[c] = s2[c];
    }
}

// Every channel of a chunk in tiles of L: tile t holds channels tL..tL+L-1, frame i at [t][i].
template <class V>
struct Tiles {
    alignas(64) V tile[max_channels / lanes<V>][chunk];
};

// Pointers to frame `from` of every channel, tile by tile; a lane without a channel points at
// a zero row, so it computes zeros (from a zero state) and writes zeros back into that row.
// The row is zeroed only where some lane has no channel: a short block of 8 or 64 channels
// spent more on zeroing it than on the recursions of a frame.
template <class V>
struct Lanes {
    alignas(64) float zeros[chunk];
    float* x[max_channels];
    std::size_t count = 0; // tiles

    explicit Lanes(std::size_t channels) noexcept : count((channels + lanes<V> - 1) / lanes<V>) {
        if (channels % lanes<V> != 0)
            for (float& z : zeros)
                z = 0.0f;
    }
    void at(qelt_core::Slices slices, std::size_t channels, std::size_t from) noexcept {
        for (std::size_t l = 0; l < count * lanes<V>; ++l)
            x[l] = l < channels ? slices[l].data() + from : zeros;
    }
};

// Frames [0, n) of the lanes into the tiles, and the peak of each frame over all of them
// (zero lanes leave it as it is), read on the way from the input before filtering.
template <class V>
[[gnu::always_inline]] inline void tiles_in(const Lanes<V>& lanes_of, std::size_t n, Tiles<V>& t,
                                            float* peak) noexcept {
    constexpr std::size_t L = lanes<V>;
    const std::size_t whole = n - n % L;
    // The first tile's peaks start from 0 and are stored; the others' take them up.
    for (std::size_t m = 0; m < lanes_of.count; ++m) {
        float* const* row = lanes_of.x + m * L;
        for (std::size_t i = 0; i < whole; i += L) {
            V r[L];
            // The rows' peaks in a few short chains joined at the end, not one chain through
            // every row: the chain's latency, not its work, held this loop up. The order of a
            // maximum does not matter once NaNs are passed over, and no chain ever holds one.
            constexpr std::size_t chains = L < 4 ? L : 4;
            V p[chains];
            if (m == 0)
                p[0] = V{};
            else
                load(p[0], peak + i);
#pragma GCC unroll 4
            for (std::size_t h = 1; h < chains; ++h)
                p[h] = V{};
#pragma GCC unroll 16
            for (std::size_t l = 0; l < L; ++l) {
                load(r[l], row[l] + i);
                // The larger of the chain and |x|, passing over a NaN.
                const V a = magnitude(r[l]);
                V& q = p[l % chains];
                q = a > q ? a : q;
            }
#pragma GCC unroll 4
            for (std::size_t h = chains / 2; h > 0; h /= 2)
#pragma GCC unroll 4
                for (std::size_t j = 0; j < h; ++j)
                    p[j] = p[j + h] > p[j] ? p[j + h] : p[j];
            store(peak + i, p[0]);
            transpose(r);
#pragma GCC unroll 16
            for (std::size_t l = 0; l < L; ++l)
                t.tile[m][i + l] = r[l];
        }
        for (std::size_t i = whole; i < n; ++i) {
            float p = m == 0 ? 0.0f : peak[i];
#pragma GCC unroll 16
            for (std::size_t l = 0; l < L; ++l) {
                const float x = row[l][i];
                t.tile[m][i][l] = x;
                const float a = std::fabs(x);
                p = a > p ? a : p;
            }
            peak[i] = p;
        }
    }
}

// The tiles back into the lanes, frames [0, n). With mix 0 they are not written at all: the dry
// signal stays bit for bit.
template <class V>
[[gnu::always_inline]] inline void tiles_out(const Tiles<V>& t, std::size_t n,
                                             const Lanes<V>& lanes_of,
                                             const Coefficients& co) noexcept {
    constexpr std::size_t L = lanes<V>;
    if (co.mix == 0.0f) return;
    const std::size_t whole = n - n % L;
    for (std::size_t m = 0; m < lanes_of.count; ++m) {
        float* const* row = lanes_of.x + m * L;
        for (std::size_t i = 0; i < whole; i += L) {
            V r[L];
#pragma GCC unroll 16
            for (std::size_t l = 0; l < L; ++l)
                r[l] = t.tile[m][i + l];
            transpose(r);
#pragma GCC unroll 16
            for (std::size_t l = 0; l < L; ++l)
                store_row(row[l] + i, r[l]);
        }
        for (std::size_t i = whole; i < n; ++i)
#pragma GCC unroll 16
            for (std::size_t l = 0; l < L; ++l)
                row[l][i] = t.tile[m][i][l];
    }
}

// The recursions of M tiles side by side, from tile `first` on, over frames [0, n) in place,
// with the chain of `next` stepping along. Only the memories of the first `used` channels of
// the tiles are kept.
template <class V, std::size_t M>
[[gnu::always_inline]] inline void recurse(Tiles<V>& t, std::size_t first, float* ic1, float* ic2,
                                           std::size_t used, std::size_t n, const Rows& rows,
                                           const Coefficients& co, Follower& next) noexcept {
    constexpr std::size_t L = lanes<V>;
    V(*tile)[chunk] = t.tile + first;
    V s1[M] = {};
    V s2[M] = {};
    // A full tile's memories in one load each; lane by lane, GCC makes a masked insert of each.
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        if ((m + 1) * L <= used) {
            load(s1[m], ic1 + m * L);
            load(s2[m], ic2 + m * L);
            continue;
        }
#pragma GCC unroll 16
        for (std::size_t l = 0; l < L; ++l) {
            const std::size_t c = m * L + l;
            s1[m][l] = c < used ? ic1[c] : 0.0f;
            s2[m][l] = c < used ? ic2[c] : 0.0f;
        }
    }

    const V half_k = splat<V>(0.5f * co.k);
    const V mix = splat<V>(co.mix);
    Stepper follower(next);
    for (std::size_t i = 0; i < n; ++i) {
        const V keep = splat<V>(rows.keep[i]);
        const V twice_a2 = splat<V>(rows.twice_a2[i]);
        const V twice_a3 = splat<V>(rows.twice_a3[i]);
#pragma GCC unroll 8
        for (std::size_t m = 0; m < M; ++m)
            update<fuses<V>>(tile[m][i], s1[m], s2[m], keep, twice_a2, twice_a3, half_k, mix);
        follower.at(i);
    }
    follower.rest(n);

#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        if ((m + 1) * L <= used) {
            store(ic1 + m * L, s1[m]);
            store(ic2 + m * L, s2[m]);
            continue;
        }
#pragma GCC unroll 16
        for (std::size_t l = 0; l < L; ++l) {
            const std::size_t c = m * L + l;
            if (c < used) {
                ic1[c] = s1[m][l];
                ic2[c] = s2[m][l];
            }
        }
    }
}

// Tiles side by side per group: four, enough that the arithmetic, not the recursion's latency,
// sets the pace, and few enough that the state of every tile and the shared coefficients stay
// in the registers (sixteen of them on AVX2).
inline constexpr std::size_t side_by_side = 4;

// Every tile's recursions, `side_by_side` tiles at a time; the next chunk's follower steps
// along in the first group.
template <class V>
[[gnu::always_inline]] inline void recurse_all(Tiles<V>& t, State& state, std::size_t channels,
                                               std::size_t n, const Rows& rows,
                                               const Coefficients& co, Follower& next) noexcept {
    constexpr std::size_t L = lanes<V>;
    const std::size_t count = (channels + L - 1) / L;
    Follower idle{};
    for (std::size_t first = 0; first < count; first += side_by_side) {
        const std::size_t c0 = first * L;
        const std::size_t used = channels - c0;
        float* ic1 = state.ic1.data() + c0;
        float* ic2 = state.ic2.data() + c0;
        Follower& f = first == 0 ? next : idle;
        switch (count - first < side_by_side ? count - first : side_by_side) {
        case 1:
            recurse<V, 1>(t, first, ic1, ic2, used, n, rows, co, f);
            break;
        case 2:
            recurse<V, 2>(t, first, ic1, ic2, used, n, rows, co, f);
            break;
        case 3:
            recurse<V, 3>(t, first, ic1, ic2, used, n, rows, co, f);
            break;
        default:
            recurse<V, side_by_side>(t, first, ic1, ic2, used, n, rows, co, f);
            break;
        }
    }
}

// Three or more channels of a chunk in tiles of V.
template <class V>
[[gnu::always_inline]] inline void
filter_tiles(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
             std::size_t n, const Rows& rows, const Coefficients& co, Follower& next) noexcept {
    Lanes<V> lanes_of(channels);
    lanes_of.at(slices, channels, from);
    Tiles<V> t;
    alignas(64) float peak[chunk];
    tiles_in(lanes_of, n, t, peak);
    recurse_all(t, state, channels, n, rows, co, next);
    tiles_out(t, n, lanes_of, co);
}

// The filter stage on its own: one or two channels as plain chains, more in tiles.
template <class V>
[[gnu::always_inline]] inline void
filter_body(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
            std::size_t n, const Rows& rows, const Coefficients& co, Follower& next) noexcept {
    if (channels == 0) return follow_body(next);
    if (channels <= 2) {
        float* x[2] = {slices[0].data() + from, slices[channels - 1].data() + from};
        if (channels == 1)
            filter_few<V, 1>(x, state.ic1.data(), state.ic2.data(), n, rows, co, next);
        else
            filter_few<V, 2>(x, state.ic1.data(), state.ic2.data(), n, rows, co, next);
        return;
    }
    if (channels <= lanes<Half<V>>)
        filter_tiles<Half<V>>(state, slices, channels, from, n, rows, co, next);
    else
        filter_tiles<V>(state, slices, channels, from, n, rows, co, next);
}

// ---- A whole block --------------------------------------------------------------------------

// Many channels, chunk by chunk. Each chunk comes in (transposed into tiles, its peaks taken on
// the way) one chunk ahead, so that its follower runs beside the recursions of the chunk
// before it; its coefficients follow once those recursions are done with theirs.
template <class V>
[[gnu::always_inline]] inline void tiles_body(State& state, qelt_core::Slices slices,
                                              std::size_t channels, std::size_t frames,
                                              const Coefficients& co, const Sweep& s) noexcept {
    alignas(64) float peak[chunk];
    alignas(64) float level[chunk];
    clear_past_end(level, frames);
    Rows rows;
    Tiles<V> buffers[2];
    Lanes<V> now(channels);
    Lanes<V> ahead(channels);
    Follower next{
        .peak = peak, .level = level, .env = state.env, .a_att = co.a_att, .a_rel = co.a_rel};
    next.n = frames < chunk ? frames : chunk;
    ahead.at(slices, channels, 0);
    tiles_in(ahead, next.n, buffers[0], peak);
    follow_body(next);
    sweep_body(s, level, next.n, rows);
    for (std::size_t from = 0, j = 0; from < frames; from += chunk, ++j) {
        Tiles<V>& t = buffers[j % 2];
        const std::size_t n = frames - from < chunk ? frames - from : chunk;
        const std::size_t after = from + chunk;
        next.n = after < frames ? (frames - after < chunk ? frames - after : chunk) : 0;
        now.at(slices, channels, from);
        if (next.n > 0) {
            ahead.at(slices, channels, after);
            tiles_in(ahead, next.n, buffers[(j + 1) % 2], peak);
        }
        recurse_all(t, state, channels, n, rows, co, next);
        tiles_out(t, n, now, co);
        if (next.n > 0) sweep_body(s, level, next.n, rows);
    }
    state.env = next.env;
}

// The bodies of a block on each path: one function for one or two channels, one for each tile
// width. Inlined into one function, the register allocation and the layout of the few-channel
// loops moved with the tiles' code: two channels ran 9 % slower once the tiles grew.
using Body = void (*)(State&, qelt_core::Slices, std::size_t, std::size_t, const Coefficients&,
                      const Sweep&);

// ---- The paths ------------------------------------------------------------------------------

// One path: every stage compiled for one instruction set, each the one generic body over that
// set's vector type.
struct Path {
    Isa isa;
    bool available;
    std::size_t half_lanes; // up to this many channels take the narrower tiles
    Body few;               // one or two channels
    Body half;
    Body whole;
    void (*peaks)(qelt_core::Slices, std::size_t, std::size_t, std::size_t, float*);
    void (*sweep)(const Coefficients&, float, const float*, std::size_t, Rows&);
    void (*filter)(State&, qelt_core::Slices, std::size_t, std::size_t, std::size_t, const Rows&,
                   const Coefficients&, Follower&);
};

// The stages as lambdas carrying the instruction set as a target attribute (empty: baseline).
#define GLOAMER_STAGES(V, TARGET)                                                                  \
    lanes<Half<V>>,                                                                                \
        [](State& state, qelt_core::Slices slices, std::size_t channels, std::size_t frames,       \
           const Coefficients& co, const Sweep& s) TARGET {                                        \
            if (channels == 1)                                                                     \
                few_body<V, 1>(state, slices, frames, co, s);                                      \
            else                                                                                   \
                few_body<V, 2>(state, slices, frames, co, s);                                      \
        },                                                                                         \
        [](State& state, qelt_core::Slices slices, std::size_t channels, std::size_t frames,       \
           const Coefficients& co, const Sweep& s)                                                 \
            TARGET { tiles_body<Half<V>>(state, slices, channels, frames, co, s); },               \
        [](State& state, qelt_core::Slices slices, std::size_t channels, std::size_t frames,       \
           const Coefficients& co, const Sweep& s)                                                 \
            TARGET { tiles_body<V>(state, slices, channels, frames, co, s); },                     \
        [](qelt_core::Slices slices, std::size_t channels, std::size_t from, std::size_t n,        \
           float* peak) TARGET { peaks_body<V>(slices, channels, from, n, peak); },                \
        [](const Coefficients& co, float fs, const float* level, std::size_t n, Rows& rows)        \
            TARGET {                                                                               \
                sweep_body(sweep_of(co, fs, std::log2(static_cast<double>(co.ratio))), level, n,   \
                           rows);                                                                  \
            },                                                                                     \
        [](State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,         \
           std::size_t n, const Rows& rows, const Coefficients& co, Follower& next)                \
            TARGET { filter_body<V>(state, slices, channels, from, n, rows, co, next); }

#ifdef GLOAMER_X86
// Read when the library is loaded, before any render thread exists. Each wide path fuses the
// filter update's products and sums (kernel.hpp), so it needs FMA too.
bool has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool has_avx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("fma");
}
#endif

// In the order of Isa, widest last.
const Path paths[] = {
    {Isa::baseline, true, GLOAMER_STAGES(F4, )},
#ifdef GLOAMER_X86
    {Isa::avx2, has_avx2(), GLOAMER_STAGES(F8, __attribute__((target("avx2,fma"))))},
    {Isa::avx512, has_avx512(),
     GLOAMER_STAGES(F16, __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,fma"))))},
#endif
};

#undef GLOAMER_STAGES

const Path& path_of(Isa isa) noexcept {
    for (const Path& p : paths)
        if (p.isa == isa && p.available) return p;
    return paths[0];
}

const Path& choose_widest() noexcept {
    const Path* widest = &paths[0];
    for (const Path& p : paths)
        if (p.available) widest = &p;
    return *widest;
}

// The block's coefficients into the memo, unless the controls and the rate, bit for bit, are
// those it already holds them for.
void remember_coefficients(State& state, const Controls& controls) noexcept {
    static_assert(sizeof(Controls) == 8 * sizeof(float), "compared as bytes: no padding");
    State::Memo& memo = state.memo;
    if (memo.valid && std::memcmp(&memo.controls, &controls, sizeof controls) == 0 &&
        std::memcmp(&memo.rate, &state.sample_rate, sizeof memo.rate) == 0)
        return;
    memo.controls = controls;
    memo.rate = state.sample_rate;
    memo.coefficients = coefficients(controls, state.sample_rate);
    memo.log2_ratio = std::log2(static_cast<double>(memo.coefficients.ratio));
    memo.valid = true;
}

// Chosen once; the render path only follows the pointers.
const Path& widest_path = choose_widest();

// A block on one path, with the coefficients in the state's memo (copies: the samples written
// must not be thought to alias them).
float block(const Path& path, State& state, qelt_core::Slices slices) noexcept {
    const std::size_t channels = processed_channels(slices);
    const std::size_t frames = processed_frames(slices);
    if (frames > 0) {
        const Coefficients co = state.memo.coefficients;
        const Sweep s = sweep_of(co, state.sample_rate, state.memo.log2_ratio);
        if (channels <= 2)
            path.few(state, slices, channels, frames, co, s);
        else if (channels <= path.half_lanes)
            path.half(state, slices, channels, frames, co, s);
        else
            path.whole(state, slices, channels, frames, co, s);
    }
    return finish_block(state, channels);
}

} // namespace

bool supported(Isa isa) noexcept {
    return path_of(isa).isa == isa;
}

Isa widest() noexcept {
    return widest_path.isa;
}

const char* name(Isa isa) noexcept {
    switch (isa) {
    case Isa::avx2:
        return "avx2";
    case Isa::avx512:
        return "avx512";
    default:
        return "baseline";
    }
}

void peaks(qelt_core::Slices slices, std::size_t channels, std::size_t from, std::size_t n,
           float* peak) noexcept {
    widest_path.peaks(slices, channels, from, n, peak);
}

void follow(Follower& f) noexcept {
    follow_body(f);
}

void sweep(const Coefficients& co, float fs, const float* level, std::size_t n,
           Rows& rows) noexcept {
    widest_path.sweep(co, fs, level, n, rows);
}

void filter(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
            std::size_t n, const Rows& rows, const Coefficients& co, Follower& next) noexcept {
    widest_path.filter(state, slices, channels, from, n, rows, co, next);
}

float process(Isa isa, State& state, qelt_core::Slices slices, const Controls& controls) noexcept {
    remember_coefficients(state, controls);
    return block(path_of(isa), state, slices);
}

} // namespace dsp::kernel

namespace dsp {

float process(State& state, qelt_core::Slices slices, const Controls& controls) noexcept {
    kernel::remember_coefficients(state, controls);
    return kernel::block(kernel::widest_path, state, slices);
}

} // namespace dsp
