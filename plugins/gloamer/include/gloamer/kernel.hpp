// The stages of the fast block kernel behind dsp::process. The costly part of a frame, its
// power and tangent, depends on the follower alone, so a block is cut into chunks and each
// chunk runs the follower first, then every frame's coefficients in one vectorised pass, then
// the channels' recursions, several channels side by side in SIMD lanes. The arithmetic of each
// step is the literal algorithm's, in its order, on 32-bit floats.
//
// Exposed for the benchmarks (whose floor runs the follower and the recursions alone) and the
// tests; the effect only calls dsp::process.
#pragma once

#include "gloamer/dsp.hpp"

#include <qelt_core/plugin.hpp>

#include <array>
#include <cstddef>

namespace dsp::kernel {

// Frames per chunk: a multiple of the widest lane count used, and small enough that a chunk's
// levels, its coefficient rows and a tile of transposed channels stay in L1.
inline constexpr std::size_t chunk = 64;

// The filter coefficients of every frame of one chunk.
struct Rows {
    alignas(64) std::array<float, chunk> a1;
    alignas(64) std::array<float, chunk> a2;
    alignas(64) std::array<float, chunk> a3;
};

// The instruction sets the kernel has a path for. `baseline` runs on every processor of the
// architecture (SSE2 on x86-64, NEON on arm64); `avx2` only where the processor has it.
enum class Isa { baseline, avx2 };

[[nodiscard]] bool supported(Isa isa) noexcept;

// [render thread] dsp::process on a given path (an unsupported one falls back to baseline).
// dsp::process takes the widest one the processor has; this lets tests and benchmarks check
// and race each of them.
float process(Isa isa, State& state, qelt_core::Slices slices, const Controls& controls) noexcept;

// [render thread] The follower over frames [from, from + n) of the first `channels` slices
// (n <= chunk): writes the level after each frame to `level` and returns the last one.
float follow(qelt_core::Slices slices, std::size_t channels, std::size_t from, std::size_t n,
             float env, float a_att, float a_rel, float* level) noexcept;

// [render thread] The coefficients of the first n levels of a chunk. Runs in groups of 16
// frames, so some rows past n are filled too; every frame goes through the same routine.
void sweep(const Coefficients& co, float fs, const float* level, std::size_t n,
           Rows& rows) noexcept;

// [render thread] The recursion of every channel below `channels` over frames
// [from, from + n) (n <= chunk), with the coefficients of frame from + i at a1[i], a2[i], a3[i].
// With mix 0 the samples are not written at all, so the dry signal stays bit for bit.
void filter(State& state, qelt_core::Slices slices, std::size_t channels, std::size_t from,
            std::size_t n, const float* a1, const float* a2, const float* a3, float k,
            float mix) noexcept;

} // namespace dsp::kernel
