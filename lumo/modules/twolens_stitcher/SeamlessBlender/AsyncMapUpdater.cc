/*
 * Works in two stages: belt-sized maps are filled from the incoming lens maps, then used with the
 * stored flows, alphas and line-to-sphere map to rewrite those lens maps. AsyncMapUpdater forwards
 * to the CPU class only when the platform gave it one. init and setFlow must both run before an
 * update, which reads what they stored; setFlow is repeated whenever the flow changes.
 */
#include "twolens_stitcher/SeamlessBlender/AsyncMapUpdater.h"

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlender.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

void AsyncMapUpdaterCpu::init(SeamlessBlender& blender) {
  blender.getLine2SphereMap(line2SphereMap);
  blender.getSphere2LineMap(leftSphere2LineMap, rightSphere2LineMap);
  blender.getLeftAlpha(leftAlpha);
  blender.getRightAlpha(rightAlpha);
  // Seeded with the current size because getBeltSize leaves its arguments alone when the blender
  // has no implementation.
  int w = beltWidth, h = beltHeight;
  blender.getBeltSize(w, h);
  beltWidth = w;
  beltHeight = h;
}

void AsyncMapUpdaterCpu::init(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
                              cv::InputArray line2Sphere, cv::InputArray leftAlphaIn,
                              cv::InputArray rightAlphaIn, int width, int height) {
  leftSphere2LineMap = leftSphere2Line.getMat();
  rightSphere2LineMap = rightSphere2Line.getMat();
  line2SphereMap = line2Sphere.getMat();
  leftAlpha = leftAlphaIn.getMat();
  rightAlpha = rightAlphaIn.getMat();
  beltWidth = width;
  beltHeight = height;
}

void AsyncMapUpdaterCpu::setFlow(cv::InputArray flow0, cv::InputArray flow1) {
  // For cv::Mat inputs this shares the pixels, so writing into the same buffers before the next
  // update changes the flow it applies.
  lastFlow0 = flow0.getMat();
  lastFlow1 = flow1.getMat();
}

void AsyncMapUpdaterCpu::updateFisheye2SphereMapUsingLastFlow(cv::InputOutputArray leftOut,
                                                              cv::InputOutputArray rightOut) {
  cv::Mat& leftMap = leftOut.getMatRef();
  cv::Mat& rightMap = rightOut.getMatRef();
  // create keeps an existing buffer of the right size and type, so the maps are cleared below to
  // drop the previous call's values.
  leftFisheye2LineMap.create(beltHeight, beltWidth, CV_32FC2);
  rightFisheye2LineMap.create(beltHeight, beltWidth, CV_32FC2);
  leftFisheye2LineMap.setTo(cv::Scalar::all(0));
  rightFisheye2LineMap.setTo(cv::Scalar::all(0));
  // Must finish for both lenses before the tasks start, because they overwrite the leftMap and
  // rightMap it reads.
  SeamlessBlenderImpl::getFisheye2LineMap(leftMap, rightMap, leftSphere2LineMap,
                                          rightSphere2LineMap, leftFisheye2LineMap,
                                          rightFisheye2LineMap);
  kerfa::TaskGroup tasks;
  // The flows are crossed: the left map takes lastFlow1 and the right map lastFlow0, so the
  // argument order of setFlow matters.
  tasks.run([&] {
    SeamlessBlenderImpl::getLeftLineSphereMap(leftFisheye2LineMap, lastFlow1, leftAlpha,
                                              line2SphereMap, leftMap, 0);
  });
  tasks.run([&] {
    SeamlessBlenderImpl::getRightLineSphereMap(rightFisheye2LineMap, lastFlow0, rightAlpha,
                                               line2SphereMap, rightMap, 0);
  });
  // The lambdas hold references to locals of this function, so they must be joined before it
  // returns.
  tasks.wait();
}

AsyncMapUpdater::AsyncMapUpdater(PLATFORM p) : platform(p) {
  if (static_cast<int>(platform) == 0) implementation = std::make_shared<AsyncMapUpdaterCpu>();
}

bool AsyncMapUpdater::ready(const char* function) const {
  if (implementation) return true;
  ::vlm::LLogMessage("AsyncMapUpdater", function, __LINE__, ::vlm::LOG_LEVEL_E).stream()
      << "lumo: no map updater for platform " << static_cast<int>(platform);
  return false;
}

void AsyncMapUpdater::init(SeamlessBlender& blender) {
  if (ready("init")) implementation->init(blender);
}

void AsyncMapUpdater::setFlow(cv::InputArray flow0, cv::InputArray flow1) {
  if (ready("setFlow")) implementation->setFlow(flow0, flow1);
}

void AsyncMapUpdater::updateFisheye2SphereMapUsingLastFlow(cv::InputOutputArray leftMap,
                                                           cv::InputOutputArray rightMap) {
  if (ready("updateFisheye2SphereMapUsingLastFlow")) {
    implementation->updateFisheye2SphereMapUsingLastFlow(leftMap, rightMap);
  }
}

}  // namespace stitcher
}  // namespace vlm
