// Audio files (WAV, AIFF, FLAC) read into and written from planar 32-bit float.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qelt_host {

struct Audio {
    double sample_rate = 48000.0;
    std::vector<std::vector<float>> channels; // all the same length
    int format = 0; // libsndfile's major format and sample encoding of the source file

    [[nodiscard]] std::size_t frames() const noexcept {
        return channels.empty() ? 0 : channels.front().size();
    }
    [[nodiscard]] double seconds() const noexcept {
        return static_cast<double>(frames()) / sample_rate;
    }
};

// Throws UsageError naming the file and what is wrong with it.
[[nodiscard]] Audio read_audio(const std::filesystem::path& file);

// The container follows the file's extension (.wav, .aif/.aiff, .flac), else the source's;
// the sample encoding is the source's, or 32-bit float when `as_float`. Integer encodings clip.
void write_audio(const std::filesystem::path& file, const Audio& audio, bool as_float);

} // namespace qelt_host
