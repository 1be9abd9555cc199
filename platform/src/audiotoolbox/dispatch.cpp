// The AudioUnit... and MusicDevice... calls: each looks its selector up through the instance's
// plug-in interface and calls the operation with that interface first, as a v2 host does. No
// call here allocates or locks, so AudioUnitRender is safe on the render thread.
#include "component.hpp"

namespace {

// Forwards host calls to an audio unit through one shared template. A public function names a
// selector and the matching Proc type, and dispatch asks the plug-in's Lookup for the method, then
// calls it with the plug-in interface ahead of the caller's arguments. The plug-in's own status
// goes back unchanged; dispatch adds only badComponentInstance for a null handle and
// badComponentSelector for an operation the unit does not offer. In both of those cases no method
// runs, so the caller's output parameters stay as they were. No state is kept between calls.
template <typename Method, typename... Args>
OSStatus dispatch(AudioComponentInstance unit, SInt16 selector, Args... args) {
    if (unit == nullptr) return badComponentInstance;
    // The interface pointer needs no null check: AudioComponentInstanceNew makes a record only
    // once the factory has returned a non-null plug-in.
    AudioComponentPlugInInterface* plugin = unit->plugin;
    // A plug-in without a Lookup entry is treated like one that lacks this particular operation,
    // so the host sees a single error for both.
    if (plugin->Lookup == nullptr) return badComponentSelector;
    // Looked up afresh on each call and never cached, so the plug-in decides every time whether
    // the selector is answered.
    const AudioComponentMethod method = plugin->Lookup(selector);
    if (method == nullptr) return badComponentSelector;
    // The compiler cannot check this cast. Method must be the Proc type that belongs to the
    // selector, or the arguments reach the plug-in in the wrong shape. When adding a call, change
    // the selector and the Proc type together.
    return reinterpret_cast<Method>(method)(plugin, args...);
}

} // namespace

// No record is kept here that the unit was initialized. Whether a later render is allowed is for
// the unit itself to decide.
OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    return dispatch<AudioUnitInitializeProc>(inUnit, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    return dispatch<AudioUnitUninitializeProc>(inUnit, kAudioUnitUninitializeSelect);
}

// Both results come back through pointers that are handed on unchecked, so how a null outDataSize
// or outWritable is treated depends on the unit's method.
OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID,
                                  AudioUnitScope inScope, AudioUnitElement inElement,
                                  UInt32* outDataSize, Boolean* outWritable) {
    return dispatch<AudioUnitGetPropertyInfoProc>(inUnit, kAudioUnitGetPropertyInfoSelect, inID,
                                                  inScope, inElement, outDataSize, outWritable);
}

// The size travels by pointer here, unlike in AudioUnitSetProperty, so the method can read the
// caller's buffer size and write back another one.
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    return dispatch<AudioUnitGetPropertyProc>(inUnit, kAudioUnitGetPropertySelect, inID, inScope,
                                              inElement, outData, ioDataSize);
}

// The size goes by value, since nothing has to be reported back about it.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    return dispatch<AudioUnitSetPropertyProc>(inUnit, kAudioUnitSetPropertySelect, inID, inScope,
                                              inElement, inData, inDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData) {
    return dispatch<AudioUnitAddPropertyListenerProc>(inUnit, kAudioUnitAddPropertyListenerSelect,
                                                      inID, inProc, inProcUserData);
}

// Has its own selector, apart from the WithUserData form below. A unit that answers only one of
// the two gives badComponentSelector for the other; there is no fallback between them.
OSStatus AudioUnitRemovePropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                         AudioUnitPropertyListenerProc inProc) {
    return dispatch<AudioUnitRemovePropertyListenerProc>(
        inUnit, kAudioUnitRemovePropertyListenerSelect, inID, inProc);
}

// The extra inProcUserData lets the unit tell apart registrations that share one inProc.
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void* inProcUserData) {
    return dispatch<AudioUnitRemovePropertyListenerWithUserDataProc>(
        inUnit, kAudioUnitRemovePropertyListenerWithUserDataSelect, inID, inProc, inProcUserData);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void* inProcUserData) {
    return dispatch<AudioUnitAddRenderNotifyProc>(inUnit, kAudioUnitAddRenderNotifySelect, inProc,
                                                  inProcUserData);
}

// Takes the same proc and user data pair as AudioUnitAddRenderNotify, so a host should keep both
// values for the removal.
OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                     void* inProcUserData) {
    return dispatch<AudioUnitRemoveRenderNotifyProc>(inUnit, kAudioUnitRemoveRenderNotifySelect,
                                                     inProc, inProcUserData);
}

OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue) {
    return dispatch<AudioUnitGetParameterProc>(inUnit, kAudioUnitGetParameterSelect, inID, inScope,
                                               inElement, outValue);
}

// The value stays a 32-bit float all the way, because Method carries a full prototype and no
// promotion to double takes place.
OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames) {
    return dispatch<AudioUnitSetParameterProc>(inUnit, kAudioUnitSetParameterSelect, inID, inScope,
                                               inElement, inValue, inBufferOffsetInFrames);
}

// The event array is passed on by pointer together with its count. Nothing is copied here, so it
// must stay readable at least until the call returns.
OSStatus AudioUnitScheduleParameters(AudioUnit inUnit,
                                     const AudioUnitParameterEvent* inParameterEvent,
                                     UInt32 inNumParamEvents) {
    return dispatch<AudioUnitScheduleParametersProc>(inUnit, kAudioUnitScheduleParametersSelect,
                                                     inParameterEvent, inNumParamEvents);
}

// ioActionFlags and ioData are the caller's own objects, so what the unit writes through them is
// visible as soon as the call returns.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
    return dispatch<AudioUnitRenderProc>(inUnit, kAudioUnitRenderSelect, ioActionFlags, inTimeStamp,
                                         inOutputBusNumber, inNumberFrames, ioData);
}

// Has no bus number, unlike AudioUnitRender: the audio to work on comes in through ioData, and the
// result leaves through it as well.
OSStatus AudioUnitProcess(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                          const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                          AudioBufferList* ioData) {
    return dispatch<AudioUnitProcessProc>(inUnit, kAudioUnitProcessSelect, ioActionFlags,
                                          inTimeStamp, inNumberFrames, ioData);
}

// The frame count and the input list count are neighbours of the same type, so swapping them would
// still compile. Keep the order below in step with AudioUnitProcessMultipleProc.
OSStatus AudioUnitProcessMultiple(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                                  UInt32 inNumberInputBufferLists,
                                  const AudioBufferList** inInputBufferLists,
                                  UInt32 inNumberOutputBufferLists,
                                  AudioBufferList** ioOutputBufferLists) {
    return dispatch<AudioUnitProcessMultipleProc>(inUnit, kAudioUnitProcessMultipleSelect,
                                                  ioActionFlags, inTimeStamp, inNumberFrames,
                                                  inNumberInputBufferLists, inInputBufferLists,
                                                  inNumberOutputBufferLists, ioOutputBufferLists);
}

// Scope and element are both plain 32-bit integers, so the compiler would not notice if they
// changed places.
OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement) {
    return dispatch<AudioUnitResetProc>(inUnit, kAudioUnitResetSelect, inScope, inElement);
}

// The MIDI bytes go through unpacked and unchecked. A note-on for middle C arrives as status 0x90,
// data 60 and a velocity such as 100, and the unit's method gets those same three numbers.
OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent inUnit, UInt32 inStatus, UInt32 inData1,
                              UInt32 inData2, UInt32 inOffsetSampleFrame) {
    return dispatch<MusicDeviceMIDIEventProc>(inUnit, kMusicDeviceMIDIEventSelect, inStatus,
                                              inData1, inData2, inOffsetSampleFrame);
}

OSStatus MusicDeviceSysEx(MusicDeviceComponent inUnit, const UInt8* inData, UInt32 inLength) {
    return dispatch<MusicDeviceSysExProc>(inUnit, kMusicDeviceSysExSelect, inData, inLength);
}

// The unit writes the new note's id to outNoteInstanceID. The host needs that id, with the same
// group, for MusicDeviceStopNote.
OSStatus MusicDeviceStartNote(MusicDeviceComponent inUnit, MusicDeviceInstrumentID inInstrument,
                              MusicDeviceGroupID inGroupID, NoteInstanceID* outNoteInstanceID,
                              UInt32 inOffsetSampleFrame, const MusicDeviceNoteParams* inParams) {
    return dispatch<MusicDeviceStartNoteProc>(inUnit, kMusicDeviceStartNoteSelect, inInstrument,
                                              inGroupID, outNoteInstanceID, inOffsetSampleFrame,
                                              inParams);
}

// The group comes before the note id, and both are 32-bit integers, so their order must be kept by
// hand.
OSStatus MusicDeviceStopNote(MusicDeviceComponent inUnit, MusicDeviceGroupID inGroupID,
                             NoteInstanceID inNoteInstanceID, UInt32 inOffsetSampleFrame) {
    return dispatch<MusicDeviceStopNoteProc>(inUnit, kMusicDeviceStopNoteSelect, inGroupID,
                                             inNoteInstanceID, inOffsetSampleFrame);
}
