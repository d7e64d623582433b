// Adapter over the seamless blender facade, or over the stereo facade for VR180 (PANOTYPE 8).
#pragma once

#include "stitch/blender_base.h"

namespace vlm {
namespace stitcher_ostra {
// Forward declarations are enough here because the facades are held by pointer; code that calls or
// deletes them needs their full types.
class SeamlessBlender;
class Blender3D;
}  // namespace stitcher_ostra
}  // namespace vlm

// Copying is deleted because a memberwise copy would leave two adapters holding the same two raw
// pointers.
class SeamlessBlenderBase : public IBlenderBase {
 public:
  SeamlessBlenderBase() = default;
  ~SeamlessBlenderBase() override;
  SeamlessBlenderBase(const SeamlessBlenderBase&) = delete;
  SeamlessBlenderBase& operator=(const SeamlessBlenderBase&) = delete;

  int Init(StitchParam& param, vlm::PANOTYPE panoType, vlm::BLENDERTYPE blenderType,
           vlm::SPEED speed, int mapWidth, int mapHeight) override;
  void setRotation(const cv::_InputArray& rotation) override;
  int BlendImage(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int BlendFrame(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int BlendImage(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output) override;
  int BlendFrame(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output) override;
  void setTopFixer(bool flag) override;
  void setFisheye2SphereMap(const cv::_InputArray& map) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;

  // Both pointers start null and are public, so outside code that reaches for a facade has to test
  // the one it wants first.
  vlm::stitcher_ostra::SeamlessBlender* seamlessBlender = nullptr;
  vlm::stitcher_ostra::Blender3D* stereoBlender = nullptr;

 private:
  // Takes no panorama type, speed or map size, so those Init arguments do not reach the stereo
  // path through this call.
  int InitStereo(StitchParam& param, vlm::BLENDERTYPE blenderType);
  int InitSeamless(StitchParam& param, vlm::PANOTYPE panoType, vlm::BLENDERTYPE blenderType,
                   vlm::SPEED speed, int mapWidth, int mapHeight);
};
