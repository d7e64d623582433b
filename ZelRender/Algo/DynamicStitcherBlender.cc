// The stitcher's blender: which one a frame group needs, building it, and stabilisation maps.
#include <chrono>
#include <exception>

#include "Algo/AlgoUtil.h"
#include "Algo/StitchFusionImpl.h"
#include "Algo/StitcherImpl.h"
#include "Util/TypeNames.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"
#include "metal/system_info.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zelrender {
namespace {

constexpr int kFormatYuv420p = 0;
constexpr int kFormatRgb24 = 2;
constexpr int kFormatYuvj420p = 12;
constexpr int kFormatNv12 = 23;
constexpr int kFormatRgba = 26;
constexpr int kFormatCuda = 119;
constexpr int kFormatAImageReaderHwBuffer = 200;
constexpr int kFormatAHardwareBuffer = 202;

bool IsRgb(const AVFrame& frame) {
  return frame.format == kFormatRgba || frame.format == kFormatRgb24;
}

const char* FormatName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "null";
}

StitcherImpl::BlenderConfig MakeConfig(DynamicStitchType type, vlm::BLENDERTYPE blend,
                                       bool stage) {
  StitcherImpl::BlenderConfig c;
  c.stitchType = type;
  c.blendType = blend;
  c.useStageFrame = stage;
  return c;
}

StitcherImpl::BlenderConfig TemplateConfig() {
  return MakeConfig(DynamicStitchType::TEMPLATE, vlm::NV12_CPU, false);
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return static_cast<int64_t>(ns) / 1000000;
}

}  // namespace

StitcherImpl::BlenderConfig StitcherImpl::ChooseBlenderConfig(
    const std::shared_ptr<StitchInput>& input) const {
  LCHECK(lensCount_ > 1);
  std::vector<std::shared_ptr<AVFrame>> frames;
  std::vector<std::shared_ptr<AVFrame>> stages;
  if (input) {
    for (const auto& sample : input->samples) {
      std::shared_ptr<AVFrame> frame = sample ? sample->frame_ : nullptr;
      if (!frame) {
        LLOG(E) << "original frame is null!";
        return TemplateConfig();
      }
      frames.push_back(frame);
      std::shared_ptr<AVFrame> stage = stitch_fusion::StageFrame(*sample);
      if (stage) stages.push_back(std::move(stage));
    }
  }
  if (!stages.empty() && stages.size() != frames.size()) {
    LLOG(E) << "orignal sample group have: " << frames.size()
            << " frames, but stage frames only have: " << stages.size();
    stages.clear();
  }
  if (frames.empty()) return TemplateConfig();

  const size_t n = frames.size();
  DynamicStitchType m = reqStitchType_;
  if (m == DynamicStitchType::IMAGE && n >= 2) m = DynamicStitchType::VIDEO;

  if (n >= 2) {
    if (!stages.empty() && stages[0]->format != stages[1]->format) {
      LLOG(E) << "stage frame in video sample group have different format!";
      stages.clear();
    }
    // One blender serves one fisheye size.
    if (!stages.empty() &&
        (stages[0]->width != stages[1]->width || stages[0]->height != stages[1]->height)) {
      LLOG(E) << "stage frame in video sample group have different size!";
      stages.clear();
    }
    if (frames[0]->format != frames[1]->format) {
      LLOG(E) << "frame in video sample group have different format!";
      return TemplateConfig();
    }
    if (frames[0]->width != frames[1]->width || frames[0]->height != frames[1]->height) {
      LLOG(E) << "frame in video sample group have different size!";
      return TemplateConfig();
    }
  }

  const bool rgb = IsRgb(*frames[0]);
  if (rgb && m == DynamicStitchType::VIDEO) {
    if (n >= 2) {
      LLOG(E) << "5.7k rgb frames? either image nor video dynamic stitch mode not support";
      return TemplateConfig();
    }
    LLOG(W) << "use image dynamic stitch mode instead of video because frame is rgb format";
    return MakeConfig(DynamicStitchType::IMAGE, vlm::BGR_CPU, false);
  }
  if (m == DynamicStitchType::TEMPLATE) return TemplateConfig();
  if (m == DynamicStitchType::IMAGE) {
    return MakeConfig(DynamicStitchType::IMAGE, rgb ? vlm::BGR_CPU : vlm::NV12_CPU, false);
  }

  const bool haveStages = !stages.empty();
  const AVFrame& first = haveStages ? *stages[0] : *frames[0];
  if (cudaFrameInput_ && first.format == kFormatCuda) {
    return MakeConfig(m, kBlendTypeNV12Cuda, haveStages);
  }
  if (vulkanSupported_) {
    return MakeConfig(m, kBlendTypeVulkan,
                      haveStages && lumo::vulkan_feature::VulkanSupportGlShare());
  }
  return MakeConfig(m, openCl2Supported_ ? kBlendTypeOpenCl2Svm : vlm::NV12_CPU, false);
}

bool StitcherImpl::SureInitBlender(const std::shared_ptr<StitchInput>& input) {
  if (lensCount_ == 1) return true;
  if (lensCount_ != 2) {
    if (!badLensCountLogged_) {
      LLOG(E) << "lens offset has " << lensCount_ << " lenses, dynamic stitch needs 1 or 2";
      badLensCountLogged_ = true;
    }
    return false;
  }
  try {
    const BlenderConfig c = ChooseBlenderConfig(input);
    if (blender_ && (c.blendType != blendType_ || static_cast<int>(c.stitchType) != stitchType_)) {
      LLOG(I) << "re-init blender";
      blender_.reset();
      blenderReady_ = false;
    }
    if (c.useStageFrame != useStageFrame_) {
      LLOG(I) << "use stage frame for blender?  " << (c.useStageFrame ? "yes" : "no");
    }
    useStageFrame_ = c.useStageFrame;

    // Non-template configurations always come with at least one sample with a frame.
    auto firstFrame = [&]() -> std::shared_ptr<AVFrame> {
      if (!input || input->samples.empty() || !input->samples[0]) return nullptr;
      vlm::MediaSample& sample = *input->samples[0];
      std::shared_ptr<AVFrame> f = c.useStageFrame ? stitch_fusion::StageFrame(sample) : nullptr;
      return f ? f : sample.frame_;
    };

    if (blender_) {
      if (!blenderReady_) return false;
      if (c.stitchType == DynamicStitchType::TEMPLATE) return true;
      const std::shared_ptr<AVFrame> frame = firstFrame();
      AVPixelFormat sw = AV_PIX_FMT_NONE;
      AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
      if (!frame || !vlm::VideoFrameSwFormat(frame.get(), &sw, &range)) {
        LLOG(E) << "hwframe format not support: " << (frame ? FormatName(frame->format) : "null");
        return false;
      }
      if (frame->format == frameFormat_ && sw == frameSwFormat_ && frame->width == frameWidth_ &&
          frame->height == frameHeight_) {
        return true;
      }
      LLOG(I) << "re-init blender";
      blender_.reset();
      blenderReady_ = false;
      cudaContext_ = nullptr;
    }

    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<AVFrame> frame = firstFrame();
    int sw = kFormatYuv420p;
    if (c.stitchType != DynamicStitchType::TEMPLATE) {
      AVPixelFormat swFormat = AV_PIX_FMT_NONE;
      AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
      if (!frame || !vlm::VideoFrameSwFormat(frame.get(), &swFormat, &range)) {
        LLOG(E) << "hwframe format not support: " << (frame ? FormatName(frame->format) : "null");
        return false;
      }
      sw = swFormat;
      const bool handled = sw == kFormatYuv420p || sw == kFormatRgb24 || sw == kFormatYuvj420p ||
                           sw == kFormatNv12 || sw == kFormatRgba ||
                           frame->format == kFormatAImageReaderHwBuffer ||
                           frame->format == kFormatAHardwareBuffer;
      if (!handled) {
        LLOG(E) << "hwframe have software format not support: " << FormatName(sw);
        return false;
      }
    }

    frameSwFormat_ = sw;
    frameFormat_ = frame ? frame->format : -1;
    frameWidth_ = frame ? frame->width : 0;
    frameHeight_ = frame ? frame->height : 0;
    stitchType_ = static_cast<int>(c.stitchType);
    blendType_ = c.blendType;
    useStageFrame_ = c.useStageFrame;
    LLOG(I) << "blender type: " << BlendTypeToString(static_cast<vlm::BLENDERTYPE>(blendType_));
    if (frame && frame->format == kFormatCuda) {
      cudaContext_ = GetCudaContextFromSample(input->samples[0].get());
    }
    LLOG(I) << "lens offset: " << lensOffset_;

    blender_.reset();
    blenderReady_ = false;
    blender_ = MakeStitchBlender(static_cast<vlm::BLENDERTYPE>(blendType_), vlm::PANO);
    if (!blender_) {
      LLOG(E) << "blender init fail, reason: no blender for type " << blendType_;
      return false;
    }

    StitchBlender& b = *blender_;
    if (input && input->samples.size() >= 2) {
      b.setFisheyeArrangement(static_cast<vlm::FISHEYEARRANGEMENT>(1));
    }
    b.setRealTimeRunning(blendRealTimeRunning_);
    b.setStitchModeOfDIS(
        AlgoUtil::ConvertStitchModeOfDIS(static_cast<StitchModeOfDIS>(stitchModeOfDIS_)));
    b.setBeltImgIntensityAdjustFlag(beltImgIntensityAdjust_);
    b.setOptflowType(AlgoUtil::ConvertOptFlowType(static_cast<OpticalFlowType>(opticalFlowType_)));
    b.setSpeed(AlgoUtil::ConvertSpeed(
        static_cast<OpticalFlowResolutionLevel>(opticalFlowResolutionLevel_)));
    // Degrees divided by 16, computed in double.
    b.setBlenderAnlgeRate(static_cast<float>(blendAngle_ * 57.29577951308232 * 0.0625));
    b.setMapSize(mapWidth_, mapHeight_);
    b.setFisheyeSize(frameWidth_, frameHeight_);
    if (blendOptimize_) b.setSORRARStandUpFlag(true);
    b.setSmallestBlendAngle(blendOptimize_ ? 0.0f : 1.0f);
    b.setBeltImgAccuracyLevel(accuracyLevel_);
    b.setDroneFlag(droneFlag_);
    b.setSORRAK2ColdShoeFlag(coldShoeMode_);
    if (isTarnSelfie_) b.set4KSelfiVideoFlag(true);
    if (isTarnBulletTime_) b.setBulletTimeVideoFlag(true);

    const lumo::aError initError = b.init(lensOffset_);
    blenderReady_ = initError.code == 0;
    if (!blenderReady_) {
      LLOG(E) << "blender init fail, reason:" << initError.toString();
      return false;
    }
    if (offsetVersion_ == 2 || offsetVersion_ == 3) {
      if (!SetStillvaneMapToBlender(staticDewarpMap_, nullptr)) return false;
    }
    const lumo::aError dsError = b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
    if (dsError.code != 0) {
      LLOG(E) << "blender init DynamicStitcher fail, reason:" << dsError.toString();
      return false;
    }
    if (asyncStitch_) {
      const int platform = blendType_ == kBlendTypeNV12Cuda ? 2 : 0;
      mapUpdater_ =
          std::make_shared<vlm::stitcher::AsyncMapUpdater>(static_cast<vlm::PLATFORM>(platform));
      b.BindMapUpdater(*mapUpdater_);
    }
    const int64_t ms = ElapsedMs(start);
    if (ms >= 31) LLOG(W) << "init blender cost: " << ms << "ms";
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "init blender fail, exception: " << e.what();
    return false;
  }
}

bool StitcherImpl::SetStillvaneMapToBlender(cv::Mat& map, const vlm::Timer* timer) {
  if (!blender_) return false;
  if (blendType_ == kBlendTypeNV12Cuda) {
    try {
      cv::cuda::GpuMat gpuMap;
      gpuMap.upload(map);
      blender_->setFisheye2SphereMapForStillVane(gpuMap);
    } catch (const cv::Exception& e) {
      LLOG(E) << "blender type: NV12_CUDA, set stillvane map to blender fail, because:" << e.what();
      return false;
    }
  } else {
    // The blender keeps the matrix it is given as its own map.
    cv::Mat copy = map.clone();
    blender_->setFisheye2SphereMapForStillVane(copy);
  }
  if (timer && verbose_) {
    LLOG(I) << "[stitch]    until set stilvane map: " << ElapsedMs(*timer);
  }
  return true;
}

}  // namespace zelrender
