// Raw sensor data of a loop-video playlist: each segment's trailer frame, joined into one run of
// whole items without the items that repeat the segment before. A null playlist reads as empty.
// No state; blocks on the segments' IO on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extra_info/extra_info_format.h"
#include "kerfabase/buffer_ref.h"
#include "stabilizer/gyro_data.h"

namespace vlm {
class EmPlaylist;
}

namespace zelrender {

class Asset;
class ExtraInfoAsset;
struct AssetInfo;
class GyroRawData;
class ExposureRawData;

namespace AssetUtil {

// System time (ms) of each segment's first frame; 0.0 for a segment that does not parse.
std::vector<double> ReadFirstFrameTimestampOffset(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                                  const std::string& cacheDir);
// stream: the records stay in the segment files and are read as they are consumed.
std::shared_ptr<GyroRawData> ReadGyroData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                          vlm::Stabilizer::GYROTYPE gyroType, bool rawItems,
                                          bool stream, extra_info::FrameType frameType,
                                          const std::string& cacheDir);
// The caller still sets the frame rate.
std::shared_ptr<ExposureRawData> ReadExposureData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                                  extra_info::FrameType frameType,
                                                  const std::string& cacheDir, float scale);

kerfa::WritableBufferRef ReadRawGyroData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                         bool rawItems, const std::string& cacheDir);
kerfa::WritableBufferRef ReadRawGyroSecondaryData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                                  bool rawItems, const std::string& cacheDir);
kerfa::WritableBufferRef ReadRawExposureData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                             const std::string& cacheDir);
kerfa::WritableBufferRef ReadRawExposureSecondaryData(
    const std::shared_ptr<vlm::EmPlaylist>& playlist, const std::string& cacheDir);
kerfa::WritableBufferRef ReadRawThreeAData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                           const std::string& cacheDir);
kerfa::WritableBufferRef ReadRawGpsData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                        const std::string& cacheDir);

// The quarter turn (0, 90, 180, 270) that stands a MIRT slow-motion plane video upright, from
// the camera roll that `angle` (one-sample list, offset text -> radians) estimates at its middle
// 56-byte gyro record. 0 for a null asset, for anything that is not a video, and on every failure
// (logged). The form with the gyro library's estimate:
// Source/VideoAsset/PlaneRotation/PlaneRotation.h.
using MainRotationAngleFn =
    std::function<double(const vlm::Stabilizer::GyroDataVector&, const std::string&)>;
int ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(const Asset* asset,
                                                        const MainRotationAngleFn& angle);
// The quarter turn of a roll in radians; 0 (logged) on a bound, below -pi/4, or not finite.
int PlaneRotationDegreeOfRadians(double angle);

// The facts a photo and a video answer alike: the asset's kinds, size and path, and what its
// camera trailer (null when it has none) and camera data hold. Keyed facts are set only when
// the trailer has the key.
void FillCommonAssetInfo(const Asset& asset, const ExtraInfoAsset* trailer, AssetInfo& info);

}  // namespace AssetUtil
}  // namespace zelrender
