/*
 * Builds and reads the reference-counted objects that codec sessions exchange. Byte data goes into
 * a format description's extensions, a block buffer wraps the encoded bytes, and a sample buffer
 * retains both the block buffer and the description, so whoever made them can drop their own
 * references straight after. The creators that return a status clear the out parameter before
 * doing any work and fill it only on success, so a failed call leaves null there. A block buffer
 * may exist before its memory does, and copying in or out fails until that memory has been
 * assured.
 */
#include "platform/videotoolbox/core_media.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/videotoolbox/core_media_internal.h"

namespace {

// Used only for its identity: CMBlockBufferCreateWithMemoryBlock compares the address of the one
// instance and asks nothing else of it.
struct NullAllocator : NSObject {};

const NSObject* MakeImmortalNullAllocator() {
  auto* allocator = new NullAllocator();
  // This retain has no matching release here, so balanced use elsewhere cannot destroy the object
  // and its address stays valid for comparison until the process ends.
  allocator->retain();
  return allocator;
}

}  // namespace

const CMTime kCMTimeInvalid = {0, 0, 0, 0};
// Bit 0 of 0x11 is kCMTimeFlags_Valid, so CMTIME_IS_VALID is true for this time although its
// timescale is 0. Check for it before dividing by the timescale.
const CMTime kCMTimeIndefinite = {0, 0, 0x11, 0};
// Set by a function call during static initialization, so initializers of globals in other source
// files must not count on it being ready.
const CFAllocatorRef kCFAllocatorNull =
    reinterpret_cast<CFAllocatorRef>(MakeImmortalNullAllocator());

const CFStringRef kCMFormatDescriptionExtension_FullRangeVideo = CFSTR("FullRangeVideo");
const CFStringRef kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms =
    CFSTR("SampleDescriptionExtensionAtoms");

// The time in seconds is value / timescale, so CMTimeMake(40, 1000) is 0.04 s. The valid flag is
// set whatever the arguments are.
CMTime CMTimeMake(int64_t value, int32_t timescale) {
  return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

// Copies the bytes, so the caller's buffer may go away afterwards. The allocator argument is
// ignored.
CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  // A null pointer is accepted only with length 0, which gives an empty object rather than a
  // failure.
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  auto* data = new (std::nothrow) __CFData();
  if (data == nullptr) return nullptr;
  data->bytes.assign(bytes, bytes + length);
  return data;
}

// The pointer leads into the object's own vector and lasts only as long as the object. For empty
// data it may or may not be null, so test the length instead.
const uint8_t* CFDataGetBytePtr(CFDataRef data) { return data ? data->bytes.data() : nullptr; }

CFIndex CFDataGetLength(CFDataRef data) {
  return data ? static_cast<CFIndex>(data->bytes.size()) : 0;
}

// Records the codec, size and extensions without checking them. No parameter sets are stored, so a
// reader has to find the codec setup in the extensions.
OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef, CMVideoCodecType codecType, int32_t width,
                                        int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* formatDescriptionOut) {
  if (formatDescriptionOut == nullptr) return kCMFormatDescriptionError_InvalidParameter;
  *formatDescriptionOut = nullptr;
  auto* description = new (std::nothrow) __CMFormatDescription();
  if (description == nullptr) return kCMFormatDescriptionError_AllocationFailed;
  description->codec_type = codecType;
  description->width = width;
  description->height = height;
  // The retain pairs with the CFRelease in the description's destructor, which lets the caller
  // release its dictionary as soon as this returns.
  if (extensions) description->extensions = static_cast<CFDictionaryRef>(CFRetain(extensions));
  *formatDescriptionOut = description;
  return noErr;
}

namespace {

// Common path for H.264 and HEVC. Each NAL unit is copied in the order given, and none is parsed,
// so width and height stay 0 in the result.
OSStatus CreateFromParameterSets(CMVideoCodecType codec, size_t count,
                                 const uint8_t* const* pointers, const size_t* sizes,
                                 int nal_length_size, CFDictionaryRef extensions,
                                 CMFormatDescriptionRef* out) {
  if (out == nullptr) return kCMFormatDescriptionError_InvalidParameter;
  *out = nullptr;
  // A NAL length field may take 1, 2 or 4 bytes; 3 is refused along with 0 and anything larger.
  if (count == 0 || pointers == nullptr || sizes == nullptr ||
      (nal_length_size != 1 && nal_length_size != 2 && nal_length_size != 4)) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  auto* description = new (std::nothrow) __CMFormatDescription();
  if (description == nullptr) return kCMFormatDescriptionError_AllocationFailed;
  for (size_t i = 0; i < count; ++i) {
    if (pointers[i] == nullptr || sizes[i] == 0) {
      // Drops the half-filled description together with the sets copied so far. With two sets of
      // sizes 25 and 0, the first is copied and then freed here. The extensions are still null at
      // this point, so the destructor has none to release.
      description->release();
      return kCMFormatDescriptionError_InvalidParameter;
    }
    description->parameter_sets.emplace_back(pointers[i], pointers[i] + sizes[i]);
  }
  description->codec_type = codec;
  description->nal_length_size = nal_length_size;
  if (extensions) description->extensions = static_cast<CFDictionaryRef>(CFRetain(extensions));
  *out = description;
  return noErr;
}

}  // namespace

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int nalUnitHeaderLength,
    CMFormatDescriptionRef* formatDescriptionOut) {
  // H.264 callers have no way to pass extensions, so CMFormatDescriptionGetExtension returns null
  // for every key on these descriptions.
  return CreateFromParameterSets(kCMVideoCodecType_H264, parameterSetCount, parameterSetPointers,
                                 parameterSetSizes, nalUnitHeaderLength, nullptr,
                                 formatDescriptionOut);
}

OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(
    CFAllocatorRef, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int nalUnitHeaderLength, CFDictionaryRef extensions,
    CMFormatDescriptionRef* formatDescriptionOut) {
  return CreateFromParameterSets(kCMVideoCodecType_HEVC, parameterSetCount, parameterSetPointers,
                                 parameterSetSizes, nalUnitHeaderLength, extensions,
                                 formatDescriptionOut);
}

CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description) {
  return description ? description->codec_type : 0;
}

// A 0 by 0 result stands for a null description, but also for one made from parameter sets, where
// the size was never filled in.
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description) {
  if (description == nullptr) return CMVideoDimensions{0, 0};
  return CMVideoDimensions{description->width, description->height};
}

CFTypeRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description, CFStringRef key) {
  if (description == nullptr || description->extensions == nullptr) return nullptr;
  return CFDictionaryGetValue(description->extensions, key);
}

// Frees the block only if the buffer owns one. The block can still be null in an owning buffer
// whose memory was never assured.
__CMBlockBuffer::~__CMBlockBuffer() {
  if (!owns_block || block == nullptr) return;
  if (has_source && source.FreeBlock) {
    // The custom source gets the size of the whole block, not the length of the data window inside
    // it.
    source.FreeBlock(source.refCon, block, block_length);
  } else {
    std::free(block);
  }
}

// The data is a window of dataLength bytes starting at offsetToData within the block. When the
// call fails, memory passed in has not been taken over and still belongs to the caller.
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memoryBlock, size_t blockLength,
                                            CFAllocatorRef blockAllocator,
                                            const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength,
                                            CMBlockBufferFlags flags,
                                            CMBlockBufferRef* blockBufferOut) {
  if (blockBufferOut == nullptr) return kCMBlockBufferBadPointerParameterErr;
  *blockBufferOut = nullptr;
  // Subtracting after the first test avoids the overflow that adding offset and length could
  // cause. A block of 4 with offset 2 and length 3 fails because 3 is more than 4 - 2.
  if (offsetToData > blockLength || dataLength > blockLength - offsetToData) {
    return kCMBlockBufferBadLengthParameterErr;
  }
  auto* buffer = new (std::nothrow) __CMBlockBuffer();
  if (buffer == nullptr) return kCMBlockBufferStructureAllocationFailedErr;
  buffer->block_length = blockLength;
  buffer->offset = offsetToData;
  buffer->length = dataLength;
  if (customBlockSource) {
    // The struct is copied, so it can live on the caller's stack. What its refCon points to must
    // last as long as the buffer.
    buffer->source = *customBlockSource;
    buffer->has_source = true;
  }
  if (memoryBlock) {
    buffer->block = static_cast<uint8_t*>(memoryBlock);
    // Any allocator other than kCFAllocatorNull, null included, hands the memory to the buffer.
    // With kCFAllocatorNull even a custom source's FreeBlock is not called.
    buffer->owns_block = blockAllocator != kCFAllocatorNull;
  } else {
    buffer->owns_block = true;
    if (flags & kCMBlockBufferAssureMemoryNowFlag) {
      const OSStatus status = CMBlockBufferAssureBlockMemory(buffer);
      if (status != noErr) {
        buffer->release();
        return status;
      }
    }
  }
  *blockBufferOut = buffer;
  return noErr;
}

// Does nothing when memory is already there, so repeated calls are harmless and keep the existing
// bytes.
OSStatus CMBlockBufferAssureBlockMemory(CMBlockBufferRef buffer) {
  if (buffer == nullptr) return kCMBlockBufferBadPointerParameterErr;
  if (buffer->block) return noErr;
  void* block = nullptr;
  if (buffer->has_source && buffer->source.AllocateBlock) {
    block = buffer->source.AllocateBlock(buffer->source.refCon, buffer->block_length);
  } else {
    // malloc(0) may return null, which would look like a failed allocation, so an empty block asks
    // for one byte.
    block = std::malloc(buffer->block_length > 0 ? buffer->block_length : 1);
  }
  if (block == nullptr) return kCMBlockBufferBlockAllocationFailedErr;
  buffer->block = static_cast<uint8_t*>(block);
  buffer->owns_block = true;
  return noErr;
}

OSStatus CMBlockBufferReplaceDataBytes(const void* sourceBytes, CMBlockBufferRef destinationBuffer,
                                       size_t offsetIntoDestination, size_t dataLength) {
  if (destinationBuffer == nullptr || (sourceBytes == nullptr && dataLength > 0)) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  if (destinationBuffer->block == nullptr) return kCMBlockBufferEmptyBBufErr;
  // Offsets count from the start of the data window, not of the block. In a 16-byte window, offset
  // 8 with 9 bytes fails because only 8 remain.
  if (offsetIntoDestination > destinationBuffer->length ||
      dataLength > destinationBuffer->length - offsetIntoDestination) {
    return kCMBlockBufferBadOffsetParameterErr;
  }
  // memcpy must not be given a null pointer even for zero bytes, and a null source is allowed when
  // dataLength is 0.
  if (dataLength > 0) {
    std::memcpy(destinationBuffer->block + destinationBuffer->offset + offsetIntoDestination,
                sourceBytes, dataLength);
  }
  return noErr;
}

OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, size_t offsetToData,
                                    size_t dataLength, void* destination) {
  if (buffer == nullptr || (destination == nullptr && dataLength > 0)) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  if (buffer->block == nullptr) return kCMBlockBufferEmptyBBufErr;
  if (offsetToData > buffer->length || dataLength > buffer->length - offsetToData) {
    return kCMBlockBufferBadOffsetParameterErr;
  }
  if (dataLength > 0) std::memcpy(destination, buffer->block + buffer->offset + offsetToData, dataLength);
  return noErr;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer) { return buffer ? buffer->length : 0; }

OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                     size_t* lengthAtOffsetOut, size_t* totalLengthOut,
                                     char** dataPointerOut) {
  if (buffer == nullptr) return kCMBlockBufferBadPointerParameterErr;
  if (buffer->block == nullptr) return kCMBlockBufferEmptyBBufErr;
  // An offset equal to the length is accepted and yields a remaining length of 0 with a pointer
  // just past the data. In a 16-byte window, offset 4 gives 12 remaining and 16 in total.
  if (offset > buffer->length) return kCMBlockBufferBadOffsetParameterErr;
  if (lengthAtOffsetOut) *lengthAtOffsetOut = buffer->length - offset;
  if (totalLengthOut) *totalLengthOut = buffer->length;
  if (dataPointerOut) {
    *dataPointerOut = reinterpret_cast<char*>(buffer->block + buffer->offset + offset);
  }
  return noErr;
}

// The ready flag and the make-ready callback are ignored, so the data buffer must have its bytes
// in place by the time someone reads them.
OSStatus CMSampleBufferCreate(CFAllocatorRef, CMBlockBufferRef dataBuffer, bool,
                              CMSampleBufferMakeDataReadyCallback, void*,
                              CMFormatDescriptionRef formatDescription, CFIndex numSamples,
                              CFIndex numSampleTimingEntries,
                              const CMSampleTimingInfo* sampleTimingArray,
                              CFIndex numSampleSizeEntries, const size_t* sampleSizeArray,
                              CMSampleBufferRef* sampleBufferOut) {
  if (sampleBufferOut == nullptr) return kCMSampleBufferError_RequiredParameterMissing;
  *sampleBufferOut = nullptr;
  if (numSamples < 0 || numSampleTimingEntries < 0 || numSampleSizeEntries < 0 ||
      (numSampleTimingEntries > 0 && sampleTimingArray == nullptr) ||
      (numSampleSizeEntries > 0 && sampleSizeArray == nullptr)) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  auto* sample = new (std::nothrow) __CMSampleBuffer();
  if (sample == nullptr) return kCMSampleBufferError_AllocationFailed;
  if (dataBuffer) sample->data = static_cast<CMBlockBufferRef>(const_cast<void*>(CFRetain(dataBuffer)));
  if (formatDescription) {
    sample->format = static_cast<CMFormatDescriptionRef>(CFRetain(formatDescription));
  }
  // Only the first timing entry is kept. Without one, all three times are invalid rather than
  // zero, so a reader can tell a missing time from time 0.
  sample->timing = numSampleTimingEntries > 0
                       ? sampleTimingArray[0]
                       : CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
  sample->count = numSamples;
  // Sizes are summed, so 100 and 50 give 150. With no size entries the data buffer's full length
  // is used, which is 0 when there is no buffer.
  if (numSampleSizeEntries > 0) {
    for (CFIndex i = 0; i < numSampleSizeEntries; ++i) sample->total_size += sampleSizeArray[i];
  } else {
    sample->total_size = CMBlockBufferGetDataLength(dataBuffer);
  }
  *sampleBufferOut = sample;
  return noErr;
}

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sbuf) {
  return sbuf ? sbuf->data : nullptr;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sbuf) {
  return sbuf ? sbuf->format : nullptr;
}

size_t CMSampleBufferGetTotalSampleSize(CMSampleBufferRef sbuf) {
  return sbuf ? sbuf->total_size : 0;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf) {
  return sbuf ? sbuf->timing.presentationTimeStamp : kCMTimeInvalid;
}

CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef sbuf) {
  return sbuf ? sbuf->timing.decodeTimeStamp : kCMTimeInvalid;
}

const CFStringRef kCMSampleAttachmentKey_NotSync = CFSTR("NotSync");

CFIndex CFArrayGetCount(CFArrayRef array) {
  return array ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->values.size()) {
    return nullptr;
  }
  return array->values[static_cast<size_t>(index)];
}

// The array is cached in the sample, so later calls return the same dictionaries and see the
// values set in them. The sample's destructor releases it.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sbuf,
                                                   bool createIfNecessary) {
  if (sbuf == nullptr) return nullptr;
  if (sbuf->attachments == nullptr && createIfNecessary) {
    auto* array = new (std::nothrow) __CFArray();
    if (array == nullptr) return nullptr;
    // A sample buffer with a count of 0 still gets one dictionary, so index 0 can be asked for.
    for (CFIndex i = 0; i < std::max<CFIndex>(sbuf->count, 1); ++i) {
      CFMutableDictionaryRef entry = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
      if (entry == nullptr) break;
      // The array takes over the reference from the create call, so no retain is needed; its
      // destructor releases each entry.
      array->values.push_back(entry);
    }
    sbuf->attachments = array;
  }
  return sbuf->attachments;
}
