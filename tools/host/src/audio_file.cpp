#include "audio_file.hpp"

#include "file_limits.hpp"
#include "pcm.hpp"
#include "status.hpp"
#include "text_format.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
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
// what the header said in its log ("data : 192000 (should be 96000)", an AIFF's "Frame count
// read from 'COMM' chunk (316800) not equal to ..."): the length the header announced, for
// reporting a truncated file.
std::size_t announced_frames(SNDFILE* sound, std::size_t frames, int format, int channels) {
    std::array<char, 16384> log{};
    sf_command(sound, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    if (const auto at = text.find("Frame count read from 'COMM' chunk (");
        at != std::string::npos) {
        unsigned long long said = 0;
        if (std::sscanf(text.c_str() + at + 36, "%llu", &said) == 1 && said > frames)
            return static_cast<std::size_t>(said);
    }
    for (const char* chunk : {"data : ", "SSND : "}) {
        for (auto at = text.find(chunk); at != std::string::npos; at = text.find(chunk, at + 1)) {
            // A chunk's line, however deep the log indents it.
            const auto line_start = text.rfind('\n', at);
            if (text.find_first_not_of(' ', line_start == std::string::npos ? 0 : line_start + 1) !=
                at)
                continue;
            unsigned long long said = 0, is = 0;
            // All ones is no length but the placeholder of a program that streamed the file.
            if (std::sscanf(text.c_str() + at + 7, "%llu (should be %llu)", &said, &is) == 2 &&
                is > 0 && said > is && said != 0xFFFFFFFFull) {
                if (const auto sample = wav_sample(format & SF_FORMAT_SUBMASK))
                    return static_cast<std::size_t>(
                        said / (sample->bytes * static_cast<unsigned>(channels)));
                return static_cast<std::size_t>(
                    static_cast<double>(frames) *
                    (static_cast<double>(said) / static_cast<double>(is)));
            }
        }
    }
    return frames;
}

// Whether the header's data size is the all-ones placeholder of a writer that streamed it:
// the length is then unknown, not four gigabytes.
bool streamed_length(SNDFILE* sound) {
    std::array<char, 16384> log{};
    sf_command(sound, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    return text.find("data : 4294967295") != std::string::npos ||
           text.find("data : 0xFFFFFFFF") != std::string::npos;
}

// An 80-bit IEEE extended number, as AIFF states its sample rate.
double extended(const unsigned char* b) {
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | b[i];
    if (exponent == 0 && mantissa != 0) return std::numeric_limits<double>::denorm_min();
    if (exponent == 0x7FFF)
        return (mantissa << 1) != 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : std::numeric_limits<double>::infinity();
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

// The rate a WAV's fmt chunk or an AIFF's COMM chunk states, read from the first bytes; nothing
// for another file or when the chunk is not there. libsndfile refuses a WAV rate of zero with
// "SF_INFO struct incomplete", and turns an AIFF rate of zero into 1 Hz and NaN into 67 MHz.
std::optional<double> stated_rate(int fd) {
    std::array<unsigned char, 4096> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 12) return std::nullopt;
    const auto n = static_cast<std::size_t>(got);
    const auto is = [&](std::size_t at, const char* four) {
        return std::memcmp(head.data() + at, four, 4) == 0;
    };
    const bool wav = (is(0, "RIFF") || is(0, "RF64")) && is(8, "WAVE");
    const bool aiff = is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"));
    if (!wav && !aiff) return std::nullopt;
    const auto size_at = [&](std::size_t at) {
        if (wav)
            return std::uint32_t{head[at]} | (std::uint32_t{head[at + 1]} << 8) |
                   (std::uint32_t{head[at + 2]} << 16) | (std::uint32_t{head[at + 3]} << 24);
        return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) |
               (std::uint32_t{head[at + 2]} << 8) | head[at + 3];
    };
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = size_at(at + 4);
        if (wav && is(at, "fmt ")) {
            if (at + 8 + 8 > n) return std::nullopt;
            return static_cast<double>(size_at(at + 8 + 4));
        }
        if (aiff && is(at, "COMM")) {
            if (at + 8 + 18 > n) return std::nullopt;
            return extended(head.data() + at + 8 + 8);
        }
        at += 8 + std::size_t{size} + (size & 1u);
    }
    return std::nullopt;
}

std::string rate_text(double rate) {
    if (std::isnan(rate)) return "NaN";
    if (std::isinf(rate)) return rate > 0 ? "infinite" : "minus infinity";
    if (rate != 0.0 && std::fpclassify(rate) == FP_SUBNORMAL) return "subnormal";
    char text[64];
    std::snprintf(text, sizeof text, "%g Hz", rate);
    return text;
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
    sf_count_t at = 0, length = 0;
    // A pipe refused to go back: libFLAC still writes its header's totals "there", which in a
    // pipe would land after the last frame and make the stream undecodable. Until it comes
    // back to the end, what it writes is dropped.
    bool displaced = false;
    std::exception_ptr failure;
    // libsndfile writes in pieces of a few kilobytes: gathered here into writes of a megabyte,
    // which is most of what a render's system calls cost. They end just before `at`.
    static constexpr std::size_t kGather = std::size_t{1} << 20;
    std::vector<unsigned char> pending;

    void put(const void* bytes, std::size_t size) {
        const auto* from = static_cast<const unsigned char*>(bytes);
        if (pending.size() + size > kGather) drain();
        if (size >= kGather)
            send(from, size);
        else
            pending.insert(pending.end(), from, from + size);
        at += static_cast<sf_count_t>(size);
        length = std::max(length, at);
    }
    // Writes out what is gathered: before going elsewhere in the file, and at the end.
    void drain() {
        if (pending.empty()) return;
        send(pending.data(), pending.size());
        pending.clear();
    }
    void send(const unsigned char* bytes, std::size_t size) {
        if (file != nullptr)
            file->write(bytes, size);
        else
            write_all(STDOUT_FILENO, bytes, size, "standard output");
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

// What is gathered goes out before the file position moves; a failure is kept for later.
bool drained(OutputBytes& out) noexcept {
    if (out.failure) return false;
    try {
        out.drain();
    } catch (...) {
        out.failure = std::current_exception();
        return false;
    }
    return true;
}

sf_count_t bytes_seek(sf_count_t offset, int whence, void* user) {
    OutputBytes& out = bytes_of(user);
    const sf_count_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? out.at + offset
                              : whence == SEEK_END ? out.length + offset
                                                   : -1;
    if (target == out.at) {
        out.displaced = false;
        return out.at;
    }
    if (!out.seekable) {
        out.displaced = true;
        return -1;
    }
    if (!drained(out)) return -1;
    if (target < 0 || ::lseek(out.file->fd(), target, SEEK_SET) < 0) return -1;
    out.at = target;
    return out.at;
}

sf_count_t bytes_read(void* ptr, sf_count_t count, void* user) {
    OutputBytes& out = bytes_of(user);
    if (!out.seekable || !drained(out)) return 0;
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

// Planar from interleaved, and back, in tiles of frames: every channel's row stays in cache
// however many channels there are.
constexpr std::size_t kTile = 16;

// Samples of one tile between file bytes and planar floats: whole frames, 16 KiB of floats.
std::size_t tile_samples(int channels) {
    const auto c = static_cast<std::size_t>(channels);
    return std::max<std::size_t>(1, 4096 / c) * c;
}

void deinterleave(const float* in, std::size_t channels, float* const* out, std::size_t at,
                  std::size_t frames) {
    if (channels == 1) {
        std::memcpy(out[0] + at, in, frames * sizeof(float));
        return;
    }
    if (channels == 2) {
        float* left = out[0] + at;
        float* right = out[1] + at;
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        return;
    }
    for (std::size_t start = 0; start < frames; start += kTile) {
        const std::size_t n = std::min(kTile, frames - start);
        for (std::size_t c = 0; c < channels; ++c) {
            float* row = out[c] + at + start;
            const float* from = in + start * channels + c;
            for (std::size_t i = 0; i < n; ++i)
                row[i] = from[i * channels];
        }
    }
}

void interleave(const float* const* in, std::size_t at, std::size_t channels, float* out,
                std::size_t frames) {
    if (channels == 1) {
        std::memcpy(out, in[0] + at, frames * sizeof(float));
        return;
    }
    if (channels == 2) {
        const float* left = in[0] + at;
        const float* right = in[1] + at;
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        return;
    }
    for (std::size_t start = 0; start < frames; start += kTile) {
        const std::size_t n = std::min(kTile, frames - start);
        for (std::size_t c = 0; c < channels; ++c) {
            const float* row = in[c] + at + start;
            float* to = out + start * channels + c;
            for (std::size_t i = 0; i < n; ++i)
                to[i * channels] = row[i];
        }
    }
}

// Whether a FORM file is AIFF-C, whose sample order its compression type decides.
bool aifc(int fd) {
    std::array<unsigned char, 4> form{};
    return ::pread(fd, form.data(), form.size(), 8) == 4 &&
           std::memcmp(form.data(), "AIFC", 4) == 0;
}

// What the first bytes of a file say it is, for a file libsndfile cannot open.
std::string kind_of(int fd) {
    std::array<unsigned char, 12> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n <= 0) return {};
    const auto starts = [&](const char* magic, std::size_t at = 0) {
        const std::size_t length = std::strlen(magic);
        return static_cast<std::size_t>(n) >= at + length &&
               std::memcmp(head.data() + at, magic, length) == 0;
    };
    if (starts("RIFF") || starts("RIFX") || starts("RF64")) return "WAV";
    if (starts("FORM")) return "AIFF";
    if (starts("fLaC")) return "FLAC";
    return {};
}

} // namespace

// A pipe as libsndfile's input: read in order, with its first bytes kept so that reading a
// header may go back within them (libsndfile's own pipe reading cannot, which FLAC needs).
// Memory stays bounded by that window however long the stream.
struct InputStream {
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    int fd = -1;
    std::vector<char> window; // the stream's first bytes, up to kWindow
    sf_count_t at = 0;        // where libsndfile reads next
    sf_count_t got = 0;       // bytes taken from the pipe so far
    bool failed = false;

    ~InputStream() {
        if (fd >= 0) ::close(fd);
    }
    // Takes up to `count` new bytes from the pipe into `into`; 0 at its end or on an error.
    std::size_t take(char* into, std::size_t count) {
        for (;;) {
            const ssize_t n = ::read(fd, into, count);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) return 0;
            if (window.size() < kWindow) {
                const std::size_t keep =
                    std::min(static_cast<std::size_t>(n), kWindow - window.size());
                window.insert(window.end(), into, into + keep);
            }
            got += n;
            return static_cast<std::size_t>(n);
        }
    }
};

namespace {

InputStream& stream_of(void* user) {
    return *static_cast<InputStream*>(user);
}

// No length is known: a size far past any file, so that no header is shortened to "the file".
sf_count_t stream_length(void*) {
    return sf_count_t{1} << 62;
}

sf_count_t stream_read(void* ptr, sf_count_t count, void* user) {
    InputStream& in = stream_of(user);
    auto* into = static_cast<char*>(ptr);
    sf_count_t done = 0;
    // From the window first, where libsndfile went back.
    if (in.at < in.got) {
        const auto n = std::min(count, in.got - in.at);
        std::memcpy(into, in.window.data() + in.at, static_cast<std::size_t>(n));
        in.at += n;
        done += n;
    }
    while (done < count) {
        const std::size_t n = in.take(into + done, static_cast<std::size_t>(count - done));
        if (n == 0) break;
        in.at += static_cast<sf_count_t>(n);
        done += static_cast<sf_count_t>(n);
    }
    return done;
}

sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
    InputStream& in = stream_of(user);
    const sf_count_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? in.at + offset
                                                   : -1;
    if (target < 0) return -1;
    // Back within the kept bytes, or forward by reading.
    if (target <= in.got) {
        if (target < in.got && target >= static_cast<sf_count_t>(in.window.size())) return -1;
        in.at = target;
        return in.at;
    }
    in.at = in.got;
    std::array<char, 1 << 16> skip{};
    while (in.got < target) {
        const auto want = static_cast<std::size_t>(
            std::min<sf_count_t>(target - in.got, static_cast<sf_count_t>(skip.size())));
        if (in.take(skip.data(), want) == 0) return -1;
    }
    in.at = target;
    return in.at;
}

sf_count_t stream_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t stream_tell(void* user) {
    return stream_of(user).at;
}

SF_VIRTUAL_IO g_stream_io{stream_length, stream_seek, stream_read, stream_write, stream_tell};

} // namespace

bool is_pipe(const fs::path& file) {
    return file == "-";
}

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
        const int fallback = sixteen_bits_hold_it ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
        if (!holds(fallback))
            throw ArgumentError(label + ": " + container_name(major) + " cannot hold " +
                                encoding_name(encoding) + " with " + std::to_string(channels) +
                                " channels at " + std::to_string(info.samplerate) + " Hz");
        std::string narrowed;
        if (major == SF_FORMAT_FLAC && source != SF_FORMAT_PCM_24 && !sixteen_bits_hold_it)
            narrowed = label + ": FLAC holds at most 24 bits: written as 24-bit from the input's " +
                       encoding_name(source) + " (--float into .wav or .aiff keeps them all)";
        else
            narrowed = label + ": " + container_name(major) + " cannot hold " +
                       encoding_name(source) + ": written as " + encoding_name(fallback);
        return OutputPlan{file, major | fallback, narrowed};
    }
    return OutputPlan{file, major | encoding, {}};
}

unsigned bytes_per_sample(int format) noexcept {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 1;
    }
}

void settle_length(OutputPlan& plan, std::optional<std::size_t> frames, int channels) {
    const int major = plan.format & SF_FORMAT_TYPEMASK;
    const bool past = !frames || past_chunk_limit(*frames, static_cast<std::uint64_t>(channels),
                                                  bytes_per_sample(plan.format));
    if (!past) return;
    if (major == SF_FORMAT_WAV && !is_pipe(plan.file)) {
        // libsndfile writes a plain WAV header in the end if the file turned out small.
        plan.format = SF_FORMAT_RF64 | (plan.format & SF_FORMAT_SUBMASK);
        return;
    }
    if (major == SF_FORMAT_AIFF && frames) {
        const double gib =
            static_cast<double>(sample_bytes(*frames, static_cast<std::uint64_t>(channels),
                                             bytes_per_sample(plan.format))) /
            static_cast<double>(std::uint64_t{1} << 30);
        throw ArgumentError(plan.file.string() + ": " + fixed(gib, 2) +
                            " GiB of audio is past AIFF's 4 GiB limit; write .wav (RF64) or .flac");
    }
}

// ---- reading ---------------------------------------------------------------------------------

AudioReader::AudioReader(const fs::path& file)
    : file_(is_pipe(file) ? fs::path("standard input") : file) {
    const std::string label = file_.string();
    SF_INFO info{};
    int fd = -1;
    std::optional<double> stated;
    if (is_pipe(file)) {
        // Streamed as it comes: nothing is copied, memory stays flat however long the pipe.
        fd = ::dup(STDIN_FILENO);
        if (fd < 0) throw UsageError(label + ": cannot read it (" + std::strerror(errno) + ")");
    } else {
        std::error_code error;
        if (fs::is_directory(file, error)) throw UsageError(label + ": a folder, not a file");
        // libsndfile says "System error" for all of these.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw UsageError(
                label + (errno == ENOENT
                             ? std::string(": no such file")
                             : ": cannot read it (" + std::string(std::strerror(errno)) + ")"));
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            ::close(fd);
            throw UsageError(label + ": an empty file; no audio in it");
        }
        stated = stated_rate(fd);
        if (stated && !(std::isnormal(*stated) && *stated >= 1.0)) {
            ::close(fd);
            throw UsageError(label + ": its header gives a sample rate of " + rate_text(*stated) +
                             "; no audio can be played at that rate");
        }
    }
    const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
    const std::string kind = seekable ? kind_of(fd) : std::string();
    const int fd_copy = fd; // libsndfile owns it from here; read only to peek at the header
    if (seekable) {
        sound_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    } else {
        stream_ = std::make_unique<InputStream>();
        stream_->fd = fd;
        sound_ = sf_open_virtual(&g_stream_io, SFM_READ, &info, stream_.get());
    }
    if (sound_ == nullptr) {
        if (stream_ && stream_->got == 0) throw UsageError(label + ": empty; no audio in it");
        if (!kind.empty())
            throw UsageError(label + ": a damaged " + kind +
                             " file: its header is cut off or unreadable; no audio in it");
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT ||
            lower(sf_strerror(nullptr)).find("unimplemented") != std::string::npos)
            throw UsageError(label + ": not a WAV, AIFF or FLAC file");
        throw UsageError(label + ": " + sf_strerror(nullptr));
    }
    const auto refuse = [&](const std::string& why) {
        sf_close(sound_);
        sound_ = nullptr;
        return UsageError(label + ": " + why);
    };
    if (!readable(info.format)) throw refuse("not a WAV, AIFF or FLAC file");
    if (info.channels < 1 || info.channels > 64)
        throw refuse(std::to_string(info.channels) + " channels; 1 to 64 are supported");
    // On a pipe the header is libsndfile's alone to read, and it reads an AIFF rate of zero or
    // a subnormal one as 1 Hz, NaN or infinity as 2^26 Hz.
    const bool aiff = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    if (info.samplerate < 1 ||
        (!stated && aiff && (info.samplerate == 1 || info.samplerate == 1 << 26)))
        throw refuse("its header gives no usable sample rate");
    channels_ = info.channels;
    sample_rate_ = info.samplerate;
    format_ = info.format;
    {
        std::vector<int> map(static_cast<std::size_t>(channels_));
        if (sf_command(sound_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
            extras_.channel_map = std::move(map);
        for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag)
            if (const char* text = sf_get_string(sound_, tag); text != nullptr && *text != '\0')
                extras_.tags.emplace_back(tag, text);
    }
    if (info.frames == SF_COUNT_MAX || streamed_length(sound_)) {
        // A FLAC stream written to a pipe does not know its length (libsndfile says
        // SF_COUNT_MAX), nor does a WAV streamed with all-ones sizes. A file is decoded once to
        // count it; a pipe's length stays unknown.
        if (seekable && info.frames == SF_COUNT_MAX) {
            const auto counted = count_frames(sound_, channels_);
            if (!counted) throw refuse("cannot go back to its start after measuring its length");
            frames_ = *counted;
        }
    } else {
        frames_ =
            announced_frames(sound_, info.frames > 0 ? static_cast<std::size_t>(info.frames) : 0,
                             format_, channels_);
    }
    // Plain PCM in a WAV or an AIFF (not AIFF-C, whose order varies) is decoded here, read in
    // large pieces; everything else through libsndfile.
    const int major = format_ & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)
        raw_ = pcm_layout(format_, false);
    else if (major == SF_FORMAT_AIFF && kind == "AIFF" && !aifc(fd_copy))
        raw_ = pcm_layout(format_, true);
    if (raw_) {
        const std::size_t frame_bytes = raw_->bytes() * static_cast<std::size_t>(channels_);
        chunk_ = std::max<std::size_t>(kChunk, (std::size_t{256} << 10) / frame_bytes);
        raw_bytes_.resize(chunk_ * frame_bytes);
        tile_.resize(tile_samples(channels_));
    }
    // The first samples are read now: a file with none is said to be so before any work.
    fill();
    if (held_ == 0) {
        const std::string said = failed_.empty() ? "" : " (" + failed_ + ")";
        if (frames_ && *frames_ > 0)
            throw refuse("damaged: its header announces " + std::to_string(*frames_) +
                         " frames but none can be read" + said);
        throw refuse("holds no audio: a header with no samples" + said);
    }
}

AudioReader::~AudioReader() {
    if (sound_ != nullptr) sf_close(sound_);
}

void AudioReader::fill() {
    const auto channels = static_cast<std::size_t>(channels_);
    if (!raw_) interleaved_.resize(chunk_ * channels);
    next_ = 0;
    held_ = 0;
    if (!failed_.empty()) return;
    if (raw_) {
        // Decoded as it is handed out, a tile at a time (read).
        const std::size_t frame_bytes = raw_->bytes() * channels;
        const sf_count_t n =
            sf_read_raw(sound_, raw_bytes_.data(), static_cast<sf_count_t>(chunk_ * frame_bytes));
        // A file cut inside a frame ends at the last whole one.
        held_ = n > 0 ? static_cast<std::size_t>(n) / frame_bytes : 0;
    } else {
        const sf_count_t n =
            sf_readf_float(sound_, interleaved_.data(), static_cast<sf_count_t>(chunk_));
        held_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // A decoder that stops (FLAC that lost its sync, a chunk cut off) has given what it could:
    // that much is rendered, and the rest reported as missing.
    if (sf_error(sound_) != SF_ERR_NO_ERROR) failed_ = lower(sf_strerror(sound_));
}

std::string AudioReader::damage() const {
    const auto announced = frames_.value_or(0);
    if (failed_.empty() && read_ >= announced) return {};
    const auto seconds = [&](std::size_t frames) {
        return fixed(static_cast<double>(frames) / sample_rate_, 3);
    };
    std::string text = "read " + std::to_string(read_);
    if (announced > read_)
        text += " of " + std::to_string(announced) + " frames (" + seconds(read_) + " of " +
                seconds(announced) + " s)";
    else
        text += " frames (" + seconds(read_) + " s)";
    if (!failed_.empty()) {
        std::string why = failed_;
        for (const char* prefix : {"error : ", "error: "})
            if (why.rfind(prefix, 0) == 0) why = why.substr(std::strlen(prefix));
        while (!why.empty() && (why.back() == '.' || why.back() == '\n'))
            why.pop_back();
        text += "; the decoder stopped: " + why;
    }
    return text;
}

std::size_t AudioReader::read(float* const* out, std::size_t frames) {
    // Read in pieces of kChunk frames whatever the caller asks for: libsndfile does not buffer,
    // and one system call per small block would dominate.
    const auto channels = static_cast<std::size_t>(channels_);
    std::size_t got = 0;
    while (got < frames) {
        if (next_ == held_) {
            fill();
            if (held_ == 0) break;
        }
        const std::size_t take = std::min(frames - got, held_ - next_);
        if (raw_) {
            // Bytes to planar floats through a tile that stays in the first-level cache.
            const std::size_t frame_bytes = raw_->bytes() * channels;
            const std::size_t tile = tile_.size() / channels;
            for (std::size_t t = 0; t < take; t += tile) {
                const std::size_t n = std::min(tile, take - t);
                decode_pcm(raw_bytes_.data() + (next_ + t) * frame_bytes, n * channels, *raw_,
                           tile_.data());
                deinterleave(tile_.data(), channels, out, got + t, n);
            }
        } else {
            deinterleave(interleaved_.data() + next_ * channels, channels, out, got, take);
        }
        next_ += take;
        got += take;
    }
    read_ += got;
    return got;
}

// ---- writing ---------------------------------------------------------------------------------

AudioWriter::AudioWriter(const OutputPlan& plan, int channels, double sample_rate,
                         std::optional<std::size_t> frames, const FileExtras& extras)
    : file_(plan.file), bytes_(std::make_unique<OutputBytes>()), channels_(channels),
      announced_(frames), pipe_(is_pipe(plan.file)) {
    const std::string label = pipe_ ? std::string("standard output") : file_.string();
    if (!pipe_) {
        replacing_ = std::make_unique<ReplacingFile>(plan.file);
        bytes_->file = replacing_.get();
        bytes_->seekable = replacing_->seekable();
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    info.format = plan.format;
    int major = plan.format & SF_FORMAT_TYPEMASK;
    const auto per_frame = static_cast<std::uint64_t>(channels) * bytes_per_sample(plan.format);
    if (major == SF_FORMAT_AIFF) limit_frames_ = (kChunkSizeLimit - kHeaderRoom) / per_frame;
    if (!bytes_->seekable && major == SF_FORMAT_AIFF)
        throw ArgumentError(label + ": AIFF cannot be written to a pipe; use wav or flac");
    if (!bytes_->seekable && (major == SF_FORMAT_WAV || major == SF_FORMAT_RF64)) {
        // libsndfile cannot write WAV to a pipe: its header is written here with the length
        // known in advance, and the samples follow raw. Past 4 GiB it is RF64; of unknown
        // length, all-ones sizes say "until the end", as streaming programs write them.
        const auto sample = wav_sample(plan.format & SF_FORMAT_SUBMASK);
        if (!sample) throw ArgumentError(label + ": this encoding cannot be written to a pipe");
        const bool known = frames.has_value();
        const std::uint64_t data =
            known ? sample_bytes(*frames, static_cast<std::uint64_t>(channels), sample->bytes) : 0;
        const bool rf64 =
            known && past_chunk_limit(*frames, static_cast<std::uint64_t>(channels), sample->bytes);
        std::vector<unsigned char> header;
        const auto text = [&](const char* four) {
            for (int i = 0; i < 4; ++i)
                header.push_back(static_cast<unsigned char>(four[i]));
        };
        const auto put64 = [&](std::uint64_t v) {
            put32(header, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
            put32(header, static_cast<std::uint32_t>(v >> 32));
        };
        constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;
        text(rf64 ? "RF64" : "RIFF");
        put32(header, !known || rf64 ? kAllOnes : static_cast<std::uint32_t>(36 + data));
        text("WAVE");
        if (rf64) {
            text("ds64");
            put32(header, 28);
            put64(data + 36 + 36); // the RIFF size: everything after its size field
            put64(data);
            put64(*frames);
            put32(header, 0);
        }
        text("fmt ");
        put32(header, 16);
        put16(header, sample->tag);
        put16(header, static_cast<std::uint32_t>(channels));
        put32(header, static_cast<std::uint32_t>(info.samplerate));
        put32(header, static_cast<std::uint32_t>(info.samplerate) *
                          static_cast<std::uint32_t>(channels) * sample->bytes);
        put16(header, static_cast<std::uint32_t>(channels) * sample->bytes);
        put16(header, sample->bytes * 8u);
        text("data");
        put32(header, !known || rf64 ? kAllOnes : static_cast<std::uint32_t>(data));
        bytes_->put(header.data(), header.size());
        info.format = SF_FORMAT_RAW | (plan.format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
        padded_ = known;
        major = SF_FORMAT_RAW;
    }
    // A channel layout is kept through WAVE_FORMAT_EXTENSIBLE, which plain WAV does not write.
    if (major == SF_FORMAT_WAV && !extras.channel_map.empty())
        info.format = SF_FORMAT_WAVEX | (plan.format & SF_FORMAT_SUBMASK);
    sound_ = sf_open_virtual(&g_bytes_io, SFM_WRITE, &info, bytes_.get());
    if (bytes_->failure) {
        // The header could not be written: no destructor runs for a constructor that throws.
        if (sound_ != nullptr) sf_close(sound_);
        sound_ = nullptr;
        bytes_->rethrow();
    }
    if (sound_ == nullptr) throw UsageError(label + ": " + sf_strerror(nullptr));
    if (major == SF_FORMAT_RF64) sf_command(sound_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(sound_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Plain PCM is encoded here (clipping as libsndfile does) and handed over as bytes.
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_RF64 || major == SF_FORMAT_RAW)
        raw_ = pcm_layout(info.format, false);
    else if (major == SF_FORMAT_AIFF && (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
        raw_ = pcm_layout(info.format, true);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
        raw_ = pcm_layout(info.format, false);
    if (major != SF_FORMAT_RAW) {
        if (!extras.channel_map.empty() && static_cast<int>(extras.channel_map.size()) == channels)
            sf_command(sound_, SFC_SET_CHANNEL_MAP_INFO,
                       const_cast<int*>(extras.channel_map.data()),
                       static_cast<int>(extras.channel_map.size() * sizeof(int)));
        // Where the container has no field for a tag, libsndfile refuses it; nothing is lost
        // that the container could hold.
        for (const auto& [tag, value] : extras.tags)
            (void)sf_set_string(sound_, tag, value.c_str());
    }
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
    if (limit_frames_ != 0 && written_ + frames > limit_frames_)
        fail("past AIFF's 4 GiB limit; write .wav (RF64) or .flac");
    const auto channels = static_cast<std::size_t>(channels_);
    if (raw_) {
        raw_bytes_.resize(kChunk * channels * raw_->bytes());
        tile_.resize(tile_samples(channels_));
    } else {
        interleaved_.resize(kChunk * channels);
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t take = std::min(frames - done, kChunk - held_);
        if (raw_) {
            // Planar floats to bytes through a tile that stays in the first-level cache.
            const std::size_t frame_bytes = raw_->bytes() * channels;
            const std::size_t tile = tile_.size() / channels;
            for (std::size_t t = 0; t < take; t += tile) {
                const std::size_t n = std::min(tile, take - t);
                interleave(in, done + t, channels, tile_.data(), n);
                encode_pcm(tile_.data(), n * channels, *raw_,
                           raw_bytes_.data() + (held_ + t) * frame_bytes);
            }
        } else {
            interleave(in, done, channels, interleaved_.data() + held_ * channels, take);
        }
        held_ += take;
        done += take;
        if (held_ == kChunk) flush();
    }
    written_ += frames;
}

void AudioWriter::flush() {
    if (held_ == 0 || sound_ == nullptr) return;
    if (raw_) {
        const auto size =
            static_cast<sf_count_t>(held_ * static_cast<std::size_t>(channels_) * raw_->bytes());
        if (sf_write_raw(sound_, raw_bytes_.data(), size) != size) fail(sf_strerror(sound_));
    } else if (sf_writef_float(sound_, interleaved_.data(), static_cast<sf_count_t>(held_)) !=
               static_cast<sf_count_t>(held_)) {
        fail(sf_strerror(sound_));
    }
    held_ = 0;
}

void AudioWriter::commit() {
    // A pipe's header has promised a length: a short input is made up with silence.
    if (padded_ && announced_ && written_ < *announced_) {
        std::vector<std::vector<float>> zeros(static_cast<std::size_t>(channels_),
                                              std::vector<float>(4096, 0.0f));
        std::vector<float*> pointers;
        for (auto& z : zeros)
            pointers.push_back(z.data());
        while (written_ < *announced_)
            write(pointers.data(), std::min<std::size_t>(4096, *announced_ - written_));
    }
    if (sound_ == nullptr) return;
    flush();
    const int error = sf_error(sound_);
    const int closed = sf_close(sound_);
    sound_ = nullptr;
    bytes_->rethrow();
    bytes_->drain();
    if (error != SF_ERR_NO_ERROR || closed != 0) fail(sf_error_number(error != 0 ? error : closed));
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
