// Prints what the video asset knows about a file: trailer, container and
// old-style offsets.
//   asset_facts <video file or URL>
//   asset_facts --stamp <serial number> <local video file>
// The second form first appends a camera trailer holding the serial number, as
// the camera's app does to a clip it keeps. Exit status 0 when something was
// read, 1 when nothing could be (or the trailer could not be written), 2 on a
// usage error.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/VideoAsset/VideoAsset.h"
#include "extra_info/metadata_container.h"
#include "extra_info/metadata_keys.h"

namespace {

template <typename T>
void Print(const char* name, const std::optional<T>& value) {
  if (value) std::cout << name << ": " << *value << "\n";
}

constexpr long long kNoNetwork = -2147483648LL;

// The least a camera's trailer holds: the camera, the serial number, the first frame's time
// and one (level, at rest) gyro record of 56 bytes.
bool Stamp(const std::string& path, const std::string& serial) {
  namespace keys = extra_info::metadata;
  zelrender::VideoAsset asset(path, kNoNetwork);
  asset.AppendNewExtraInfo(3);
  asset.SetExtraMetadata(keys::kCameraType,
                         extra_info::MetadataValue(std::string("Velmora Tobbel")));
  asset.SetExtraMetadata(keys::kSerialNumber, extra_info::MetadataValue(serial));
  asset.SetExtraMetadata(keys::kFirstFrameTimestamp, extra_info::MetadataValue::Of<int64_t>(1000));
  const uint8_t gyro[56] = {};
  asset.SetExtraMetadata(keys::kGyro, extra_info::MetadataValue(gyro, sizeof(gyro)));
  // The video asset's own Save does not tell whether the trailer was written.
  return asset.GetExtraInfoAsset() != nullptr && asset.GetExtraInfoAsset()->Save();
}

}  // namespace

int main(int argc, char** argv) {
  const bool stamp = argc == 4 && std::string(argv[1]) == "--stamp";
  if (argc != 2 && !stamp) {
    std::fprintf(stderr, "usage: %s <video file or URL>\n       %s --stamp <serial> <file>\n",
                 argv[0], argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  if (stamp && !Stamp(path, argv[2])) {
    std::fprintf(stderr, "no trailer could be written to %s\n", path);
    return 1;
  }
  zelrender::VideoAsset asset(path, kNoNetwork);
  if (!asset.Parse(static_cast<zelrender::MetadataOption>(
          zelrender::MetadataOption::ExtraInfo | zelrender::MetadataOption::MediaMetadata))) {
    std::fprintf(stderr, "nothing could be read from %s\n", path);
    return 1;
  }
  zelrender::AssetInfo info;
  asset.GetAssetInfo(info);
  std::cout << "trailer: " << (asset.GetExtraInfoAsset() != nullptr ? "yes" : "no") << "\n";
  Print("path", info.path);
  Print("camera", info.cameraName);
  Print("width", info.width);
  Print("height", info.height);
  Print("frame rate", info.frameRate);
  Print("duration s", info.durationS);
  Print("video codec", info.videoCodecName);
  Print("audio codec", info.audioCodecName);
  Print("bit rate", info.bitRate);
  Print("vlm format", info.isVlmFormat);
  Print("panorama", info.isPanoramaFormat);
  Print("normal plane", info.isNormalPlane);
  Print("plane rotation", info.planeRotationDegree);
  Print("lens type", info.lensType);
  Print("lens count", info.lensCount);
  Print("serial number", info.serialNumber);
  Print("total frames", info.totalFrames);
  Print("gyro records bytes", info.gyroDataSize);
  Print("offset", info.offset);
  return 0;
}
