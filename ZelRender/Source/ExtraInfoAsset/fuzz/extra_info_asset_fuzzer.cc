// The trailer asset over hostile bytes: both constructors, the parse, the facts, every getter
// and every copy, with windows taken from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"

namespace {

// Takes eight bytes off the front and moves both references on, so the next call and the caller
// see only what is left. With fewer than eight bytes nothing is consumed and 0.0 comes back. The
// bits are not checked, so NaN, infinities and negative numbers all reach the windows.
double Take(const uint8_t*& data, size_t& size) {
  double value = 0.0;
  if (size >= sizeof(value)) {
    // memcpy, since the input pointer need not be aligned for a double.
    std::memcpy(&value, data, sizeof(value));
    data += sizeof(value);
    size -= sizeof(value);
  }
  return value;
}

void Exercise(zelrender::ExtraInfoAsset& asset, zelrender::Range<double, double> window) {
  using zelrender::MetadataOption;
  // The result is not looked at: the getters and copies below also run on an asset whose parse
  // failed.
  asset.Parse(MetadataOption::ExtraInfo);
  zelrender::AssetInfo info;
  asset.GetAssetInfo(info);
  asset.GetOffsetV2();
  asset.GetOffsetV3();
  asset.IsFisheye3D();
  asset.IsHdrVideo();
  asset.IsMovableTimelapseVideo();
  asset.BatteryType();
  asset.CameraPosture();
  asset.GetVideoPtsType();
  asset.GetOffsetState();
  asset.GroupIdentify();
  asset.GroupTotal();
  asset.TotalTimeS();
  asset.GetThreeASimulationDataSize();
  asset.HasSecondaryExporsure();
  asset.CopyThumbnailData();
  asset.CopyThumbnailExtData();
  asset.CopyGpsData();
  asset.CopyThreeAData();
  asset.CopyExposureData();
  asset.CopyAnchorsData();
  asset.CopyThreeASimulationData();
  asset.CopyGryoData();
  asset.CopySecondaryExposureData();
  asset.CopySecondaryGryoData();
  asset.CopyTimelapseData();
  asset.CopyTimeMapData();
  asset.CopySpeedData();
  asset.CopyExtraFrame(1);
  asset.CopyTimeMapRawData();
  asset.CopyExposureRawData();
  asset.CopySecondaryExposureRawData();
  asset.CopyTimelapseRawData();
  for (bool file : {false, true}) {
    if (auto gyro = asset.CopyGyroRawData(file)) {
      gyro->Consume(64, [](void*, size_t, size_t, bool&) {});
    }
    asset.CopySecondaryGyroRawData(file);
  }
  if (auto gyro = asset.CopyGyroRawDataInTimestampRange(window)) {
    gyro->Consume(64, [](void*, size_t, size_t, bool&) {});
  }
  asset.CopySecondaryGyroRawDataInTimestampRange(window);
  asset.CopyExposureRawDataInTimestampRange(window);
  asset.CopySecondaryExposureRawDataInTimestampRange(window);
  asset.CopyTimelapseRawDataInTimestampRange(window);
  asset.CopyThreeARawDataInTimestampRange(window);
  asset.Save();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two statements fix the order: bytes 0 to 7 are the start, 8 to 15 the length. An input of 20
  // bytes leaves 4 for the asset.
  const double start = Take(data, size);
  const double length = Take(data, size);
  const std::vector<uint8_t> bytes(data, data + size);
  // The same bytes are read as a file with a trailer, then as bare metadata. Each pass needs a new
  // asset, because Exercise parses and saves it.
  for (bool hasTrailer : {true, false}) {
    zelrender::ExtraInfoAsset asset(bytes, hasTrailer);
    Exercise(asset, {start, length});
  }
  return 0;
}
