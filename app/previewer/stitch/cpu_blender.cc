/*
 * Blends lens images or frame planes in host memory through the engine adapter that init sets up.
 * Both blends gather the lenses in index order, wrap or copy their pixels as matrices, run the
 * engine and hand over the panorama as the last step. Source pixels belong to the origin, so
 * whatever filters or rescales them must write to other memory.
 */
#include "stitch/cpu_blender.h"

#include <chrono>
#include <list>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "stitch/frame_converter.h"
#include "stitch/stitch_strategy.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

using namespace multifisheye_detail;

CpuBlender::CpuBlender(StitchParam& param, bool /*unused*/) : MultifisheyeBlender(param) {}

CpuBlender::~CpuBlender() = default;

int CpuBlender::calculateBlenderType() { return TableBlenderType(vlm::BGR_CPU, vlm::RAW_CPU); }

bool CpuBlender::init(vlm::MediaContext* /*context*/, int width, int height) {
  LLOG(I) << "init cpu blender";
  if (initialized) return true;
  initialized = true;
  blenderType = calculateBlenderType();
  LLOG(I) << "init param:" << param.blend.panoOffset << ";" << width << ";" << height
          << "speed:" << param.blend.samplingLevel;
  if (InitAdapter(width, height) != 0) return false;
  LLOG(I) << "init complete";
  return ConfigureForTopFixer<cv::Mat>();
}

int CpuBlender::blend(cv::Mat& pano) {
  if (!imageOrigin) {
    LLOG(E) << "blend without an image origin";
    return 0;
  }
  const bool raw = blenderType == vlm::RAW_CPU;
  std::vector<cv::Mat> inputs;
  for (int i = 0; i < imageOrigin->size(); ++i) {
    cv::Mat image = imageOrigin->getFrameAt(i);
    // One missing lens ends the call before the engine runs, since the engine takes the images by
    // position.
    if (image.empty()) {
      LLOG(E) << "blend without the image of lens " << i;
      return 0;
    }
    inputs.push_back(image);
  }
  // The origin's pixels are shared with the driver: the filter writes private copies.
  if (!raw) AntiAliasImages(inputs);
  // Zeroed: an engine that refuses the blend leaves it as it was.
  cv::Mat result =
      cv::Mat::zeros(param.output.height, param.output.width, raw ? CV_16UC3 : CV_8UC3);
  blender->BlendImage({cv::_InputArray(inputs)}, {cv::_InputOutputArray(result)});
  // copyTo reuses the caller's buffer when size and type already match, and reallocates it
  // otherwise.
  result.copyTo(pano);
  return 0;
}

int CpuBlender::blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) {
  FrameBlend setup;
  if (!BeginFrameBlend(vlm::NV12_CPU, vlm::YUV420P_CPU, options, setup)) return 0;
  const bool nv12 = setup.nv12;
  const AVPixelFormat target = setup.target;
  const bool rescale = nv12 && setup.bitType == 1;

  // The plane matrices below only point into frame memory. This list keeps converted frames alive
  // until BlendFrame has returned.
  std::list<std::shared_ptr<AVFrame>> keep;
  std::vector<cv::Mat> lumas, chromas, us, vs;
  for (int i = 0; i < frameOrigin->size(); ++i) {
    std::shared_ptr<AVFrame> frame = LensFrame(*frameOrigin, i, *frameConverter, target);
    if (!frame) return 0;
    keep.push_back(frame);
    const int depth = PlaneDepth(frame.get());
    const int w = frame->width, h = frame->height;
    cv::Mat y(h, w, CV_MAKETYPE(depth, 1), frame->data[0], static_cast<size_t>(frame->linesize[0]));
    if (nv12) {
      cv::Mat uv(h / 2, w / 2, CV_MAKETYPE(depth, 2), frame->data[1],
                 static_cast<size_t>(frame->linesize[1]));
      if (rescale) {
        // Into new matrices: the converted frame can be the origin's own frame.
        const auto start = std::chrono::steady_clock::now();
        cv::Mat ys, uvs;
        // 0.015625 is 1/64, which moves a 10-bit value from the top of a 16-bit sample to the
        // bottom: 65472 becomes 1023. The panorama is multiplied by 64 after the blend to undo it.
        y.convertTo(ys, y.type(), 0.015625);
        uv.convertTo(uvs, uv.type(), 0.015625);
        y = ys;
        uv = uvs;
        LLOG(I) << "bit depth rescale consume:"
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
      }
      chromas.push_back(uv);
    } else {
      us.emplace_back(h / 2, w / 2, CV_MAKETYPE(depth, 1), frame->data[1],
                      static_cast<size_t>(frame->linesize[1]));
      vs.emplace_back(h / 2, w / 2, CV_MAKETYPE(depth, 1), frame->data[2],
                      static_cast<size_t>(frame->linesize[2]));
    }
    if (NeedsPreProcess(y.size())) {
      // The filter works in place, so the luma is cloned first to spare the origin's frame. After
      // a rescale it is already a private matrix.
      if (!rescale) y = y.clone();
      PreProcessOriginMat(y, y.size(), cv::noArray());
    }
    lumas.push_back(y);
  }

  std::shared_ptr<AVFrame> out = NewPanoramaFrame();
  if (!out) return 0;
  const int depth = PlaneDepth(out.get());
  const int w = out->width, h = out->height;
  // Headers over the planes of the new frame: the engine writes straight into it and no copy back
  // is needed.
  std::vector<cv::Mat> outPlanes;
  outPlanes.emplace_back(h, w, CV_MAKETYPE(depth, 1), out->data[0],
                         static_cast<size_t>(out->linesize[0]));
  if (nv12) {
    outPlanes.emplace_back(h / 2, w / 2, CV_MAKETYPE(depth, 2), out->data[1],
                           static_cast<size_t>(out->linesize[1]));
  } else {
    LCHECK(out->format != AV_PIX_FMT_CUDA) << "hardware encoder not supported by YUV420 blender.";
    outPlanes.emplace_back(h / 2, w / 2, CV_MAKETYPE(depth, 1), out->data[1],
                           static_cast<size_t>(out->linesize[1]));
    outPlanes.emplace_back(h / 2, w / 2, CV_MAKETYPE(depth, 1), out->data[2],
                           static_cast<size_t>(out->linesize[2]));
  }
  // One entry per plane kind, each a vector over the lenses: {Y, UV} or {Y, U, V}, with element i
  // of every vector from lens i. The array wrappers hold pointers to these vectors, which must
  // therefore outlive the call.
  std::vector<cv::_InputArray> in;
  in.emplace_back(lumas);
  if (nv12) {
    in.emplace_back(chromas);
  } else {
    in.emplace_back(us);
    in.emplace_back(vs);
  }
  std::vector<cv::_InputOutputArray> outs;
  // The wrappers point at the elements of outPlanes, so it must not grow after this.
  for (cv::Mat& m : outPlanes) outs.emplace_back(m);
  blender->BlendFrame(in, outs);
  if (rescale) {
    // Size and type are unchanged, so convertTo works in place and the result stays in the frame's
    // memory: 1023 becomes 65472 again.
    for (cv::Mat& m : outPlanes) m.convertTo(m, m.type(), 64.0);
  }
  // The caller's pointer is swapped, not its old frame overwritten; other holders of that frame
  // keep their picture.
  pano = out;
  return 0;
}
