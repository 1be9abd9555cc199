// Initialise, uninitialise, reset. None takes a lock: the host never runs them while the
// instance renders, which is what lets the render call use the effect and buffers unguarded.
#include "wrapper/wrapper.hpp"

#include <atomic>
#include <cstddef>
#include <vector>

namespace qelt_au {
namespace {

qelt_core::Config config_of(const Instance& self) noexcept {
    return qelt_core::Config{
        .max_frames = static_cast<std::size_t>(self.max_frames),
        .sample_rate = static_cast<float>(self.sample_rate),
        .channels = self.output_channels,
    };
}

} // namespace

// [host thread, never during a render call] may allocate
OSStatus initialize(Instance& self) noexcept {
    if (self.initialized.load(std::memory_order_acquire)) return noErr;

    const std::uint32_t c = self.output_channels;
    if (!self.is_instrument && c != self.input_channels) return kAudioUnitErr_FormatNotSupported;
    if (c < self.min_channels) return kAudioUnitErr_FormatNotSupported;
    if (c > self.max_channels) return kAudioUnitErr_FormatNotSupported;

    try {
        self.buffers = std::vector<std::vector<float>>(c, std::vector<float>(self.max_frames));
    } catch (...) {
        return kAudioUnitErr_FailedInitialization;
    }
    self.params.set_channels(c);
    if (!self.shell.prepare(config_of(self))) return kAudioUnitErr_FailedInitialization;
    // Release: a render call that sees the flag also sees the buffers and the prepared effect.
    self.initialized.store(true, std::memory_order_release);
    return noErr;
}

// [host thread] keeps everything: buffers, the effect's state, queued changes and MIDI.
OSStatus uninitialize(Instance& self) noexcept {
    self.initialized.store(false, std::memory_order_release);
    return noErr;
}

// [host thread, never during a render call] clears the effect's signal state; the scope and
// element are not looked at.
OSStatus reset(Instance& self, AudioUnitScope, AudioUnitElement) noexcept {
    if (!self.initialized.load(std::memory_order_acquire)) return noErr;
    self.params.set_channels(self.output_channels);
    // A reset has no failure to report: the effect stays as its fault left it.
    (void)self.shell.prepare(config_of(self));
    return noErr;
}

} // namespace qelt_au
