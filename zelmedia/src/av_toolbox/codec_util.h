// Factories of FFmpeg codec state owned by shared pointers.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

// What a VideoToolbox set-up keeps in a decoder context's `opaque`: a heap object of a type
// derived from this one, deleted by the context's deleter.
class VideoToolboxOpaque {
 public:
  virtual ~VideoToolboxOpaque() = default;
};

// A software decoder context for the id, allocated but not opened. Its deleter first releases
// what a hardware set-up left in `opaque` (pixel format CUDA: a heap cell holding an
// AVBufferRef*; pixel format VideoToolbox: a VideoToolboxOpaque), then frees the context.
// Empty (with a warning) when FFmpeg has no decoder for the id.
std::shared_ptr<AVCodecContext> NewAVDecodeContextFromID(AVCodecID id);

// Codec parameters freed with avcodec_parameters_free; allocation failure is a check failure.
std::shared_ptr<AVCodecParameters> NewAVCodecParameters();

}  // namespace vlm
