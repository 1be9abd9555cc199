#include "safe_file.hpp"

#include "status.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

// The temporary files an interrupt must remove. The handler only reads fixed buffers, so the
// paths are copied in when a file is created. A slot is free, being filled (which the handler
// passes over: its path may be half written, or an older one), or armed.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathRoom = 4096;
enum SlotState : int { kFree, kFilling, kArmed };
std::array<std::array<char, kPathRoom>, kSlots> g_unfinished{};
// What an interrupt says for each slot's file: one line, written by the handler as it stands.
std::array<std::array<char, kPathRoom + 64>, kSlots> g_interrupted{};
std::array<std::atomic<int>, kSlots> g_state{};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int claim_slot(const fs::path& path, const std::string& said) {
    const std::string text = path.string();
    if (text.size() >= kPathRoom || said.size() >= kPathRoom + 64) return -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_state[i].compare_exchange_strong(expected, kFilling)) {
            std::memcpy(g_unfinished[i].data(), text.c_str(), text.size() + 1);
            std::memcpy(g_interrupted[i].data(), said.c_str(), said.size() + 1);
            g_state[i].store(kArmed);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_state[static_cast<std::size_t>(slot)].store(kFree);
}

extern "C" void remove_unfinished(int signal) {
    const bool asked = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    bool said = false;
    for (std::size_t i = 0; i < kSlots; ++i)
        if (g_state[i].load() == kArmed) {
            ::unlink(g_unfinished[i].data());
            // One line for a person who stopped it; a crash or a gone reader says its own.
            if (asked && !said) {
                const char* line = g_interrupted[i].data();
                (void)!::write(STDERR_FILENO, line, std::strlen(line));
                said = true;
            }
        }
    if (asked && !said) {
        static const char kLine[] = "\nqelt-host: interrupted\n";
        (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The interrupts held back for a scope, delivered at its end: between making a temporary file
// and arming its slot, and between renaming it and freeing the slot, an interrupt would leave
// the file behind or unlink a name that no longer is ours.
class InterruptsHeld {
public:
    InterruptsHeld() noexcept {
        sigset_t all;
        sigfillset(&all);
        held_ = ::pthread_sigmask(SIG_BLOCK, &all, &before_) == 0;
    }
    ~InterruptsHeld() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t before_{};
    bool held_ = false;
};

// Writes everything through partial writes and interrupted calls: 0, or the errno that stopped it.
int write_fully(int fd, const void* bytes, std::size_t size) noexcept {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        // A pipe left non-blocking by whoever made it: wait until the reader makes room.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        // A write that takes nothing without an error would repeat forever.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Standard output or standard error when `path` names the very file or pipe it is open on,
// else -1. A device is left out: /dev/null stands for every stream sent nowhere.
int standard_stream_named(const fs::path& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !(S_ISREG(named.st_mode) || S_ISFIFO(named.st_mode)))
        return -1;
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (::fstat(stream, &open) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            return stream;
    }
    return -1;
}

// Where a chain of links that ends at no file points: the file to make.
fs::path named_by_links(fs::path path) {
    std::error_code error;
    for (int hops = 0; hops < 40 && fs::is_symlink(path, error); ++hops) {
        const fs::path next = fs::read_symlink(path, error);
        if (error) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

std::string mode_text(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "no write permission";
    char text[32];
    std::snprintf(text, sizeof text, "mode %03o", static_cast<unsigned>(st.st_mode & 0777));
    return text;
}

// Temporary files of this program's pattern (.NAME.qelt-XXXXXX) in `folder` that no running
// program holds: an earlier run was killed before it could remove them. Said, not removed: the
// user decides.
void mention_left_behind(const fs::path& folder, const fs::path& own) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto at = name.rfind(".qelt-");
        if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at == 0 ||
            name.size() != at + 12 || it->path() == own)
            continue;
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (!held)
            std::fprintf(stderr,
                         "qelt-host: note: %s was left by an earlier run that was stopped; "
                         "remove it\n",
                         it->path().c_str());
    }
}

} // namespace

std::string write_failure(int error) {
    switch (error) {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file size limit is reached";
    default:
        return std::strerror(error);
    }
}

void guard_unfinished_files() {
    // SIGPIPE too: printing into a pipe whose reader has gone (`| head`) ends the program as
    // it ends any other, but not before a report being written beside it is removed. And the
    // crashes a faulty component brings: the handler only unlinks, then the crash goes on.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(s, remove_unfinished);
    // Past `ulimit -f` a write then fails with EFBIG, which is reported and cleaned up.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool names_standard_output(const fs::path& file) {
    return standard_stream_named(file) == STDOUT_FILENO;
}

void write_all(int fd, const void* bytes, std::size_t size, const std::string& label) {
    if (const int error = write_fully(fd, bytes, size); error != 0)
        throw UsageError(label + ": cannot write: " + write_failure(error));
}

ReplacingFile::ReplacingFile(fs::path target) : target_(std::move(target)) {
    std::error_code error;
    const fs::file_status status = fs::status(target_, error);
    if (fs::is_directory(status)) throw UsageError(target_.string() + ": a folder, not a file");
    if (const int stream = standard_stream_named(target_);
        stream >= 0 && fs::is_regular_file(status)) {
        // /dev/stdout and its kin name a stream the shell opened, perhaps to append (>> log):
        // renaming over the file behind it would drop what it holds. Written into, in order,
        // as "-" is.
        fd_ = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) throw UsageError(target_.string() + ": cannot write: " + write_failure(errno));
        seekable_ = false;
        return;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a named pipe: renaming over it would replace it with a plain file.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw UsageError(target_.string() + ": cannot write: " + write_failure(errno));
        seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
        return;
    }
    existed_ = fs::exists(status);
    // The rename would replace a file its owner protected from writing: refused, as cp and sox
    // refuse it (the folder being writable is not the file being so).
    if (existed_ && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES)
        throw UsageError(target_.string() + ": write-protected (" + mode_text(target_) +
                         "); not replaced. Make it writable (chmod u+w) or write another file");
    // Through a link, the file it names is replaced, or made when it is not there yet, and the
    // link stays.
    const fs::path file = !fs::is_symlink(target_, error) ? target_
                          : existed_                      ? fs::canonical(target_, error)
                                                          : named_by_links(target_);
    destination_ = error ? target_ : file;
    const fs::path folder =
        destination_.has_parent_path() ? destination_.parent_path() : fs::path(".");
    std::string pattern =
        (folder / ("." + destination_.filename().string() + ".qelt-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    {
        const InterruptsHeld held;
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) {
            const int cause = errno;
            throw UsageError(target_.string() + ": cannot write into " + folder.string() + " (" +
                             write_failure(cause) + ")");
        }
        temporary_ = fs::path(name.data());
        // Held while this program lives: a temporary file nobody holds was left by a run that
        // was killed.
        (void)::flock(fd_, LOCK_EX | LOCK_NB);
        slot_ =
            claim_slot(temporary_, std::string(::isatty(STDERR_FILENO) != 0 ? "\n" : "") +
                                       "qelt-host: interrupted; " + target_.string() +
                                       (existed_ ? " is kept as it was\n" : " was not written\n"));
    }
    mention_left_behind(folder, temporary_);
    // mkstemp makes the file private; the result keeps the mode of the file it replaces, or
    // gets the one any new file would.
    struct stat previous {};
    if (existed_ && ::stat(destination_.c_str(), &previous) == 0) {
        (void)::fchmod(fd_, previous.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd_, 0666 & ~mask);
    }
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    release_slot(slot_);
}

std::string ReplacingFile::failed(int error) const {
    return target_.string() + ": cannot write: " + write_failure(error) +
           (temporary_.empty() ? ""
            : existed_         ? "; the previous file is kept"
                               : "; nothing was written");
}

void ReplacingFile::write(const void* bytes, std::size_t size) {
    if (const int error = write_fully(fd_, bytes, size); error != 0)
        throw UsageError(failed(error));
#if defined(__linux__)
    // Writeback started as the file grows, so that the flush before the rename finds little
    // left to wait for. Only a hint: it changes nothing that fsync does not settle.
    written_ += size;
    if (!temporary_.empty() && written_ - started_ >= kWriteback) {
        (void)::sync_file_range(fd_, static_cast<off_t>(started_),
                                static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
#endif
}

void ReplacingFile::commit() {
    // Devices and pipes cannot be synced; a delayed write error shows here or at close.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) throw UsageError(failed(errno));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throw UsageError(failed(errno));
    if (temporary_.empty()) return;
    const InterruptsHeld held;
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int cause = errno;
        throw UsageError(target_.string() + ": cannot replace it (" + write_failure(cause) + ")");
    }
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
}

} // namespace qelt_host
