/*
 * Binds the gyro library's main-angle estimate to the shared plane rotation routine, which
 * receives it as a callback.
 */
#include "Source/VideoAsset/PlaneRotation/PlaneRotation.h"

#include <string>

#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "stabilizer/gyro/main_rotation_angle.h"

namespace zelrender {
namespace AssetUtil {

int ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(const Asset* asset) {
  constexpr int kGyroType = 7;
  constexpr double kMaxTilt = 0.8;
  // The second argument selects the overload that takes an estimator, so this call does not
  // recurse into itself.
  return ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(
      asset, [](const vlm::Stabilizer::GyroDataVector& samples, const std::string& offset) {
        return vlm::getMainRotationAngle2D(
            samples, offset, static_cast<vlm::Stabilizer::GYROTYPE>(kGyroType), kMaxTilt);
      });
}

}  // namespace AssetUtil
}  // namespace zelrender
