#include "audio_file.hpp"

#include "status.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

struct CloseFile {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, CloseFile>;

int container_of(const fs::path& file, int fallback) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF;
    if (ext == ".flac") return SF_FORMAT_FLAC;
    return fallback & SF_FORMAT_TYPEMASK;
}

bool supported(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF || major == SF_FORMAT_FLAC ||
           major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

} // namespace

Audio read_audio(const fs::path& file) {
    SF_INFO info{};
    SoundFile in(sf_open(file.c_str(), SFM_READ, &info));
    if (!in) throw UsageError(file.string() + ": " + sf_strerror(nullptr));
    if (!supported(info.format)) throw UsageError(file.string() + ": not a WAV, AIFF or FLAC file");
    if (info.channels < 1 || info.channels > 64)
        throw UsageError(file.string() + ": " + std::to_string(info.channels) +
                         " channels; 1 to 64 are supported");

    Audio audio;
    audio.sample_rate = info.samplerate;
    audio.format = info.format;
    const auto channels = static_cast<std::size_t>(info.channels);
    audio.channels.assign(channels, {});
    std::vector<float> block(4096 * channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(in.get(), block.data(), 4096);
        if (got <= 0) break;
        for (std::size_t c = 0; c < channels; ++c)
            for (sf_count_t i = 0; i < got; ++i)
                audio.channels[c].push_back(block[static_cast<std::size_t>(i) * channels + c]);
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR)
        throw UsageError(file.string() + ": " + sf_strerror(in.get()));
    return audio;
}

void write_audio(const fs::path& file, const Audio& audio, bool as_float) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sample_rate);
    info.channels = static_cast<int>(audio.channels.size());
    const int encoding = as_float ? SF_FORMAT_FLOAT : (audio.format & SF_FORMAT_SUBMASK);
    info.format = container_of(file, audio.format) | encoding;
    if (sf_format_check(&info) == 0) {
        // The source's encoding may not exist in this container (float in FLAC, 8-bit WAV).
        info.format = container_of(file, audio.format) | SF_FORMAT_PCM_24;
        if (as_float || sf_format_check(&info) == 0)
            throw UsageError(file.string() + ": this container cannot hold " +
                             (as_float ? "32-bit float" : "the input's sample format") + " with " +
                             std::to_string(info.channels) + " channels");
    }
    SoundFile out(sf_open(file.c_str(), SFM_WRITE, &info));
    if (!out) throw UsageError(file.string() + ": " + sf_strerror(nullptr));
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const std::size_t channels = audio.channels.size();
    const std::size_t frames = audio.frames();
    std::vector<float> block(4096 * channels);
    for (std::size_t start = 0; start < frames; start += 4096) {
        const std::size_t count = std::min<std::size_t>(4096, frames - start);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                block[i * channels + c] = audio.channels[c][start + i];
        if (sf_writef_float(out.get(), block.data(), static_cast<sf_count_t>(count)) !=
            static_cast<sf_count_t>(count))
            throw UsageError(file.string() + ": " + sf_strerror(out.get()));
    }
}

} // namespace qelt_host
