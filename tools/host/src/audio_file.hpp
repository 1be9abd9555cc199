// Audio files (WAV, AIFF, FLAC): read and written block by block as planar 32-bit float, so
// that memory does not grow with a file's length.
#pragma once

#include "pcm.hpp"
#include "safe_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace qelt_host {

struct OutputBytes;
struct InputStream;

// A whole signal in memory, for the short ones the demo makes.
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

// "-" names standard output.
[[nodiscard]] bool is_pipe(const std::filesystem::path& file);

// Where an output goes and how it is encoded, settled before any work is done.
struct OutputPlan {
    std::filesystem::path file;
    int format = 0; // libsndfile major format | sample encoding
    // Said to the user when the encoding is not the input's because the container cannot hold
    // it ("FLAC holds at most 24 bits: ..."); empty otherwise.
    std::string narrowed;
};

// What the input carries besides samples, kept in the output where the container can hold it.
struct FileExtras {
    std::vector<int> channel_map;                  // libsndfile's SF_CHANNEL_MAP_*; empty: none
    std::vector<std::pair<int, std::string>> tags; // SF_STR_* and text
};

// Bytes one sample takes in an encoding (1 for the compressed ones: a bound, not a size).
[[nodiscard]] unsigned bytes_per_sample(int format) noexcept;

// Settles the container's size fields once the output's length is known (nothing: unknown, as
// for a stream): a WAV that may pass 4 GiB becomes RF64, written as plain WAV if it turns out
// small; an AIFF that would pass its limit is refused before any work. Throws ArgumentError.
void settle_length(OutputPlan& plan, std::optional<std::size_t> frames, int channels);

// The container comes from `type` (wav, aiff, flac) when given, else from the file's
// extension; standard output defaults to WAV. The encoding is the source's, or 32-bit float
// when `as_float`. Throws UsageError for an unknown type, an encoding the container cannot
// hold, or a container that cannot be written to a pipe.
[[nodiscard]] OutputPlan plan_output(const std::filesystem::path& file,
                                     const std::optional<std::string>& type, int source_format,
                                     bool as_float, int channels, double sample_rate);

class AudioReader {
public:
    // Throws UsageError naming the file and what is wrong with it.
    explicit AudioReader(const std::filesystem::path& file);
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;
    ~AudioReader();

    [[nodiscard]] int channels() const noexcept { return channels_; }
    [[nodiscard]] double sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] int format() const noexcept { return format_; }
    // What the header announces; nothing when it does not say (a stream of unknown length).
    [[nodiscard]] std::optional<std::size_t> frames() const noexcept { return frames_; }
    [[nodiscard]] std::size_t frames_read() const noexcept { return read_; }
    // Why reading stopped before the end the header announced: cut off, or damaged from
    // somewhere on; empty while nothing is missing. Complete once read() has returned 0.
    [[nodiscard]] std::string damage() const;
    [[nodiscard]] const FileExtras& extras() const noexcept { return extras_; }

    // Reads up to `frames` frames into `out` (one pointer per channel); fewer only at the end.
    // Throws UsageError for a read error.
    std::size_t read(float* const* out, std::size_t frames);

private:
    static constexpr std::size_t kChunk = 4096; // frames read at a time
    std::filesystem::path file_;
    std::unique_ptr<InputStream> stream_; // a pipe's bytes, when reading one
    sf_private_tag* sound_ = nullptr;
    int channels_ = 0;
    double sample_rate_ = 0.0;
    int format_ = 0;
    std::optional<std::size_t> frames_;
    std::size_t read_ = 0;
    std::string failed_; // what the decoder said when it stopped early
    FileExtras extras_;
    std::vector<float> interleaved_;
    std::size_t held_ = 0, next_ = 0; // frames in interleaved_, and the next one to hand out
    std::size_t chunk_ = kChunk;      // frames read at a time
    std::optional<PcmLayout> raw_;    // samples decoded here, not by libsndfile
    std::vector<unsigned char> raw_bytes_;
    std::vector<float> tile_; // raw_bytes_ decoded a piece at a time
    void fill();
};

class AudioWriter {
public:
    // `frames` is the length the output will have; a pipe's WAV header announces it (nothing:
    // unknown, announced as a stream's all-ones sizes).
    AudioWriter(const OutputPlan& plan, int channels, double sample_rate,
                std::optional<std::size_t> frames, const FileExtras& extras = {});
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    ~AudioWriter(); // unless committed, the target stays as it was

    // Integer encodings clip. Throws UsageError for a write error (a full disk, a size limit).
    void write(const float* const* in, std::size_t frames);
    // Completes the file and puts it in place.
    void commit();

private:
    static constexpr std::size_t kChunk = 4096; // frames written at a time
    void flush();
    void fail(const std::string& why);
    std::filesystem::path file_;
    std::unique_ptr<ReplacingFile> replacing_; // null when writing to standard output
    std::unique_ptr<OutputBytes> bytes_;
    sf_private_tag* sound_ = nullptr;
    int channels_ = 0;
    std::optional<std::size_t> announced_;
    std::size_t written_ = 0;
    std::uint64_t limit_frames_ = 0; // past this the container's sizes would wrap; 0: none
    bool pipe_ = false;
    bool padded_ = false; // a streamed WAV header has promised `announced_` frames
    std::vector<float> interleaved_;
    std::size_t held_ = 0;                 // frames in interleaved_ not yet written
    std::optional<PcmLayout> raw_;         // samples encoded here, not by libsndfile
    std::vector<unsigned char> raw_bytes_; // with raw_, the held frames, already encoded
    std::vector<float> tile_;
};

// A whole file read into memory. Throws UsageError.
[[nodiscard]] Audio read_audio(const std::filesystem::path& file);
// Writes `audio` as `file`'s extension says, in the source's encoding or 32-bit float.
void write_audio(const std::filesystem::path& file, const Audio& audio, bool as_float);

} // namespace qelt_host
