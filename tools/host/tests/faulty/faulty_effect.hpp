// The faulty effect as a component instance, for the component faults to wrap.
#pragma once

#include <AudioToolbox/AudioToolbox.h>

// A new instance of the effect, with the fault it was compiled with; null when refused.
AudioComponentPlugInInterface* faulty_effect(const AudioComponentDescription* desc);
