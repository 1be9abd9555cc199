// Sound files as the tests hand them to a host and read back what it wrote, through libsndfile
// (the target qelt_testing_sound: only for tests that need libsndfile anyway). Samples are
// planar; a file that cannot be opened, or is written short, throws std::runtime_error with
// the path, which fails the test that asked.
#pragma once

#include <sndfile.h> // the SF_FORMAT_* bits

#include <filesystem>
#include <vector>

namespace qelt_testing {

struct Sound {
    std::vector<std::vector<float>> channels;
    int rate = 0;
    int format = 0; // libsndfile's SF_FORMAT_* bits
};

// `channels` of equal length, at `rate`, as `format` (SF_FORMAT_* bits).
void write_sound(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                 int rate, int format);

// The whole file, read to its end: a streamed file may not announce its length.
[[nodiscard]] Sound read_sound(const std::filesystem::path& file);

} // namespace qelt_testing
