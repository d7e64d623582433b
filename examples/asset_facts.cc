// Prints what the video asset knows about a file: trailer, container and
// old-style offsets.
//   asset_facts <video file or URL>
// Exit status 0 when something was read, 1 when nothing could be, 2 on a usage
// error.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "Source/VideoAsset/VideoAsset.h"

namespace {

template <typename T>
void Print(const char* name, const std::optional<T>& value) {
  if (value) std::cout << name << ": " << *value << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <video file or URL>\n", argv[0]);
    return 2;
  }
  zelrender::VideoAsset asset(argv[1], -2147483648LL);
  if (!asset.Parse(static_cast<zelrender::MetadataOption>(
          zelrender::MetadataOption::ExtraInfo | zelrender::MetadataOption::MediaMetadata))) {
    std::fprintf(stderr, "nothing could be read from %s\n", argv[1]);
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
