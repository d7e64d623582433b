// The CoreFoundation types the platform interfaces exchange: strings, numbers, booleans and
// dictionaries of them (attribute dictionaries of pixel buffers and texture caches).
//
// Every CF object is an NSObject; CFRetain and CFRelease are its retain and release. Objects
// made by a ...Create... call belong to the caller. Dictionaries retain their keys and values.
#pragma once

#include <cstdint>

#include "platform/system/ns_object.h"

typedef const void* CFTypeRef;
typedef long CFIndex;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef uint32_t CFStringEncoding;

// The one allocator there is; every Create call accepts it or nullptr.
extern const CFAllocatorRef kCFAllocatorDefault;

enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

typedef unsigned long CFTypeID;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
// Same object, or two strings, numbers or booleans of equal value.
bool CFEqual(CFTypeRef a, CFTypeRef b);
// The kind of a CF object, to compare with the ...GetTypeID() of each kind; 0 for others.
// Calls given an object of another kind answer as for a null one.
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// Strings.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
// The characters of the string, valid while the string lives.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// A string that lives for the whole process, one per distinct text (for constant keys).
CFStringRef CFStringMakeConstant(const char* text);
#define CFSTR(text) CFStringMakeConstant("" text)

// Booleans.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
bool CFBooleanGetValue(CFBooleanRef boolean);

// Numbers.
enum CFNumberType : CFIndex {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
};
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// Converts the number to the asked type; false when the value does not fit exactly.
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// Dictionaries. The callback records are accepted for their shape only: keys and values are
// always CF objects and are always retained.
struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                   const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* key_callbacks,
                                                 const CFDictionaryValueCallBacks* value_callbacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
// Borrowed; nullptr when the key is absent.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
