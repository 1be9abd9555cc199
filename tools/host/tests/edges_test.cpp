// Edges of render the other host tests leave open: the mode of the files it makes and replaces,
// a truncated input in an encoding without a fixed sample size, and the summary's figures.
#include "fixture.hpp"

#include <sndfile.h>

#include <sys/stat.h>

#include <regex>

namespace fs = std::filesystem;
using namespace host_test;

namespace {

mode_t mode_of(const fs::path& file) {
    struct stat s {};
    return ::stat(file.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

// The umask of the test process, which the child inherits, for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

TEST_F(QeltHost, ANewFileGetsTheUmasksModeAndAReplacedOneKeepsItsOwn) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 4410);
    struct Case {
        const char* what;
        mode_t umask;
        mode_t before; // 0: no file there yet
        mode_t after;
    };
    const Case cases[] = {
        {"new, umask 022", 022, 0, 0644},
        {"new, umask 077", 077, 0, 0600},
        {"new, umask 002", 002, 0, 0664},
        {"replaced 0640", 022, 0640, 0640},
        {"replaced 0604 under umask 077", 077, 0604, 0604},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir / ("out" + std::to_string(n++) + ".wav");
        if (c.before != 0) {
            write_text(out, "old");
            ASSERT_EQ(::chmod(out.c_str(), c.before), 0);
        }
        const Umask mask(c.umask);
        const HostRun run = run_host({"render", in, out, "--no-tail"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(mode_of(out), c.after) << std::oct << mode_of(out);
    }
}

TEST_F(QeltHost, ATruncatedInputOfAnyEncodingReportsTheLengthItsHeaderAnnounced) {
    // u-law has no whole-byte frame size the length is read from: it is scaled from the bytes.
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_ULAW, "in.wav", 44100);
    const std::string whole = read_text(in);
    const std::size_t header = whole.size() - 44100;
    write_text(dir / "cut.wav", whole.substr(0, header + 11025));
    const HostRun run = run_host({"render", dir / "cut.wav", dir / "out.wav", "--no-tail"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" is truncated: read 11025 of 44100 frames (0.250 of 1.000 s)"),
              std::string::npos)
        << run.err;
}

TEST_F(QeltHost, TheSummarySaysTheSpeedInWholeTimesRealTime) {
    const fs::path in = input(1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", 4410);
    const HostRun run = run_host({"render", in, dir / "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  speed     [0-9]+x real time\n")))
        << run.out;
}

} // namespace
