/* Music devices (instruments): MIDI intake and note calls. */
#ifndef AT_MUSIC_DEVICE_H
#define AT_MUSIC_DEVICE_H

#include <AudioToolbox/AUComponent.h>

/* Lets a caller drive an instrument either with raw MIDI messages or with notes that carry
   fractional pitch, velocity and extra controls. Starting a note yields an instance identifier,
   which is kept and passed back to stop that same note. The selectors number these operations for
   component lookup, and the function pointer types give the matching signatures on the
   implementing side. */
CF_EXTERN_C_BEGIN

typedef UInt32 MusicDeviceInstrumentID;
typedef UInt32 MusicDeviceGroupID;
typedef UInt32 NoteInstanceID;
typedef AudioComponentInstance MusicDeviceComponent;

/* Has the same first 12 bytes as MusicDeviceNoteParams, so it can stand in for one that has no
   controls, with argCount set to 2. */
typedef struct MusicDeviceStdNoteParams {
    UInt32 argCount;
    Float32 mPitch;
    Float32 mVelocity;
} MusicDeviceStdNoteParams;
CF_PIN_SIZE(MusicDeviceStdNoteParams, 12);

typedef struct NoteParamsControlValue {
    AudioUnitParameterID mID;
    AudioUnitParameterValue mValue;
} NoteParamsControlValue;
CF_PIN_SIZE(NoteParamsControlValue, 8);

/* Variable length: argCount - 2 controls follow from mControls. */
typedef struct MusicDeviceNoteParams {
    /* Counts pitch and velocity too: 5 means three controls and 12 + 3 * 8 = 36 bytes. It is
       unsigned, so check that it is at least 2 before subtracting, or 1 - 2 wraps to 4294967295. */
    UInt32 argCount;
    Float32 mPitch;
    Float32 mVelocity;
    NoteParamsControlValue mControls[1];
} MusicDeviceNoteParams;
CF_PIN_SIZE(MusicDeviceNoteParams, 20);

/* Both names share one value, so the receiving side cannot tell them apart. */
CF_ANON_ENUM(UInt32){
    kMusicNoteEvent_UseGroupInstrument = 0xFFFFFFFFU,
    kMusicNoteEvent_Unused = 0xFFFFFFFFU,
};

/* Component selectors of music devices. */
enum {
    /* Base of the selector block. */
    kMusicDeviceRange = 0x0100,
    kMusicDeviceMIDIEventSelect = 0x0101,
    kMusicDeviceSysExSelect = 0x0102,
    kMusicDevicePrepareInstrumentSelect = 0x0103,
    kMusicDeviceReleaseInstrumentSelect = 0x0104,
    kMusicDeviceStartNoteSelect = 0x0105,
    kMusicDeviceStopNoteSelect = 0x0106,
    kMusicDeviceMIDIEventListSelect = 0x0107,
};

/* Dispatched like the AudioUnit... calls. */
CF_EXPORT OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent inUnit, UInt32 inStatus,
                                        UInt32 inData1, UInt32 inData2, UInt32 inOffsetSampleFrame);
/* The length is explicit because the data may contain zero bytes. */
CF_EXPORT OSStatus MusicDeviceSysEx(MusicDeviceComponent inUnit, const UInt8* inData,
                                    UInt32 inLength);
CF_EXPORT OSStatus MusicDeviceStartNote(MusicDeviceComponent inUnit,
                                        MusicDeviceInstrumentID inInstrument,
                                        MusicDeviceGroupID inGroupID,
                                        NoteInstanceID* outNoteInstanceID,
                                        UInt32 inOffsetSampleFrame,
                                        const MusicDeviceNoteParams* inParams);
CF_EXPORT OSStatus MusicDeviceStopNote(MusicDeviceComponent inUnit, MusicDeviceGroupID inGroupID,
                                       NoteInstanceID inNoteInstanceID, UInt32 inOffsetSampleFrame);

/* Same arguments in the same order as the public call, with the implementation's own pointer in
   place of the component instance; a mismatch would go unnoticed once the pointer is cast. */
typedef OSStatus (*MusicDeviceMIDIEventProc)(void* self, UInt32 inStatus, UInt32 inData1,
                                             UInt32 inData2, UInt32 inOffsetSampleFrame);
typedef OSStatus (*MusicDeviceSysExProc)(void* self, const UInt8* inData, UInt32 inLength);
typedef OSStatus (*MusicDeviceStartNoteProc)(void* self, MusicDeviceInstrumentID inInstrument,
                                             MusicDeviceGroupID inGroupID,
                                             NoteInstanceID* outNoteInstanceID,
                                             UInt32 inOffsetSampleFrame,
                                             const MusicDeviceNoteParams* inParams);
typedef OSStatus (*MusicDeviceStopNoteProc)(void* self, MusicDeviceGroupID inGroupID,
                                            NoteInstanceID inNoteInstanceID,
                                            UInt32 inOffsetSampleFrame);

CF_EXTERN_C_END

#endif /* AT_MUSIC_DEVICE_H */
