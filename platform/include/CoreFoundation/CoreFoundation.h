/* Umbrella header of the CoreFoundation stand-in. */
#ifndef CORE_FOUNDATION_H
#define CORE_FOUNDATION_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>

#endif /* CORE_FOUNDATION_H */
