/*
 * Turns the stitching options of a model description into a configured stitcher, and tells from
 * two descriptions whether a stitcher built for one still fits the other. The two functions mirror
 * each other: what creation reads from the description, apart from the debug level and folder, is
 * compared in the second. An option added to creation therefore needs its comparison too, or a
 * change of it would leave the old stitcher in use.
 */
#include "RenderModel/RenderModelUtil.h"

#include <cmath>
#include <string>

#include "Algo/DynamicStitcher.h"

namespace zelrender {

std::shared_ptr<DynamicStitcher> RenderModelUtil::CreateStitcher(const RenderModelType& type,
                                                                 Oryol::AppContext* context) {
  int stitchType = type.GetDynamicStitchType();
  // Only this local copy changes; the description keeps its 0, which is what IsNewStitcherRequired
  // sees.
  if (stitchType == 0) stitchType = static_cast<int>(DynamicStitchType::TEMPLATE);
  auto stitcher = std::make_shared<DynamicStitcher>(
      type.GetOffset(), static_cast<int>(type.mapWidth), static_cast<int>(type.mapHeight),
      static_cast<double>(type.GetBlendAngleRad()), type.GetHWAccelFlags());
  stitcher->SetStitchType(static_cast<DynamicStitchType>(stitchType));
  stitcher->SetBlendOptimize(type.GetBlendAngleOptimize());
  stitcher->SetEnableStillvane(type.GetPreferDynamicVertex());
  stitcher->SetRenderContext(context);
  stitcher->SetDroneFlag(type.GetDynamicStitchDroneFlag());
  stitcher->SetDynamicStitchAccuracyLevel(type.GetDynamicStitchAccuracyLevel());
  stitcher->SetAsyncStitch(type.asyncStitch);
  stitcher->SetStitchInterval(type.stitchInterval);
  stitcher->SetColdShoeMode(type.coldShoeMode);
  stitcher->SetBlendRealTimeRunning(type.GetBlendRealTimeRunning());
  stitcher->SetStitchModeOfDIS(static_cast<StitchModeOfDIS>(type.GetStitchModeOfDIS()));
  stitcher->SetBeltImgIntensityAdjustFlag(type.GetBeltImgIntensityAdjustFlag());
  stitcher->SetOpticalFlowType(type.GetOpticalFlowType());
  stitcher->SetOpticalFlowResolutionLevel(
      static_cast<OpticalFlowResolutionLevel>(type.opticalFlowResolutionLevel));
  stitcher->SetIsTarnSelfie(type.isTarnSelfie);
  stitcher->SetIsTarnBulletTime(type.isTarnBulletTime);
  std::string folder;
  // This call fills the folder, so it runs as its own statement: inside the SetDebug argument list
  // the order of evaluation would be unspecified.
  const int level = type.GetDebug(&folder);
  stitcher->SetDebug(level, folder);
  return stitcher;
}

bool RenderModelUtil::IsNewStitcherRequired(const RenderModelType& a, const RenderModelType& b) {
  // The raw codes are compared, so 0 against 3 asks for a new stitcher although creation treats
  // both as template.
  if (a.GetDynamicStitchType() != b.GetDynamicStitchType()) return true;
  // Compares the offset text in use, whichever field supplies it.
  if (a.GetOffset() != b.GetOffset()) return true;
  if (a.mapWidth != b.mapWidth || a.mapHeight != b.mapHeight) return true;
  // Differences up to 1e-6 radian count as equal; 0.10472 against 0.10473 is about 1e-5 apart and
  // returns true.
  if (std::fabs(static_cast<double>(a.GetBlendAngleRad()) -
                static_cast<double>(b.GetBlendAngleRad())) > 1e-6) {
    return true;
  }
  if (a.GetHWAccelFlags() != b.GetHWAccelFlags()) return true;
  if (a.GetBlendAngleOptimize() != b.GetBlendAngleOptimize()) return true;
  if (a.GetPreferDynamicVertex() != b.GetPreferDynamicVertex()) return true;
  if (a.GetDynamicStitchDroneFlag() != b.GetDynamicStitchDroneFlag()) return true;
  if (a.GetDynamicStitchAccuracyLevel() != b.GetDynamicStitchAccuracyLevel()) return true;
  if (a.asyncStitch != b.asyncStitch) return true;
  if (a.stitchInterval != b.stitchInterval) return true;
  if (a.coldShoeMode != b.coldShoeMode) return true;
  if (a.GetBlendRealTimeRunning() != b.GetBlendRealTimeRunning()) return true;
  if (a.GetStitchModeOfDIS() != b.GetStitchModeOfDIS()) return true;
  if (a.GetBeltImgIntensityAdjustFlag() != b.GetBeltImgIntensityAdjustFlag()) return true;
  if (a.GetOpticalFlowType() != b.GetOpticalFlowType()) return true;
  if (a.opticalFlowResolutionLevel != b.opticalFlowResolutionLevel) return true;
  if (a.isTarnSelfie != b.isTarnSelfie) return true;
  if (a.isTarnBulletTime != b.isTarnBulletTime) return true;
  return false;
}

}  // namespace zelrender
