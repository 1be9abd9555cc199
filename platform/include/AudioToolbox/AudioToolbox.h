/* Umbrella header of the AudioToolbox stand-in. */
#ifndef AUDIO_TOOLBOX_H
#define AUDIO_TOOLBOX_H

#include <AudioToolbox/AUComponent.h>
#include <AudioToolbox/AudioComponent.h>
#include <AudioToolbox/AudioUnitProperties.h>
#include <AudioToolbox/CoreAudioTypes.h>
#include <AudioToolbox/MusicDevice.h>
#include <CoreFoundation/CoreFoundation.h>

#endif /* AUDIO_TOOLBOX_H */
