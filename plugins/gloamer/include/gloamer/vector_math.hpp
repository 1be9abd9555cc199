// The coefficients' two functions, shared by the kernel and the benchmark that measures their
// throughput: vector tanf and exp2f where glibc's libmvec has them, and elsewhere functions of
// our own written so that an `omp simd` loop vectorises them.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

// glibc's libmvec: vector tanf and exp2f, which GCC calls from `omp simd` loops once they are
// declared SIMD-callable. math.h declares them so only under -ffast-math; this code cannot use
// that, so it declares them itself. Elsewhere (macOS, clang, arm64 without libmvec) the
// coefficients take the functions below.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__)
#if __GLIBC_PREREQ(2, 35)
#define GLOAMER_LIBMVEC 1
extern "C" {
__attribute__((simd("notinbranch"))) float exp2f(float) noexcept;
__attribute__((simd("notinbranch"))) float tanf(float) noexcept;
}
#endif
#endif

namespace dsp::vector_math {

// b where `take_b`, else a, through an integer mask: GCC keeps a select of two floats a branch,
// which stops the loop's vectorisation, when either one comes from an operation that could
// raise a floating-point exception (any subtraction or division), unless told that no trap
// is watched; the mask asks nothing of it.
[[gnu::always_inline]] inline float blend(bool take_b, float a, float b) noexcept {
    const std::uint32_t mask = take_b ? 0xffffffffu : 0u;
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(b) & mask) |
                                (std::bit_cast<std::uint32_t>(a) & ~mask));
}

// y as n + f, n its nearest integer and f = y - n, which is exact, |f| <= 1/2: adding the shift
// rounds y to an integer held in the low bits of `shifted`, whichever power takes it apart.
struct ExponentParts {
    double shifted;
    double fraction;
};
[[gnu::always_inline]] inline ExponentParts split_exponent(double y) noexcept {
    constexpr double shift = 0x1.8p52;
    const double shifted = y + shift;
    return {shifted, y - (shifted - shift)};
}

// 2^y rounded to a float, for 0 <= y < 1023 (and NaN for NaN): 2^n 2^f with n the nearest
// integer, f = y - n exact and |f| <= 1/2, and 2^f from its Taylor series to the eighth power
// (relative error below 3e-10), so that the one rounding to float leaves it within an ulp of
// powf, as exp2_by_parts does with the vector library.
[[gnu::always_inline]] inline float exp2_to_float(double y) noexcept {
    const auto [shifted, f] = split_exponent(y);
    double p = 1.3215486790144309488e-6;
    p = p * f + 1.525273380405984028e-5;
    p = p * f + 1.5403530393381609954e-4;
    p = p * f + 1.3333558146428443423e-3;
    p = p * f + 9.618129107628477162e-3;
    p = p * f + 5.5504108664821579953e-2;
    p = p * f + 0.24022650695910071233;
    p = p * f + 0.69314718055994530942;
    p = p * f + 1.0;
    // The exponent field of 2^n: n + 1023 shifted into place (the shift's own bits fall out).
    const std::uint64_t scale = (std::bit_cast<std::uint64_t>(shifted) + 1023u) << 52;
    return static_cast<float>(p * std::bit_cast<double>(scale));
}

// tan(x) for 0 <= x <= 0.45 pi, every argument the sweep gives (fc pi / fs with
// fc <= 0.45 fs), and NaN for NaN; within 2.5 ulp there (the vector library's tanf: 3.7).
// Above pi/4 it is 1 / tan(pi/2 - x), pi/2 taken as two floats so that the difference is
// rounded once; tan(r) = r + r^3 P(r^2) on [0, pi/4], P fitted to 9e-9.
[[gnu::always_inline]] inline float tangent(float x) noexcept {
    constexpr float quarter_pi = 0.785398163f;
    constexpr float half_pi_high = 1.57079637f;
    constexpr float half_pi_low = -4.37113883e-8f;
    const bool folded = x > quarter_pi;
    const float r = blend(folded, x, (half_pi_high - x) + half_pi_low);
    const float z = r * r;
    float p = 0.00384313977926f;
    p = p * z + 0.00118532165207f;
    p = p * z + 0.00996214699884f;
    p = p * z + 0.0216211274115f;
    p = p * z + 0.0539944647221f;
    p = p * z + 0.133332309447f;
    p = p * z + 0.333333339795f;
    const float t = r + (r * z) * p;
    return blend(folded, t, 1.0f / t);
}

#ifdef GLOAMER_LIBMVEC
// 2^y rounded to a float, for |y| < 126 (and NaN for NaN): 2^n 2^f with n the nearest integer
// and f = y - n exact in double, so that f, |f| <= 1/2, rounds to a float within 2^-25 and the
// library's exp2f of it leaves the power within an ulp of powf, as the exponent itself in float
// would not (its rounding alone is several ulps of the power). One 8-lane call covers as many
// frames as two of the library's exp2 in double, at the same accuracy.
[[gnu::always_inline]] inline float exp2_by_parts(double y) noexcept {
    const auto [shifted, fraction] = split_exponent(y);
    const auto f = static_cast<float>(fraction);
    // The exponent field of 2^n: n + 127 shifted into place.
    const std::uint32_t n = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted));
    return ::exp2f(f) * std::bit_cast<float>((n + 127u) << 23);
}
#endif

// The two the coefficients take: the vector library's where there is one, else the above.
[[gnu::always_inline]] inline float power_of_exponent(double y) noexcept {
#ifdef GLOAMER_LIBMVEC
    return exp2_by_parts(y);
#else
    return exp2_to_float(y);
#endif
}
[[gnu::always_inline]] inline float tangent_of(float x) noexcept {
#ifdef GLOAMER_LIBMVEC
    return ::tanf(x);
#else
    return tangent(x);
#endif
}

} // namespace dsp::vector_math
