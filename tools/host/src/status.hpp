// Status codes as people read them, and the error a failed call becomes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace qelt_host {

// "-10868 kAudioUnitErr_FormatNotSupported", or the bare number for a code without a name.
[[nodiscard]] std::string status_text(OSStatus status);

// A platform or component call that failed.
class CallError : public std::runtime_error {
public:
    CallError(std::string_view call, OSStatus status);
    [[nodiscard]] OSStatus status() const noexcept { return status_; }

private:
    OSStatus status_;
};

inline void check(OSStatus status, std::string_view call) {
    if (status != noErr) throw CallError(call, status);
}

// An error with one line for the user and exit status 1: a file, a component or a preset
// that cannot be used.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that asks for something impossible (an unknown parameter, a value out of
// range, a format the output cannot hold): one line with a hint, and exit status 2.
class ArgumentError : public UsageError {
public:
    using UsageError::UsageError;
};

} // namespace qelt_host
