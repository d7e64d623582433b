// The CPU preview back end: lens images or frame planes wrapped as matrices and handed to the
// engine adapter; the panorama comes back as a cv::Mat or a new AVFrame.
#pragma once

#include <memory>

#include "stitch/blender_base.h"
#include "stitch/multifisheye_blender.h"

class FrameConverter;

class CpuBlender : public MultifisheyeBlender {
 public:
  CpuBlender(StitchParam& param, bool unused);
  ~CpuBlender() override;

  bool init(vlm::MediaContext* context, int width, int height) override;
  void setOrigin(const std::shared_ptr<FisheyeOrigin<cv::Mat>>& origin) override;
  void setOrigin(const std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>>& origin) override;
  // Both blends answer 0; they leave the result untouched when an origin entry is missing.
  int blend(cv::Mat& pano) override;
  int blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) override;
  int blenderPlatform() const override { return 0; }
  void setRotation(cv::Mat& rotation) override;
  void setFisheye2SphereMap(const cv::_InputArray& map) override;
  int calculateBlenderType() override;

 private:
  bool ConfigureForTopFixer();

  IBlenderBase* blender = nullptr;
  std::shared_ptr<FrameConverter> frameConverter;
  int blenderType = 0;
  std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>> frameOrigin;
  std::shared_ptr<FisheyeOrigin<cv::Mat>> imageOrigin;
  bool initialized = false;
};
