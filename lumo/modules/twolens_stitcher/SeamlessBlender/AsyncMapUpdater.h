// vlm::stitcher::AsyncMapUpdater: applies the belt warp of the last blended frame to other
// fisheye-to-sphere maps (a stabilised map) without running the blender again. `init` takes a
// snapshot of the blender's belt maps and alphas as shared headers, `setFlow` the frame's two
// flows (as getFlow hands them), and the update warps both lens maps in place.
//
//   vlm::stitcher::AsyncMapUpdater updater(vlm::PLATFORM(0));
//   updater.init(blender);                       // after initDynamicStitcher
//   blender.getFlow(f0, f1); updater.setFlow(f0, f1);
//   updater.updateFisheye2SphereMapUsingLastFlow(leftLensMap, rightLensMap);
//
// Only platform 0 (CPU) has an implementation; any other holds none and its calls log an
// error and do nothing. One caller thread; the two lens warps run as two joined tasks.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

#include "multilens_stitcher/Stitcher/platform_type.h"

namespace vlm {
namespace stitcher {

class SeamlessBlender;

class AsyncMapUpdaterBase {
 public:
  virtual ~AsyncMapUpdaterBase() = default;
  virtual void init(SeamlessBlender& blender) = 0;
  virtual void init(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
                    cv::InputArray line2Sphere, cv::InputArray leftAlpha,
                    cv::InputArray rightAlpha, int beltWidth, int beltHeight) = 0;
  virtual void setFlow(cv::InputArray flow0, cv::InputArray flow1) = 0;
  virtual void updateFisheye2SphereMapUsingLastFlow(cv::InputOutputArray leftMap,
                                                    cv::InputOutputArray rightMap) = 0;
};

class AsyncMapUpdaterCpu : public AsyncMapUpdaterBase {
 public:
  void init(SeamlessBlender& blender) override;
  void init(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
            cv::InputArray line2Sphere, cv::InputArray leftAlpha, cv::InputArray rightAlpha,
            int beltWidth, int beltHeight) override;
  void setFlow(cv::InputArray flow0, cv::InputArray flow1) override;
  // Both outputs must be cv::Mat; the image library's exception reaches the caller otherwise.
  void updateFisheye2SphereMapUsingLastFlow(cv::InputOutputArray leftMap,
                                            cv::InputOutputArray rightMap) override;

 private:
  int32_t beltWidth = 180;
  int32_t beltHeight = 3240;
  cv::Mat leftFisheye2LineMap;
  cv::Mat rightFisheye2LineMap;
  cv::Mat leftSphere2LineMap;
  cv::Mat rightSphere2LineMap;
  cv::Mat line2SphereMap;
  cv::Mat leftAlpha;
  cv::Mat rightAlpha;
  cv::Mat lastFlow0;
  cv::Mat lastFlow1;
};

class AsyncMapUpdater {
 public:
  explicit AsyncMapUpdater(PLATFORM platform);
  void init(SeamlessBlender& blender);
  void setFlow(cv::InputArray flow0, cv::InputArray flow1);
  void updateFisheye2SphereMapUsingLastFlow(cv::InputOutputArray leftMap,
                                            cv::InputOutputArray rightMap);
  // False for a platform without an implementation.
  bool hasImplementation() const { return implementation != nullptr; }

 private:
  bool ready(const char* function) const;

  PLATFORM platform;
  std::shared_ptr<AsyncMapUpdaterBase> implementation;
};

}  // namespace stitcher
}  // namespace vlm
