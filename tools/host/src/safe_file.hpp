// Files written beside their target and renamed into place only when complete, so that a
// failed or interrupted write leaves the previous file as it was and no partial file.
#pragma once

#include <filesystem>

namespace qelt_host {

class ReplacingFile {
public:
    // Creates the temporary file in the target's folder. Throws UsageError when the folder
    // cannot hold a new file.
    explicit ReplacingFile(std::filesystem::path target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile(); // removes the temporary file unless committed

    // The temporary file, open for writing; it stays owned by this object.
    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }

    // Flushes the data to disk and renames the temporary file over the target. Throws
    // UsageError, with the target untouched, when either fails.
    void commit();

private:
    std::filesystem::path target_, temporary_;
    int fd_ = -1;
    int slot_ = -1; // its place in the list an interrupt cleans up
};

// Makes an interrupt (SIGINT, SIGTERM, SIGHUP) remove unfinished temporary files, and a file
// size limit a write error instead of a killed process. Call once at start.
void guard_unfinished_files();

} // namespace qelt_host
