// zelrender::DynamicStitcher: the real-time two-lens stitcher of the render library. Per frame
// group it answers the maps that stitch the two fisheye images into one panorama: a merged UV
// buffer (four floats a pixel), a blend alpha map and the frame's stabilisation quaternion.
#pragma once

#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "Algo/AlgoTypes.h"
#include "av_toolbox/MediaPosition.h"

namespace Oryol {
class AppContext;
}  // namespace Oryol

namespace zelrender {

class FrameTextureData;
class ImageCPUData;
class Stabilizer;
class StitcherImpl;

enum class DynamicStitchType : int32_t {
  IMAGE = 1,     // one still frame group, handed over with setImage
  VIDEO = 2,     // frames handed over with setFrame, temporal state kept between groups
  TEMPLATE = 3,  // no frames handed over; the maps come from the template path
};

// Hardware-acceleration flags of the constructor: 2 OpenCL 2, 4 Metal, 8 Vulkan.
//
// Threads: every operation runs on the render thread; setters not while Process or SureInit
// runs. In asynchronous mode the blender runs on a worker thread named "DynamicStitcher".
class DynamicStitcher {
 public:
  struct Result {
    // Map width × map height, four floats a pixel: left u, left v, right u, right v.
    std::shared_ptr<ImageCPUData> uvMap;
    // Map width × map height, one float a pixel.
    std::shared_ptr<ImageCPUData> alphaMap;
    std::optional<glm::quat> stabQuat;  // empty when the frame has none
  };

  // `mapHeight`: the map height of one lens; `blendAngle`: radians.
  DynamicStitcher(const std::string& lensOffset, int mapWidth, int mapHeight, double blendAngle,
                  int hwFlags);
  ~DynamicStitcher();
  DynamicStitcher(const DynamicStitcher&) = delete;
  DynamicStitcher& operator=(const DynamicStitcher&) = delete;

  void SetRenderContext(Oryol::AppContext* context);
  // May be null; may change between frames.
  void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer);
  void SetEnableStillvane(bool enable);
  // 0 or 1; another level keeps the current one (W).
  void SetDynamicStitchAccuracyLevel(int level);
  // A one-lens offset always stitches TEMPLATE.
  void SetStitchType(DynamicStitchType type);
  void SetDroneFlag(bool on);
  void SetBlendOptimize(bool on);
  // Fixed by the first Process or SureInit.
  void SetAsyncStitch(bool on);
  void SetBlendRealTimeRunning(bool on);
  void SetBeltImgIntensityAdjustFlag(bool on);
  void SetIsTarnSelfie(bool on);
  void SetIsTarnBulletTime(bool on);
  // Asynchronous mode: post a blender job every `interval`-th new frame (<= 1: every frame).
  void SetStitchInterval(int interval);
  void SetColdShoeMode(int mode);
  void SetStitchModeOfDIS(StitchModeOfDIS mode);
  void SetOpticalFlowType(OpticalFlowType type);
  void SetOpticalFlowResolutionLevel(OpticalFlowResolutionLevel level);
  // A level above 9 also turns on the performance traces.
  void SetDebug(int level, const std::string& folder);

  // The blender exists (two lenses) and, with stillvane on a sequence stabiliser, the
  // stabilisation-flow system too.
  bool IsInited() const;
  // Prepares blender and stabilisation-flow system for the frame group.
  void SureInit(const std::shared_ptr<FrameTextureData>& frames);
  // The maps of one frame group; true when `result` was filled. A repeat of the last frame
  // answers the same shared maps. Asynchronous mode: the first call waits for the first job.
  bool Process(const std::shared_ptr<FrameTextureData>& frames, vlm::IdxTimed idxTimed,
               Result& result);

  std::shared_ptr<ImageCPUData> GetColorAdjustMap(int width, int height);
  std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(int width, int height, float blendWidth);

  // Splits a merged UV buffer into per-lens H × W CV_32FC2 maps (storage kept when it already
  // has that size and type). `merged`: the buffer holds side-by-side u, turned back into per-lens
  // u. A buffer shorter than W × H × 16 bytes, or W or H not positive, leaves both maps empty.
  static void StitchMapFromImageCPUData(const ImageCPUData* data, bool merged, cv::Mat& leftMap,
                                        cv::Mat& rightMap);

  // For tests of the stitch path.
  StitcherImpl& Impl() { return *impl_; }

 private:
  std::unique_ptr<StitcherImpl> impl_;
};

}  // namespace zelrender
