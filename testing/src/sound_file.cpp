/*
 * Writes and reads whole sound files through libsndfile for code that keeps each channel as its
 * own vector of floats. libsndfile works on interleaved frames, so both directions rearrange the
 * samples through one flat buffer, and a file that cannot be opened ends in std::runtime_error.
 */
#include "qelt_testing/sound_file.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qelt_testing {

// The first channel sets the frame count, so there must be one, and the others need at least as
// many samples.
void write_sound(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                 int rate, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr) throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
    const std::size_t n = channels.size();
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * n);
    // Sample i of channel c lands at i * n + c: in stereo, frame 3 fills slots 6 and 7.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < n; ++c)
            interleaved[i * n + c] = channels[c][i];
    const auto count = static_cast<sf_count_t>(frames);
    const sf_count_t written = sf_writef_float(out, interleaved.data(), count);
    // Closed before the count is checked, so that the throw below does not leak the handle.
    sf_close(out);
    if (written != count)
        throw std::runtime_error(file.string() + ": " + std::to_string(written) + " of " +
                                 std::to_string(count) + " frames written");
}

Sound read_sound(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    if (in == nullptr) throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
    const auto n = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved;
    std::vector<float> block(4096 * n);
    // Ends on the first read that gives no frames. A last block of 100 frames appends only 100 * n
    // floats.
    for (sf_count_t got; (got = sf_readf_float(in, block.data(), 4096)) > 0;)
        interleaved.insert(interleaved.end(), block.begin(),
                           block.begin() +
                               static_cast<std::ptrdiff_t>(got) * static_cast<std::ptrdiff_t>(n));
    sf_close(in);
    Sound sound;
    sound.rate = info.samplerate;
    sound.format = info.format;
    sound.channels.assign(n, std::vector<float>(interleaved.size() / n));
    for (std::size_t i = 0; i < sound.channels[0].size(); ++i)
        for (std::size_t c = 0; c < n; ++c)
            sound.channels[c][i] = interleaved[i * n + c];
    return sound;
}

} // namespace qelt_testing
