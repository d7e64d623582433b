/*
 * Holds what blender back ends share: taking in lens images or frames, choosing the blender type,
 * starting the engine adapter, and preparing sources and the panorama frame. A back end sets
 * blenderType before InitAdapter() and its sources through setOrigin(); BeginFrameBlend() then
 * checks the frames and picks the format that LensFrame() can convert each lens to. Images much
 * wider than their share of the output are low-passed, and the results can be kept in an optional
 * BlendReuse for later calls. get_capture_origin() separately reads one picture per lens from the
 * job's files.
 */
#include "stitch/multifisheye_blender.h"

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dng/dng.h"
#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/TemplateBlender/template_map_store.h"
#include "av_toolbox/frame_util.h"
#include "stitch/frame_converter.h"
#include "stitch/lens_image.h"
#include "stitch/stitch_strategy.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Image width over half the output width. A 3840-wide lens for a 3840-wide panorama gives 2.0; an
// output width of zero or less gives 0, which turns filtering off.
float AntiAliasRatio(cv::Size size, int outputWidth) {
  return outputWidth > 0 ? (2.0f * static_cast<float>(size.width)) / static_cast<float>(outputWidth)
                         : 0.0f;
}

// Images this many times wider than their share of the output are low-passed before the blend.
bool NeedsAntiAlias(cv::Size size, int outputWidth) {
  return AntiAliasRatio(size, outputWidth) > 1.5f;
}

void AntiAliasFilter(const cv::_InputArray& in, const cv::_OutputArray& out, cv::Size size,
                     int outputWidth, int border) {
  if (!NeedsAntiAlias(size, outputWidth)) return;
  const float ratio = AntiAliasRatio(size, outputWidth);
  // The ratio is over 1.5 here, so k is 2 to 4: a ratio of 2.0 gives a 5 x 5 kernel with sigma
  // 0.67, and 6.0 is capped to 9 x 9 with sigma 1.33.
  const int k = std::min(static_cast<int>(std::lround(ratio)), 4);
  const double sigma = k / 3.0;
  cv::GaussianBlur(in, out, cv::Size(2 * k + 1, 2 * k + 1), sigma, sigma, border);
}

}  // namespace

using namespace multifisheye_detail;

BlendReuse::BlendReuse() : maps(std::make_shared<vlm::stitcher_ostra::TemplateMapStore>()) {}

MultifisheyeBlender::MultifisheyeBlender(StitchParam& param)
    : param(param),
      frameConverter(std::make_shared<FrameConverter>()),
      blender(BlenderBaseFactory::CreateBlender(this->param.blend.useOpticalFlow)) {}

MultifisheyeBlender::~MultifisheyeBlender() = default;

// The first origin fixes the number of slots; later ones only replace the contents and are asked
// for that same number of images. A null origin leaves the earlier images in place.
void MultifisheyeBlender::setOrigin(const std::shared_ptr<FisheyeOrigin<cv::Mat>>& origin) {
  if (!origin) return;
  if (!imageOrigin) imageOrigin = std::make_shared<FisheyeOrigin<cv::Mat>>(origin->size());
  for (int i = 0; i < imageOrigin->size(); ++i) imageOrigin->setFrameAt(i, origin->getFrameAt(i));
}

void MultifisheyeBlender::setOrigin(
    const std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>>& origin) {
  if (!origin) return;
  if (!frameOrigin) {
    frameOrigin = std::make_shared<FisheyeOrigin<std::shared_ptr<AVFrame>>>(origin->size());
  }
  for (int i = 0; i < frameOrigin->size(); ++i) frameOrigin->setFrameAt(i, origin->getFrameAt(i));
}

void MultifisheyeBlender::setRotation(cv::Mat& rotation) {
  blender->setRotation(cv::_InputArray(rotation));
}

void MultifisheyeBlender::setFisheye2SphereMap(const cv::_InputArray& map) {
  blender->setFisheye2SphereMap(map);
}

// Type 1 takes the kind from the strategy, or 0 without a DefaultStitchStrategy. Types 2 to 4
// depend on StitchesRaw(): type 3 gives rawType with enableStitching 1, but bgrType with 2.
int MultifisheyeBlender::TableBlenderType(int bgrType, int rawType) const {
  switch (param.input.type) {
    case 1:
      return Strategy(param) ? Strategy(param)->blenderKind : 0;
    case 2:
    case 3:
    case 4:
      return StitchesRaw(param) ? rawType : bgrType;
    case 5:
      return rawType;
    default:
      return bgrType;
  }
}

int MultifisheyeBlender::InitAdapter(int width, int height) {
  if (reuse) blender->setMapStore(reuse->maps);
  const auto panoType = static_cast<vlm::PANOTYPE>(PanoTypeForMode(param.blend.mode));
  return blender->Init(param, panoType, static_cast<vlm::BLENDERTYPE>(blenderType),
                       static_cast<vlm::SPEED>(param.blend.samplingLevel), width, height);
}

// On false, `setup` is filled in only partly and must not be used: nv12 is written before the
// checks, bitType and target after them.
bool MultifisheyeBlender::BeginFrameBlend(int nv12Type, int yuv420pType,
                                          const BlendOptions& options, FrameBlend& setup) const {
  setup.nv12 = blenderType == nv12Type;
  if (!setup.nv12 && blenderType != yuv420pType) return false;
  if (!frameOrigin || frameOrigin->size() == 0) {
    LLOG(E) << "blend without a frame origin";
    return false;
  }
  setup.bitType = Strategy(param) ? Strategy(param)->bitType : 0;
  setup.target = LensFrameFormat(setup.nv12, setup.bitType, options);
  return true;
}

std::shared_ptr<AVFrame> MultifisheyeBlender::NewPanoramaFrame() const {
  std::shared_ptr<AVFrame> out = vlm::NewAVFrame(
      param.output.width, param.output.height,
      static_cast<AVPixelFormat>(Strategy(param) ? Strategy(param)->outPixelFormat : 0), 32);
  if (!out || !out->data[0]) {
    LLOG(E) << "no panorama frame";
    return nullptr;
  }
  // Lens 0 must hold a frame here: its metadata is copied to the panorama.
  av_frame_copy_props(out.get(), frameOrigin->frames[0].get());
  return out;
}

bool MultifisheyeBlender::NeedsPreProcess(cv::Size size) const {
  return NeedsAntiAlias(size, param.output.width);
}

// Filters in place, so the caller's pixels change; AntiAliasedCopy() is the form that leaves its
// source as it was.
void MultifisheyeBlender::PreProcessOriginMat(const cv::_InputOutputArray& image, cv::Size size,
                                              const cv::_InputOutputArray& /*output*/) {
  AntiAliasFilter(image, image, size, param.output.width, cv::BORDER_REFLECT_101);
}

cv::Mat MultifisheyeBlender::AntiAliasedCopy(const cv::Mat& image, int outputWidth) {
  if (image.empty() || !NeedsAntiAlias(image.size(), outputWidth)) return cv::Mat();
  // Isolated borders: a view filters as its own copy would.
  cv::Mat filtered;
  AntiAliasFilter(image, filtered, image.size(), outputWidth,
                  cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
  return filtered;
}

void MultifisheyeBlender::AntiAliasImages(std::vector<cv::Mat>& images) {
  const int width = param.output.width;
  // Compares headers, not pixels. The kept `source` still references its buffer, so that memory
  // cannot be freed and reused for another image at the same address. Pixels rewritten in place
  // would go unnoticed, so sources must stay unchanged.
  const auto same = [width](const BlendReuse::FilteredLens& kept, const cv::Mat& image) {
    return kept.outputWidth == width && kept.source.data == image.data &&
           kept.source.u == image.u && kept.source.size == image.size &&
           kept.source.type() == image.type() && kept.source.step == image.step;
  };
  std::vector<BlendReuse::FilteredLens> made(images.size());
  std::vector<int> todo;
  for (size_t i = 0; i < images.size(); ++i) {
    if (!NeedsPreProcess(images[i].size())) continue;
    made[i].source = images[i];
    made[i].outputWidth = width;
    if (reuse) {
      for (const BlendReuse::FilteredLens& kept : reuse->filtered) {
        if (same(kept, images[i])) made[i].filtered = kept.filtered;
      }
    }
    if (made[i].filtered.empty()) todo.push_back(static_cast<int>(i));
  }
  // Each task writes only its own element of `made`, so no lock is needed.
  kerfa::ParallelForEach(0, static_cast<int>(todo.size()), 1, [&](int t) {
    BlendReuse::FilteredLens& lens = made[static_cast<size_t>(todo[static_cast<size_t>(t)])];
    lens.filtered = AntiAliasedCopy(lens.source, width);
  });
  // `made` already shares the results taken over from the last call, so clearing loses none of
  // them, and afterwards only this call's filtered images are kept.
  if (reuse) reuse->filtered.clear();
  for (size_t i = 0; i < images.size(); ++i) {
    if (made[i].filtered.empty()) continue;
    images[i] = made[i].filtered;
    if (reuse) reuse->filtered.push_back(made[i]);
  }
}

namespace multifisheye_detail {

// Modes outside 0 to 7 give 0; mode 2 gives 4 and mode 6 gives 8.
int PanoTypeForMode(int mode) {
  static const int table[8] = {0, 3, 4, 0, 0, 3, 8, 7};
  return mode >= 0 && mode < 8 ? table[mode] : 0;
}

bool StitchesRaw(const StitchParam& param) {
  return param.input.enableStitching != 0 && param.input.enableStitching != 2;
}

// A CUDA frame's own format does not tell its sample depth, so that comes from sw_format. 10-bit
// P010 gives CV_16U, 8-bit NV12 gives CV_8U, and so does a format without a descriptor.
int PlaneDepth(const AVFrame* frame) {
  int format = frame->format;
  if (format == AV_PIX_FMT_CUDA && frame->hw_frames_ctx) {
    format = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data)->sw_format;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return desc && desc->comp[0].depth >= 9 ? CV_16U : CV_8U;
}

// Null when there is no strategy or it is of another type; callers then fall back to 0.
const DefaultStitchStrategy* Strategy(const StitchParam& param) {
  return dynamic_cast<const DefaultStitchStrategy*>(param.strategy.get());
}

// Only planar 8-bit looks at the options: it is full-range YUVJ420P by default, and any
// COLOR_RANGE other than AVCOL_RANGE_JPEG, unspecified included, gives YUV420P.
AVPixelFormat LensFrameFormat(bool nv12, int bitType, const BlendOptions& options) {
  if (bitType == 1) return nv12 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_YUV420P10LE;
  if (bitType == 2) return nv12 ? AV_PIX_FMT_P016LE : AV_PIX_FMT_YUV420P16LE;
  if (nv12) return AV_PIX_FMT_NV12;
  auto it = options.find(BlendOptionsKey::COLOR_RANGE);
  if (it != options.end() && CheckedAnyCast<AVColorRange>(it->second) != AVCOL_RANGE_JPEG) {
    return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_YUVJ420P;
}

std::shared_ptr<AVFrame> LensFrame(const FisheyeOrigin<std::shared_ptr<AVFrame>>& origin,
                                   int index, FrameConverter& converter, AVPixelFormat format) {
  std::shared_ptr<AVFrame> frame = origin.frames[static_cast<size_t>(index)];
  // A VideoToolbox frame carries a pixel buffer reference instead of plane pointers, so it is
  // copied to memory before the conversion.
  if (frame && frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    frame = vlm::CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(frame->data[3]), 32);
  }
  if (frame) frame = converter.ConvertFrameToFormat(frame, format, AV_PIX_FMT_NONE);
  if (!frame || !frame->data[0] || frame->width < 2 || frame->height < 2) {
    LLOG(E) << "blend without the frame of lens " << index;
    return nullptr;
  }
  return frame;
}

// The result is never null; a lens that could not be read shows as an unset slot. Video and raw
// input may come back with only some lenses set, photos with all or none. Files beyond lensCount
// are ignored.
std::shared_ptr<FisheyeOrigin<cv::Mat>> get_capture_origin(StitchParam& param) {
  const int lensCount = param.input.lensCount;
  auto origin = std::make_shared<FisheyeOrigin<cv::Mat>>(lensCount);
  if (param.input.type == 1) {
    const int index = param.blend.captureTimeIndex;
    if (index < 0 || static_cast<size_t>(index) >= param.input.fileGroups.size() ||
        !param.input.fileGroups[static_cast<size_t>(index)]) {
      LLOG(E) << "no file group at capture time index " << index;
      return origin;
    }
    const auto& files = param.input.fileGroups[static_cast<size_t>(index)]->files;
    for (int i = 0; i < lensCount && static_cast<size_t>(i) < files.size(); ++i) {
      std::shared_ptr<AVFrame> frame =
          MediaUtil::captureFrame(files[static_cast<size_t>(i)], param.blend.captureTime);
      // A lens without a frame stays unset, so the top fixer is refused rather than fed junk.
      if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0) {
        LLOG(E) << "no capture frame for lens " << i;
        continue;
      }
      const cv::Mat luma(frame->height, frame->width, PlaneDepth(frame.get()), frame->data[0],
                         static_cast<size_t>(frame->linesize[0]));
      // `luma` only wraps the frame's first plane, and the frame is released at the end of this
      // iteration, so the pixels must be cloned.
      origin->setFrameAt(i, luma.clone());
    }
    return origin;
  }
  if (StitchesRaw(param)) {
    if (param.input.rawFileGroups.empty() || !param.input.rawFileGroups[0]) {
      LLOG(W) << "There aren't raw file groups for calibration.";
      return origin;
    }
    const auto& files = param.input.rawFileGroups[0]->files;
    for (int k = 0; k < lensCount && static_cast<size_t>(k) < files.size(); ++k) {
      lumo::Dng dng;
      if (lumo::Dng::Read(files[static_cast<size_t>(k)], dng) != 0) {
        LLOG(E) << "Failed to load dng image";
        break;
      }
      origin->setFrameAt(k, dng.GetImage());
    }
    return origin;
  }
  if (param.input.fileGroups.empty() || !param.input.fileGroups[0]) return origin;
  auto read = std::make_shared<FisheyeOrigin<cv::Mat>>(lensCount);
  const auto& files = param.input.fileGroups[0]->files;
  for (int k = 0; k < lensCount && static_cast<size_t>(k) < files.size(); ++k) {
    std::string refusal;
    cv::Mat image = readLensImage(files[static_cast<size_t>(k)], &refusal);
    if (!refusal.empty()) {
      LLOG(E) << refusal;
      break;
    }
    if (!image.data || image.total() == 0) break;
    read->setFrameAt(k, image);
  }
  // If lens 0 of two is read and lens 1 fails, the untouched `origin` goes back, not the
  // half-filled `read`.
  return read->isComplete() ? read : origin;
}

}  // namespace multifisheye_detail
