/* Audio Unit property ids and the records that carry property values. */
#ifndef AT_AUDIO_UNIT_PROPERTIES_H
#define AT_AUDIO_UNIT_PROPERTIES_H

#include <AudioToolbox/AUComponent.h>

/* Defines the data that passes through the untyped pointer of the property calls: an id selects
   the property, and a matching record says how to read the bytes. Nothing in the call ties the two
   together, so both sides must agree on the id, the record and its size. Many records are plain
   inputs or outputs, while the name and string records are both: the caller fills the in fields,
   and the unit answers in the out field of the same record. Others install callbacks that the unit
   keeps and calls later, so their context pointers must outlive the property call. */
CF_EXTERN_C_BEGIN

CF_ANON_ENUM(AudioUnitPropertyID){
    /* The ids are sparse; 7, 10, 17, 41 to 44, 55, 59 and 60 have no name here. CurrentPreset (28)
       and PresentPreset (36) are different ids, so a switch can handle both, while
       ParameterValueName equals ParameterStringFromValue (33) and would be a duplicate case. */
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_FastDispatch = 5,
    kAudioUnitProperty_CPULoad = 6,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_AudioChannelLayout = 19,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_ContextName = 25,
    kAudioUnitProperty_RenderQuality = 26,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ElementName = 30,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_SupportedChannelLayoutTags = 32,
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_ParameterIDName = 34,
    kAudioUnitProperty_ParameterClumpName = 35,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_OfflineRender = 37,
    kAudioUnitProperty_ParameterValueFromString = 38,
    kAudioUnitProperty_IconLocation = 39,
    kAudioUnitProperty_PresentationLatency = 40,
    kAudioUnitProperty_DependentParameters = 45,
    kAudioUnitProperty_AUHostIdentifier = 46,
    kAudioUnitProperty_MIDIOutputCallbackInfo = 47,
    kAudioUnitProperty_MIDIOutputCallback = 48,
    kAudioUnitProperty_InputSamplesInOutput = 49,
    kAudioUnitProperty_ClassInfoFromDocument = 50,
    kAudioUnitProperty_ShouldAllocateBuffer = 51,
    kAudioUnitProperty_FrequencyResponse = 52,
    kAudioUnitProperty_ParameterHistoryInfo = 53,
    kAudioUnitProperty_NickName = 54,
    kAudioUnitProperty_RequestViewController = 56,
    kAudioUnitProperty_ParametersForOverview = 57,
    kAudioUnitProperty_SupportsMPE = 58,
    kAudioUnitProperty_LastRenderSampleTime = 61,
    kAudioUnitProperty_LoadedOutOfProcess = 62,

    /* Older names of the same ids. */
    kAudioUnitProperty_SRCAlgorithm = 9,
    kAudioUnitProperty_SetExternalBuffer = 15,
    kAudioUnitProperty_GetUIComponentList = 18,
    kAudioUnitProperty_CurrentPreset = 28,
    kAudioUnitProperty_ParameterValueName = kAudioUnitProperty_ParameterStringFromValue,
};

/* These ids travel through the same calls as the general ones, so they sit in a range of their
   own, 2000 to 2007, clear of 0 to 62 above and the 1000s below. */
CF_ANON_ENUM(AudioUnitPropertyID){
    kAudioOutputUnitProperty_CurrentDevice = 2000,
    kAudioOutputUnitProperty_IsRunning = 2001,
    kAudioOutputUnitProperty_ChannelMap = 2002,
    kAudioOutputUnitProperty_EnableIO = 2003,
    kAudioOutputUnitProperty_StartTime = 2004,
    kAudioOutputUnitProperty_SetInputCallback = 2005,
    kAudioOutputUnitProperty_HasIO = 2006,
    kAudioOutputUnitProperty_StartTimestampsAtZero = 2007,
};

CF_ANON_ENUM(AudioUnitPropertyID){
    kMusicDeviceProperty_InstrumentCount = 1000,
    kMusicDeviceProperty_DualSchedulingMode = 1013,
    kMusicDeviceProperty_SupportsStartStopNote = 1014,
};

/* Named points on a scale from 0 to 127; a value in between, such as 80, is a legal setting too. */
CF_ANON_ENUM(UInt32){
    kRenderQuality_Max = 127, kRenderQuality_High = 96, kRenderQuality_Medium = 64,
    kRenderQuality_Low = 32,  kRenderQuality_Min = 0,
};

/* kAudioUnitProperty_MakeConnection */
typedef struct AudioUnitConnection {
    /* The destination is absent because it is the unit the property is set on. Setting a NULL
       source breaks the connection to that input. */
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
} AudioUnitConnection;
CF_PIN_SIZE(AudioUnitConnection, 16);

/* kAudioUnitProperty_SupportedNumChannels; -1 and -2 are the published wildcards. */
typedef struct AUChannelInfo {
    /* Signed so that the wildcards fit: in an unsigned 16-bit field -1 would read as 65535
       channels. A pair stands for one supported combination, so {1, 2} means mono in and stereo
       out, and the property's value is an array of such pairs. */
    SInt16 inChannels;
    SInt16 outChannels;
} AUChannelInfo;
CF_PIN_SIZE(AUChannelInfo, 4);

/* The size field is the one bound on buffer. The fields take 12 bytes and the last 4 are padding. */
typedef struct AudioUnitExternalBuffer {
    Byte* buffer;
    UInt32 size;
} AudioUnitExternalBuffer;
CF_PIN_SIZE(AudioUnitExternalBuffer, 16);

/* kAudioUnitProperty_SetRenderCallback */
typedef struct AURenderCallbackStruct {
    /* Setting the record with a NULL procedure removes the callback from that input. */
    AURenderCallback inputProc;
    void* inputProcRefCon;
} AURenderCallbackStruct;
CF_PIN_SIZE(AURenderCallbackStruct, 16);

/* kAudioUnitProperty_PresentPreset, kAudioUnitProperty_FactoryPresets */
typedef struct AUPreset {
    /* The sign carries meaning: zero and above is a factory preset, below zero a user preset. Four
       padding bytes follow so that presetName is 8-byte aligned. */
    SInt32 presetNumber;
    /* Copying the record copies this pointer without taking a reference, so code that keeps a copy
       has to retain the name itself. */
    CFStringRef presetName;
} AUPreset;
CF_PIN_SIZE(AUPreset, 16);

/* Keys of the class info dictionary. */
#define kAUPresetVersionKey "version"
/* These are C string literals, so they must be made into CFStrings before being used as dictionary
   keys. Saved presets contain the text itself, and changing a key leaves its entry in older
   presets unread. */
#define kAUPresetTypeKey "type"
#define kAUPresetSubtypeKey "subtype"
#define kAUPresetManufacturerKey "manufacturer"
#define kAUPresetDataKey "data"
#define kAUPresetNameKey "name"
#define kAUPresetRenderQualityKey "render-quality"
#define kAUPresetCPULoadKey "cpu-load"
#define kAUPresetElementNameKey "element-name"
#define kAUPresetExternalFileRefs "file-references"
#define kAUPresetVSTDataKey "vstdata"
#define kAUPresetVSTPresetKey "vstpreset"
#define kAUPresetMASDataKey "masdata"
#define kAUPresetPartKey "part"

/* kAudioUnitProperty_HostCallbacks: a result cell pointer may be NULL when not wanted. */
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, Float64* outCurrentBeat,
                                                 Float64* outCurrentTempo);
/* The numerator is a Float32 and the denominator a UInt32, so 6/8 arrives as 6.0 and 8, and the
   cells must be declared to match. As an example of the offset, at 48000 Hz and 120 beats per
   minute a beat lasts 24000 samples, so at beat 3.25 the next one is 0.75 * 24000 = 18000 samples
   away. */
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData,
                                                        UInt32* outDeltaSampleOffsetToNextBeat,
                                                        Float32* outTimeSig_Numerator,
                                                        UInt32* outTimeSig_Denominator,
                                                        Float64* outCurrentMeasureDownBeat);
/* The two cycle beats have meaning while outIsCycling is true. A caller that passes NULL for that
   flag can't tell whether to use them. */
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   Float64* outCurrentSampleInTimeLine,
                                                   Boolean* outIsCycling,
                                                   Float64* outCycleStartBeat,
                                                   Float64* outCycleEndBeat);
/* Inserts outIsRecording as the third argument, which shifts the ones after it. The two versions
   are therefore not interchangeable through a cast, even though the remaining arguments match. */
typedef OSStatus (*HostCallback_GetTransportState2)(
    void* inHostUserData, Boolean* outIsPlaying, Boolean* outIsRecording,
    Boolean* outTransportStateChanged, Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
    Float64* outCycleStartBeat, Float64* outCycleEndBeat);

/* hostUserData goes back unchanged as the first argument of the procedures. A host may leave a
   procedure NULL, so test it before calling. */
typedef struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
    /* Starts at byte 32, after four 8-byte pointers. A host that fills in just those four passes
       32 bytes, so the data size has to reach 40 before this field is read. */
    HostCallback_GetTransportState2 transportStateProc2;
} HostCallbackInfo;
CF_PIN_SIZE(HostCallbackInfo, 40);

/* kAudioUnitProperty_ParameterInfo */
CF_ENUM(UInt32, AudioUnitParameterUnit){
    /* Tells a host how to display and edit the value; the value stays a Float32 whatever the unit. */
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    kAudioUnitParameterUnit_CustomUnit = 26,
    kAudioUnitParameterUnit_MIDI2Controller = 27,
};

/* Mostly single bits, but bits 16 to 18 form a small number from 1 to 5 and bit 22 adds the
   logarithmic case. Mask with DisplayMask (0x470000) and compare for equality: DisplayCubed is 3
   << 16, so a plain & test for DisplaySquareRoot or DisplaySquared would match it too. The U
   suffix keeps 1U << 31 out of the sign bit of an int. */
CF_OPTIONS(UInt32, AudioUnitParameterOptions){
    kAudioUnitParameterFlag_CFNameRelease = (1U << 4),
    kAudioUnitParameterFlag_OmitFromPresets = (1U << 13),
    kAudioUnitParameterFlag_PlotHistory = (1U << 14),
    kAudioUnitParameterFlag_MeterReadOnly = (1U << 15),
    kAudioUnitParameterFlag_DisplayMask = (7U << 16) | (1U << 22),
    kAudioUnitParameterFlag_DisplaySquareRoot = (1U << 16),
    kAudioUnitParameterFlag_DisplaySquared = (2U << 16),
    kAudioUnitParameterFlag_DisplayCubed = (3U << 16),
    kAudioUnitParameterFlag_DisplayCubeRoot = (4U << 16),
    kAudioUnitParameterFlag_DisplayExponential = (5U << 16),
    kAudioUnitParameterFlag_HasClump = (1U << 20),
    kAudioUnitParameterFlag_ValuesHaveStrings = (1U << 21),
    kAudioUnitParameterFlag_DisplayLogarithmic = (1U << 22),
    kAudioUnitParameterFlag_IsHighResolution = (1U << 23),
    kAudioUnitParameterFlag_NonRealTime = (1U << 24),
    kAudioUnitParameterFlag_CanRamp = (1U << 25),
    kAudioUnitParameterFlag_ExpertMode = (1U << 26),
    kAudioUnitParameterFlag_HasCFNameString = (1U << 27),
    kAudioUnitParameterFlag_IsGlobalMeta = (1U << 28),
    kAudioUnitParameterFlag_IsElementMeta = (1U << 29),
    kAudioUnitParameterFlag_IsReadable = (1U << 30),
    kAudioUnitParameterFlag_IsWritable = (1U << 31),
};

/* Alignment leaves gaps: name ends at 52 and unitName starts at 56, clumpID ends at 68 and
   cfNameString starts at 72, and flags ends at 100 in a 104-byte record. Zero the record before
   filling it, so that unused pointers are NULL. */
typedef struct AudioUnitParameterInfo {
    /* Holds at most 51 bytes and a terminator; a longer name needs cfNameString. */
    char name[52];
    /* Used when unit is kAudioUnitParameterUnit_CustomUnit. */
    CFStringRef unitName;
    /* Counts when flags has HasClump. Zero is itself a named clump id, so it can't serve to mean
       that there is no clump. */
    UInt32 clumpID;
    /* Valid when flags has HasCFNameString. If CFNameRelease is set too, the receiver owns a
       reference and must release it; without that flag a release would be one too many. */
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    /* A parameter that can be both read and set needs both top bits, 0xC0000000; neither implies
       the other. */
    AudioUnitParameterOptions flags;
} AudioUnitParameterInfo;
CF_PIN_SIZE(AudioUnitParameterInfo, 104);

CF_ANON_ENUM(UInt32){
    kAudioUnitClumpID_System = 0,
};

/* kAudioUnitProperty_ParameterIDName: inDesiredLength of kAudioUnitParameterName_Full asks for
   the whole name. */
CF_ANON_ENUM(SInt32){kAudioUnitParameterName_Full = -1};

typedef struct AudioUnitParameterNameInfo {
    AudioUnitParameterID inID;
    /* Signed to make room for kAudioUnitParameterName_Full, which is -1. Other values ask for a
       shortened name. */
    SInt32 inDesiredLength;
    CFStringRef outName;
} AudioUnitParameterNameInfo;
CF_PIN_SIZE(AudioUnitParameterNameInfo, 16);

typedef AudioUnitParameterNameInfo AudioUnitParameterIDName;

/* kAudioUnitProperty_ParameterStringFromValue: a NULL inValue asks for the current value. */
typedef struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID;
    /* A pointer and not a plain value, so that NULL can be told apart from a real 0.0. */
    const AudioUnitParameterValue* inValue;
    /* Filled in by the unit; the caller receives a reference and releases it after use. */
    CFStringRef outString;
} AudioUnitParameterStringFromValue;
CF_PIN_SIZE(AudioUnitParameterStringFromValue, 24);

/* kAudioUnitProperty_ParameterValueFromString */
typedef struct AudioUnitParameterValueFromString {
    /* The reverse of the record above: text goes in and a number comes out. Its 24 bytes include 4
       of padding after inParamID and 4 at the end. */
    AudioUnitParameterID inParamID;
    CFStringRef inString;
    AudioUnitParameterValue outValue;
} AudioUnitParameterValueFromString;
CF_PIN_SIZE(AudioUnitParameterValueFromString, 24);

/* kAudioUnitProperty_ParameterClumpName */
typedef struct AudioUnitParameterClumpNameInfo {
    /* A clump id, the number that AudioUnitParameterInfo carries in clumpID, and not a parameter
       id, though the layout equals that of AudioUnitParameterNameInfo. */
    UInt32 inID;
    SInt32 inDesiredLength;
    CFStringRef outName;
} AudioUnitParameterClumpNameInfo;
CF_PIN_SIZE(AudioUnitParameterClumpNameInfo, 16);

/* kAudioUnitProperty_DependentParameters */
typedef struct AUDependentParameter {
    /* Names a parameter by scope and id alone; there is no element field. */
    AudioUnitScope mScope;
    AudioUnitParameterID mParameterID;
} AUDependentParameter;
CF_PIN_SIZE(AUDependentParameter, 8);

/* kAudioUnitProperty_ParameterHistoryInfo */
typedef struct AudioUnitParameterHistoryInfo {
    /* The product of the two fields gives the number of points to keep: 20 updates per second over
       5 seconds is 100. */
    Float32 updatesPerSecond;
    Float32 historyDurationInSeconds;
} AudioUnitParameterHistoryInfo;
CF_PIN_SIZE(AudioUnitParameterHistoryInfo, 8);

/* kAudioUnitProperty_AUHostIdentifier */
typedef struct AUHostVersionIdentifier {
    /* A bare reference: code that keeps the name past the call has to retain or copy it. */
    CFStringRef hostName;
    UInt32 hostVersion;
} AUHostVersionIdentifier;
CF_PIN_SIZE(AUHostVersionIdentifier, 16);

/* kAudioUnitProperty_FrequencyResponse */
CF_ANON_ENUM(UInt32){kNumberOfResponseFrequencies = 1024};

/* A full table of 1024 bins takes 1024 * 16 = 16384 bytes, large enough to matter on a small
   thread stack. */
typedef struct AudioUnitFrequencyResponseBin {
    Float64 mFrequency;
    Float64 mMagnitude;
} AudioUnitFrequencyResponseBin;
CF_PIN_SIZE(AudioUnitFrequencyResponseBin, 16);

/* kAudioUnitProperty_InputSamplesInOutput */
typedef struct AUInputSamplesInOutputCallbackStruct {
    /* Receives userData as its first argument, so the unit must store both fields and replace them
       together. */
    AUInputSamplesInOutputCallback inputToOutputCallback;
    void* userData;
} AUInputSamplesInOutputCallbackStruct;
CF_PIN_SIZE(AUInputSamplesInOutputCallbackStruct, 16);

CF_EXTERN_C_END

#endif /* AT_AUDIO_UNIT_PROPERTIES_H */
