/*
 * Reads and writes WAV, AIFF and FLAC through libsndfile as blocks of separate float channels,
 * from files or the standard streams. plan_output settles container and encoding before an output
 * is opened. AudioWriter takes that plan, gathers samples into chunks and lets libsndfile send its
 * bytes through callbacks into OutputBytes; it needs a closing commit, which pads, flushes, closes
 * and only then commits the replacing file. AudioReader makes its input seekable, fixes the length
 * and then serves frames from a chunk buffer. read_audio and write_audio wrap the two for a
 * recording held in memory.
 */
#include "audio_file.hpp"

#include "status.hpp"
#include "text_format.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

// An empty result means that no output container has this name; plan_output turns it into an error
// that fits where the word came from.
std::optional<int> container_named(const std::string& word) {
    const std::string w = lower(word);
    if (w == "wav") return SF_FORMAT_WAV;
    if (w == "aif" || w == "aiff") return SF_FORMAT_AIFF;
    if (w == "flac") return SF_FORMAT_FLAC;
    return std::nullopt;
}

// Extensible WAV and RF64 are accepted as input only, since container_named never yields them for
// an output.
bool readable(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF || major == SF_FORMAT_FLAC ||
           major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

std::string encoding_name(int encoding) {
    switch (encoding) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit integer";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    default:
        return "the input's sample format";
    }
}

std::string container_name(int major) {
    switch (major) {
    case SF_FORMAT_WAV:
        return "WAV";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    default:
        return "this container";
    }
}

// Bytes per sample and the WAV format tag of an encoding a pipe's WAV can carry.
struct WavSample {
    // Tag 1 stands for integer PCM and 3 for IEEE float.
    std::uint16_t tag, bytes;
};
// Empty for signed 8-bit, because WAV keeps 8-bit samples unsigned, and for compressed encodings.
// plan_output then looks for a plainer encoding, and announced_frames works by ratio instead.
std::optional<WavSample> wav_sample(int encoding) {
    switch (encoding) {
    case SF_FORMAT_PCM_U8:
        return WavSample{1, 1};
    case SF_FORMAT_PCM_16:
        return WavSample{1, 2};
    case SF_FORMAT_PCM_24:
        return WavSample{1, 3};
    case SF_FORMAT_PCM_32:
        return WavSample{1, 4};
    case SF_FORMAT_FLOAT:
        return WavSample{3, 4};
    case SF_FORMAT_DOUBLE:
        return WavSample{3, 8};
    default:
        return std::nullopt;
    }
}

// Low byte first whatever the host's byte order, as RIFF requires: 0x1234 goes out as 34 12.
// Higher bits are dropped.
void put16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// libsndfile shortens a WAV or AIFF whose data chunk is cut off to what is there, and notes
// the chunk's announced size in its log ("data : 192000 (should be 96000)"): the length the
// header announced, for reporting a truncated file.
std::size_t announced_frames(SNDFILE* sound, std::size_t frames, int format, int channels) {
    std::array<char, 16384> log{};
    // The size passed is one less than the zeroed array, so the text stays terminated even when
    // the log fills it.
    sf_command(sound, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        // The line break in each key ties the match to the start of a line, and at + 1 steps over
        // it. What remains of either key is 7 characters, the 7 skipped before sscanf.
        const auto at = text.find(chunk);
        if (at == std::string::npos) continue;
        const std::size_t line_end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, line_end - at - 1);
        unsigned long long said = 0, is = 0;
        // All ones is no length but the placeholder of a program that streamed the file.
        if (std::sscanf(line.c_str() + 7, "%llu (should be %llu)", &said, &is) == 2 && is > 0 &&
            said > is && said != 0xFFFFFFFFull) {
            // For 16-bit stereo, 192000 announced bytes make 192000 / (2 * 2) = 48000 frames, even
            // if only 24000 are there. Without a known sample size, the frames found are scaled by
            // said / is, which is why is must not be 0.
            if (const auto sample = wav_sample(format & SF_FORMAT_SUBMASK))
                return static_cast<std::size_t>(said /
                                                (sample->bytes * static_cast<unsigned>(channels)));
            return static_cast<std::size_t>(static_cast<double>(frames) *
                                            (static_cast<double>(said) / static_cast<double>(is)));
        }
    }
    return frames;
}

// Every frame of an input whose header does not say how many, then back to the first; nothing
// when it cannot go back.
std::optional<std::size_t> count_frames(SNDFILE* sound, int channels) {
    std::vector<float> room(std::size_t{4096} * static_cast<std::size_t>(channels));
    std::size_t frames = 0;
    for (sf_count_t n; (n = sf_readf_float(sound, room.data(), 4096)) > 0;)
        frames += static_cast<std::size_t>(n);
    // sf_seek returns the new frame position, so 0 is the success value here.
    if (sf_seek(sound, 0, SEEK_SET) != 0) return std::nullopt;
    return frames;
}

sf_count_t bytes_length(void* user);
sf_count_t bytes_seek(sf_count_t offset, int whence, void* user);
sf_count_t bytes_read(void* ptr, sf_count_t count, void* user);
sf_count_t bytes_write(const void* bytes, sf_count_t count, void* user);
sf_count_t bytes_tell(void* user);

// libsndfile takes these by position: length, seek, read, write, tell. The table itself holds no
// state; the OutputBytes comes in as the user pointer of each call.
SF_VIRTUAL_IO g_bytes_io{bytes_length, bytes_seek, bytes_read, bytes_write, bytes_tell};

} // namespace

// Where libsndfile's bytes go: a replacing file, or standard output written in order and never
// sought, so that a pipe and a redirected file behave the same. The callbacks cannot throw:
// the first failure is kept, and thrown once libsndfile returns.
struct OutputBytes {
    ReplacingFile* file = nullptr; // null: standard output
    bool seekable = false;
    // at is where the next byte goes, and length the furthest end reached. Going back to update a
    // header lowers at but leaves length alone.
    sf_count_t at = 0, length = 0;
    // A pipe refused to go back: libFLAC still writes its header's totals "there", which in a
    // pipe would land after the last frame and make the stream undecodable. Until it comes
    // back to the end, what it writes is dropped.
    bool displaced = false;
    std::exception_ptr failure;

    // Both counters move only after the write has returned, so a throw leaves them at the last
    // good position. The AudioWriter constructor also calls this directly, outside libsndfile,
    // where an exception may pass.
    void put(const void* bytes, std::size_t size) {
        if (file != nullptr)
            file->write(bytes, size);
        else
            write_all(STDOUT_FILENO, bytes, size, "standard output");
        at += static_cast<sf_count_t>(size);
        length = std::max(length, at);
    }
    void rethrow() const {
        if (failure) std::rethrow_exception(failure);
    }
};

namespace {

OutputBytes& bytes_of(void* user) {
    return *static_cast<OutputBytes*>(user);
}

sf_count_t bytes_length(void* user) {
    return bytes_of(user).length;
}

sf_count_t bytes_seek(sf_count_t offset, int whence, void* user) {
    OutputBytes& out = bytes_of(user);
    const sf_count_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? out.at + offset
                              : whence == SEEK_END ? out.length + offset
                                                   : -1;
    // Seeking to the current position succeeds even on a pipe, and ends a displacement. After 5000
    // bytes, a seek to 8 is refused and writes are dropped until a seek to 5000 arrives.
    if (target == out.at) {
        out.displaced = false;
        return out.at;
    }
    if (!out.seekable) {
        out.displaced = true;
        return -1;
    }
    // at changes only once the descriptor has really moved, since later writes count on from it.
    if (target < 0 || ::lseek(out.file->fd(), target, SEEK_SET) < 0) return -1;
    out.at = target;
    return out.at;
}

sf_count_t bytes_read(void* ptr, sf_count_t count, void* user) {
    OutputBytes& out = bytes_of(user);
    // seekable is set only where file is set too, so this test also keeps the null file of
    // standard output from being used.
    if (!out.seekable) return 0;
    const ssize_t n = ::read(out.file->fd(), ptr, static_cast<std::size_t>(count));
    if (n <= 0) return 0;
    out.at += n;
    return n;
}

sf_count_t bytes_write(const void* bytes, sf_count_t count, void* user) {
    OutputBytes& out = bytes_of(user);
    // Refusing everything after the first failure keeps that exception from being overwritten by a
    // later one. The 0 tells libsndfile that the write fell short.
    if (out.failure) return 0;
    // Claims success, so that libsndfile carries on as if its header update had landed.
    if (out.displaced) return count;
    try {
        out.put(bytes, static_cast<std::size_t>(count));
    } catch (...) {
        out.failure = std::current_exception();
        return 0;
    }
    return count;
}

sf_count_t bytes_tell(void* user) {
    return bytes_of(user).at;
}

// An input libsndfile can seek in. A pipe (standard input, a named pipe, a shell's <(...))
// cannot go back to the start, which reading FLAC needs, so it is copied into an unnamed
// temporary file first. Takes `fd` over.
int seekable_input(int fd, const std::string& label) {
    // A move by 0 bytes changes nothing but fails on a pipe, so a plain file is returned at the
    // position it had.
    if (::lseek(fd, 0, SEEK_CUR) >= 0) return fd;
    const fs::path folder = fs::temp_directory_path();
    std::string pattern = (folder / "qelt-host-input-XXXXXX").string();
    // mkstemp puts the chosen name into this buffer, so it has to be writable and terminated.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int copy = ::mkstemp(name.data());
    if (copy < 0) {
        ::close(fd);
        throw UsageError(label + ": cannot hold a copy in " + folder.string() + " (" +
                         std::strerror(errno) + ")");
    }
    ::unlink(name.data());
    // The name is already unlinked, so the copy's disk space is released when its last descriptor
    // closes, however the program ends.
    std::vector<unsigned char> room(1 << 16);
    try {
        for (;;) {
            const ssize_t n = ::read(fd, room.data(), room.size());
            // An interrupted read delivered nothing and is repeated; a result of 0 is the end of
            // the pipe.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw UsageError(label + ": " + std::string(std::strerror(errno)));
            if (n == 0) break;
            write_all(copy, room.data(), static_cast<std::size_t>(n),
                      label + ": a copy in " + folder.string());
        }
    } catch (...) {
        ::close(fd);
        ::close(copy);
        throw;
    }
    ::close(fd);
    ::lseek(copy, 0, SEEK_SET);
    // Writing left the copy at its end; it has been rewound so that libsndfile meets the header
    // first.
    return copy;
}

} // namespace

bool is_pipe(const fs::path& file) {
    return file == "-";
}

// An explicit type wins over the file's extension, and standard output without a type gets WAV.
// Only the encoding may be swapped for a near one; an unusable container ends in ArgumentError. No
// output is opened here, so a refused request leaves an existing file alone.
OutputPlan plan_output(const fs::path& file, const std::optional<std::string>& type,
                       int source_format, bool as_float, int channels, double sample_rate) {
    const std::string label = is_pipe(file) ? std::string("standard output") : file.string();
    int major = 0;
    if (type) {
        const auto named = container_named(*type);
        if (!named) throw ArgumentError("--type " + *type + ": give wav, aiff or flac");
        major = *named;
    } else if (is_pipe(file)) {
        major = SF_FORMAT_WAV;
    } else {
        const std::string ext = file.extension().string();
        // extension() includes the dot, so a name ending in a bare dot gives a one-character
        // extension and counts as unknown.
        const auto named = ext.size() > 1 ? container_named(ext.substr(1)) : std::nullopt;
        if (!named)
            throw ArgumentError(
                file.string() + ": " +
                (ext.empty() ? std::string("no extension") : "unknown extension " + ext) +
                "; write .wav, .aif, .aiff or .flac (or give --type)");
        major = *named;
    }
    if (is_pipe(file) && ::isatty(STDOUT_FILENO) != 0)
        throw ArgumentError("standard output is a terminal: redirect it to a file or a program, "
                            "or give a file name");
    if (is_pipe(file) && major == SF_FORMAT_AIFF)
        throw ArgumentError("standard output: AIFF cannot be written to a pipe; use wav or flac");

    // Only the sample encoding is taken from the source; the mask drops its container and byte
    // order.
    int encoding = as_float ? SF_FORMAT_FLOAT : (source_format & SF_FORMAT_SUBMASK);
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    // A pipe's WAV header is written here, for the plain encodings only.
    const auto holds = [&](int candidate) {
        info.format = major | candidate;
        return sf_format_check(&info) != 0 &&
               !(is_pipe(file) && major == SF_FORMAT_WAV && !wav_sample(candidate));
    };
    if (!holds(encoding)) {
        if (as_float)
            throw ArgumentError(label + ": " + container_name(major) +
                                " cannot hold 32-bit float samples; write .wav or .aiff, or leave "
                                "out --float");
        // The source's encoding may not exist here (float in FLAC, 8-bit unsigned in AIFF,
        // a compressed one in a pipe): the nearest plain one that does.
        const int source = source_format & SF_FORMAT_SUBMASK;
        const bool sixteen_bits_hold_it =
            source == SF_FORMAT_PCM_16 || source == SF_FORMAT_PCM_U8 ||
            source == SF_FORMAT_PCM_S8 || source == SF_FORMAT_ULAW || source == SF_FORMAT_ALAW ||
            source == SF_FORMAT_IMA_ADPCM || source == SF_FORMAT_MS_ADPCM;
        // A float source going to FLAC becomes 24-bit, while a u-law source going to a WAV on
        // standard output becomes 16-bit.
        const int fallback = sixteen_bits_hold_it ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
        if (!holds(fallback))
            throw ArgumentError(label + ": " + container_name(major) + " cannot hold " +
                                encoding_name(encoding) + " with " + std::to_string(channels) +
                                " channels at " + std::to_string(info.samplerate) + " Hz");
        encoding = fallback;
    }
    return OutputPlan{file, major | encoding};
}

// ---- reading ---------------------------------------------------------------------------------

AudioReader::AudioReader(const fs::path& file)
    : file_(is_pipe(file) ? fs::path("standard input") : file) {
    const std::string label = file_.string();
    SF_INFO info{};
    if (is_pipe(file)) {
        // dup keeps the process's own standard input open, because SF_TRUE makes sf_close close
        // the descriptor it was given.
        sound_ = sf_open_fd(seekable_input(::dup(STDIN_FILENO), label), SFM_READ, &info, SF_TRUE);
    } else {
        std::error_code error;
        if (fs::is_directory(file, error)) throw UsageError(label + ": a folder, not a file");
        // libsndfile says "System error" for all of these.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw UsageError(
                label + (errno == ENOENT
                             ? std::string(": no such file")
                             : ": cannot read it (" + std::string(std::strerror(errno)) + ")"));
        sound_ = sf_open_fd(seekable_input(fd, label), SFM_READ, &info, SF_TRUE);
    }
    if (sound_ == nullptr) {
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
            throw UsageError(label + ": not a WAV, AIFF or FLAC file");
        throw UsageError(label + ": " + sf_strerror(nullptr));
    }
    // libsndfile opens many more containers than these. The destructor does not run when a
    // constructor throws, so each refusal from here on closes the handle itself.
    if (!readable(info.format)) {
        sf_close(sound_);
        throw UsageError(label + ": not a WAV, AIFF or FLAC file");
    }
    if (info.channels < 1 || info.channels > 64) {
        sf_close(sound_);
        throw UsageError(label + ": " + std::to_string(info.channels) +
                         " channels; 1 to 64 are supported");
    }
    channels_ = info.channels;
    sample_rate_ = info.samplerate;
    format_ = info.format;
    if (info.frames == SF_COUNT_MAX) {
        // A FLAC stream written to a pipe does not know its length (libsndfile says
        // SF_COUNT_MAX), and a WAV header on a pipe must announce it before the first sample:
        // decoded once to count it. The input is always seekable by now.
        const auto counted = count_frames(sound_, channels_);
        if (!counted) {
            sf_close(sound_);
            throw UsageError(label + ": cannot go back to its start after measuring its length");
        }
        frames_ = *counted;
        return;
    }
    frames_ = info.frames > 0 ? static_cast<std::size_t>(info.frames) : 0;
    // For a truncated file this is more than read can deliver: frames_ keeps the header's promise,
    // while read_ counts the frames really handed out.
    frames_ = announced_frames(sound_, frames_, format_, channels_);
}

AudioReader::~AudioReader() {
    if (sound_ != nullptr) sf_close(sound_);
}

// Fills each out[c] from index 0, so each needs room for the frames asked for. A smaller result
// means the input has ended.
std::size_t AudioReader::read(float* const* out, std::size_t frames) {
    // Read in pieces of kChunk frames whatever the caller asks for: libsndfile does not buffer,
    // and one system call per small block would dominate.
    const auto channels = static_cast<std::size_t>(channels_);
    std::size_t got = 0;
    while (got < frames) {
        // next_ and held_ are frame positions in interleaved_, and equal means used up. If 1000
        // frames are left and 1500 wanted, one pass copies 1000, then a refill supplies the other
        // 500.
        if (next_ == held_) {
            interleaved_.resize(kChunk * channels);
            const sf_count_t n =
                sf_readf_float(sound_, interleaved_.data(), static_cast<sf_count_t>(kChunk));
            // Tested before the count, because a decoding error can also give an empty read, which
            // would pass for the end of the input.
            if (sf_error(sound_) != SF_ERR_NO_ERROR)
                throw UsageError(file_.string() + ": " + sf_strerror(sound_));
            next_ = 0;
            held_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (held_ == 0) break;
        }
        const std::size_t take = std::min(frames - got, held_ - next_);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < take; ++i)
                out[c][got + i] = interleaved_[(next_ + i) * channels + c];
        next_ += take;
        got += take;
    }
    read_ += got;
    return got;
}

// ---- writing ---------------------------------------------------------------------------------

AudioWriter::AudioWriter(const OutputPlan& plan, int channels, double sample_rate,
                         std::size_t frames)
    : file_(plan.file), bytes_(std::make_unique<OutputBytes>()), channels_(channels),
      announced_(frames), pipe_(is_pipe(plan.file)) {
    const std::string label = pipe_ ? std::string("standard output") : file_.string();
    if (!pipe_) {
        replacing_ = std::make_unique<ReplacingFile>(plan.file);
        bytes_->file = replacing_.get();
        // Stays false for standard output, and for a named target that cannot seek, so the pipe
        // rules below cover both.
        bytes_->seekable = replacing_->seekable();
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    info.format = plan.format;
    const int major = plan.format & SF_FORMAT_TYPEMASK;
    // plan_output refuses AIFF for standard output only; a named target that cannot seek is found
    // out here.
    if (!bytes_->seekable && major == SF_FORMAT_AIFF)
        throw ArgumentError(label + ": AIFF cannot be written to a pipe; use wav or flac");
    if (!bytes_->seekable && major == SF_FORMAT_WAV) {
        // libsndfile cannot write WAV to a pipe: its header is written here with the length
        // known in advance, and the samples follow raw.
        const auto sample = wav_sample(plan.format & SF_FORMAT_SUBMASK);
        if (!sample) throw ArgumentError(label + ": this encoding cannot be written to a pipe");
        // Worked out in 64 bits so that the comparison sees the true size. The RIFF size counts
        // the data and the 36 header bytes that follow it, and that sum has to fit in 32 bits.
        const std::uint64_t data = static_cast<std::uint64_t>(frames) *
                                   static_cast<std::uint64_t>(channels) * sample->bytes;
        if (data > std::numeric_limits<std::uint32_t>::max() - 36)
            throw UsageError(label + ": too long for a WAV file");
        std::vector<unsigned char> header;
        for (const char c : std::string("RIFF"))
            header.push_back(static_cast<unsigned char>(c));
        // One second of 16-bit stereo at 48000 Hz has 48000 * 2 * 2 = 192000 data bytes, so this
        // field holds 192036. The header takes 44 bytes in all.
        put32(header, static_cast<std::uint32_t>(36 + data));
        for (const char c : std::string("WAVEfmt "))
            header.push_back(static_cast<unsigned char>(c));
        // The size of the format chunk: the six fields that follow add up to 16 bytes.
        put32(header, 16);
        put16(header, sample->tag);
        put16(header, static_cast<std::uint32_t>(channels));
        put32(header, static_cast<std::uint32_t>(info.samplerate));
        // Bytes per second, then bytes per frame and bits per sample: 192000, 4 and 16 in the same
        // example.
        put32(header, static_cast<std::uint32_t>(info.samplerate) *
                          static_cast<std::uint32_t>(channels) * sample->bytes);
        put16(header, static_cast<std::uint32_t>(channels) * sample->bytes);
        put16(header, sample->bytes * 8u);
        for (const char c : std::string("data"))
            header.push_back(static_cast<unsigned char>(c));
        put32(header, static_cast<std::uint32_t>(data));
        bytes_->put(header.data(), header.size());
        // With the raw format libsndfile adds no header of its own. Little-endian is fixed because
        // WAV samples are stored that way on any host.
        info.format = SF_FORMAT_RAW | (plan.format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
        padded_ = true;
    }
    sound_ = sf_open_virtual(&g_bytes_io, SFM_WRITE, &info, bytes_.get());
    if (bytes_->failure) {
        // The header could not be written: no destructor runs for a constructor that throws.
        if (sound_ != nullptr) sf_close(sound_);
        sound_ = nullptr;
        bytes_->rethrow();
    }
    if (sound_ == nullptr) throw UsageError(label + ": " + sf_strerror(nullptr));
    // Samples beyond full scale are held at the limit when converted to integers; otherwise they
    // could wrap round to the opposite sign.
    sf_command(sound_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
    // Closing can still write through bytes_, so it has to happen here, before the members are
    // destroyed.
    if (sound_ != nullptr) sf_close(sound_);
}

// Never returns. A failure kept by the callbacks is thrown ahead of why, since it is the cause
// that libsndfile only saw as a short write.
void AudioWriter::fail(const std::string& why) {
    if (sound_ != nullptr) sf_close(sound_);
    sound_ = nullptr;
    bytes_->rethrow();
    throw UsageError((pipe_ ? std::string("standard output") : file_.string()) + ": " + why +
                     (pipe_ ? "" : "; nothing was written"));
}

void AudioWriter::write(const float* const* in, std::size_t frames) {
    if (sound_ == nullptr) return;
    const auto channels = static_cast<std::size_t>(channels_);
    interleaved_.resize(kChunk * channels);
    for (std::size_t done = 0; done < frames;) {
        // held_ frames wait in interleaved_, and a full chunk is flushed at once, so there is room
        // for at least one frame on each pass and the loop moves on.
        const std::size_t take = std::min(frames - done, kChunk - held_);
        for (std::size_t i = 0; i < take; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                interleaved_[(held_ + i) * channels + c] = in[c][done + i];
        held_ += take;
        done += take;
        if (held_ == kChunk) flush();
    }
    // Counts frames accepted, including those still held; commit compares it with announced_.
    written_ += frames;
}

void AudioWriter::flush() {
    if (held_ == 0 || sound_ == nullptr) return;
    if (sf_writef_float(sound_, interleaved_.data(), static_cast<sf_count_t>(held_)) !=
        static_cast<sf_count_t>(held_))
        fail(sf_strerror(sound_));
    // Reached only after a complete write, because fail throws.
    held_ = 0;
}

void AudioWriter::commit() {
    // A pipe's header has promised a length: a short input is made up with silence.
    if (padded_ && written_ < announced_) {
        // With 10000 frames announced and 5000 written, blocks of 4096 and 904 zeros follow. They
        // go through write, so they join the frames still held.
        std::vector<std::vector<float>> zeros(static_cast<std::size_t>(channels_),
                                              std::vector<float>(4096, 0.0f));
        std::vector<float*> pointers;
        for (auto& z : zeros)
            pointers.push_back(z.data());
        while (written_ < announced_)
            write(pointers.data(), std::min<std::size_t>(4096, announced_ - written_));
    }
    if (sound_ == nullptr) return;
    flush();
    // The error has to be read while the handle exists. Closing may write final header sizes, so a
    // failure kept by the callbacks is looked at only after it.
    const int error = sf_error(sound_);
    const int closed = sf_close(sound_);
    sound_ = nullptr;
    bytes_->rethrow();
    if (error != SF_ERR_NO_ERROR || closed != 0) fail(sf_error_number(error != 0 ? error : closed));
    // Comes last, so that it is reached only when flushing and closing have reported no failure.
    if (replacing_) replacing_->commit();
}

// ---- whole files -----------------------------------------------------------------------------

Audio read_audio(const fs::path& file) {
    // The result grows by the frames actually read, so a truncated input gives what is there and
    // not the announced length.
    AudioReader reader(file);
    Audio audio;
    audio.sample_rate = reader.sample_rate();
    audio.format = reader.format();
    const auto channels = static_cast<std::size_t>(reader.channels());
    audio.channels.resize(channels);
    std::vector<std::vector<float>> block(channels, std::vector<float>(4096));
    std::vector<float*> pointers;
    for (auto& b : block)
        pointers.push_back(b.data());
    for (;;) {
        // block is never resized, so the pointers stay valid. Each round overwrites it, and got
        // limits the copy: a last round of 10 frames appends 10 samples per channel.
        const std::size_t got = reader.read(pointers.data(), 4096);
        if (got == 0) break;
        for (std::size_t c = 0; c < channels; ++c)
            audio.channels[c].insert(audio.channels[c].end(), block[c].begin(),
                                     block[c].begin() + static_cast<std::ptrdiff_t>(got));
    }
    return audio;
}

// The file name decides the container, while audio.format only offers an encoding. The frame count
// is known up front, so the header's promise is met without added silence.
void write_audio(const fs::path& file, const Audio& audio, bool as_float) {
    const auto channels = static_cast<int>(audio.channels.size());
    const OutputPlan plan =
        plan_output(file, std::nullopt, audio.format, as_float, channels, audio.sample_rate);
    AudioWriter writer(plan, channels, audio.sample_rate, audio.frames());
    std::vector<const float*> pointers;
    for (const auto& c : audio.channels)
        pointers.push_back(c.data());
    // Each channel must hold audio.frames() samples, since that many are read through its pointer.
    writer.write(pointers.data(), audio.frames());
    // Without this call the frames still held in the writer would never reach libsndfile.
    writer.commit();
}

} // namespace qelt_host
