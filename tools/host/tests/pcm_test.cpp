// The host's own PCM codec against libsndfile, on the values where a fast path goes wrong: the
// rounding ties, the clip edges, NaN and infinities, and every length a wide step leaves over.
#include "pcm.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Each sample set goes through both qelt_host's codec and libsndfile, and the two results must
// agree byte for byte when encoding and bit for bit when decoding. libsndfile works on a Memory
// instead of a file: the callbacks in g_memory receive it as their user pointer and share its
// bytes and position. libsndfile_bytes and libsndfile_floats wrap that into one call each way. The
// parameterised tests then run over every Encoding, whose libsndfile format and PcmLayout must
// describe the same bytes.
struct Memory {
    std::vector<unsigned char> bytes;
    sf_count_t at = 0;
};

sf_count_t length(void* user) {
    return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size());
}
sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto& m = *static_cast<Memory*>(user);
    // SEEK_END is the last branch, taken for whatever is neither SEEK_SET nor SEEK_CUR. The
    // position is not held to the size: read clamps its count, and write grows the buffer.
    m.at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : length(user) + offset;
    return m.at;
}
sf_count_t read(void* ptr, sf_count_t count, void* user) {
    auto& m = *static_cast<Memory*>(user);
    // Clamped on both sides: with 10 bytes and the position at 8, a request for 4 gives 2. The
    // lower bound keeps a position past the end from giving a negative count, which would become a
    // huge size in memcpy.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, length(user) - m.at));
    std::memcpy(ptr, m.bytes.data() + m.at, static_cast<std::size_t>(n));
    m.at += n;
    return n;
}
sf_count_t write(const void* ptr, sf_count_t count, void* user) {
    auto& m = *static_cast<Memory*>(user);
    const auto end = static_cast<std::size_t>(m.at + count);
    // Only ever grows, so a write at an earlier position overwrites in place and keeps what
    // follows it.
    if (m.bytes.size() < end) m.bytes.resize(end);
    std::memcpy(m.bytes.data() + m.at, ptr, static_cast<std::size_t>(count));
    m.at += count;
    return count;
}
sf_count_t tell(void* user) {
    return static_cast<Memory*>(user)->at;
}
// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell. The table holds no state,
// so each open can share it and bring its own Memory.
SF_VIRTUAL_IO g_memory{length, seek, read, write, tell};

// libsndfile's bytes for `samples` as headerless mono, clipping on; except that NaN is silence
// here, where libsndfile writes a full-scale click.
std::vector<unsigned char> libsndfile_bytes(std::vector<float> samples, int format) {
    // Float output keeps its NaNs, since there the bit pattern itself is compared. The samples
    // came by value, so the caller's stay as they were.
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
        for (float& x : samples)
            x = std::isnan(x) ? 0.0f : x;
    Memory m;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    // Raw data has no header, so the rate, channels and format must all be given here, and the
    // buffer ends up holding sample bytes alone.
    info.format = SF_FORMAT_RAW | format;
    SNDFILE* sound = sf_open_virtual(&g_memory, SFM_WRITE, &info, &m);
    EXPECT_NE(sound, nullptr);
    // Without this, libsndfile does not hold samples beyond full scale at the limit when
    // converting to integers, and the clip edges could not be compared.
    sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_write_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing comes before the bytes are taken, so that anything libsndfile still holds has been
    // written to m.
    sf_close(sound);
    return m.bytes;
}

std::vector<float> libsndfile_floats(const std::vector<unsigned char>& bytes, int format,
                                     std::size_t samples) {
    Memory m{bytes, 0};
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | format;
    SNDFILE* sound = sf_open_virtual(&g_memory, SFM_READ, &info, &m);
    EXPECT_NE(sound, nullptr);
    std::vector<float> out(samples);
    // A short read would leave zeros at the end of out, which then show up as differences from the
    // host's samples.
    sf_read_float(sound, out.data(), static_cast<sf_count_t>(samples));
    sf_close(sound);
    return out;
}

// Edges of every width, both signs, with music-like values between them.
std::vector<float> hard_values() {
    std::vector<float> v;
    // Dividing by 2^15, 2^23 or 2^31 puts the .5 values halfway between two integer codes of that
    // width: 2.5 / 32768 scales back to exactly 2.5, between 2 and 3. The largest, 8388607.5,
    // needs all 24 bits of a float's significand, so no cast here rounds a tie away. Over 2^23 it
    // is the float just below 1.0, and over 2^15 it is about 256, far into clipping.
    for (const double k : {0.5, 1.5, 2.5, 3.5, 127.5, 128.5, 8388607.5, 1.0, 0.0})
        for (const int bits : {15, 23, 31})
            for (const double sign : {1.0, -1.0})
                v.push_back(static_cast<float>(sign * k / std::ldexp(1.0, bits)));
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {1.0f, -1.0f, 0.99999994f, -0.99999994f, 1.0000001f, -1.0000001f, 2.0f,
                          -2.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), -0.0f, 1e-30f,
                          -1e-30f, std::numeric_limits<float>::denorm_min(), 1e30f})
        v.push_back(x);
    std::mt19937 random(5);
    // Reaching 1.2 rather than 1.0 puts about one draw in six beyond full scale, so clipped and
    // unclipped samples meet in the same wide step.
    std::uniform_real_distribution<float> level(-1.2f, 1.2f);
    for (int i = 0; i < 200; ++i)
        v.push_back(level(random));
    return v;
}

struct Encoding {
    const char* name;
    int format;
    qelt_host::PcmLayout layout;
};

class Pcm : public ::testing::TestWithParam<Encoding> {};

TEST_P(Pcm, EncodesAsLibsndfileAtEveryLength) {
    const Encoding& e = GetParam();
    const std::vector<float> values = hard_values();
    // Lengths around the wide steps, and from every offset, so each sample meets each lane.
    for (std::size_t start = 0; start < 12; ++start)
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{13},
                                    values.size() - start}) {
            const std::vector<float> part(values.begin() + static_cast<std::ptrdiff_t>(start),
                                          values.begin() + static_cast<std::ptrdiff_t>(start + n));
            // Eight guard bytes follow the output. For 7 samples of 24 bits that is 21 bytes of
            // result, and bytes 21 to 28 must still be 0xA5 afterwards.
            std::vector<unsigned char> ours(n * e.layout.bytes() + 8, 0xA5);
            qelt_host::encode_pcm(part.data(), n, e.layout, ours.data());
            const std::vector<unsigned char> theirs = libsndfile_bytes(part, e.format);
            // Checked first because the loops below index ours by the size of theirs. It also
            // catches a format and a layout that disagree on the sample width.
            ASSERT_EQ(theirs.size(), n * e.layout.bytes());
            for (std::size_t i = 0; i < theirs.size(); ++i)
                ASSERT_EQ(ours[i], theirs[i]) << "byte " << i << " of " << n << " from " << start;
            for (std::size_t i = theirs.size(); i < ours.size(); ++i)
                ASSERT_EQ(ours[i], 0xA5) << "wrote past the end, " << n << " from " << start;
        }
}

TEST_P(Pcm, DecodesAsLibsndfileAtEveryLength) {
    const Encoding& e = GetParam();
    std::mt19937 random(9);
    // With 301 samples and starts from 0 to 11, the longest run takes each length from 301 down to
    // 290, and so every remainder of a 4- or 8-sample step.
    std::vector<unsigned char> bytes(301 * e.layout.bytes());
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    // Full scale both ways, and a float's NaN pattern when the bytes are floats.
    for (std::size_t k = 0; k < e.layout.bytes(); ++k) {
        // The first sample becomes all ones and the second all zeros, patterns that read the same
        // in either byte order.
        bytes[k] = 0xFF;
        bytes[e.layout.bytes() + k] = 0x00;
    }
    for (std::size_t start = 0; start < 12; ++start)
        for (const std::size_t n : {std::size_t{1}, std::size_t{9}, std::size_t{17},
                                    bytes.size() / e.layout.bytes() - start}) {
            // Offsets are counted in whole samples and scaled to bytes, so a part never begins
            // inside a sample: start 5 at 24 bits is byte 15.
            const std::vector<unsigned char> part(
                bytes.begin() + static_cast<std::ptrdiff_t>(start * e.layout.bytes()),
                bytes.begin() + static_cast<std::ptrdiff_t>((start + n) * e.layout.bytes()));
            std::vector<float> ours(n + 2, 7.0f);
            qelt_host::decode_pcm(part.data(), n, e.layout, ours.data());
            const std::vector<float> theirs = libsndfile_floats(part, e.format, n);
            for (std::size_t i = 0; i < n; ++i) {
                // Bits are compared rather than floats, because NaN is unequal to itself and -0.0
                // equals 0.0.
                std::uint32_t a = 0, b = 0;
                std::memcpy(&a, &ours[i], 4);
                std::memcpy(&b, &theirs[i], 4);
                ASSERT_EQ(a, b) << "sample " << i << " of " << n << " from " << start;
            }
            EXPECT_EQ(ours[n], 7.0f) << "wrote past the end";
        }
}

// Each entry runs both tests, and its name becomes the end of the test's name, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Pcm,
    ::testing::Values(
        Encoding{
            "int16_le", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, {qelt_host::PcmLayout::kInt16, false}},
        Encoding{
            "int16_be", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, {qelt_host::PcmLayout::kInt16, true}},
        Encoding{
            "int24_le", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, {qelt_host::PcmLayout::kInt24, false}},
        Encoding{
            "int24_be", SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, {qelt_host::PcmLayout::kInt24, true}},
        Encoding{
            "int32_le", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, {qelt_host::PcmLayout::kInt32, false}},
        Encoding{
            "float_be", SF_FORMAT_FLOAT | SF_ENDIAN_BIG, {qelt_host::PcmLayout::kFloat32, true}}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
