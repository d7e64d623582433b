// The OpenCL preview back end: the CPU back end's steps with every engine image a cv::UMat, so
// the engine's OpenCL work never touches the origins' pixels.
#pragma once

#include <memory>

#include "stitch/blender_base.h"
#include "stitch/multifisheye_blender.h"

class FrameConverter;

class OpenCLBlender : public MultifisheyeBlender {
 public:
  OpenCLBlender(StitchParam& param, bool unused);
  ~OpenCLBlender() override;

  // False on every call while OpenCL is not available.
  bool init(vlm::MediaContext* context, int width, int height) override;
  void setOrigin(const std::shared_ptr<FisheyeOrigin<cv::Mat>>& origin) override;
  void setOrigin(const std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>>& origin) override;
  int blend(cv::Mat& pano) override;
  int blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) override;
  int blenderPlatform() const override { return 2; }
  void setRotation(cv::Mat& rotation) override;
  void setFisheye2SphereMap(const cv::_InputArray& map) override;
  int calculateBlenderType() override;

 private:
  bool ConfigureForTopFixer();

  cv::UMat rotation;
  IBlenderBase* blender = nullptr;
  std::shared_ptr<FrameConverter> frameConverter;
  int blenderType = vlm::BGR_OPENCL;
  std::shared_ptr<FisheyeOrigin<std::shared_ptr<AVFrame>>> frameOrigin;
  std::shared_ptr<FisheyeOrigin<cv::Mat>> imageOrigin;
  bool initialized = false;
};
