// MIDI intake: only an instrument takes events; they wait in a queue of fixed room for the
// next render call, which hands them to the effect before it processes the block.
#include "wrapper/wrapper.hpp"

namespace qelt_au {

// [host thread] waits for the midi_queue lock; never allocates (the room is reserved)
OSStatus midi_event(Instance& self, UInt32 status, UInt32 data1, UInt32 data2,
                    UInt32 offset) noexcept {
    if (!self.is_instrument) return kAudioUnitErr_InvalidProperty;
    auto queue = self.midi_queue.lock();
    // A full queue drops the event and still answers 0.
    if (queue && queue->size() < kMidiQueueLimit) {
        queue->push_back(MidiEvent{static_cast<std::uint8_t>(status & 0xFF),
                                   static_cast<std::uint8_t>(data1 & 0x7F),
                                   static_cast<std::uint8_t>(data2 & 0x7F), offset});
    }
    return noErr;
}

// [host thread] accepted by an instrument and dropped: no effect takes system exclusive.
OSStatus sysex(Instance& self, const UInt8* /*data*/, UInt32 /*length*/) noexcept {
    if (!self.is_instrument) return kAudioUnitErr_InvalidProperty;
    return noErr;
}

} // namespace qelt_au
