// VideoToolbox: decompression and compression sessions.
//
// A decompression session decodes the samples it is given on a worker thread of its own and
// hands each decoded picture, as a CoreVideo pixel buffer in the asked format and size, to the
// output callback on that thread, in decode order (so out of display order where the stream
// reorders). A compression session encodes pixel buffers to JPEG, or to ProRes 422 ('apcn',
// from '2vuy' pictures), the same way; each sample carries kCMSampleAttachmentKey_NotSync.
//
// This machine has no video hardware: session creation fails with
// kVTCouldNotFindVideoDecoderErr / kVTCouldNotFindVideoEncoderErr, unless a test enables the
// software backing (videotoolbox/vt_test_seam.h).
#pragma once

#include <cstdint>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/core_foundation.h"
#include "platform/videotoolbox/core_media.h"

enum : OSStatus {
  kVTPropertyNotSupportedErr = -12900,
  kVTPropertyReadOnlyErr = -12901,
  kVTParameterErr = -12902,
  kVTInvalidSessionErr = -12903,
  kVTAllocationFailedErr = -12904,
  kVTPixelTransferNotSupportedErr = -12905,
  kVTCouldNotFindVideoDecoderErr = -12906,
  kVTCouldNotCreateInstanceErr = -12907,
  kVTCouldNotFindVideoEncoderErr = -12908,
  kVTVideoDecoderBadDataErr = -12909,
  kVTVideoDecoderUnsupportedDataFormatErr = -12910,
  kVTVideoDecoderMalfunctionErr = -12911,
  kVTVideoEncoderMalfunctionErr = -12912,
  kVTVideoDecoderNotAvailableNowErr = -12913,
  kVTImageRotationNotSupportedErr = -12914,
  kVTVideoEncoderNotAvailableNowErr = -12915,
  kVTFormatDescriptionChangeNotSupportedErr = -12916,
  kVTInsufficientSourceColorDataErr = -12917,
  kVTCouldNotCreateColorCorrectionDataErr = -12918,
  kVTColorSyncTransformConvertFailedErr = -12919,
  kVTVideoDecoderAuthorizationErr = -12210,
  kVTVideoEncoderAuthorizationErr = -12211,
  kVTColorCorrectionPixelTransferFailedErr = -12212,
  kVTMultiPassStorageIdentifierMismatchErr = -12213,
  kVTMultiPassStorageInvalidErr = -12214,
  kVTFrameSiloInvalidTimeStampErr = -12215,
  kVTFrameSiloInvalidTimeRangeErr = -12216,
  kVTCouldNotFindTemporalFilterErr = -12217,
  kVTPixelTransferNotPermittedErr = -12218,
  kVTColorCorrectionImageRotationFailedErr = -12219,
};

typedef uint32_t VTDecodeFrameFlags;
enum : VTDecodeFrameFlags { kVTDecodeFrame_EnableAsynchronousDecompression = 1 << 0 };
typedef uint32_t VTDecodeInfoFlags;
enum : VTDecodeInfoFlags { kVTDecodeInfo_Asynchronous = 1 << 0, kVTDecodeInfo_FrameDropped = 1 << 1 };
typedef uint32_t VTEncodeInfoFlags;
enum : VTEncodeInfoFlags { kVTEncodeInfo_Asynchronous = 1 << 0, kVTEncodeInfo_FrameDropped = 1 << 1 };

// Keys that ask for or require the hardware decoder, and the session property keys.
extern const CFStringRef kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder;
extern const CFStringRef kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder;
extern const CFStringRef kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded;  // a number
extern const CFStringRef kVTDecompressionPropertyKey_PixelTransferProperties;     // a dictionary
extern const CFStringRef kVTPixelTransferPropertyKey_DestinationColorPrimaries;
extern const CFStringRef kVTPixelTransferPropertyKey_DestinationTransferFunction;
extern const CFStringRef kVTPixelTransferPropertyKey_DestinationYCbCrMatrix;
extern const CFStringRef kCVImageBufferColorPrimaries_ITU_R_709_2;
extern const CFStringRef kCVImageBufferTransferFunction_ITU_R_709_2;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2;
extern const CFStringRef kCVImageBufferColorPrimaries_EBU_3213;
extern const CFStringRef kCVImageBufferColorPrimaries_SMPTE_C;
extern const CFStringRef kCVImageBufferColorPrimaries_ITU_R_2020;
extern const CFStringRef kCVImageBufferTransferFunction_SMPTE_240M_1995;
extern const CFStringRef kCVImageBufferTransferFunction_ITU_R_2020;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4;
extern const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_2020;
// Compression keys.
extern const CFStringRef kVTCompressionPropertyKey_RealTime;  // a boolean
extern const CFStringRef kVTCompressionPropertyKey_Quality;   // a number 0.0 ... 1.0
// Colour tags of the encoded pictures, one of the kCVImageBuffer... strings above ('apcn').
extern const CFStringRef kVTCompressionPropertyKey_TransferFunction;
extern const CFStringRef kVTCompressionPropertyKey_YCbCrMatrix;
extern const CFStringRef kVTCompressionPropertyKey_ColorPrimaries;
extern const CFStringRef kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder;
extern const CFStringRef kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder;

typedef struct __VTSession* VTSessionRef;
typedef struct __VTDecompressionSession* VTDecompressionSessionRef;
typedef struct __VTCompressionSession* VTCompressionSessionRef;

typedef void (*VTDecompressionOutputCallback)(void* decompressionOutputRefCon,
                                              void* sourceFrameRefCon, OSStatus status,
                                              VTDecodeInfoFlags infoFlags,
                                              CVImageBufferRef imageBuffer,
                                              CMTime presentationTimeStamp,
                                              CMTime presentationDuration);
struct VTDecompressionOutputCallbackRecord {
  VTDecompressionOutputCallback decompressionOutputCallback;
  void* decompressionOutputRefCon;
};

// Codec types 'avc1', 'hvc1' (parameters from the "avcC" / "hvcC" atom of the extensions, or from
// the parameter sets the description was made with; samples are 4-byte length-prefixed NAL
// units) and 'jpeg' (one JPEG picture per sample). The destination attributes give the pixel
// format ('420v', '420f', 'x420', 'xf20'; '420v' when absent) and the size (the description's
// when absent).
OSStatus VTDecompressionSessionCreate(CFAllocatorRef allocator,
                                      CMVideoFormatDescriptionRef videoFormatDescription,
                                      CFDictionaryRef videoDecoderSpecification,
                                      CFDictionaryRef destinationImageBufferAttributes,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* decompressionSessionOut);
// Asynchronous: the sample is retained until its picture has been handed to the callback.
OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session,
                                           CMSampleBufferRef sampleBuffer,
                                           VTDecodeFrameFlags decodeFlags,
                                           void* sourceFrameRefCon,
                                           VTDecodeInfoFlags* infoFlagsOut);
// Every picture submitted so far is delivered before these return.
OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session);
OSStatus VTDecompressionSessionFinishDelayedFrames(VTDecompressionSessionRef session);
// Delivers what is in flight, then stops the session; later calls fail with
// kVTInvalidSessionErr.
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session);

typedef void (*VTCompressionOutputCallback)(void* outputCallbackRefCon, void* sourceFrameRefCon,
                                            OSStatus status, VTEncodeInfoFlags infoFlags,
                                            CMSampleBufferRef sampleBuffer);
// Codec types 'jpeg' and 'apcn'. Source attributes, when given, name the pixel format of the
// frames.
OSStatus VTCompressionSessionCreate(CFAllocatorRef allocator, int32_t width, int32_t height,
                                    CMVideoCodecType codecType,
                                    CFDictionaryRef encoderSpecification,
                                    CFDictionaryRef sourceImageBufferAttributes,
                                    CFAllocatorRef compressedDataAllocator,
                                    VTCompressionOutputCallback outputCallback,
                                    void* outputCallbackRefCon,
                                    VTCompressionSessionRef* compressionSessionOut);
OSStatus VTCompressionSessionPrepareToEncodeFrames(VTCompressionSessionRef session);
// The pixel buffer is retained until it has been encoded.
OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session,
                                         CVImageBufferRef imageBuffer,
                                         CMTime presentationTimeStamp, CMTime duration,
                                         CFDictionaryRef frameProperties, void* sourceFrameRefcon,
                                         VTEncodeInfoFlags* infoFlagsOut);
// Every frame submitted so far is delivered before this returns (any time given).
OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session,
                                            CMTime completeUntilPresentationTimeStamp);
void VTCompressionSessionInvalidate(VTCompressionSessionRef session);

// Properties of either kind of session (cast the session reference).
OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef propertyKey,
                              CFTypeRef propertyValue);
// The value belongs to the caller.
OSStatus VTSessionCopyProperty(VTSessionRef session, CFStringRef propertyKey,
                               CFAllocatorRef allocator, void* propertyValueOut);
