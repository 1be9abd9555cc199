// The records behind AudioComponent and AudioComponentInstance handles.
#pragma once

#include <AudioToolbox/AudioToolbox.h>

#include <string>

struct OpaqueAudioComponent {
    AudioComponentDescription desc;
    std::string name; // UTF-8
    UInt32 version;
    AudioComponentFactoryFunction factory;
};

// What a unit handle points at. The calls of the render path read it without a lock: it never
// changes between AudioComponentInstanceNew and AudioComponentInstanceDispose.
struct ComponentInstanceRecord {
    AudioComponentPlugInInterface* plugin;
    OpaqueAudioComponent* component;
};
