/*
 * Blends VideoToolbox lens frames into one panorama through the engine adapter, then copies and
 * converts the result in CPU memory. init() fixes the blender type and sets up the adapter, and
 * setOrigin() supplies the frames, so both must come before blend(). Each blend gathers the lens
 * pixel buffers, makes a new output buffer, runs the engine and passes a copy through
 * frameConverter to the strategy's pixel format. A step that fails ends the call with a negative
 * code.
 */
#include "stitch/metal_blender.h"

#include <chrono>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "stitch/frame_converter.h"
#include "stitch/stitch_strategy.h"

using namespace multifisheye_detail;

namespace metal_blender_detail {

// Any range other than AVCOL_RANGE_JPEG counts as video range. Bit type 1 with AVCOL_RANGE_JPEG
// gives the 10-bit full-range format; a bit type other than 0 or 1 gives 8-bit video range
// whatever the colour range.
OSType OutputBufferFormat(int bitType, int colorRange) {
  const bool full = colorRange == AVCOL_RANGE_JPEG;
  switch (bitType) {
    case 0:
      return full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                  : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    case 1:
      return full ? kCVPixelFormatType_420YpCbCr10BiPlanarFullRange
                  : kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
    default:
      return kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }
}

}  // namespace metal_blender_detail

MetalBlender::MetalBlender(StitchParam& param, bool /*unused*/) : MultifisheyeBlender(param) {
  blenderType = vlm::NV12_METAL;
}

MetalBlender::~MetalBlender() {
  // The engine goes before the panorama buffer it wrote.
  blender.reset();
}

bool MetalBlender::init(vlm::MediaContext* /*context*/, int width, int height) {
  LLOG(I) << "init cuda blender";
  if (initialized) return true;
  initialized = true;
  // InitAdapter() passes blenderType on to the engine, so it has to be set first.
  blenderType = calculateBlenderType();
  LLOG(I) << "init param:" << param.blend.panoOffset << ";" << "\n"
          << "Output width: " << param.output.width << "; Output height: " << param.output.height
          << " Speed: " << param.blend.samplingLevel;
  if (InitAdapter(width, height) != 0) return false;
  LLOG(I) << "metal blender init complete successfully...";
  return true;
}

int MetalBlender::blend(cv::Mat& /*pano*/) { return 0; }

int MetalBlender::blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) {
  if (blenderType != vlm::NV12_METAL) return -1;
  LLOG(I) << "blender type : " << "NV12_METAL";
  const DefaultStitchStrategy* strategy = Strategy(param);
  const int bitType = strategy ? strategy->bitType : 0;
  const auto outFormat = static_cast<AVPixelFormat>(strategy ? strategy->outPixelFormat : 0);
  // Full range holds unless the options carry a COLOR_RANGE entry.
  int colorRange = AVCOL_RANGE_JPEG;
  const auto range = options.find(BlendOptionsKey::COLOR_RANGE);
  if (range != options.end()) colorRange = CheckedAnyCast<AVColorRange>(range->second);
  const OSType format = metal_blender_detail::OutputBufferFormat(bitType, colorRange);

  if (!frameOrigin || frameOrigin->size() == 0) return -1;
  std::vector<CVPixelBufferRef> inputs;
  for (int i = 0; i < frameOrigin->size(); ++i) {
    const std::shared_ptr<AVFrame> frame = frameOrigin->getFrameAt(i);
    if (!frame || frame->format != AV_PIX_FMT_VIDEOTOOLBOX || !frame->data[3]) return -1;
    // FFmpeg keeps the CVPixelBufferRef of a VideoToolbox frame in data[3]. No reference is taken
    // here: the frames in frameOrigin keep the buffers alive through BlendFrame.
    inputs.push_back(reinterpret_cast<CVPixelBufferRef>(frame->data[3]));
  }

  outputBuffer = std::make_shared<lumo::CVPixelBufferPack>(
      static_cast<uint64_t>(param.output.width), static_cast<uint64_t>(param.output.height),
      format, false);
  if (!outputBuffer->cv_px_buf_) {
    LLOG(I) << "BlendFrame error";
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int result = blender->BlendFrame(inputs, outputBuffer->cv_px_buf_);
  // The seamless adapter answers 1 for the engine's success and 0 for any engine error; the
  // buffer then holds no panorama.
  if (result <= 0) {
    LLOG(I) << "BlendFrame error";
    // Zero means success to callers of blend(), so the engine's 0 becomes -1, while a code such as
    // -5 passes through.
    return result < 0 ? result : -1;
  }
  LLOG(I) << "metal blend cost : "
          << std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start).count()
          << "ms";
  std::shared_ptr<AVFrame> copy = vlm::CopyCVPixelBufferToFrame(outputBuffer->cv_px_buf_, 32);
  if (!copy) {
    LLOG(I) << "BlendFrame error";
    return -1;
  }
  std::shared_ptr<AVFrame> out = frameConverter->ConvertFrameToFormat(copy, outFormat,
                                                                      AV_PIX_FMT_NONE);
  if (!out) {
    LLOG(I) << "BlendFrame error";
    return -1;
  }
  // Carries the timestamp and other metadata of lens 0 over to the panorama; the pixels are not
  // touched.
  if (const std::shared_ptr<AVFrame>& first = frameOrigin->getFrameAt(0)) {
    av_frame_copy_props(out.get(), first.get());
  }
  pano = out;
  return 0;
}
