// The plane rotation of AssetUtil with the gyro library's roll estimate. Apart
// from the asset targets because the gyro library brings the whole source tree
// as an include root.
#pragma once

namespace zelrender {

class Asset;

namespace AssetUtil {

// 0, 90, 180 or 270; 0 for anything but a video asset and on every failure
// (logged).
int ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(const Asset* asset);

}  // namespace AssetUtil
}  // namespace zelrender
