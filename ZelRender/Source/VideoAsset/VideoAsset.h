// The asset of one video (a file, a URL or a loop-video playlist), answered
// from the camera's trailer first, then from the container (first video and
// audio track, tags, bit rate), then from the offset that older files keep in
// the container's "description" tag or in the first subtitle packet of
// first-generation files. Not synchronised: one thread at a time; Parse and the
// first MJPEG duration block the caller on file IO.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Base/Url.h"
#include "Source/Asset.h"
#include "extra_info/metadata_container.h"

namespace vlm {
class MediaAsset;
struct MediaAssetTrack;
}  // namespace vlm

namespace zelrender {

class VideoAsset : public Asset {
 public:
  // A slow-motion frame rate starts here.
  static constexpr double kSlowMotionFrameRate = 90.0;
  // Time-lapse and MJPEG frames are timed at this rate.
  static constexpr double kFixedFrameRate = 30.0;
  // A first-generation metadata packet: at least this long; its block follows a
  // 2-byte prefix.
  static constexpr int kTobbelV1MinPacketSize = 160;
  static constexpr int kTobbelV1BlockSize = 192;
  // The search for the first subtitle packet gives up after this many packet
  // bytes, so a file whose subtitle stream is empty is not read to its end
  // inside Parse.
  static constexpr int64_t kTobbelV1SearchBytes = 64LL << 20;
  static constexpr int kMjpegReadBlock = 10240;

  VideoAsset(const std::string& url, const std::string& cacheDirectory, int64_t networkId);
  VideoAsset(const std::string& url, int64_t networkId);
  ~VideoAsset() override;
  VideoAsset(const VideoAsset&) = delete;
  VideoAsset& operator=(const VideoAsset&) = delete;

  double VideoFramerate() const;
  double VideoDurationS() const;
  bool GetSphereMappingTypeName(std::string* name) const;
  bool GetStereo3dTypeName(std::string* name) const;

  std::unique_ptr<ExtraInfoAsset> ParseExtraInfo() const;
  void ParseOldOffset();
  void ParseTobbelV1Offset(vlm::MediaAsset* mediaAsset);
  int ParseMjpegFrameCount() const;

  std::string Path() const override { return url_.url; }
  bool Parse(MetadataOption option) override;
  // The code of the container's failed read (an FFmpeg error), 0 when it was read or not tried.
  int ContainerError() const { return containerError_; }
  bool GetAssetInfo(AssetInfo& info) const override;
  void Reset() override;
  bool Save() override;
  void AppendNewExtraInfo(int version) override;
  ExtraInfoAsset* GetExtraInfoAsset() override { return extraInfoAsset_.get(); }
  const ExtraInfoAsset* GetExtraInfoAsset() const override { return extraInfoAsset_.get(); }
  std::string GetOffset() const override;
  std::string GetOffsetV2() const override;
  std::string GetOffsetV3() const override;
  bool IsVlmFormat() const override;
  bool IsPanoramaFormat() const override;
  bool IsFisheye3D() const override;
  bool IsBulletTimeVideo() const override;
  bool IsStaticTimelapseVideo() const override;
  bool IsMovableTimelapseVideo() const override;
  bool IsLoopVideo() const override;
  bool IsHdrVideo() const override;
  bool IsNormalPlane() const override;
  bool IsSelfie() const override;
  bool IsStillvaneOnline() const override;
  bool IsDewarp() const override;
  bool IsRawGyro() const override;
  int BatteryType() const override;
  int CameraPosture() const override;
  const VelmoraCamera* CaptureCamera() const override;
  int CaptureCameraLensType() const override;
  int CaptureCameraLensVersion() const override;
  int CaptureLensCount() const override;
  bool IsVideo() const override { return true; }
  int GetWidth() const override;
  int GetHeight() const override;
  int GetAccRange() const override;
  int GetGyroRange() const override;
  int GetGyroDataSize() const override;
  int GetExposureDataSize() const override;
  int GetThreeADataSize() const override;
  int GetThreeASimulationDataSize() const override;
  bool HasSecondaryGyroData() const override;
  bool HasSecondaryExporsure() const override;
  std::shared_ptr<GyroRawData> CopyGyroRawData(bool useFileBuffer) const override;
  std::shared_ptr<GyroRawData> CopySecondaryGyroRawData(bool useFileBuffer) const override;
  std::shared_ptr<ExposureRawData> CopyExposureRawData() const override;
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawData() const override;
  std::shared_ptr<GyroRawData> CopyGyroRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<GyroRawData> CopySecondaryGyroRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<ExposureRawData> CopyExposureRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<ExposureRawData> CopySecondaryExposureRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<ThreeARawData> CopyThreeARawDataInTimestampRange(
      const Range<double, double>& range) const override;
  std::shared_ptr<ExposureRawData> CopySecondaryExposureRawData() const override;
  std::shared_ptr<TimeMapRawData> CopyTimeMapRawData() const override;
  kerfa::WritableBufferRef CopyThumbnailData() const override;
  kerfa::WritableBufferRef CopyThumbnailExtData() const override;
  kerfa::WritableBufferRef CopyGpsData() const override;
  kerfa::WritableBufferRef CopyThreeAData() const override;
  kerfa::WritableBufferRef CopyExposureData() const override;
  kerfa::WritableBufferRef CopyAnchorsData() const override;
  kerfa::WritableBufferRef CopyThreeASimulationData() const override;
  kerfa::WritableBufferRef CopyGryoData() const override;
  kerfa::WritableBufferRef CopySecondaryExposureData() const override;
  kerfa::WritableBufferRef CopySecondaryGryoData() const override;
  kerfa::WritableBufferRef CopyTimelapseData() const override;
  kerfa::WritableBufferRef CopyTimeMapData() const override;
  kerfa::WritableBufferRef CopySpeedData() const override;
  bool HasMetadata(const std::string& key, MetadataOption option) const override;
  void DeleteMetadata(const std::string& key, MetadataOption option) override;
  const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const override;
  void SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) override;
  std::shared_ptr<vlm::EmPlaylist> GetEmPlayList() const override;
  double GetFirstFrameTimeOffsetMs() const override;
  int WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int length) override;
  std::string GetCacheDirectory() const override { return cacheDirectory_; }
  int GetVideoPtsType() const override;
  bool IsTarnSelfie() const override;
  int GetOffsetState() const override;

 private:
  static constexpr uint32_t kExtraInfoParsed = 0x1d;

  uint32_t parsedMask_ = 0;
  Url url_;
  mutable std::optional<double> mjpegDurationS_;
  std::shared_ptr<vlm::MediaAssetTrack> videoTrack_;
  std::shared_ptr<vlm::MediaAssetTrack> audioTrack_;
  std::unique_ptr<ExtraInfoAsset> extraInfoAsset_;
  std::unique_ptr<extra_info::MetadataContainer> descMetadata;
  bool containerParsed_ = false;
  int containerError_ = 0;
  std::map<std::string, std::string> containerTags_;
  int64_t bitRate_ = 0;
  int64_t networkId_ = -2147483648LL;
  bool loopVideo_ = false;
  std::string cacheDirectory_;
};

}  // namespace zelrender
