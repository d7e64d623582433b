// The asset of a still photo (a JPEG, a ".vlmp" file, or any image Exiv2 opens) given by a path
// or URL. It answers from the camera trailer first, then from camera data some cameras keep in
// EXIF (the model text or the maker note), then from EXIF and XMP proper; it holds the file's
// bytes on request and writes deleted EXIF/XMP entries back in place. Not synchronised: one
// thread at a time; Parse, LoadData and Save block the caller on file IO.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Url.h"
#include "Source/Asset.h"
#include "extra_info/metadata_container.h"

namespace Exiv2 {
class Image;
}

namespace zelrender {

class ImageAsset : public Asset {
 public:
  static constexpr int64_t kNoNetworkId = -2147483648LL;
  // The marker of a first-generation maker note.
  static constexpr const char* kTobbelV1Marker = "VELMORAv1";

  explicit ImageAsset(const std::string& url, int64_t networkId = kNoNetworkId);
  ~ImageAsset() override;
  ImageAsset(const ImageAsset&) = delete;
  ImageAsset& operator=(const ImageAsset&) = delete;

  // Reads the whole file once; false (and no data) when it cannot be read, is empty, or is
  // larger than one read can carry (2 GiB).
  bool LoadData();
  // Empty until LoadData succeeded.
  const std::vector<uint8_t>& Data() const { return data_; }

  // The parsing steps, callable one by one.
  std::unique_ptr<ExtraInfoAsset> ParseExtraInfo() const;
  bool ParseExif();
  void ParseExifOffset();
  bool ParseExifModel();
  bool ParseExifMakerNote();
  bool ParseExifManufacturerNotes();

  // The displayed pixel size: EXIF's, turned for orientations 6 and 8.
  int ImageWidth() const;
  int ImageHeight() const;

  std::string Path() const override { return url_.url; }
  bool Parse(MetadataOption option) override;
  bool GetAssetInfo(AssetInfo& info) const override;
  void Reset() override;
  // After a deletion, writes the image's metadata into the file in place; nothing is written
  // when Exiv2 could not write the metadata (false).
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
  bool IsBulletTimeVideo() const override { return false; }
  bool IsStaticTimelapseVideo() const override { return false; }
  bool IsMovableTimelapseVideo() const override { return false; }
  bool IsLoopVideo() const override { return false; }
  bool IsHdrVideo() const override { return false; }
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
  bool IsVideo() const override { return false; }
  int GetWidth() const override { return ImageWidth(); }
  int GetHeight() const override { return ImageHeight(); }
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
  static constexpr uint32_t kExifParsed = MetadataOption::Exif | MetadataOption::Xmp;

  // The value's bytes, undefined-type bytes as stored; false when absent or the key is refused.
  bool ExifBytes(const char* key, std::string* bytes) const;
  // Orientation 6 or 8: the picture is stored a quarter turn from its display.
  bool QuarterTurned() const;

  Url url_;
  std::vector<uint8_t> data_;
  bool metadataDeleted_ = false;
  uint32_t parsedMask_ = 0;
  std::shared_ptr<Exiv2::Image> exifImage_;
  std::unique_ptr<ExtraInfoAsset> extraInfoAsset_;
  std::unique_ptr<extra_info::MetadataContainer> exifMetadata_;
  const VelmoraCamera* camera_ = nullptr;
  int64_t networkId_ = kNoNetworkId;
  std::string cacheDirectory_;
};

}  // namespace zelrender
