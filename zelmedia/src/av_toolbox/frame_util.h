// Frames and their bridges to CoreVideo pixel buffers and CUDA memory.
//
// Frames travel as std::shared_ptr<AVFrame> freed with av_frame_free. A VideoToolbox frame
// (AV_PIX_FMT_VIDEOTOOLBOX) carries its CVPixelBufferRef in data[3]; a CUDA frame carries a
// hardware-frames context whose software format tells the layout.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/corevideo/cv_pixel_buffer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace vlm {

// An empty frame; allocation failure is a check failure.
std::shared_ptr<AVFrame> NewAVFrame();

// A frame of that size and format with buffers from av_frame_get_buffer(frame, align). When
// the buffers cannot be allocated the frame comes back without data.
std::shared_ptr<AVFrame> NewAVFrame(int width, int height, AVPixelFormat format, int align);

// A software frame holding a copy of the pixel buffer; empty on failure.
std::shared_ptr<AVFrame> CopyCVPixelBufferToFrame(CVPixelBufferRef buf, int align);

// A VideoToolbox frame wrapping the pixel buffer without copying. The caller's reference passes
// to the frame (no retain); freeing the last frame reference releases it. Empty on failure (the
// reference then stays with the caller).
std::shared_ptr<AVFrame> RefCVPixelBufferToFrame(CVPixelBufferRef buf);

// The software layout behind the frame's pixels. `range` is written only where it is known.
bool VideoFrameSwFormat(AVFrame* frame, AVPixelFormat* format, AVColorRange* range);

// Copies plane 0, 1 or 2 of the frame into `dst`, whose rows are `dst_linesize` bytes apart
// (below 1: packed at the plane's byte width).
bool CopyVideoPlane(AVFrame* frame, uint8_t* dst, int plane, int dst_linesize);

// As above, but `dst_size` bytes of `dst` are known to be writable: false when the plane does
// not fit, or when `dst_linesize` is below the plane's byte width.
bool CopyVideoPlane(AVFrame* frame, uint8_t* dst, size_t dst_size, int plane, int dst_linesize);

// The bytes CopyVideoPlane writes for the plane at that line size; 0 when it would fail.
size_t VideoPlaneCopySize(AVFrame* frame, int plane, int dst_linesize);

// A host copy of a CUDA frame with the source's properties; empty on failure.
std::shared_ptr<AVFrame> CopyCUDAFrameToHost(const std::shared_ptr<AVFrame>& frame);

// A new frame on the same buffers; empty for an empty argument or a failed clone.
std::shared_ptr<AVFrame> CloneAVFrame(const std::shared_ptr<AVFrame>& frame);

// An audio frame with those properties, buffers aligned to 1 and filled with silence.
std::shared_ptr<AVFrame> NewAudioFrame(uint64_t channel_layout, int sample_rate, int nb_samples,
                                       AVSampleFormat format);

}  // namespace vlm
