#include "pcm.hpp"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QELT_HOST_X86 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define QELT_HOST_NEON 1
#endif

namespace qelt_host {
namespace {

// 2^-31: every integer width is read as if it filled 32 bits, so one scale serves them all and
// each product is exact (16 and 24 bits) or rounded once (32 bits), as libsndfile does.
constexpr float kFromInt32 = 1.0f / 2147483648.0f;

// A float scaled to 32-bit full scale, rounded to nearest even and clipped, as libsndfile's
// clipping writer does before it keeps the top bits (it holds NaN at the bottom; here it is 0).
// In double, where every step is exact and branch-free, so that the loops vectorise; adding and
// taking away 1.5 * 2^52 rounds as lrintf does in the default rounding mode.
inline std::int32_t to_int32(float x) noexcept {
    double d = static_cast<double>(x) * 2147483648.0;
    d = d == d ? d : 0.0;
    d = d > 2147483647.0 ? 2147483647.0 : d;
    d = d < -2147483648.0 ? -2147483648.0 : d;
    constexpr double kRound = 6755399441055744.0;
    return static_cast<std::int32_t>((d + kRound) - kRound);
}

// The same for the widths that keep at most the top 24 bits, in float so that four go in one
// vector: the top is held at the largest float below 2^31 (whose top 24 bits are INT32_MAX's),
// and adding and taking away 2^23 with the sample's sign rounds to nearest even where floats
// still have fractions, below 2^23.
inline std::int32_t to_int32_top24(float x) noexcept {
    float s = x * 2147483648.0f;
    s = s == s ? s : 0.0f;
    s = s < -2147483648.0f ? -2147483648.0f : s;
    s = s > 2147483520.0f ? 2147483520.0f : s;
    const float shift = s < 0.0f ? -8388608.0f : 8388608.0f;
    const float rounded = (s + shift) - shift;
    const float magnitude = s < 0.0f ? -s : s;
    return static_cast<std::int32_t>(magnitude < 8388608.0f ? rounded : s);
}

std::uint32_t load32(const unsigned char* b) noexcept {
    std::uint32_t w = 0;
    std::memcpy(&w, b, sizeof w);
    return w;
}

void store32(unsigned char* b, std::uint32_t w) noexcept {
    std::memcpy(b, &w, sizeof w);
}

// Little-endian 24-bit samples four at a time, as three words: what most files hold, and on a
// little-endian machine no byte is handled alone.
void decode_int24_le_scalar(const unsigned char* in, std::size_t samples, float* out) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        const std::uint32_t w0 = load32(in + 3 * i), w1 = load32(in + 3 * i + 4),
                            w2 = load32(in + 3 * i + 8);
        out[i] = static_cast<float>(static_cast<std::int32_t>(w0 << 8)) * kFromInt32;
        out[i + 1] =
            static_cast<float>(static_cast<std::int32_t>(((w0 >> 16) & 0xFF00u) | (w1 << 16))) *
            kFromInt32;
        out[i + 2] =
            static_cast<float>(static_cast<std::int32_t>(((w1 >> 8) & 0xFFFF00u) | (w2 << 24))) *
            kFromInt32;
        out[i + 3] = static_cast<float>(static_cast<std::int32_t>(w2 & 0xFFFFFF00u)) * kFromInt32;
    }
    for (; i < samples; ++i) {
        const unsigned char* b = in + 3 * i;
        const auto v = static_cast<std::int32_t>(
            (std::uint32_t{b[0]} << 8) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 24));
        out[i] = static_cast<float>(v) * kFromInt32;
    }
}

#ifdef QELT_HOST_X86
// The top 24 bits of eight words per step, as the widest common path: a byte shuffle puts each
// sample's three bytes at the top of a word (the conversion is then exact), and back.
__attribute__((target("avx2"))) void
decode_int24_le_avx2(const unsigned char* in, std::size_t samples, float* out) noexcept {
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i spread2 = _mm256_broadcastsi128_si256(spread);
    const __m256 scale = _mm256_set1_ps(kFromInt32);
    std::size_t i = 0;
    // Each half reads 16 bytes of which it uses 12: the last step stays within the input.
    for (; i + 8 + 2 <= samples; i += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i + 12));
        const __m256i bytes = _mm256_set_m128i(hi, lo);
        const __m256i words = _mm256_shuffle_epi8(bytes, spread2);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(words), scale));
    }
    decode_int24_le_scalar(in + 3 * i, samples - i, out + i);
}

// Read when the program starts, before any thread exists.
const bool g_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

void decode_int24_le(const unsigned char* in, std::size_t samples, float* out) noexcept {
#ifdef QELT_HOST_X86
    if (g_avx2) {
        decode_int24_le_avx2(in, samples, out);
        return;
    }
#endif
    decode_int24_le_scalar(in, samples, out);
}

constexpr std::size_t kPiece = 1024; // samples made integers at a time, then packed

// Integers in one loop, then their top bytes. Where the machine converts rounding to nearest
// even (the default mode, which lrintf and so libsndfile follow too), the clip is all there
// is to do: a float at or past 2^23 is already whole.
void to_words(const float* in, std::size_t n, std::uint32_t* word) noexcept {
    std::size_t i = 0;
#if defined(QELT_HOST_X86)
    const __m128 scale = _mm_set1_ps(2147483648.0f), low = _mm_set1_ps(-2147483648.0f),
                 high = _mm_set1_ps(2147483520.0f);
    for (; i + 4 <= n; i += 4) {
        __m128 s = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        s = _mm_and_ps(s, _mm_cmpord_ps(s, s));
        s = _mm_min_ps(_mm_max_ps(s, low), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(word + i), _mm_cvtps_epi32(s));
    }
#elif defined(QELT_HOST_NEON)
    // Its conversion makes NaN 0 and saturates below; min keeps a NaN a NaN.
    const float32x4_t high = vdupq_n_f32(2147483520.0f);
    for (; i + 4 <= n; i += 4) {
        const float32x4_t s = vminq_f32(vmulq_n_f32(vld1q_f32(in + i), 2147483648.0f), high);
        vst1q_u32(word + i, vreinterpretq_u32_s32(vcvtnq_s32_f32(s)));
    }
#endif
    for (; i < n; ++i)
        word[i] = static_cast<std::uint32_t>(to_int32_top24(in[i]));
}

#ifdef QELT_HOST_X86
// Conversion and packing in one pass, eight samples a step: a byte shuffle keeps each word's
// top three bytes.
__attribute__((target("avx2"))) std::size_t
encode_int24_le_avx2(const float* in, std::size_t samples, unsigned char* out) noexcept {
    const __m256 scale = _mm256_set1_ps(2147483648.0f), low = _mm256_set1_ps(-2147483648.0f),
                 high = _mm256_set1_ps(2147483520.0f);
    const __m256i pack = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
    std::size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        __m256 s = _mm256_mul_ps(_mm256_loadu_ps(in + i), scale);
        s = _mm256_and_ps(s, _mm256_cmp_ps(s, s, _CMP_ORD_Q));
        s = _mm256_min_ps(_mm256_max_ps(s, low), high);
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_cvtps_epi32(s), pack);
        const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
        unsigned char* b = out + 3 * i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b), lo);
        store32(b + 8, static_cast<std::uint32_t>(_mm_extract_epi32(lo, 2)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 12), hi);
        store32(b + 20, static_cast<std::uint32_t>(_mm_extract_epi32(hi, 2)));
    }
    return i;
}
#endif

void encode_int24_le(const float* in, std::size_t samples, unsigned char* out) noexcept {
#ifdef QELT_HOST_X86
    if (g_avx2) {
        const std::size_t done = encode_int24_le_avx2(in, samples, out);
        in += done;
        out += 3 * done;
        samples -= done;
    }
#endif
    std::uint32_t word[kPiece];
    for (std::size_t start = 0; start < samples; start += kPiece) {
        const std::size_t n = std::min(kPiece, samples - start);
        to_words(in + start, n, word);
        unsigned char* b = out + 3 * start;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const std::uint32_t t0 = word[i] >> 8, t1 = word[i + 1] >> 8, t2 = word[i + 2] >> 8,
                                t3 = word[i + 3] >> 8;
            store32(b + 3 * i, t0 | (t1 << 24));
            store32(b + 3 * i + 4, (t1 >> 8) | (t2 << 16));
            store32(b + 3 * i + 8, (t2 >> 16) | (t3 << 8));
        }
        for (; i < n; ++i) {
            const std::uint32_t v = word[i] >> 8;
            b[3 * i] = static_cast<unsigned char>(v & 0xFF);
            b[3 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            b[3 * i + 2] = static_cast<unsigned char>(v >> 16);
        }
    }
}

void encode_int16(const float* in, std::size_t samples, bool big, unsigned char* out) noexcept {
    std::uint32_t word[kPiece];
    for (std::size_t start = 0; start < samples; start += kPiece) {
        const std::size_t n = std::min(kPiece, samples - start);
        to_words(in + start, n, word);
        unsigned char* b = out + 2 * start;
        for (std::size_t i = 0; i < n; ++i) {
            b[2 * i + (big ? 1 : 0)] = static_cast<unsigned char>((word[i] >> 16) & 0xFF);
            b[2 * i + (big ? 0 : 1)] = static_cast<unsigned char>(word[i] >> 24);
        }
    }
}

constexpr bool kLittleMachine = std::endian::native == std::endian::little;

} // namespace

std::optional<PcmLayout> pcm_layout(int format, bool big_endian_file) {
    PcmLayout layout;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        layout.kind = PcmLayout::kInt16;
        break;
    case SF_FORMAT_PCM_24:
        layout.kind = PcmLayout::kInt24;
        break;
    case SF_FORMAT_PCM_32:
        layout.kind = PcmLayout::kInt32;
        break;
    case SF_FORMAT_FLOAT:
        layout.kind = PcmLayout::kFloat32;
        break;
    default:
        return std::nullopt;
    }
    switch (format & SF_FORMAT_ENDMASK) {
    case SF_ENDIAN_LITTLE:
        layout.big_endian = false;
        break;
    case SF_ENDIAN_BIG:
        layout.big_endian = true;
        break;
    case SF_ENDIAN_FILE:
        layout.big_endian = big_endian_file;
        break;
    default:
        return std::nullopt; // the machine's own order: not worth a case
    }
    return layout;
}

void decode_pcm(const unsigned char* in, std::size_t samples, const PcmLayout& layout,
                float* out) noexcept {
    const bool big = layout.big_endian;
    switch (layout.kind) {
    case PcmLayout::kInt16:
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint32_t lo = in[2 * i + (big ? 1 : 0)], hi = in[2 * i + (big ? 0 : 1)];
            const auto v = static_cast<std::int32_t>((lo << 16) | (hi << 24));
            out[i] = static_cast<float>(v) * kFromInt32;
        }
        return;
    case PcmLayout::kInt24:
        if (kLittleMachine && !big) {
            decode_int24_le(in, samples, out);
            return;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned char* b = in + 3 * i;
            const std::uint32_t lo = b[big ? 2 : 0], mid = b[1], hi = b[big ? 0 : 2];
            const auto v = static_cast<std::int32_t>((lo << 8) | (mid << 16) | (hi << 24));
            out[i] = static_cast<float>(v) * kFromInt32;
        }
        return;
    case PcmLayout::kInt32:
    case PcmLayout::kFloat32:
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned char* b = in + 4 * i;
            const std::uint32_t bits =
                big ? (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | b[3]
                    : (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) |
                          (std::uint32_t{b[1]} << 8) | b[0];
            if (layout.kind == PcmLayout::kFloat32) {
                std::memcpy(&out[i], &bits, sizeof bits);
            } else {
                out[i] = static_cast<float>(static_cast<std::int32_t>(bits)) * kFromInt32;
            }
        }
        return;
    }
}

void encode_pcm(const float* in, std::size_t samples, const PcmLayout& layout,
                unsigned char* out) noexcept {
    const bool big = layout.big_endian;
    switch (layout.kind) {
    case PcmLayout::kInt16:
        encode_int16(in, samples, big, out);
        return;
    case PcmLayout::kInt24:
        if (kLittleMachine && !big) {
            encode_int24_le(in, samples, out);
            return;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<std::uint32_t>(to_int32(in[i])) >> 8;
            unsigned char* b = out + 3 * i;
            b[big ? 2 : 0] = static_cast<unsigned char>(v & 0xFF);
            b[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            b[big ? 0 : 2] = static_cast<unsigned char>(v >> 16);
        }
        return;
    case PcmLayout::kInt32:
    case PcmLayout::kFloat32:
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint32_t bits = 0;
            if (layout.kind == PcmLayout::kFloat32)
                std::memcpy(&bits, &in[i], sizeof bits);
            else
                bits = static_cast<std::uint32_t>(to_int32(in[i]));
            unsigned char* b = out + 4 * i;
            for (int k = 0; k < 4; ++k)
                b[big ? 3 - k : k] = static_cast<unsigned char>((bits >> (8 * k)) & 0xFF);
        }
        return;
    }
}

} // namespace qelt_host
