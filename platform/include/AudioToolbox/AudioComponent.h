/* Components: descriptions, the host-side registry and instances, and the plug-in interface a
   component's factory returns. */
#ifndef AT_AUDIO_COMPONENT_H
#define AT_AUDIO_COMPONENT_H

#include <AudioToolbox/CoreAudioTypes.h>

CF_EXTERN_C_BEGIN

CF_OPTIONS(UInt32, AudioComponentFlags){
    kAudioComponentFlag_Unsearchable = 1,        kAudioComponentFlag_SandboxSafe = 2,
    kAudioComponentFlag_IsV3AudioUnit = 4,       kAudioComponentFlag_RequiresAsyncInstantiation = 8,
    kAudioComponentFlag_CanLoadInProcess = 0x10,
};

CF_OPTIONS(UInt32, AudioComponentInstantiationOptions){
    kAudioComponentInstantiation_LoadOutOfProcess = 1,
    kAudioComponentInstantiation_LoadInProcess = 2,
    kAudioComponentInstantiation_LoadedRemotely = 1U << 31,
};

/* In a search, a zero type, subtype or manufacturer matches anything; flags are compared under
   componentFlagsMask. */
typedef struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
} AudioComponentDescription;
CF_PIN_SIZE(AudioComponentDescription, 20);

typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct ComponentInstanceRecord* AudioComponentInstance;

/* A component operation; called only after a cast to the function type of its selector. */
typedef OSStatus (*AudioComponentMethod)(void* self, ...);

typedef struct AudioComponentPlugInInterface {
    OSStatus (*Open)(void* self, AudioComponentInstance mInstance);
    OSStatus (*Close)(void* self);
    AudioComponentMethod (*Lookup)(SInt16 selector);
    void* reserved;
} AudioComponentPlugInInterface;
CF_PIN_SIZE(AudioComponentPlugInInterface, 32);

typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(
    const AudioComponentDescription* inDesc);

/* Component Manager status codes. */
CF_STATUS(invalidComponentID, -3000);
CF_STATUS(badComponentInstance, (OSStatus)0x80008001);
CF_STATUS(badComponentSelector, (OSStatus)0x80008002);

CF_STATUS(kAudioComponentErr_InstanceTimedOut, -66754);
CF_STATUS(kAudioComponentErr_DuplicateDescription, -66752);
CF_STATUS(kAudioComponentErr_UnsupportedType, -66751);
CF_STATUS(kAudioComponentErr_TooManyInstances, -66750);
CF_STATUS(kAudioComponentErr_InstanceInvalidated, -66749);
CF_STATUS(kAudioComponentErr_NotPermitted, -66748);
CF_STATUS(kAudioComponentErr_InitializationTimedOut, -66747);
CF_STATUS(kAudioComponentErr_InvalidFormat, -66746);

/* [any thread] The next registered component after inComponent (NULL: from the first) matching
   inDesc (NULL matches every component). Unsearchable components are found only by a search
   naming type, subtype and manufacturer. */
CF_EXPORT AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                                const AudioComponentDescription* inDesc);
CF_EXPORT UInt32 AudioComponentCount(const AudioComponentDescription* inDesc);
/* The name passes to the caller with one reference. */
CF_EXPORT OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName);
CF_EXPORT OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                                AudioComponentDescription* outDesc);
CF_EXPORT OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);

/* Calls the factory with the registered description, then Open with the new handle; when Open
   fails, Close is called and Open's status returned. */
CF_EXPORT OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                             AudioComponentInstance* outInstance);
/* Calls Close and frees the handle. */
CF_EXPORT OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
CF_EXPORT AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance);
/* Whether the instance's Lookup serves inSelectorID. */
CF_EXPORT Boolean AudioComponentInstanceCanDo(AudioComponentInstance inInstance,
                                              SInt16 inSelectorID);

/* [any thread] Registers a component implemented in this process; the name is copied. */
CF_EXPORT AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc,
                                                CFStringRef inName, UInt32 inVersion,
                                                AudioComponentFactoryFunction inFactory);

CF_EXTERN_C_END

#endif /* AT_AUDIO_COMPONENT_H */
