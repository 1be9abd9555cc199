// The stages of the fast block kernel behind dsp::process. The costly part of a frame, its
// power and tangent, depends on the follower alone, so a block runs as a pipeline: the
// follower first, then the coefficients of many frames in one vectorised pass, then the
// channels' recursions, several channels side by side in SIMD lanes, each stage working ahead
// of the next so that their chains overlap. Each step's arithmetic is the literal algorithm's,
// in its order, on 32-bit floats, but for the filter update, multiplied out (`update`) for a
// shorter chain: the follower and the meter are the literal's bit for bit, the audio and the
// memories as close as the power and the tangent keep them.
//
// Exposed for the benchmarks (whose floor runs the follower and the recursions alone) and the
// tests; the effect only calls dsp::process.
#pragma once

#include "gloamer/dsp.hpp"

#include <qelt_core/plugin.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <utility>

namespace dsp::kernel {

// Frames per chunk: a multiple of the widest lane count used, and small enough that a chunk's
// levels, its coefficient rows and a tile of transposed channels stay in L1.
inline constexpr std::size_t chunk = 64;

// The filter coefficients of every frame of one chunk, as `update` takes them.
struct Rows {
    alignas(64) std::array<float, chunk> keep; // 2 a1 - 1
    alignas(64) std::array<float, chunk> twice_a2;
    alignas(64) std::array<float, chunk> twice_a3;
};

// A frame's rows from its tangent: a1, a2 and a3 as the literal algorithm makes them, then
// doubled, which is exact, and 2 a1 - 1, exact too for a1 >= 1/4 and below that too far from
// 1/2 to lose anything to cancellation.
template <class T>
[[gnu::always_inline]] inline void rows_of(T g, T k, T& keep, T& twice_a2, T& twice_a3) noexcept {
    const T a1 = T{1} / (g * (k + g) + T{1});
    const T a2 = g * a1;
    keep = T{2} * a1 - T{1};
    twice_a2 = T{2} * a2;
    twice_a3 = T{2} * (g * a2);
}

// s in every lane of a vector V, as one broadcast. V{} + s would add first (it makes -0 into
// +0), and GCC builds s - V{} lane by lane where it cannot widen the load of s. The lane taken
// is lane 0 of a V itself: taken from a narrower vector, GCC widens it through the stack in
// 512-bit code (a 64-byte store, a 16-byte store over it, a 64-byte reload that no store can
// forward), which cost 64 channels on AVX-512 a third of their time.
template <class V, std::size_t... I>
[[gnu::always_inline]] inline V splat_of(float s, std::index_sequence<I...>) noexcept {
    const V first{s};
    return __builtin_shufflevector(first, first, (I * 0)...);
}
template <class V>
[[gnu::always_inline]] inline V splat(float s) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    // In some loops GCC still builds a 512-bit one lane by lane, sixteen masked broadcasts;
    // as an instruction it is always the one.
    if constexpr (sizeof(V) == 64) {
        V v;
        __asm__("vbroadcastss %1, %0" : "=v"(v) : "vm"(s));
        return v;
    }
#endif
    return splat_of<V>(s, std::make_index_sequence<sizeof(V) / sizeof(float)>{});
}

// c = a b + c, and c = a b - c: fused (one instruction, one rounding) where Fuse says so,
// else a product and a sum, each rounded. A path fuses only if its processors have FMA
// (`fuses`), and then for its scalars and narrow vectors too: a frame of one channel is a
// chain of fused steps, and fusing shortens it. By reference: a wide vector passed or
// returned by value would change the ABI between instruction sets.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define GLOAMER_FUSES 1
inline constexpr bool can_fuse = true;
#else
inline constexpr bool can_fuse = false;
#endif

// Whether code on vectors V (a path's widest or its tiles') fuses: vectors of 8 and 16 lanes
// exist only on the paths whose processors have FMA, which fuse at every width.
template <class V>
inline constexpr bool fuses = can_fuse && sizeof(V) >= 32;

// As instructions: an intrinsic would need its instruction set on every function it is inlined
// through, and `update` has none of its own. Clang checks the operands' sizes against the
// file's own instruction set, so clang builds always round twice. "v" is any register the
// function's instruction set encodes: the first 16 with AVX2, all 32 with AVX-512.
template <bool Fuse, class T, class A, class B>
[[gnu::always_inline]] inline void add_product(T& c, const A& a, const B& b) noexcept {
#ifdef GLOAMER_FUSES
    if constexpr (Fuse) {
        static_assert(std::same_as<T, A> && std::same_as<T, B>, "fused between equal types");
        if constexpr (std::same_as<T, float>)
            __asm__("vfmadd231ss %2, %1, %0" : "+v"(c) : "v"(a), "vm"(b));
        else
            __asm__("vfmadd231ps %2, %1, %0" : "+v"(c) : "v"(a), "vm"(b));
        return;
    }
#endif
    c = a * b + c;
}
template <bool Fuse, class T, class A, class B>
[[gnu::always_inline]] inline void product_less(T& c, const A& a, const B& b) noexcept {
#ifdef GLOAMER_FUSES
    if constexpr (Fuse) {
        static_assert(std::same_as<T, A> && std::same_as<T, B>, "fused between equal types");
        if constexpr (std::same_as<T, float>)
            __asm__("vfmsub231ss %2, %1, %0" : "+v"(c) : "v"(a), "vm"(b));
        else
            __asm__("vfmsub231ps %2, %1, %0" : "+v"(c) : "v"(a), "vm"(b));
        return;
    }
#endif
    c = a * b - c;
}
#undef GLOAMER_FUSES

// One frame of the band-pass filter: the literal update (filter_step) with its memories'
// updates multiplied out, ic1 = (2 a1 - 1) ic1 + 2 a2 d and ic2 = ic2 + 2 a2 ic1 + 2 a3 d, and
// the output's k bp taken as k/2 (ic1 + ic1 after the frame), which is the same sum. The
// literal chain from ic2 to the next ic2 is five operations a frame; here it is three (the
// difference, a product, a sum), two where they fuse, and the frame takes 13 operations
// instead of 16, or 8 fused. Only the rounding differs from the literal's.
// Everything by reference, the output in place of the sample: a vector passed or returned by
// value would change the ABI between instruction sets. Fused, vectors take the block's
// values as vectors: the instructions fuse only between equal types.
template <bool Fuse, class T, class C>
[[gnu::always_inline]] inline void update(T& x, T& ic1, T& ic2, const C& keep, const C& twice_a2,
                                          const C& twice_a3, const C& half_k,
                                          const C& mix) noexcept {
    if constexpr (Fuse && can_fuse && !std::same_as<T, C>) {
        const T keep_all = splat<T>(keep);
        const T twice_a2_all = splat<T>(twice_a2);
        const T twice_a3_all = splat<T>(twice_a3);
        const T half_k_all = splat<T>(half_k);
        const T mix_all = splat<T>(mix);
        update<Fuse>(x, ic1, ic2, keep_all, twice_a2_all, twice_a3_all, half_k_all, mix_all);
    } else {
        const T d = x - ic2;
        // d the multiplicand: from ic2 to the next ic1 a difference and a fused step, not a
        // difference, a product and a fused step.
        T next1 = keep * ic1;
        add_product<Fuse>(next1, twice_a2, d);
        T next2 = ic2;
        add_product<Fuse>(next2, twice_a2, ic1);
        add_product<Fuse>(next2, twice_a3, d);
        const T sum = next1 + ic1;
        ic1 = next1;
        ic2 = next2;
        T wet = x;
        product_less<Fuse>(wet, half_k, sum);
        add_product<Fuse>(x, mix, wet);
    }
}

// ---- Moves between a host's channels and vector lanes ---------------------------------------
// Shared with the benchmark whose limit counts the moves that a host's planar buffers force.

#if defined(__x86_64__) && defined(__GNUC__)
#define GLOAMER_WIDE_VECTORS 1
#endif

using F4 = float __attribute__((vector_size(16)));
#ifdef GLOAMER_WIDE_VECTORS
using F8 = float __attribute__((vector_size(32)));
using F16 = float __attribute__((vector_size(64)));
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

// Transposes.
// r[c] holds frames i..i+L-1 of channel c; afterwards r[j] holds frame i+j of channels 0..L-1.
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

#ifdef GLOAMER_WIDE_VECTORS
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

// 128-bit blocks 0 and 2 of a, then 0 and 2 of b; and blocks 1 and 3 of each (one vshuff32x4).
// By reference, as everything of 512 bits here: by value would change the ABI.
[[gnu::always_inline]] inline void even_blocks(F16& out, const F16& a, const F16& b) noexcept {
    out = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
}
[[gnu::always_inline]] inline void odd_blocks(F16& out, const F16& a, const F16& b) noexcept {
    out = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
}

// The 16 x 16 exchange: 4 x 4 within every 128-bit block in two rounds, then the blocks
// themselves 4 x 4 in two more.
[[gnu::always_inline]] inline void transpose(F16 (&r)[16]) noexcept {
    F16 t[16];
#pragma GCC unroll 16
    for (std::size_t p = 0; p < 16; p += 2) {
        t[p] = __builtin_shufflevector(r[p], r[p + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12,
                                       28, 13, 29);
        t[p + 1] = __builtin_shufflevector(r[p], r[p + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11,
                                           27, 14, 30, 15, 31);
    }
    F16 u[16];
#pragma GCC unroll 16
    for (std::size_t q = 0; q < 16; q += 4)
#pragma GCC unroll 16
        for (std::size_t h = 0; h < 2; ++h) {
            u[q + 2 * h] = __builtin_shufflevector(t[q + h], t[q + h + 2], 0, 1, 16, 17, 4, 5, 20,
                                                   21, 8, 9, 24, 25, 12, 13, 28, 29);
            u[q + 2 * h + 1] = __builtin_shufflevector(t[q + h], t[q + h + 2], 2, 3, 18, 19, 6, 7,
                                                       22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
        }
        // u[q + m] holds, in block b, frame 4b + m of channels q..q+3.
#pragma GCC unroll 16
    for (std::size_t m = 0; m < 4; ++m) {
        F16 p0;
        F16 p1;
        F16 p2;
        F16 p3;
        even_blocks(p0, u[m], u[4 + m]);
        odd_blocks(p1, u[m], u[4 + m]);
        even_blocks(p2, u[8 + m], u[12 + m]);
        odd_blocks(p3, u[8 + m], u[12 + m]);
        even_blocks(r[m], p0, p2);
        odd_blocks(r[8 + m], p0, p2);
        even_blocks(r[4 + m], p1, p3);
        odd_blocks(r[12 + m], p1, p3);
    }
}
#endif

// A vector into a channel's samples. The channels' rows are as aligned as the host's allocator
// makes them, often 16 bytes, where three 512-bit stores in four would cross a cache line and
// cost several times a store that does not: two 256-bit halves cross at most one line between
// them, and measure faster for all the extract they take.
template <class V>
[[gnu::always_inline]] inline void store_row(float* p, const V& v) noexcept {
    store(p, v);
}
#ifdef GLOAMER_WIDE_VECTORS
[[gnu::always_inline]] inline void store_row(float* p, const F16& v) noexcept {
    store(p, __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7));
#ifdef __clang__
    // Clang checks the operand against the file's own instruction set, which has no zmm.
    store(p + 8, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15));
#else
    // As an instruction: GCC would rather build the upper half with a shuffle, then store it.
    __asm__("vextractf64x4 $1, %1, %0" : "=m"(*reinterpret_cast<F8*>(p + 8)) : "v"(v));
#endif
}
#endif

#undef GLOAMER_WIDE_VECTORS

// The instruction sets the kernel has a path for. `baseline` runs on every processor of the
// architecture (SSE2 on x86-64, NEON on arm64); the others only where the processor has them
// (`avx2`: AVX2 and FMA; `avx512`: AVX-512 F, BW, DQ and VL, and FMA).
enum class Isa { baseline, avx2, avx512 };

[[nodiscard]] bool supported(Isa isa) noexcept;
// The path dsp::process takes: the widest the processor has.
[[nodiscard]] Isa widest() noexcept;
// "baseline", "avx2", "avx512": for reports.
[[nodiscard]] const char* name(Isa isa) noexcept;

// [render thread] dsp::process on a given path (an unsupported one falls back to baseline), so
// that tests and benchmarks can check and race each of them.
float process(Isa isa, State& state, qelt_core::Slices slices, const Controls& controls) noexcept;

// The follower of one chunk: the peak of each frame over the channels, then the level, frame
// after frame. The level's chain can run alone (follow) or interleaved with the recursions of
// the chunk before (filter), where it costs almost nothing.
struct Follower {
    const float* peak = nullptr; // the chunk's peaks, from `peaks`
    float* level = nullptr;      // the level after each frame, written
    std::size_t n = 0;           // frames in the chunk; 0: nothing to follow
    float env = 0.0f;            // the level before the chunk; after it once run
    float a_att = 0.0f;
    float a_rel = 0.0f;
};

// The stages below run on the widest path, as dsp::process does.

// [render thread] The peaks of frames [from, from + n) of the first `channels` slices
// (n <= chunk), taken from the input before filtering.
void peaks(qelt_core::Slices slices, std::size_t channels, std::size_t from, std::size_t n,
           float* peak) noexcept;

// [render thread] Runs the level's chain over the whole chunk.
void follow(Follower& f) noexcept;

// [render thread] The coefficients of the first n levels of a chunk. Runs in groups of 16
// frames, so some rows past n are filled too; every frame goes through the same routine.
void sweep(const Coefficients& co, float fs, const float* level, std::size_t n,
           Rows& rows) noexcept;

// [render thread] The recursion of every channel below `channels` over frames
// [from, from + n) (n <= chunk), with the coefficients of frame from + i in row i, while the
// chain of `next` runs alongside (n == 0 in it for none). With mix 0 the samples are not
// written at all, so the dry signal stays bit for bit.
void filter(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
            std::size_t n, const Rows& rows, const Coefficients& co, Follower& next) noexcept;

} // namespace dsp::kernel
