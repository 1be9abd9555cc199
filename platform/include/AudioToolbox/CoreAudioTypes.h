/* Audio data types shared by every audio API: stream formats, time stamps, buffers, channel
   layouts and the general status codes. */
#ifndef AT_CORE_AUDIO_TYPES_H
#define AT_CORE_AUDIO_TYPES_H

#include <CoreFoundation/CoreFoundation.h>

/* Plain C records and constants with no functions: the vocabulary in which audio calls describe
   and pass sound. A stream description fixes how samples are laid out, and that layout decides how
   the bytes behind each entry of a buffer list are to be read. Time stamps and channel layouts
   carry flags or a tag saying which of their other members hold meaning, so a reader checks those
   first. Two records end in a one-element array that stands for a longer one and need their
   allocation computed by hand. Record sizes are pinned at compile time on 64-bit builds, so a
   changed member type or order that alters a size stops the build. */
CF_EXTERN_C_BEGIN

CF_STATUS(kAudio_UnimplementedError, -4);
CF_STATUS(kAudio_FileNotFoundError, -43);
CF_STATUS(kAudio_FilePermissionError, -54);
CF_STATUS(kAudio_TooManyFilesOpenError, -42);
/* A four-character code and therefore positive, unlike its negative neighbours: a test for status
   < 0 misses it, so compare against noErr instead. */
CF_STATUS(kAudio_BadFilePathError, 0x21707468); /* '!pth' */
CF_STATUS(kAudio_ParamError, -50);
CF_STATUS(kAudio_MemFullError, -108);

/* Both sample names are the same type, so C++ cannot overload on them. */
typedef Float32 AudioSampleType;
typedef Float32 AudioUnitSampleType;

typedef struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
} AudioValueRange;
CF_PIN_SIZE(AudioValueRange, 16);

/* Three four-character codes held as integers, so they compare with == and need no string
   handling. */
typedef struct AudioClassDescription {
    OSType mType;
    OSType mSubType;
    OSType mManufacturer;
} AudioClassDescription;
CF_PIN_SIZE(AudioClassDescription, 12);

/* One block of sample memory. With 512 frames of stereo Float32, interleaved data is one buffer of
   2 channels and 512 * 2 * 4 = 4096 bytes; non-interleaved data is two buffers of 1 channel and
   2048 bytes each. */
typedef struct AudioBuffer {
    UInt32 mNumberChannels;
    /* Counts bytes, not frames or samples; divide by the stream's bytes per frame to get frames. */
    UInt32 mDataByteSize;
    void* mData;
} AudioBuffer;
CF_PIN_SIZE(AudioBuffer, 16);

/* Variable length: mNumberBuffers entries follow from mBuffers. */
typedef struct AudioBufferList {
    UInt32 mNumberBuffers;
    /* Starts at offset 8 on 64-bit systems, since the pointer in AudioBuffer forces 4 bytes of
       padding after the count. A list of three buffers needs 8 + 3 * 16 = 56 bytes;
       sizeof(AudioBufferList) covers just one. */
    AudioBuffer mBuffers[1];
} AudioBufferList;
CF_PIN_SIZE(AudioBufferList, 24);

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

/* The size members must agree with each other and with the flags. Packed interleaved stereo
   Float32 has 32 bits per channel, 2 channels and 8 bytes per frame, and with 1 frame per packet
   also 8 bytes per packet. When non-interleaved, the byte counts describe one channel's buffer, so
   they become 4 while mChannelsPerFrame stays 2. */
typedef struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
} AudioStreamBasicDescription;
CF_PIN_SIZE(AudioStreamBasicDescription, 40);

/* The first character sits in the highest byte: 'l' is 0x6C, the top byte of 0x6C70636D. Codes
   shorter than four characters are padded with a space (0x20), which is part of the value. */
CF_ANON_ENUM(AudioFormatID){
    kAudioFormatLinearPCM = 0x6C70636D,            /* 'lpcm' */
    kAudioFormatAC3 = 0x61632D33,                  /* 'ac-3' */
    kAudioFormat60958AC3 = 0x63616333,             /* 'cac3' */
    kAudioFormatAppleIMA4 = 0x696D6134,            /* 'ima4' */
    kAudioFormatMPEG4AAC = 0x61616320,             /* 'aac ' */
    kAudioFormatMPEG4CELP = 0x63656C70,            /* 'celp' */
    kAudioFormatMPEG4HVXC = 0x68767863,            /* 'hvxc' */
    kAudioFormatMPEG4TwinVQ = 0x74777671,          /* 'twvq' */
    kAudioFormatMACE3 = 0x4D414333,                /* 'MAC3' */
    kAudioFormatMACE6 = 0x4D414336,                /* 'MAC6' */
    kAudioFormatULaw = 0x756C6177,                 /* 'ulaw' */
    kAudioFormatALaw = 0x616C6177,                 /* 'alaw' */
    kAudioFormatQDesign = 0x51444D43,              /* 'QDMC' */
    kAudioFormatQDesign2 = 0x51444D32,             /* 'QDM2' */
    kAudioFormatQUALCOMM = 0x51636C70,             /* 'Qclp' */
    kAudioFormatMPEGLayer1 = 0x2E6D7031,           /* '.mp1' */
    kAudioFormatMPEGLayer2 = 0x2E6D7032,           /* '.mp2' */
    kAudioFormatMPEGLayer3 = 0x2E6D7033,           /* '.mp3' */
    kAudioFormatTimeCode = 0x74696D65,             /* 'time' */
    kAudioFormatMIDIStream = 0x6D696469,           /* 'midi' */
    kAudioFormatParameterValueStream = 0x61707673, /* 'apvs' */
    kAudioFormatAppleLossless = 0x616C6163,        /* 'alac' */
    kAudioFormatMPEG4AAC_HE = 0x61616368,          /* 'aach' */
    kAudioFormatFLAC = 0x666C6163,                 /* 'flac' */
    kAudioFormatOpus = 0x6F707573,                 /* 'opus' */
};

/* Bits 0 to 6 are independent flags, and bits 7 to 12 hold a number, the count of fraction bits in
   fixed-point samples: 24 of them are stored as 24 << 7 = 0xC00. The Apple Lossless values 1 to 4
   are plain numbers that overlap the PCM bits, so check mFormatID before reading flags. On a
   little-endian machine the canonical set is 1 | 8 = 9, and the audio unit one adds 32 for 41. */
CF_ANON_ENUM(AudioFormatFlags) {
    kAudioFormatFlagIsFloat = (1U << 0), kAudioFormatFlagIsBigEndian = (1U << 1),
    kAudioFormatFlagIsSignedInteger = (1U << 2), kAudioFormatFlagIsPacked = (1U << 3),
    kAudioFormatFlagIsAlignedHigh = (1U << 4), kAudioFormatFlagIsNonInterleaved = (1U << 5),
    kAudioFormatFlagIsNonMixable = (1U << 6), kAudioFormatFlagsAreAllClear = 0x80000000U,

    kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat,
    kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian,
    kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger,
    kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked,
    kLinearPCMFormatFlagIsAlignedHigh = kAudioFormatFlagIsAlignedHigh,
    kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved,
    kLinearPCMFormatFlagIsNonMixable = kAudioFormatFlagIsNonMixable,
    kLinearPCMFormatFlagsSampleFractionShift = 7,
    kLinearPCMFormatFlagsSampleFractionMask = (0x3FU << kLinearPCMFormatFlagsSampleFractionShift),
    kLinearPCMFormatFlagsAreAllClear = kAudioFormatFlagsAreAllClear,

    kAppleLosslessFormatFlag_16BitSourceData = 1, kAppleLosslessFormatFlag_20BitSourceData = 2,
    kAppleLosslessFormatFlag_24BitSourceData = 3, kAppleLosslessFormatFlag_32BitSourceData = 4,

#if defined(__BIG_ENDIAN__) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    kAudioFormatFlagsNativeEndian = kAudioFormatFlagIsBigEndian,
#else
    kAudioFormatFlagsNativeEndian = 0,
#endif
    kAudioFormatFlagsCanonical =
        kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
    kAudioFormatFlagsAudioUnitCanonical = kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian |
                                          kAudioFormatFlagIsPacked |
                                          kAudioFormatFlagIsNonInterleaved,
    kAudioFormatFlagsNativeFloatPacked =
        kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
};

/* Locates one packet inside a buffer of packets whose size varies; the offset is in bytes from the
   start of that buffer. */
typedef struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
} AudioStreamPacketDescription;
CF_PIN_SIZE(AudioStreamPacketDescription, 16);

/* Values are indexes, not frame rates: 24 frames per second is 0 and 60 is 6, so a rate has to be
   looked up by case. */
CF_ENUM(UInt32, SMPTETimeType){
    kSMPTETimeType24 = 0,       kSMPTETimeType25 = 1,   kSMPTETimeType30Drop = 2,
    kSMPTETimeType30 = 3,       kSMPTETimeType2997 = 4, kSMPTETimeType2997Drop = 5,
    kSMPTETimeType60 = 6,       kSMPTETimeType5994 = 7, kSMPTETimeType60Drop = 8,
    kSMPTETimeType5994Drop = 9, kSMPTETimeType50 = 10,  kSMPTETimeType2398 = 11,
};

CF_OPTIONS(UInt32, SMPTETimeFlags){
    kSMPTETimeUnknown = 0,
    kSMPTETimeValid = (1U << 0),
    kSMPTETimeRunning = (1U << 1),
};

/* The enum members keep 4 bytes in both languages because C++ fixes their underlying type and C
   uses the integer typedef; the total is 2 + 2 + 4 + 4 + 4 + 4 * 2 = 24. */
typedef struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    SMPTETimeType mType;
    SMPTETimeFlags mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
} SMPTETime;
CF_PIN_SIZE(SMPTETime, 24);

/* The combined sample and host value is 1 | 2 = 3. To require both, compare (flags & 3) with 3; a
   nonzero test passes when just one is set. */
CF_OPTIONS(UInt32, AudioTimeStampFlags){
    kAudioTimeStampNothingValid = 0,
    kAudioTimeStampSampleTimeValid = (1U << 0),
    kAudioTimeStampHostTimeValid = (1U << 1),
    kAudioTimeStampRateScalarValid = (1U << 2),
    kAudioTimeStampWordClockTimeValid = (1U << 3),
    kAudioTimeStampSMPTETimeValid = (1U << 4),
    kAudioTimeStampSampleHostTimeValid = (kAudioTimeStampSampleTimeValid |
                                          kAudioTimeStampHostTimeValid),
};

/* Several clocks for one moment, of which any subset may be filled in. */
typedef struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    /* Test the matching bit before using a member above; a zero in a member whose bit is clear is
       not a time of zero. */
    AudioTimeStampFlags mFlags;
    UInt32 mReserved;
} AudioTimeStamp;
CF_PIN_SIZE(AudioTimeStamp, 64);

typedef UInt32 AudioChannelLabel;
typedef UInt32 AudioChannelLayoutTag;

/* Identifiers, not bits, so they cannot be combined with OR. */
CF_ANON_ENUM(AudioChannelLabel){
    kAudioChannelLabel_Unknown = 0xFFFFFFFFU,
    kAudioChannelLabel_Unused = 0,
    kAudioChannelLabel_UseCoordinates = 100,
    kAudioChannelLabel_Left = 1,
    kAudioChannelLabel_Right = 2,
    kAudioChannelLabel_Center = 3,
    kAudioChannelLabel_LFEScreen = 4,
    kAudioChannelLabel_LeftSurround = 5,
    kAudioChannelLabel_RightSurround = 6,
    kAudioChannelLabel_Mono = 42,
};

/* Bit n stands for channel label n + 1: left surround is bit 4 here and label 5 above. */
CF_OPTIONS(UInt32, AudioChannelBitmap){
    kAudioChannelBit_Left = (1U << 0),         kAudioChannelBit_Right = (1U << 1),
    kAudioChannelBit_Center = (1U << 2),       kAudioChannelBit_LFEScreen = (1U << 3),
    kAudioChannelBit_LeftSurround = (1U << 4), kAudioChannelBit_RightSurround = (1U << 5),
};

CF_OPTIONS(UInt32, AudioChannelFlags){
    kAudioChannelFlags_AllOff = 0,
    kAudioChannelFlags_RectangularCoordinates = (1U << 0),
    kAudioChannelFlags_SphericalCoordinates = (1U << 1),
    kAudioChannelFlags_Meters = (1U << 2),
};

/* The low 16 bits hold the channel count and the high 16 bits the layout number. Stereo is (101 <<
   16) | 2 = 0x00650002, and masking with 0xFFFF gives 2. Tags with a low half of 0 state no count,
   so a zero there must not be taken as silence or an empty stream. */
CF_ANON_ENUM(AudioChannelLayoutTag){
    kAudioChannelLayoutTag_UseChannelDescriptions = (0U << 16) | 0,
    kAudioChannelLayoutTag_UseChannelBitmap = (1U << 16) | 0,
    kAudioChannelLayoutTag_Mono = (100U << 16) | 1,
    kAudioChannelLayoutTag_Stereo = (101U << 16) | 2,
    kAudioChannelLayoutTag_StereoHeadphones = (102U << 16) | 2,
    kAudioChannelLayoutTag_Quadraphonic = (108U << 16) | 4,
    kAudioChannelLayoutTag_DiscreteInOrder = (147U << 16) | 0,
    kAudioChannelLayoutTag_Unknown = 0xFFFF0000U,
};

typedef struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    Float32 mCoordinates[3];
} AudioChannelDescription;
CF_PIN_SIZE(AudioChannelDescription, 20);

/* Variable length: mNumberChannelDescriptions entries follow from mChannelDescriptions. */
typedef struct AudioChannelLayout {
    /* Read this first: it decides whether the bitmap, the descriptions or the tag alone defines
       the channels. */
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    /* Starts at offset 12, so six descriptions need 12 + 6 * 20 = 132 bytes, while sizeof covers
       one. */
    AudioChannelDescription mChannelDescriptions[1];
} AudioChannelLayout;
CF_PIN_SIZE(AudioChannelLayout, 32);

CF_EXTERN_C_END

#endif /* AT_CORE_AUDIO_TYPES_H */
