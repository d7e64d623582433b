// CoreMedia: times, byte data, video format descriptions, block buffers and sample buffers, as
// the VideoToolbox codecs exchange them. Every object is an NSObject released with CFRelease;
// objects made by a ...Create... call belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/core_foundation.h"

typedef int32_t OSStatus;
typedef uint32_t FourCharCode;
typedef FourCharCode CMVideoCodecType;

enum : OSStatus {
  noErr = 0,
  kCMFormatDescriptionError_InvalidParameter = -12710,
  kCMFormatDescriptionError_AllocationFailed = -12711,
  kCMBlockBufferStructureAllocationFailedErr = -12700,
  kCMBlockBufferBlockAllocationFailedErr = -12701,
  kCMBlockBufferBadCustomBlockSourceErr = -12702,
  kCMBlockBufferBadOffsetParameterErr = -12703,
  kCMBlockBufferBadLengthParameterErr = -12704,
  kCMBlockBufferBadPointerParameterErr = -12705,
  kCMBlockBufferEmptyBBufErr = -12706,
  kCMSampleBufferError_AllocationFailed = -12730,
  kCMSampleBufferError_RequiredParameterMissing = -12731,
};

constexpr CMVideoCodecType kCMVideoCodecType_H264 = CVFourCharCode("avc1");
constexpr CMVideoCodecType kCMVideoCodecType_HEVC = CVFourCharCode("hvc1");
constexpr CMVideoCodecType kCMVideoCodecType_JPEG = CVFourCharCode("jpeg");
constexpr CMVideoCodecType kCMVideoCodecType_AppleProRes422 = CVFourCharCode("apcn");

// Times.
typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef uint32_t CMTimeFlags;
typedef int64_t CMTimeEpoch;
enum : CMTimeFlags { kCMTimeFlags_Valid = 1 };
struct CMTime {
  CMTimeValue value;
  CMTimeScale timescale;
  CMTimeFlags flags;
  CMTimeEpoch epoch;
};
extern const CMTime kCMTimeInvalid;
extern const CMTime kCMTimeIndefinite;
CMTime CMTimeMake(int64_t value, int32_t timescale);
inline bool CMTIME_IS_VALID(CMTime t) { return (t.flags & kCMTimeFlags_Valid) != 0; }

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

// Immutable bytes (CFData of CoreFoundation; record atoms are passed as these).
typedef const struct __CFData* CFDataRef;
CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);

// The allocator that frees nothing: memory handed over with it stays the caller's.
extern const CFAllocatorRef kCFAllocatorNull;

// Format description extension keys.
extern const CFStringRef kCMFormatDescriptionExtension_FullRangeVideo;
extern const CFStringRef kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms;

typedef const struct __CMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMVideoFormatDescriptionRef;

struct CMVideoDimensions {
  int32_t width;
  int32_t height;
};

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef allocator, CMVideoCodecType codecType,
                                        int32_t width, int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* formatDescriptionOut);
// SPS and PPS NAL units as they stand in the stream (header included, escaped).
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef allocator, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int nalUnitHeaderLength,
    CMFormatDescriptionRef* formatDescriptionOut);
// VPS, SPS and PPS NAL units as they stand in the stream.
OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(
    CFAllocatorRef allocator, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int nalUnitHeaderLength, CFDictionaryRef extensions,
    CMFormatDescriptionRef* formatDescriptionOut);
CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description);
// Borrowed; nullptr when absent.
CFTypeRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description, CFStringRef key);

// Block buffers: one contiguous block of bytes.
typedef struct __CMBlockBuffer* CMBlockBufferRef;
typedef uint32_t CMBlockBufferFlags;
enum : CMBlockBufferFlags { kCMBlockBufferAssureMemoryNowFlag = 1 };
struct CMBlockBufferCustomBlockSource {
  uint32_t version;
  void* (*AllocateBlock)(void* refCon, size_t sizeInBytes);
  void (*FreeBlock)(void* refCon, void* doomedMemoryBlock, size_t sizeInBytes);
  void* refCon;
};
// memoryBlock null: the block is allocated (now with kCMBlockBufferAssureMemoryNowFlag, else by
// CMBlockBufferAssureBlockMemory). Given memory is freed with the custom source's FreeBlock, or
// with free() under the default allocator, when the buffer dies; kCFAllocatorNull keeps it the
// caller's.
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef structureAllocator, void* memoryBlock,
                                            size_t blockLength, CFAllocatorRef blockAllocator,
                                            const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength,
                                            CMBlockBufferFlags flags,
                                            CMBlockBufferRef* blockBufferOut);
OSStatus CMBlockBufferAssureBlockMemory(CMBlockBufferRef buffer);
OSStatus CMBlockBufferReplaceDataBytes(const void* sourceBytes, CMBlockBufferRef destinationBuffer,
                                       size_t offsetIntoDestination, size_t dataLength);
OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, size_t offsetToData,
                                    size_t dataLength, void* destination);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                     size_t* lengthAtOffsetOut, size_t* totalLengthOut,
                                     char** dataPointerOut);

// Sample buffers: samples in a block buffer with their format and timing.
typedef struct __CMSampleBuffer* CMSampleBufferRef;
typedef OSStatus (*CMSampleBufferMakeDataReadyCallback)(CMSampleBufferRef sbuf, void* refcon);
OSStatus CMSampleBufferCreate(CFAllocatorRef allocator, CMBlockBufferRef dataBuffer,
                              bool dataReady, CMSampleBufferMakeDataReadyCallback makeDataReady,
                              void* makeDataReadyRefcon, CMFormatDescriptionRef formatDescription,
                              CFIndex numSamples, CFIndex numSampleTimingEntries,
                              const CMSampleTimingInfo* sampleTimingArray,
                              CFIndex numSampleSizeEntries, const size_t* sampleSizeArray,
                              CMSampleBufferRef* sampleBufferOut);
// Borrowed.
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sbuf);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sbuf);
size_t CMSampleBufferGetTotalSampleSize(CMSampleBufferRef sbuf);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf);
CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef sbuf);

// The per-sample attachment arrays CoreMedia hands out (CFArray of CoreFoundation): one
// mutable dictionary per sample.
typedef const struct __CFArray* CFArrayRef;
CFIndex CFArrayGetCount(CFArrayRef array);
// Borrowed; nullptr outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// A boolean: true when the sample is not a sync (key) sample.
extern const CFStringRef kCMSampleAttachmentKey_NotSync;
// Borrowed; made (one empty dictionary per sample) when asked to, else nullptr when none exist.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sbuf,
                                                   bool createIfNecessary);
