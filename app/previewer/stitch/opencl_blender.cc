/*
 * Blends the lens images or lens frames of an origin into one panorama with the engine's OpenCL
 * types. After a successful init, either blend copies its inputs into cv::UMat, softens the ones
 * much wider than the output, runs the engine and copies the result back to host memory. The
 * blender type that init settles decides which inputs a blend accepts and which layout it
 * produces. Both blends answer 0 even when they give up early, so a caller has to look at the
 * panorama itself to learn whether there is one.
 */
#include "stitch/opencl_blender.h"

#include <cmath>
#include <list>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "stitch/frame_converter.h"
#include "stitch/stitch_strategy.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

using namespace multifisheye_detail;

OpenCLBlender::OpenCLBlender(StitchParam& param, bool /*unused*/) : MultifisheyeBlender(param) {
  blenderType = vlm::BGR_OPENCL;
}

OpenCLBlender::~OpenCLBlender() {
  // The engine goes before the rotation it was handed.
  blender.reset();
}

int OpenCLBlender::calculateBlenderType() {
  return TableBlenderType(vlm::BGR_OPENCL, vlm::RAW_OPENCL);
}

bool OpenCLBlender::init(vlm::MediaContext* /*context*/, int width, int height) {
  if (!vlm::stitcher_ostra::TemplateBlender::isOpenclAvailable()) {
    LLOG(E) << "opencl not available";
    return false;
  }
  if (initialized) return true;
  initialized = true;
  // Replaces the constructor's BGR default; both blends branch on this value, so it has to be
  // settled before the adapter is built from it.
  blenderType = calculateBlenderType();
  LLOG(I) << "init offset: " << param.blend.panoOffset << ";" << "\n"
          << "Output width: " << width << "; Output height: " << height
          << " Speed: " << param.blend.samplingLevel;
  if (InitAdapter(width, height) != 0) return false;
  LLOG(I) << "init OpenCL blender complete successfully.";
  return ConfigureForTopFixer<cv::UMat>();
}

void OpenCLBlender::setRotation(cv::Mat& value) {
  // Copied into the member because the engine is handed an array that refers to it; the caller's
  // matrix may be gone by the time of the blend.
  value.copyTo(rotation);
  blender->setRotation(cv::_InputArray(rotation));
}

int OpenCLBlender::blend(cv::Mat& pano) {
  if (!imageOrigin) {
    LLOG(E) << "blend without an image origin";
    return 0;
  }
  // Raw lenses skip the anti-alias filter and give 16-bit panoramas; the other types are filtered
  // and give 8-bit ones.
  const bool raw = blenderType == vlm::RAW_OPENCL;
  std::vector<cv::UMat> inputs;
  for (int i = 0; i < imageOrigin->size(); ++i) {
    const cv::Mat image = imageOrigin->getFrameAt(i);
    if (image.empty()) {
      LLOG(E) << "blend without the image of lens " << i;
      return 0;
    }
    cv::UMat copy;
    image.copyTo(copy);
    if (!raw) PreProcessOriginMat(copy, copy.size(), cv::noArray());
    inputs.push_back(copy);
  }
  // Zeroed: an engine that refuses the blend leaves it as it was.
  cv::UMat result(param.output.height, param.output.width, raw ? CV_16UC3 : CV_8UC3,
                  cv::Scalar::all(0));
  blender->BlendImage({cv::_InputArray(inputs)}, {cv::_InputOutputArray(result)});
  result.copyTo(pano);
  return 0;
}

int OpenCLBlender::blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) {
  FrameBlend setup;
  if (!BeginFrameBlend(vlm::NV12_OPENCL, vlm::YUV420P_OPENCL, options, setup)) return 0;
  const bool nv12 = setup.nv12;
  const int bitType = setup.bitType;
  const AVPixelFormat target = setup.target;

  // in[p] collects plane p of every lens in lens order: luma and interleaved chroma for NV12,
  // three single-channel planes for YUV420P.
  const int planes = nv12 ? 2 : 3;
  std::vector<std::vector<cv::UMat>> in(static_cast<size_t>(planes));
  for (int i = 0; i < frameOrigin->size(); ++i) {
    std::shared_ptr<AVFrame> frame = LensFrame(*frameOrigin, i, *frameConverter, target);
    if (!frame) return 0;
    const int depth = PlaneDepth(frame.get());
    const int w = frame->width, h = frame->height;
    for (int p = 0; p < planes; ++p) {
      // Wraps the frame's memory without copying, with linesize as the row step because rows may
      // be padded. A 3840 x 1920 NV12 lens gives a 1920-row luma plane and a 960-row, 1920-column
      // chroma plane of two channels.
      const cv::Mat plane = p == 0 ? cv::Mat(h, w, CV_MAKETYPE(depth, 1), frame->data[0],
                                             static_cast<size_t>(frame->linesize[0]))
                                   : cv::Mat(h / 2, w / 2, CV_MAKETYPE(depth, nv12 ? 2 : 1),
                                             frame->data[p], static_cast<size_t>(frame->linesize[p]));
      cv::UMat copy;
      plane.copyTo(copy);
      // Only luma is filtered; chroma goes to the engine as it came.
      if (p == 0) PreProcessOriginMat(copy, copy.size(), cv::noArray());
      in[static_cast<size_t>(p)].push_back(copy);
    }
  }

  std::shared_ptr<AVFrame> out = NewPanoramaFrame();
  if (!out) return 0;
  const int depth = PlaneDepth(out.get());
  const int w = param.output.width, h = param.output.height;
  std::vector<cv::UMat> outPlanes;
  for (int p = 0; p < planes; ++p) {
    outPlanes.emplace_back(p == 0 ? h : h / 2, p == 0 ? w : w / 2,
                           CV_MAKETYPE(depth, p > 0 && nv12 ? 2 : 1));
  }
  std::vector<cv::_InputArray> inputs;
  for (auto& v : in) inputs.emplace_back(v);
  std::vector<cv::_InputOutputArray> outputs;
  for (cv::UMat& m : outPlanes) outputs.emplace_back(m);
  blender->BlendFrame(inputs, outputs);

  // Planar samples are rescaled from the blend's depth to that of the output format, which for a
  // CUDA frame is found in its frames context. From 16 to 10 bits the factor is 2^-6, so 32768
  // becomes 512; from 10 to 12 bits it is 4. Outputs of 8 bits, or of an unknown format, are left
  // alone.
  if (!nv12) {
    int format = out->format;
    if (format == AV_PIX_FMT_CUDA && out->hw_frames_ctx) {
      format = reinterpret_cast<const AVHWFramesContext*>(out->hw_frames_ctx->data)->sw_format;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    const int bits = desc ? desc->comp[0].depth : 8;
    const int source = bitType == 1 ? 10 : 16;
    if (bits >= 9 && bits != source) {
      const double scale = std::ldexp(1.0, bits - source);
      for (cv::UMat& m : outPlanes) m.convertTo(m, m.type(), scale);
    }
  }
  for (int p = 0; p < planes; ++p) {
    cv::Mat dst(p == 0 ? out->height : out->height / 2, p == 0 ? out->width : out->width / 2,
                CV_MAKETYPE(depth, p > 0 && nv12 ? 2 : 1), out->data[p],
                static_cast<size_t>(out->linesize[p]));
    const cv::UMat& src = outPlanes[static_cast<size_t>(p)];
    // The frame's planes are fixed in size and type: copy only what both hold.
    if (src.size() == dst.size()) src.copyTo(dst);
  }
  pano = out;
  return 0;
}
