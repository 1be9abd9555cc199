/* The Audio Unit API lives in AudioToolbox; this name is kept for code that includes it. */
#ifndef AUDIO_UNIT_H
#define AUDIO_UNIT_H

#include <AudioToolbox/AudioToolbox.h>

#endif /* AUDIO_UNIT_H */
