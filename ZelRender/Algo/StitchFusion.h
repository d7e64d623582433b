// The colour fusion between the two lenses of a dual-fisheye frame group: one per-pixel
// colour-ratio map per lens, made from the decoded lens frames and the two fisheye-to-sphere
// maps of the frame, for the render object to upload beside its frame. A re-presented source
// frame with unchanged maps gets the remembered maps back without a new fusion pass.
// Render thread only; no locks of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>

namespace zelrender {

class FrameTextureData;
class ImageCPUData;
class StitchFusionImpl;

class StitchFusion {
 public:
  // A fusion map: the maps' size, four floats a pixel (the fusion's ratio channels reversed,
  // then 0.0), rows packed; usage FirstLensFusionMap for the left lens, SecondLensFusionMap for
  // the right.
  struct Result {
    std::shared_ptr<ImageCPUData> leftFusionMapData;
    std::shared_ptr<ImageCPUData> rightFusionMapData;
  };

  // `hwAccelFlags`: the render model's hardware-acceleration flags (bit 8 allows Vulkan).
  explicit StitchFusion(int32_t hwAccelFlags);
  ~StitchFusion();
  StitchFusion(const StitchFusion&) = delete;
  StitchFusion& operator=(const StitchFusion&) = delete;

  // `frame`: one or two texture entries, each with a sample that has its main frame (checked).
  // The maps are CV_32FC2, for every panorama pixel the position in the left (right) fisheye
  // image. True: `result` holds maps for this group (fresh, remembered, or neutral all-ones
  // maps when the lens frames cannot be fused); false: `result` is left as it was.
  bool Process(const std::shared_ptr<FrameTextureData>& frame, const cv::Mat& leftMap,
               const cv::Mat& rightMap, Result& result);

 private:
  std::unique_ptr<StitchFusionImpl> impl_;
};

}  // namespace zelrender
