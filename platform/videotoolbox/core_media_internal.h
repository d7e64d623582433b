// The objects behind the CoreMedia references, shared by the CoreMedia and VideoToolbox parts
// of this library only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/videotoolbox/core_media.h"

struct __CFData : NSObject {
  std::vector<uint8_t> bytes;
};

struct __CMFormatDescription : NSObject {
  ~__CMFormatDescription() override {
    if (extensions) CFRelease(extensions);
  }
  CMVideoCodecType codec_type = 0;
  int32_t width = 0;
  int32_t height = 0;
  CFDictionaryRef extensions = nullptr;  // retained
  // Set when made from parameter sets: the NAL units as given, and their length-field size.
  std::vector<std::vector<uint8_t>> parameter_sets;
  int nal_length_size = 4;
};

struct __CMBlockBuffer : NSObject {
  ~__CMBlockBuffer() override;
  uint8_t* block = nullptr;
  size_t block_length = 0;
  size_t offset = 0;
  size_t length = 0;
  bool owns_block = false;  // freed with free_block or free()
  CMBlockBufferCustomBlockSource source{};
  bool has_source = false;
};

struct __CFArray : NSObject {
  ~__CFArray() override {
    for (CFTypeRef value : values) CFRelease(value);
  }
  std::vector<CFTypeRef> values;  // retained
};

struct __CMSampleBuffer : NSObject {
  ~__CMSampleBuffer() override {
    if (data) CFRelease(data);
    if (format) CFRelease(format);
    if (attachments) CFRelease(attachments);
  }
  CFArrayRef attachments = nullptr;  // owned, made on first request
  CMBlockBufferRef data = nullptr;      // retained
  CMFormatDescriptionRef format = nullptr;  // retained
  CMSampleTimingInfo timing{};
  size_t total_size = 0;
  CFIndex count = 1;
};
