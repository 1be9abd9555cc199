// Vector tanf and exp2 where glibc's libmvec has them, shared by the kernel and the benchmark
// that measures their throughput.
#pragma once

#include <cmath>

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
