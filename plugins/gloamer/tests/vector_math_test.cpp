// The power and the tangent of vector_math.hpp, which the kernel takes where there is no vector
// library (macOS, arm64, clang builds), and the power it takes through the vector library: their
// accuracy over every argument the sweep gives them.
#include "gloamer/vector_math.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using dsp::vector_math::exp2_to_float;
using dsp::vector_math::tangent;

// How many units in the last place of the float nearest `want` lie between it and `got`.
double ulps(float got, double want) {
    const float nearest = static_cast<float>(want);
    const double ulp = static_cast<double>(
        std::nextafter(std::fabs(nearest), std::numeric_limits<float>::infinity()) -
        std::fabs(nearest));
    return std::fabs(static_cast<double>(got) - want) / ulp;
}

// Every 211th float from 1e-6 to 0.45 pi, the largest argument (fc pi / fs, fc <= 0.45 fs):
// about half a million, across both halves of the range.
TEST(GloamerVectorMath, TangentWithinTwoAndAHalfUlpsOfTheTrueOne) {
    const std::uint32_t first = std::bit_cast<std::uint32_t>(1e-6f);
    const std::uint32_t last = std::bit_cast<std::uint32_t>(0.45f * 3.14159274f);
    double worst = 0.0;
    float at = 0.0f;
    for (std::uint32_t bits = first; bits <= last; bits += 211) {
        const float x = std::bit_cast<float>(bits);
        const double e = ulps(tangent(x), std::tan(static_cast<double>(x)));
        if (e > worst) {
            worst = e;
            at = x;
        }
    }
    EXPECT_LE(worst, 2.5) << "at " << at;
    EXPECT_EQ(tangent(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(tangent(std::numeric_limits<float>::quiet_NaN())));
}

// ratio^t as the kernel takes it, from t log2 ratio, against powf, for the narrowest sweep, the
// default one and one of three decades: the worst distance of `power` over every 197th t in
// [0, 1]. `power` maps the exponents to the powers, all of them at once.
template <class Power>
double worst_against_powf(Power power) {
    double worst = 0.0;
    for (const float ratio : {1.01f, 2500.0f / 300.0f, 1000.0f}) {
        const double log2_ratio = std::log2(static_cast<double>(ratio));
        std::vector<float> t;
        std::vector<double> y;
        for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(1.0f); bits += 197) {
            t.push_back(std::bit_cast<float>(bits));
            y.push_back(static_cast<double>(t.back()) * log2_ratio);
        }
        const std::vector<float> got = power(y);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double e = ulps(got[i], static_cast<double>(std::pow(ratio, t[i])));
            worst = e > worst ? e : worst;
        }
    }
    return worst;
}

TEST(GloamerVectorMath, PowerWithinAnUlpOfPowf) {
    EXPECT_LE(worst_against_powf([](const std::vector<double>& y) {
                  std::vector<float> p;
                  for (const double e : y)
                      p.push_back(exp2_to_float(e));
                  return p;
              }),
              1.0);
    EXPECT_TRUE(std::isnan(exp2_to_float(std::numeric_limits<double>::quiet_NaN())));
}

#ifdef GLOAMER_LIBMVEC
// The vector library's, called from a vectorised loop as the kernel calls it (this file is
// built with -fopenmp-simd), so that the library's vector exp2f is the one measured.
std::vector<float> powers_by_parts(const std::vector<double>& y) {
    std::vector<float> p(y.size());
    const double* in = y.data();
    float* out = p.data();
#pragma omp simd
    for (std::size_t i = 0; i < y.size(); ++i)
        out[i] = dsp::vector_math::exp2_by_parts(in[i]);
    return p;
}

TEST(GloamerVectorMath, PowerByPartsWithinAnUlpOfPowf) {
    EXPECT_LE(worst_against_powf(powers_by_parts), 1.0);
    const std::vector<float> nan = powers_by_parts({std::numeric_limits<double>::quiet_NaN()});
    EXPECT_TRUE(std::isnan(nan[0]));
}
#endif

} // namespace
