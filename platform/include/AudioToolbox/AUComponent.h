/* Audio Unit (version 2) component API: types, scopes, selectors, status codes, the host calls
   and the function types a component's Lookup hands out for each selector. */
#ifndef AT_AU_COMPONENT_H
#define AT_AU_COMPONENT_H

#include <AudioToolbox/AudioComponent.h>

/* Gives a host and an audio plug-in one shared vocabulary for setting up, querying and rendering.
   A host call on an opaque unit becomes a selector number, the plug-in's Lookup turns that number
   into a function, and a cast to the matching Proc type makes it callable, so the calls, selectors
   and Proc types have to agree. Properties and parameters are both addressed by id, scope and
   element. The usual order is to set properties, initialize, render slice after slice, then
   uninitialize. Callbacks run the other way, carrying audio requests and change notices from the
   plug-in to the host. */
CF_EXTERN_C_BEGIN

typedef AudioComponentInstance AudioUnit;

/* A code packs four ASCII letters with the first in the top byte: 'aufx' is 0x61, 0x75, 0x66,
   0x78, hence 0x61756678. Writing the hex fixes the value, which the language leaves to the
   compiler for a multi-character literal. These values fill componentType in a description, so
   changing one makes searches for that type miss. */
CF_ANON_ENUM(UInt32){
    kAudioUnitType_Output = 0x61756F75,          /* 'auou' */
    kAudioUnitType_MusicDevice = 0x61756D75,     /* 'aumu' */
    kAudioUnitType_MusicEffect = 0x61756D66,     /* 'aumf' */
    kAudioUnitType_FormatConverter = 0x61756663, /* 'aufc' */
    kAudioUnitType_Effect = 0x61756678,          /* 'aufx' */
    kAudioUnitType_Mixer = 0x61756D78,           /* 'aumx' */
    kAudioUnitType_Panner = 0x6175706E,          /* 'aupn' */
    kAudioUnitType_Generator = 0x6175676E,       /* 'augn' */
    kAudioUnitType_OfflineEffect = 0x61756F6C,   /* 'auol' */
    kAudioUnitType_MIDIProcessor = 0x61756D69,   /* 'aumi' */
};

CF_ANON_ENUM(UInt32){kAudioUnitManufacturer_Apple = 0x6170706C}; /* 'appl' */

/* Host and plug-in may be built separately, so the number is the contract and the name is not. The
   sequence has gaps, for instance no -10873 or -10872 here, so one code can't be derived from its
   neighbour. */
CF_STATUS(kAudioUnitErr_InvalidProperty, -10879);
CF_STATUS(kAudioUnitErr_InvalidParameter, -10878);
CF_STATUS(kAudioUnitErr_InvalidElement, -10877);
CF_STATUS(kAudioUnitErr_NoConnection, -10876);
CF_STATUS(kAudioUnitErr_FailedInitialization, -10875);
/* Refuses a slice longer than kAudioUnitProperty_MaximumFramesPerSlice. With a limit of 512, a
   request for 1024 frames fails instead of being split, because a unit sizes its working buffers
   from that limit before rendering starts. */
CF_STATUS(kAudioUnitErr_TooManyFramesToProcess, -10874);
CF_STATUS(kAudioUnitErr_InvalidFile, -10871);
CF_STATUS(kAudioUnitErr_UnknownFileType, -10870);
CF_STATUS(kAudioUnitErr_FileNotSpecified, -10869);
CF_STATUS(kAudioUnitErr_FormatNotSupported, -10868);
/* The counterpart of kAudioUnitErr_Initialized: this one means the unit must be initialized first,
   the other that the change has to wait until the unit is uninitialized. */
CF_STATUS(kAudioUnitErr_Uninitialized, -10867);
CF_STATUS(kAudioUnitErr_InvalidScope, -10866);
CF_STATUS(kAudioUnitErr_PropertyNotWritable, -10865);
CF_STATUS(kAudioUnitErr_CannotDoInCurrentContext, -10863);
CF_STATUS(kAudioUnitErr_InvalidPropertyValue, -10851);
CF_STATUS(kAudioUnitErr_PropertyNotInUse, -10850);
CF_STATUS(kAudioUnitErr_Initialized, -10849);
CF_STATUS(kAudioUnitErr_InvalidOfflineRender, -10848);
CF_STATUS(kAudioUnitErr_Unauthorized, -10847);
/* From here the codes share a block with the kAudioComponentErr_ values: -66754 and -66752 to
   -66746 belong to those, -66753 and -66745 to -66741 to these. The block is fully taken, so a new
   code in it would collide with one in either header. */
CF_STATUS(kAudioUnitErr_MIDIOutputBufferFull, -66753);
CF_STATUS(kAudioUnitErr_RenderTimeout, -66745);
CF_STATUS(kAudioUnitErr_ExtensionNotFound, -66744);
CF_STATUS(kAudioUnitErr_InvalidParameterValue, -66743);
CF_STATUS(kAudioUnitErr_InvalidFilePath, -66742);
CF_STATUS(kAudioUnitErr_MissingKey, -66741);

/* The four id types below are all plain UInt32, so the compiler accepts a scope where an element
   is expected. The argument order id, scope, element has to be kept by hand. */
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
/* Switches and list indexes travel in this same 32-bit float, which holds whole numbers exactly up
   to 16777216. */
typedef Float32 AudioUnitParameterValue;

/* Scopes are plain numbers, not bits. Combining Input (1) and Output (2) with OR gives 3, which is
   Group, so a call addresses one scope at a time. */
CF_ANON_ENUM(AudioUnitScope){
    kAudioUnitScope_Global = 0, kAudioUnitScope_Input = 1,     kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,  kAudioUnitScope_Part = 4,      kAudioUnitScope_Note = 5,
    kAudioUnitScope_Layer = 6,  kAudioUnitScope_LayerItem = 7,
};

/* Independent bits, to be tested with & and not with ==, since several can be set at once. A
   notification after a failed render can carry PostRender and PostRenderError together: 0x008 |
   0x100 = 0x108. */
CF_OPTIONS(UInt32, AudioUnitRenderActionFlags){
    kAudioUnitRenderAction_PreRender = (1U << 2),
    kAudioUnitRenderAction_PostRender = (1U << 3),
    kAudioUnitRenderAction_OutputIsSilence = (1U << 4),
    kAudioOfflineUnitRenderAction_Preflight = (1U << 5),
    kAudioOfflineUnitRenderAction_Render = (1U << 6),
    kAudioOfflineUnitRenderAction_Complete = (1U << 7),
    kAudioUnitRenderAction_PostRenderError = (1U << 8),
    kAudioUnitRenderAction_DoNotCheckRenderArgs = (1U << 9),
};

/* Numbering starts at 1, so a zero-filled event matches neither kind. */
CF_ENUM(UInt32, AUParameterEventType){
    kParameterEvent_Immediate = 1,
    kParameterEvent_Ramped = 2,
};

/* A tagged union: eventType decides which branch of eventValues is valid. The fields run scope,
   element, parameter, unlike the id, scope, element order of the calls, so positional initializers
   copied from a call would mix them up. Four 4-byte fields plus the 16-byte ramp branch make 32
   bytes. */
typedef struct AudioUnitParameterEvent {
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterID parameter;
    AUParameterEventType eventType;
    union {
        struct {
            /* Signed because a ramp can begin before the current slice. A 1024-frame ramp starting
               at frame 100 of a 512-frame slice has offset 100 - 512 = -412 in the next one,
               meaning 412 frames are already done. */
            SInt32 startBufferOffset;
            /* Counts the whole ramp, not the part inside this slice. A per-frame step of (endValue
               - startValue) / durationInFrames needs it to be nonzero. */
            UInt32 durationInFrames;
            AudioUnitParameterValue startValue;
            AudioUnitParameterValue endValue;
        } ramp;
        /* The branches do not line up by meaning: value lies over ramp.durationInFrames, not over
           ramp.startValue. Reading the wrong branch reinterprets float bits as a frame count or
           the reverse. */
        struct {
            UInt32 bufferOffset;
            AudioUnitParameterValue value;
        } immediate;
    } eventValues;
} AudioUnitParameterEvent;
CF_PIN_SIZE(AudioUnitParameterEvent, 32);

/* An 8-byte handle and three 4-byte ids make 20 bytes, padded to 24 for pointer alignment. Compare
   field by field, since memcmp would also see the 4 padding bytes. */
typedef struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
} AudioUnitParameter;
CF_PIN_SIZE(AudioUnitParameter, 24);

/* Has the same layout as AudioUnitParameter, but the id belongs to a separate number space: 4 as a
   property is unrelated to 4 as a parameter. */
typedef struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
} AudioUnitProperty;
CF_PIN_SIZE(AudioUnitProperty, 24);

/* One type serves two jobs: supplying input through AURenderCallbackStruct, and watching renders
   through AudioUnitAddRenderNotify. A watcher is called before and after the render and tells the
   two apart by the PreRender and PostRender bits. It runs on the rendering thread, so blocking in
   it can cause audible dropouts. */
typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList* ioData);

/* The new value is not passed, just which property changed and where, so a listener that needs the
   value reads it back with AudioUnitGetProperty. */
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioUnit inUnit,
                                              AudioUnitPropertyID inID, AudioUnitScope inScope,
                                              AudioUnitElement inElement);

typedef void (*AUInputSamplesInOutputCallback)(void* inRefCon,
                                               const AudioTimeStamp* inOutputTimeStamp,
                                               Float64 inInputSample, Float64 inNumberInputSamples);

/* Component selectors. 8, 12 and 13 are unused. */
enum {
    /* The base of the numbering, not an operation: no Proc type goes with it. */
    kAudioUnitRange = 0x0000,
    kAudioUnitInitializeSelect = 0x0001,
    kAudioUnitUninitializeSelect = 0x0002,
    kAudioUnitGetPropertyInfoSelect = 0x0003,
    kAudioUnitGetPropertySelect = 0x0004,
    kAudioUnitSetPropertySelect = 0x0005,
    kAudioUnitGetParameterSelect = 0x0006,
    kAudioUnitSetParameterSelect = 0x0007,
    /* Follows 7 directly, as 8 is skipped. The numbers are fixed by plug-ins already built, so the
       gaps can't be closed by renumbering. */
    kAudioUnitResetSelect = 0x0009,
    kAudioUnitAddPropertyListenerSelect = 0x000A,
    kAudioUnitRemovePropertyListenerSelect = 0x000B,
    kAudioUnitRenderSelect = 0x000E,
    kAudioUnitAddRenderNotifySelect = 0x000F,
    kAudioUnitRemoveRenderNotifySelect = 0x0010,
    kAudioUnitScheduleParametersSelect = 0x0011,
    /* The values are hexadecimal: this is 18, and the older removal selector 0x000B is 11. A unit
       may serve one and not the other. */
    kAudioUnitRemovePropertyListenerWithUserDataSelect = 0x0012,
    /* Has a Proc type below but no host call declared in this header. */
    kAudioUnitComplexRenderSelect = 0x0013,
    kAudioUnitProcessSelect = 0x0014,
    kAudioUnitProcessMultipleSelect = 0x0015,
};

/* Host calls. Each looks its selector up through the instance's component and calls the
   operation with the plug-in interface first. A NULL unit answers badComponentInstance; a
   selector the component does not serve answers badComponentSelector. */
CF_EXPORT OSStatus AudioUnitInitialize(AudioUnit inUnit);
CF_EXPORT OSStatus AudioUnitUninitialize(AudioUnit inUnit);
/* Asks for size and writability before the data itself, which is how a caller learns how much to
   allocate for a list of varying length. */
CF_EXPORT OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID,
                                            AudioUnitScope inScope, AudioUnitElement inElement,
                                            UInt32* outDataSize, Boolean* outWritable);
/* ioDataSize works both ways: on entry the capacity of outData in bytes, on return the bytes
   written. Set it again before reusing it in a loop, or the last result becomes the next capacity. */
CF_EXPORT OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID,
                                        AudioUnitScope inScope, AudioUnitElement inElement,
                                        void* outData, UInt32* ioDataSize);
CF_EXPORT OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID,
                                        AudioUnitScope inScope, AudioUnitElement inElement,
                                        const void* inData, UInt32 inDataSize);
CF_EXPORT OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                AudioUnitPropertyListenerProc inProc,
                                                void* inProcUserData);
/* Deprecated by the platform in favour of ...WithUserData; still dispatched (selector 11). */
CF_EXPORT OSStatus AudioUnitRemovePropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                   AudioUnitPropertyListenerProc inProc);
/* The user data is part of the match. If one inProc was added twice with different pointers, this
   removes the intended registration, which the form without user data can't single out. */
CF_EXPORT OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit,
                                                               AudioUnitPropertyID inID,
                                                               AudioUnitPropertyListenerProc inProc,
                                                               void* inProcUserData);
CF_EXPORT OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                            void* inProcUserData);
/* Pass the same pair of procedure and user data that was added, since the pair identifies the
   registration. */
CF_EXPORT OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                               void* inProcUserData);
CF_EXPORT OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID,
                                         AudioUnitScope inScope, AudioUnitElement inElement,
                                         AudioUnitParameterValue* outValue);
/* inBufferOffsetInFrames counts frames from the start of the next slice to be rendered; 0 applies
   the value from its first frame. */
CF_EXPORT OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID,
                                         AudioUnitScope inScope, AudioUnitElement inElement,
                                         AudioUnitParameterValue inValue,
                                         UInt32 inBufferOffsetInFrames);
/* inParameterEvent points to the first of inNumParamEvents consecutive 32-byte records, despite
   its singular name. */
CF_EXPORT OSStatus AudioUnitScheduleParameters(AudioUnit inUnit,
                                               const AudioUnitParameterEvent* inParameterEvent,
                                               UInt32 inNumParamEvents);
/* [render thread] Allocates nothing and takes no lock. */
CF_EXPORT OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                                   UInt32 inNumberFrames, AudioBufferList* ioData);
/* Takes no bus number, unlike AudioUnitRender: the caller puts the input in ioData, and the result
   comes back in the same list. */
CF_EXPORT OSStatus AudioUnitProcess(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                                    const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                                    AudioBufferList* ioData);
/* The two counts give the lengths of the two pointer arrays. An AudioBufferList** does not convert
   implicitly to the const AudioBufferList** of the inputs, so callers need an array declared with
   const elements. */
CF_EXPORT OSStatus AudioUnitProcessMultiple(AudioUnit inUnit,
                                            AudioUnitRenderActionFlags* ioActionFlags,
                                            const AudioTimeStamp* inTimeStamp,
                                            UInt32 inNumberFrames, UInt32 inNumberInputBufferLists,
                                            const AudioBufferList** inInputBufferLists,
                                            UInt32 inNumberOutputBufferLists,
                                            AudioBufferList** ioOutputBufferLists);
/* Clears running signal state such as delay lines and filter memory without the cost of
   uninitializing and initializing again. */
CF_EXPORT OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope,
                                  AudioUnitElement inElement);

/* The function type of each selector's operation, as Lookup returns it (self is the plug-in
   interface the factory returned). */
typedef OSStatus (*AudioUnitInitializeProc)(void* self);
typedef OSStatus (*AudioUnitUninitializeProc)(void* self);
typedef OSStatus (*AudioUnitGetPropertyInfoProc)(void* self, AudioUnitPropertyID prop,
                                                 AudioUnitScope scope, AudioUnitElement elem,
                                                 UInt32* outDataSize, Boolean* outWritable);
typedef OSStatus (*AudioUnitGetPropertyProc)(void* self, AudioUnitPropertyID inID,
                                             AudioUnitScope inScope, AudioUnitElement inElement,
                                             void* outData, UInt32* ioDataSize);
typedef OSStatus (*AudioUnitSetPropertyProc)(void* self, AudioUnitPropertyID inID,
                                             AudioUnitScope inScope, AudioUnitElement inElement,
                                             const void* inData, UInt32 inDataSize);
typedef OSStatus (*AudioUnitAddPropertyListenerProc)(void* self, AudioUnitPropertyID prop,
                                                     AudioUnitPropertyListenerProc proc,
                                                     void* userData);
typedef OSStatus (*AudioUnitRemovePropertyListenerProc)(void* self, AudioUnitPropertyID prop,
                                                        AudioUnitPropertyListenerProc proc);
typedef OSStatus (*AudioUnitRemovePropertyListenerWithUserDataProc)(
    void* self, AudioUnitPropertyID prop, AudioUnitPropertyListenerProc proc, void* userData);
typedef OSStatus (*AudioUnitAddRenderNotifyProc)(void* self, AURenderCallback proc, void* userData);
typedef OSStatus (*AudioUnitRemoveRenderNotifyProc)(void* self, AURenderCallback proc,
                                                    void* userData);
typedef OSStatus (*AudioUnitScheduleParametersProc)(void* self,
                                                    const AudioUnitParameterEvent* events,
                                                    UInt32 numEvents);
typedef OSStatus (*AudioUnitResetProc)(void* self, AudioUnitScope inScope,
                                       AudioUnitElement inElement);
/* Counts packets where AudioUnitRenderProc counts frames, and reports through outNumberOfPackets
   how many were produced. */
typedef OSStatus (*AudioUnitComplexRenderProc)(
    void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
    UInt32 inOutputBusNumber, UInt32 inNumberOfPackets, UInt32* outNumberOfPackets,
    AudioStreamPacketDescription* outPacketDescriptions, AudioBufferList* ioData, void* outMetadata,
    UInt32* outMetadataByteSize);
typedef OSStatus (*AudioUnitProcessProc)(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                                         const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                                         AudioBufferList* ioData);
typedef OSStatus (*AudioUnitProcessMultipleProc)(
    void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
    UInt32 inNumberFrames, UInt32 inNumberInputBufferLists,
    const AudioBufferList** inInputBufferLists, UInt32 inNumberOutputBufferLists,
    AudioBufferList** ioOutputBufferLists);
typedef OSStatus (*AudioUnitGetParameterProc)(void* inComponentStorage, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue* outValue);
/* The cast to this type matters for inValue: called through the variadic AudioComponentMethod, a
   Float32 would be promoted to double and the plug-in would read the wrong bits. */
typedef OSStatus (*AudioUnitSetParameterProc)(void* inComponentStorage, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue inValue,
                                              UInt32 inBufferOffsetInFrames);
typedef OSStatus (*AudioUnitRenderProc)(void* inComponentStorage,
                                        AudioUnitRenderActionFlags* ioActionFlags,
                                        const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                                        UInt32 inNumberFrames, AudioBufferList* ioData);

CF_EXTERN_C_END

#endif /* AT_AU_COMPONENT_H */
