#include "safe_file.hpp"

#include "status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

// The temporary files an interrupt must remove. The handler only reads fixed buffers, so the
// paths are copied in when a file is created.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathRoom = 4096;
std::array<std::array<char, kPathRoom>, kSlots> g_unfinished{};
std::array<std::atomic<bool>, kSlots> g_in_use{};

int claim_slot(const fs::path& path) {
    const std::string text = path.string();
    if (text.size() >= kPathRoom) return -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (g_in_use[i].compare_exchange_strong(expected, true)) {
            std::memcpy(g_unfinished[i].data(), text.c_str(), text.size() + 1);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_in_use[static_cast<std::size_t>(slot)].store(false);
}

extern "C" void remove_unfinished(int signal) {
    for (std::size_t i = 0; i < kSlots; ++i)
        if (g_in_use[i].load()) ::unlink(g_unfinished[i].data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string why(int error) {
    return std::strerror(error);
}

} // namespace

void guard_unfinished_files() {
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, remove_unfinished);
    // Past `ulimit -f` a write then fails with EFBIG, which is reported and cleaned up.
    std::signal(SIGXFSZ, SIG_IGN);
}

ReplacingFile::ReplacingFile(fs::path target) : target_(std::move(target)) {
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + target_.filename().string() + ".qelt-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0)
        throw UsageError(target_.string() + ": cannot write into " + folder.string() + " (" +
                         why(errno) + ")");
    temporary_ = fs::path(name.data());
    slot_ = claim_slot(temporary_);
    // mkstemp makes the file private; the result gets the mode any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd_, 0666 & ~mask);
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    release_slot(slot_);
}

void ReplacingFile::commit() {
    if (::fsync(fd_) != 0 && errno != EINVAL)
        throw UsageError(target_.string() + ": " + why(errno));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throw UsageError(target_.string() + ": " + why(errno));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw UsageError(target_.string() + ": cannot replace it (" + why(errno) + ")");
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
}

} // namespace qelt_host
