/* Base types, the object model and allocators of the CoreFoundation stand-in.
   Written from the published names and values; usable from C and C++. */
#ifndef CF_BASE_H
#define CF_BASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#endif

#if defined(__GNUC__)
#define CF_EXPORT extern __attribute__((visibility("default")))
#else
#define CF_EXPORT extern
#endif

#if defined(__cplusplus)
#define CF_INLINE static inline
#else
#define CF_INLINE static __inline__
#endif

/* A named enum with a fixed underlying type in C++ (as the platform declares it), a plain integer
   type in C. Usage: CF_ENUM(UInt32, Name) { ... }; */
#if defined(__cplusplus)
#define CF_ENUM(_type, _name) enum _name : _type
#define CF_OPTIONS(_type, _name)                                                                   \
    typedef _type _name;                                                                           \
    enum : _type
#define CF_ANON_ENUM(_type) enum : _type
#else
#define CF_ENUM(_type, _name)                                                                      \
    typedef _type _name;                                                                           \
    __extension__ enum
#define CF_OPTIONS(_type, _name)                                                                   \
    typedef _type _name;                                                                           \
    __extension__ enum
#define CF_ANON_ENUM(_type) __extension__ enum
#endif

/* Record sizes are part of the binary contract with hosts: pinned on 64-bit systems. */
#if defined(__LP64__) || defined(_WIN64)
#if defined(__cplusplus)
#define CF_PIN_SIZE(_type, _size) static_assert(sizeof(_type) == (_size), #_type " size")
#else
#define CF_PIN_SIZE(_type, _size) _Static_assert(sizeof(_type) == (_size), #_type " size")
#endif
#else
#define CF_PIN_SIZE(_type, _size) struct __cf_unpinned_##_type
#endif

CF_EXTERN_C_BEGIN

/* The platform's scalar types. */
typedef unsigned char UInt8;
typedef signed char SInt8;
typedef unsigned short UInt16;
typedef signed short SInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;
typedef unsigned long long UInt64;
typedef signed long long SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef UInt8 Byte;
typedef SInt8 SignedByte;
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef UInt16 UniChar;
typedef UInt32 UTF32Char;
typedef unsigned long ByteCount;
typedef unsigned long ItemCount;

#if !defined(TRUE)
#define TRUE 1
#endif
#if !defined(FALSE)
#define FALSE 0
#endif

/* A status code: an OSStatus constant in C++ (so codes of different groups mix in one
   expression without enum warnings), an enumerator in C. */
#if defined(__cplusplus)
#define CF_STATUS(_name, _value) static constexpr OSStatus _name = (_value)
#else
#define CF_STATUS(_name, _value) enum { _name = (_value) }
#endif

CF_STATUS(noErr, 0);

typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef CFTypeRef CFPropertyListRef;
typedef const struct __CFNull* CFNullRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
CF_PIN_SIZE(CFRange, 16);

CF_INLINE CFRange CFRangeMake(CFIndex loc, CFIndex len) {
    CFRange range;
    range.location = loc;
    range.length = len;
    return range;
}

CF_ENUM(CFIndex, CFComparisonResult){
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

typedef CFComparisonResult (*CFComparatorFunction)(const void* val1, const void* val2,
                                                   void* context);

CF_ANON_ENUM(CFIndex){kCFNotFound = -1};

/* Allocators are accepted everywhere and all mean the default (malloc) allocator. */
CF_EXPORT const CFAllocatorRef kCFAllocatorDefault; /* NULL */
CF_EXPORT const CFAllocatorRef kCFAllocatorSystemDefault;
CF_EXPORT const CFAllocatorRef kCFAllocatorMalloc;

/* Every object is reference counted; the creating call hands out one reference. */
CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
CF_EXPORT void CFRelease(CFTypeRef cf);
CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
CF_EXPORT Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CF_EXPORT CFHashCode CFHash(CFTypeRef cf);
CF_EXPORT CFStringRef CFCopyDescription(CFTypeRef cf);
CF_EXPORT CFStringRef CFCopyTypeIDDescription(CFTypeID type_id);

CF_EXPORT const CFNullRef kCFNull;
CF_EXPORT CFTypeID CFNullGetTypeID(void);

CF_EXTERN_C_END

#endif /* CF_BASE_H */
