// The OpenCL preview back end: the CPU back end's steps with every engine image a cv::UMat, so
// the engine's OpenCL work never touches the origins' pixels.
#pragma once

#include <memory>

#include "stitch/multifisheye_blender.h"

class OpenCLBlender : public MultifisheyeBlender {
 public:
  OpenCLBlender(StitchParam& param, bool unused);
  ~OpenCLBlender() override;

  // False on every call while OpenCL is not available.
  bool init(vlm::MediaContext* context, int width, int height) override;
  int blend(cv::Mat& pano) override;
  int blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) override;
  int blenderPlatform() const override { return 2; }
  // The rotation goes to the engine as a cv::UMat.
  void setRotation(cv::Mat& rotation) override;
  int calculateBlenderType() override;

 private:
  cv::UMat rotation;
};
