// The CPU preview back end: lens images or frame planes wrapped as matrices and handed to the
// engine adapter; the panorama comes back as a cv::Mat or a new AVFrame.
#pragma once

#include <memory>

#include "stitch/multifisheye_blender.h"

class CpuBlender : public MultifisheyeBlender {
 public:
  CpuBlender(StitchParam& param, bool unused);
  ~CpuBlender() override;

  bool init(vlm::MediaContext* context, int width, int height) override;
  // Both blends answer 0; they leave the result untouched when an origin entry is missing.
  int blend(cv::Mat& pano) override;
  int blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) override;
  int blenderPlatform() const override { return 0; }
  int calculateBlenderType() override;
};
