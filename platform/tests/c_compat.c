/* Compiled as C: the headers must stay usable from C. */
#include <AudioToolbox/AudioToolbox.h>

int qelt_platform_c_compat(void);

int qelt_platform_c_compat(void) {
    AudioComponentDescription desc = {kAudioUnitType_Effect, 0, 0, 0, 0};
    CFStringRef name = CFSTR("c");
    return (int)desc.componentType + (int)CFStringGetLength(name);
}
