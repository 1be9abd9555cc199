// Files written beside their target and renamed into place only when complete, so that a
// failed or interrupted write leaves the previous file as it was and no partial file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace qelt_host {

// What stopped a write, for a person: "the disk is full" for ENOSPC.
[[nodiscard]] std::string write_failure(int error);

// Writes all `size` bytes to `fd`, through partial writes and interrupted calls. Throws
// UsageError "<label>: <why>", saying what stopped it (a full disk, a size limit).
void write_all(int fd, const void* bytes, std::size_t size, const std::string& label);

// Whether `file` names the file or pipe that standard output is open on (/dev/stdout, say):
// what the program prints would land among what it writes there.
[[nodiscard]] bool names_standard_output(const std::filesystem::path& file);

class ReplacingFile {
public:
    // Creates the temporary file in the target's folder. A target that exists and is not a
    // regular file (a device, a named pipe) is written directly: there is nothing to keep.
    // Throws UsageError when the target is a folder or its folder cannot hold a new file.
    explicit ReplacingFile(std::filesystem::path target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile(); // removes the temporary file unless committed

    // The file being written, open for writing; it stays owned by this object.
    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
    // False for a named pipe or a terminal, which take bytes only in order.
    [[nodiscard]] bool seekable() const noexcept { return seekable_; }

    // Appends all of `bytes`; throws UsageError naming the target and the reason.
    void write(const void* bytes, std::size_t size);

    // Flushes the data to disk and renames the temporary file over the target. Throws
    // UsageError, with the target untouched, when either fails.
    void commit();

private:
    [[nodiscard]] std::string failed(int error) const;
    std::filesystem::path target_;
    std::filesystem::path destination_; // what is replaced: the target, or the file it links to
    std::filesystem::path temporary_;   // empty when writing directly
    int fd_ = -1;
    bool existed_ = false;
    int slot_ = -1; // its place in the list an interrupt cleans up
    bool seekable_ = true;
    static constexpr std::size_t kWriteback = std::size_t{8} << 20;
    std::size_t written_ = 0, started_ = 0; // bytes written, and handed to writeback
};

// Makes an interrupt (SIGINT, SIGTERM, SIGHUP), a reader gone from a pipe (SIGPIPE) or a crash
// remove unfinished temporary files, and a file size limit a write error instead of a killed
// process. Call once at start.
void guard_unfinished_files();

} // namespace qelt_host
