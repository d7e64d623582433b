// The preview back ends' common interface: one engine adapter behind a record copy, fed with
// the back end's own copies of the per-lens origins, delivering one panorama per blend.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <opencv2/core.hpp>

#include "av_toolbox/MediaSample.h"
#include "logging/llog.h"
#include "stitch/blender_base.h"
#include "stitch/fisheye_origin.h"
#include "stitch/stitch_param.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vlm {
class MediaContext;
}
class DefaultStitchStrategy;
class FrameConverter;

enum class BlendOptionsKey : int {
  COLOR_RANGE = 1,  // AVColorRange of the first lens frame
};

using BlendOptions = std::map<BlendOptionsKey, vlm::any>;

// The value held by `value` as a T; a different type is logged and thrown as std::bad_cast.
template <typename T>
T CheckedAnyCast(const vlm::any& value) {
  if (value.type() != typeid(T)) {
    LLOG(E) << "any_cast badcast. name: " << typeid(T).name() << ", " << value.type().name();
    throw std::bad_cast();
  }
  return std::any_cast<T>(value);
}

// What the blends of one driver keep for its later previews: the template engine's built maps
// and the anti-alias filtered copy of each lens image, held with the image it was made from so
// that the same (unchanged, shared) image finds it again. Used on the stitch thread only.
struct BlendReuse {
  struct FilteredLens {
    cv::Mat source;
    int outputWidth = 0;
    cv::Mat filtered;
  };
  BlendReuse();
  std::shared_ptr<vlm::stitcher_ostra::TemplateMapStore> maps;
  std::vector<FilteredLens> filtered;
};

class MultifisheyeBlender {
 public:
  explicit MultifisheyeBlender(StitchParam& param);
  virtual ~MultifisheyeBlender();

  virtual bool init(vlm::MediaContext* context, int width, int height) = 0;
  // Both keep their own origin of the first origin's size, sharing its entries.
  virtual void setOrigin(const std::shared_ptr<FisheyeOrigin<cv::Mat>>& origin);
  virtual void setOrigin(const std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>>& origin);
  virtual int blend(cv::Mat& pano) = 0;
  virtual int blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) = 0;
  virtual int blenderPlatform() const = 0;
  virtual void setRotation(cv::Mat& rotation);
  virtual void setFisheye2SphereMap(const cv::_InputArray& map);
  virtual int calculateBlenderType() = 0;

  // Anti-aliasing of a lens image much wider than the output; blurs `image` in place.
  // `output` is not written.
  void PreProcessOriginMat(const cv::_InputOutputArray& image, cv::Size size,
                           const cv::_InputOutputArray& output = cv::noArray());
  // True when PreProcessOriginMat would change an image of that size.
  bool NeedsPreProcess(cv::Size size) const;
  // The anti-aliased copy that a BGR image blend makes of `image` for an output `outputWidth`
  // wide, to be left in a BlendReuse ahead of the blend; empty when the image needs none.
  static cv::Mat AntiAliasedCopy(const cv::Mat& image, int outputWidth);
  // Before init: what this back end takes from earlier blends and leaves for later ones.
  void setReuse(std::shared_ptr<BlendReuse> kept) { reuse = std::move(kept); }

 protected:
  // The CPU and OpenCL blender-type table: video takes the strategy's kind, time-lapse, burst
  // and HDR jobs follow the stitching selection, raw jobs are raw, the rest BGR.
  int TableBlenderType(int bgrType, int rawType) const;
  // Each image that needs it replaced by its anti-aliased copy (PreProcessOriginMat's filter,
  // the images left untouched), the ones not kept from an earlier blend filtered side by side.
  void AntiAliasImages(std::vector<cv::Mat>& images);
  // Init of the adapter for the record's pano type, `blenderType` and speed: its code.
  int InitAdapter(int width, int height);
  // Hands the top fixer its capture images (as `M`) when the record uses it; false when a
  // capture is missing.
  template <typename M>
  bool ConfigureForTopFixer();

  // The frame blend's set-up for the back end's NV12 and YUV420P types.
  struct FrameBlend {
    bool nv12 = false;
    int bitType = 0;
    AVPixelFormat target = AV_PIX_FMT_NONE;
  };
  // False (nothing to blend, logged when the origin is missing) when the blender type is
  // neither or there is no frame origin.
  bool BeginFrameBlend(int nv12Type, int yuv420pType, const BlendOptions& options,
                       FrameBlend& setup) const;
  // A new panorama frame of the output size in the strategy's format, with the first lens
  // frame's properties; null (logged) when none can be made.
  std::shared_ptr<AVFrame> NewPanoramaFrame() const;

  StitchParam param;
  std::shared_ptr<FrameConverter> frameConverter;
  std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>> frameOrigin;
  std::shared_ptr<FisheyeOrigin<cv::Mat>> imageOrigin;
  std::unique_ptr<IBlenderBase> blender;
  int blenderType = 0;
  bool initialized = false;
  std::shared_ptr<BlendReuse> reuse;
};

namespace multifisheye_detail {

// The engine's PANOTYPE for the record's blend mode.
int PanoTypeForMode(int mode);
// The stitching selection of raw (neither jpeg nor both).
bool StitchesRaw(const StitchParam& param);
// The capture images of the top fixer; entries stay unset where a capture fails.
std::shared_ptr<FisheyeOrigin<cv::Mat>> get_capture_origin(StitchParam& param);
// Luma plane depth of a frame: CV_16U from 9 bits up, else CV_8U; CUDA frames by their
// frames context's software format.
int PlaneDepth(const AVFrame* frame);
// The resolved strategy of the record, or null.
const DefaultStitchStrategy* Strategy(const StitchParam& param);
// The format the lens frames are converted to before a frame blend.
AVPixelFormat LensFrameFormat(bool nv12, int bitType, const BlendOptions& options);
// The lens frame of slot `index` as a software frame in `format`; null when there is none.
std::shared_ptr<AVFrame> LensFrame(const FisheyeOrigin<std::shared_ptr<AVFrame>>& origin,
                                   int index, FrameConverter& converter, AVPixelFormat format);

}  // namespace multifisheye_detail

template <typename M>
bool MultifisheyeBlender::ConfigureForTopFixer() {
  if (!param.blend.useTopFixer) return true;
  const auto capture = multifisheye_detail::get_capture_origin(param);
  if (!capture->isComplete()) return false;
  std::vector<M> images;
  for (int i = 0; i < param.input.lensCount; ++i) {
    if constexpr (std::is_same_v<M, cv::Mat>) {
      images.push_back(capture->getFrameAt(i));
    } else {
      M image;
      capture->getFrameAt(i).copyTo(image);
      images.push_back(image);
    }
  }
  blender->setTopFixer(true);
  blender->setTopFixerImage({cv::_InputArray(images)});
  return true;
}
